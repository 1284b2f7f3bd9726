/*
 * Checks how resourceListsConfig turns an account's settings into the storage configuration of its
 * contact lists. The tests build an Account over a Globals object, change some of its values and
 * read the resulting config back through text(). The user agent, the data folder and the address
 * maker are fixed inputs shared by the tests. First comes the choice between file and servers,
 * then the defaults and overrides of the fields, then the way from stored account values to the
 * same config.
 */
#include "Registrator/Registrator_ResourceLists.h"
#include "Registrator_TestAccount.h"

#include "core/qor_convert_platform.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Registrator::Account;

const qor::string userAgent("Softphone/3");

// The copy goes by the given length, so it does not rely on a terminating zero.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

qor::filesystem2::path dataFolder()
{
    // Five components: home, u, .local, share and app. A file placed in the folder is therefore
    // components[5], which the test of the odd id relies on.
    qor::filesystem2::path p;
    p.parse_utf8("/home/u/.local/share/app");
    return p;
}

// What the agent's presence part gives for the account's own address without rewriting rules.
const Registrator::PresenceUriMaker sipUri = [](const qor::dialable_address& address) {
    return address.to_uri("sip", "example.com");
};

// The ring of global preferences outlives the accounts made over it.
Account account(const char* storage)
{
    static Registrator::test::Globals globals;
    Account a = globals.account({{"contactListStorage", storage},
                                 {"username", "alice"},
                                 {"host", "example.com"},
                                 {"password", "sip-secret"},
                                 {"xcapUrl", "https://xcap.example.com/xcap-root"}});
    // The id is set by hand because the file name comes from it: "acc1" gives acc1.xml.
    a.id = qor::stable_string::intern("acc1");
    return a;
}

// The mode is matched exactly, case included: "Local" and the empty text give no config at all,
// while "local" gives a file without servers.
TEST(RegistratorResourceLists, TheStorageModeChoosesFileAndServers)
{
    struct Case
    {
        const char* mode;
        bool config;
        bool file;
        bool xcap;
    };
    const Case cases[] = {
        {"local", true, true, false}, {"xcap", true, false, true},   {"both", true, true, true},
        {"", true, false, false},     {"Local", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const qor::auto_ptr<ResourceLists::Storage::Config> config =
            Registrator::resourceListsConfig(account(c.mode), userAgent, dataFolder(), sipUri);
        ASSERT_EQ(bool(config), c.config);
        // A null config is the expected result for some modes, and the checks below would
        // dereference it.
        if (!config)
            continue;
        qor::string path;
        // The full component count asks for the whole path. Without a local file the path has no
        // components and the text stays empty.
        config->localFile.format_utf8(path, config->localFile.components.size());
        EXPECT_EQ(text(path), c.file ? "/home/u/.local/share/app/acc1.xml" : "");
        EXPECT_EQ(bool(config->resourceListsXcap), c.xcap);
        EXPECT_EQ(bool(config->presenceRulesXcap), c.xcap);
        EXPECT_EQ(bool(config->rlsServicesXcap), c.xcap);
    }
}

TEST(RegistratorResourceLists, FillsTheThreeDocumentsFromTheAccountWithDefaults)
{
    // The mode "both" is needed here, since the test reads the server settings and the local file
    // of one account.
    Account a = account("both");
    a.xcapRlsServicesAuid = "org.example.rls";
    a.xcapPresenceRulesDoc = "rules.xml";
    const qor::auto_ptr<ResourceLists::Storage::Config> config =
        Registrator::resourceListsConfig(a, userAgent, dataFolder(), sipUri);
    ASSERT_TRUE(config);
    const ResourceLists::Storage::XcapSettings& lists = *config->resourceListsXcap;
    EXPECT_EQ(text(lists.userName), "alice");
    EXPECT_EQ(text(lists.password), "sip-secret");
    EXPECT_EQ(text(lists.root), "https://xcap.example.com/xcap-root");
    EXPECT_EQ(text(lists.auid), "resource-lists");
    EXPECT_EQ(text(lists.xui), "sip:alice@example.com");
    EXPECT_EQ(text(lists.documentName), "index");
    EXPECT_EQ(text(lists.userAgent), "Softphone/3");
    EXPECT_EQ(text(config->presenceRulesXcap->auid), "pres-rules");
    EXPECT_EQ(text(config->presenceRulesXcap->documentName), "rules.xml");
    EXPECT_EQ(text(config->rlsServicesXcap->auid), "org.example.rls");
    EXPECT_EQ(text(config->buddyListName), "oma_buddylist");
    EXPECT_EQ(text(config->rlsUri), "sip:alice@example.com_buddies");
    EXPECT_EQ(config->variantKind, 0);

    // With SIP authentication off, the XCAP name and password replace "alice" and "sip-secret",
    // which the first half got with the flag at its default.
    a.xcapUsesSipAuth = false;
    a.xcapUsername = "alice-x";
    a.xcapPassword = "xcap-secret";
    a.xcapUserIdentifier = "sip:+4930@example.com";
    a.xcapRlsVariantRcs = true;
    a.id = qor::stable_string::intern("../escape");
    const qor::auto_ptr<ResourceLists::Storage::Config> rcs =
        Registrator::resourceListsConfig(a, userAgent, dataFolder(), sipUri);
    EXPECT_EQ(text(rcs->resourceListsXcap->userName), "alice-x");
    EXPECT_EQ(text(rcs->resourceListsXcap->password), "xcap-secret");
    EXPECT_EQ(text(rcs->rlsUri), "sip:+4930@example.com;pres-list=rcs");
    EXPECT_EQ(rcs->variantKind, 1);
    // An id that is no plain file name never leaves the data folder.
    ASSERT_EQ(rcs->localFile.components.size(), 6);
    qor::string last;
    qor::convert::append_utf16_as_utf8(last, rcs->localFile.components[5]);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text(last).rfind("rl_", 0), 0u);
}

TEST(RegistratorResourceLists, TheAccountsElementGivesTheValues)
{
    // Declared before the account made over it, so it is destroyed after it.
    Registrator::test::Globals globals;
    const Account account = globals.account({{"username", "alice"},
                                             {"host", "example.com"},
                                             {"password", "sip-secret"},
                                             {"contactListStorage", "xcap"},
                                             {"xcapUrl", "https://xcap.example.com/xcap-root"},
                                             {"xcapRlsVariant", "rcs"},
                                             {"xcapUserIdentifier", "sip:+4930@example.com"}});
    const qor::auto_ptr<ResourceLists::Storage::Config> config =
        Registrator::resourceListsConfig(account, userAgent, dataFolder(), sipUri);
    ASSERT_TRUE(config);
    EXPECT_EQ(text(config->accountId), "a1");
    ASSERT_TRUE(config->resourceListsXcap);
    EXPECT_EQ(text(config->resourceListsXcap->userName), "alice");
    EXPECT_EQ(text(config->resourceListsXcap->password), "sip-secret");
    EXPECT_EQ(text(config->resourceListsXcap->userAgent), "Softphone/3");
    EXPECT_EQ(text(config->rlsUri), "sip:+4930@example.com;pres-list=rcs");
}
} // namespace
