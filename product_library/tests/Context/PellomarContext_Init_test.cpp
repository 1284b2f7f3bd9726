/*
 * Starts the product's context on a prepared ground and checks what init leaves behind: theme,
 * sign-on record, tones, provisioning files, portal addresses and the product layer's own answers.
 * Most tests put documents, files or host entries in place first, because init reads them once,
 * then call init and inspect the preferences or what a derived context has noted. Work that goes
 * on after init, such as a download, finishes on the message loop, so those tests run the loop
 * until it is done. The host table and the initial external documents are shared beyond one
 * context and have to be set before init.
 */
#include "PellomarContext_TestProbe.h"
#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"
#include "Provisioning_TestHosts.h"

#include "Provisioning/Provisioning_InitialDocuments.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Processor.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"
#include "core/qor_small_string_map.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Product::test::dataFolder;
using Product::test::Ground;
using Product::test::tempFolder;

// The product's context whose theme hook notes each prefix.
class ThemedContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;
    void onThemeUpdated(qor::array_const_ref<char> codePrefix) override { themes.push_back(text(codePrefix)); }

    std::vector<std::string> themes;
};

// The theme is the upper-cased part of the theme code before its first * or ?, so acme*test gives
// ACME. A theme code without such a part, whether empty or like ?x, is first replaced by the
// provisioning code: Acme?john is stored as it is and gives ACME. With neither code the theme
// stays empty.
TEST(PellomarContextInit, TheCurrentThemeFollowsTheThemeCodeWhichMigrationFillsFromTheProvisioningCode)
{
    struct Case
    {
        const char* name;
        const char* provCode;
        const char* themeCode;
        const char* currentTheme;
        const char* themeCodeAfter;
        const char* currentThemeAfter;
        // The prefixes the hook received, in order. It stays empty when the current theme already
        // equals the prefix, even if the theme code itself was filled in.
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"the same prefix", "", "acme*test", "ACME", "acme*test", "ACME", {}},
        {"another theme", "", "acme*test", "other", "acme*test", "ACME", {"ACME"}},
        {"no theme code", "Acme?john", "", "", "Acme?john", "ACME", {"ACME"}},
        {"a theme code without a prefix", "Acme?john", "?x", "ACME", "Acme?john", "ACME", {}},
        {"no code at all", "", "", "", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::xml::tree document;
        // The three keys are in the document handed to init, so they are in place when the
        // migration looks at them.
        ASSERT_TRUE(document.parse(Registrator::test::ref(std::string("<doc><modifications><prefKeys><provCode>") +
                                                          c.provCode + "</provCode><themeCode>" + c.themeCode +
                                                          "</themeCode><currentTheme>" + c.currentTheme +
                                                          "</currentTheme></prefKeys></modifications></doc>")));
        Ground ground;
        ThemedContext context(ground);
        ASSERT_TRUE(context.init(document));
        auto& keys = dynamic_cast<Softphone::Pellomar::PrefKeys&>(*context.getPreferenceKeys());
        EXPECT_EQ(text(keys.provCode.getString()), c.provCode);
        EXPECT_EQ(text(keys.themeCode.getString()), c.themeCodeAfter);
        EXPECT_EQ(text(keys.currentTheme.getString()), c.currentThemeAfter);
        // Compares the whole list, so a second notice of the same theme would fail as well.
        EXPECT_EQ(context.themes, c.told);
    }
}

// The BroadSoft values win when address, user name and password are all present, even beside a
// complete cloud pair. If its password is missing, the cloud user name and password are taken
// together with the account's host. If the cloud password is missing too, nothing is taken, not
// even the host or the user name.
TEST(PellomarContextInit, TheSingleSignOnRecordTakesTheCodeAndTheActiveAccountsCredentials)
{
    struct Case
    {
        const char* name;
        // The children of the account element; null means that no account is added.
        const char* properties;
        const char* username;
        const char* password;
        const char* host;
    };
    const Case cases[] = {
        {"BroadSoft",
         "<broadsoft.url>https://xsi.example</broadsoft.url><broadsoft.username>bs-user</broadsoft.username>"
         "<broadsoft.password>bs-pw</broadsoft.password><cloud_username>c</cloud_username>"
         "<cloud_password>cp</cloud_password><host>sip.example</host>",
         "bs-user", "bs-pw", "https://xsi.example"},
        {"BroadSoft without its password",
         "<broadsoft.url>https://xsi.example</broadsoft.url><broadsoft.username>bs-user</broadsoft.username>"
         "<cloud_username>carol</cloud_username><cloud_password>cp</cloud_password><host>sip.example</host>",
         "carol", "cp", "sip.example"},
        {"neither", "<cloud_username>carol</cloud_username><host>sip.example</host>", "", "", ""},
        {"no active account", nullptr, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::xml::tree document;
        ASSERT_TRUE(document.parse(
            "<doc><modifications><prefKeys><provCode>Acme*t?john</provCode></prefKeys></modifications></doc>"));
        Ground ground;
        Product::test::TestContext context(ground);
        ASSERT_TRUE(context.init(document));
        if (c.properties) {
            qor::xml::tree account;
            ASSERT_TRUE(account.parse(
                Registrator::test::ref(std::string("<account id=\"a1\">") + c.properties + "</account>")));
            ASSERT_TRUE(context.getSettings()->addOrReplaceAccount(account));
            // Adding the account is not enough: the record is taken from the active one.
            ASSERT_TRUE(context.getSettings()->setActiveAccount("a1"));
        }
        const Softphone::Sso::Settings settings = context.getSsoSettings();
        // The code up to the question mark, in upper case: Acme*t?john gives ACME*T. Unlike the
        // theme's prefix, it keeps the part after the asterisk.
        EXPECT_EQ(text(settings.cloudId), "ACME*T");
        EXPECT_EQ(text(settings.username), c.username);
        EXPECT_EQ(text(settings.password), c.password);
        EXPECT_EQ(text(settings.host), c.host);
        // With no parameters the text is still an empty JSON object, not an empty string.
        EXPECT_EQ(text(settings.provisioningParams), "{}");
    }
}

// The product's context that refuses settings documents while told to.
class RefusingContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;
    // Asked before a document is applied; false makes applyProvisioning return false. It starts
    // out permitting, so that init itself is not refused.
    bool canApplySettingsDocument() override { return !refusing; }

    bool refusing = false;
};

// The file is written after init, when the tone manager already exists, so the chime can become
// known only by a reread.
TEST(PellomarContextInit, AnAppliedDocumentRereadsTheToneDefinitions)
{
    Ground ground;
    RefusingContext context(ground);
    ASSERT_TRUE(context.init());
    ASSERT_NE(context.getToneManager(), nullptr);
    const std::filesystem::path tones =
        std::filesystem::path(text(Softphone::Folders::data(Softphone::Platform::applicationId()).to_native())) /
        "provisioned" / "tones.xml";
    std::filesystem::create_directories(tones.parent_path());
    qor::test::write_file(tones, "<tones><tone handle=\"chime\" usage=\"ring\" name=\"Chime\"/></tones>");
    // An empty document, which shows that the reread follows from applying a document and not from
    // anything it contains.
    const qor::xml::tree document;

    context.refusing = true;
    EXPECT_FALSE(context.applyProvisioning(document));
    // The file is already there at this point, so the missing record is due to the refusal alone.
    EXPECT_FALSE(context.getToneManager()->records().contains(qor::stable_string::intern("chime")))
        << "a refused document rereads nothing";
    context.refusing = false;
    ASSERT_TRUE(context.applyProvisioning(document));
    EXPECT_TRUE(context.getToneManager()->records().contains(qor::stable_string::intern("chime")));
}

// A provisioning document of key values.
qor::xml::tree keysDocument(const std::string& keys)
{
    qor::xml::tree document;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(document.parse(
        Registrator::test::ref("<doc><modifications><prefKeys>" + keys + "</prefKeys></modifications></doc>")));
    return document;
}

// Each case prepares the folders, starts once, checks what was consumed, and starts again on the
// same ground to show that the work is not repeated.
TEST(PellomarContextInit, TheStartClearsTheResetMarkerConsumesInitProvAndNotesTheWaitingDownloads)
{
    using Records = std::vector<std::pair<std::string, bool>>;
    const std::string record = "<account type=\"sip\"><username>alice</username></account>";
    struct Case
    {
        const char* name;
        // Before the start: "marker", "initProv", "initProvFolder", "unreadable", "downloads".
        std::string setUp;
        // The account records expected from the initial provisioning file, each with its flag for
        // an initial record.
        Records applied;
        // True for the folder alone: an entry of that name that is not a file is left where it is,
        // while an unreadable file is removed.
        bool initProvAfter;
        bool pending;
    };
    const Case cases[] = {
        {"a left-over reset marker", "marker", {}, false, false},
        {"an initial provisioning file", "initProv", {{record, true}}, false, false},
        {"a folder of that name", "initProvFolder", {}, true, false},
        {"an unreadable file", "unreadable", {}, false, false},
        {"downloads that wait", "downloads", {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ground ground;
        // Made by hand, because the files have to be there before a context exists.
        std::filesystem::create_directories(dataFolder());
        std::filesystem::create_directories(tempFolder());
        const std::filesystem::path initProv = tempFolder() / "initProv.xml";
        if (c.setUp == "marker") {
            qor::test::write_file(dataFolder() / "do.reset", "reset the app");
            qor::test::write_file(dataFolder() / "kept.txt", "stored data");
        } else if (c.setUp == "initProv" || c.setUp == "unreadable") {
            qor::test::write_file(initProv, record);
            if (c.setUp == "unreadable") {
                // Takes away the right to read the file. It can still be deleted, since that
                // depends on the rights of its folder.
                std::filesystem::permissions(initProv, std::filesystem::perms::none);
                if (::access(initProv.c_str(), R_OK) == 0) {
                    // Taken away by hand, as no context starts in this round to consume it.
                    std::filesystem::remove(initProv);
                    continue; // The superuser reads it all the same.
                }
            }
        } else if (c.setUp == "initProvFolder") {
            std::filesystem::create_directories(initProv);
        } else if (c.setUp == "downloads") {
            qor::test::write_file(tempFolder() / "provisioning.xml", "<doc/>");
            qor::test::write_file(tempFolder() / "globalProvisioning.xml", "<doc/>");
        }
        qor_test::incident_recorder log;
        {
            // The block ends the first context before a second one starts on the same ground.
            Product::test::ProbeContext context(ground);
            ASSERT_TRUE(context.init());
            EXPECT_FALSE(std::filesystem::exists(dataFolder() / "do.reset"));
            EXPECT_EQ(std::filesystem::exists(initProv), c.initProvAfter);
            // The count is compared with a bool, so it has to be exactly 1 or 0. The unreadable
            // file is counted too: the step is logged even though no record comes from it.
            EXPECT_EQ(log.count("Processing initial provisioning"), c.setUp == "initProv" || c.setUp == "unreadable");
            // The first entry is the process's initial account record, empty here.
            ASSERT_FALSE(context.records.empty());
            // The range stops one short of the end, which needs the check above that the list is
            // not empty. What remains is the file's record, flagged as initial, for the readable
            // file and nothing in the other cases.
            EXPECT_EQ(Records(context.records.begin(), context.records.end() - 1), c.applied);
            // One expected value serves both flags because the set-up writes both downloads or
            // neither.
            EXPECT_EQ(context.mPendingProvisioning, c.pending);
            EXPECT_EQ(context.mPendingGlobalProvisioning, c.pending);
        }
        // The marker is gone, but the data beside it must still be there.
        if (c.setUp == "marker") {
            EXPECT_TRUE(std::filesystem::exists(dataFolder() / "kept.txt")) << "the storage is not wiped";
        }
        // A second start finds nothing left to do.
        Product::test::ProbeContext again(ground);
        ASSERT_TRUE(again.init());
        // One record is the plain start, so the initial provisioning file was not applied a second
        // time.
        EXPECT_EQ(again.records.size(), 1u);
    }
}

// An initial global document replaces the stored one and is not merged with it: with b given and a
// stored, only b is applied. A stored text that does not parse counts as none.
TEST(PellomarContextInit, TheInitialDocumentsOfTheFirstRunScreensAreApplied)
{
    struct Case
    {
        const char* name;
        const char* account;
        const char* global;
        // The data folder's "globalProvisioning.xml"; null for none.
        const char* stored;
        std::string applied;
    };
    const Case cases[] = {
        {"no initial document: the stored one", "", "", "<global><a>1</a></global>", "<global><a>1</a></global>"},
        {"an initial document over the stored one", "<account><username>bob</username></account>",
         "<global><b>2</b></global>", "<global><a>1</a></global>", "<global><b>2</b></global>"},
        {"a stored one that does not parse", "", "", "<global><a>", ""},
        {"neither", "", "", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ground ground;
        qor::xml::tree account;
        qor::xml::tree global;
        // An empty text leaves the tree empty without a parse, which stands for no initial
        // document.
        if (*c.account) {
            ASSERT_TRUE(account.parse(c.account));
        }
        if (*c.global) {
            ASSERT_TRUE(global.parse(c.global));
        }
        // Handed over outside the context, so it has to happen before init, which takes it up.
        Softphone::Provisioning::setInitialExternalProvisioning(account, global);
        if (c.stored) {
            std::filesystem::create_directories(dataFolder());
            qor::test::write_file(dataFolder() / "globalProvisioning.xml", c.stored);
        }
        Product::test::ProbeContext context(ground);
        ASSERT_TRUE(context.init());
        // Clears the documents again, since they belong to no context and would reach the tests
        // that follow.
        Softphone::Provisioning::setInitialExternalProvisioning(qor::xml::tree(), qor::xml::tree());
        ASSERT_EQ(context.records.size(), 1u);
        EXPECT_EQ(context.records[0].first, text(account.to_string(true)));
        EXPECT_TRUE(context.records[0].second) << "as an initial record";
        // The global document is applied exactly once even when there is none; it is then an empty
        // tree.
        ASSERT_EQ(context.globals.size(), 1u);
        EXPECT_EQ(context.globals[0], c.applied.empty() ? text(qor::xml::tree().to_string(true)) : c.applied);
    }
}

// The stored address serves until the refresh ends. An answer replaces it in the preferences and
// in the preprocessor, and a failed refresh leaves it in both.
TEST(PellomarContextInit, TheStoredPortalAddressesAnswerTheDirectoryAndAreRefreshedAtStart)
{
    // The body is the bare address, nine characters long as its Content-Length says.
    qor_test::script_server documents(
        {qor_test::script_server::reply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n127.0.0.9"}});
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    // Runs the message loop until the condition holds or 2000 rounds have passed, whose sleeps
    // alone take at least four seconds. The condition is asked once more at the end, so success in
    // the last round still counts.
    const auto pump = [](const std::function<bool()>& done) {
        for (int round = 0; round < 2000 && !done(); ++round) {
            qor::message_loop::run_for(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    {
        SCOPED_TRACE("no addresses");
        Ground ground;
        Product::test::ProbeContext context(ground);
        ASSERT_TRUE(context.init());
        // Without a stored address there is nothing to refresh, so no updater is made.
        EXPECT_FALSE(context.mDnsProxyUpdater);
        ASSERT_TRUE(context.mDnsPreprocessor);
        EXPECT_EQ(context.getAgentContext().preprocessor().get(), context.mDnsPreprocessor.get())
            << "the empty preprocessor is installed all the same";
    }
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "a refresh" : "a refresh that gets no answer");
        // Set before init, which starts the refresh. In the second round the port is a free one,
        // so the request gets no answer.
        hosts.table().proxyDocumentService = qor::string(Registrator::test::ref(
            "http://127.0.0.1:" + std::to_string(answered ? documents.port() : qor::test::free_port())));
        Ground ground;
        Product::test::ProbeContext context(ground);
        ASSERT_TRUE(context.init(keysDocument("<cloudPortalAddresses>127.0.0.1</cloudPortalAddresses>")));
        // Still there right after init, because the refresh can end only once the message loop
        // runs.
        ASSERT_TRUE(context.mDnsProxyUpdater);
        EXPECT_EQ(context.getAgentContext().preprocessor().get(), context.mDnsPreprocessor.get());
        // The context drops the updater when the refresh ends, with or without an answer, which
        // makes its absence the sign to wait for.
        ASSERT_TRUE(pump([&] { return !context.mDnsProxyUpdater; }));
        auto& keys = dynamic_cast<Softphone::Pellomar::PrefKeys&>(*context.getPreferenceKeys());
        const std::string expected = answered ? "127.0.0.9" : "127.0.0.1";
        EXPECT_EQ(text(keys.cloudPortalAddresses.getString()), expected);
        // Still a single entry after an answer: the new address takes the place of the old one and
        // is not added to it.
        ASSERT_EQ(context.mDnsPreprocessor->proxies().size(), 1);
        EXPECT_EQ(text(context.mDnsPreprocessor->proxies()[0]), expected);
    }
}

TEST(PellomarContextInit, TheProductLayerAnswersForAccountsIdlenessAndUrlValues)
{
    Ground ground;
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    // The exports go to a port where nothing listens.
    hosts.table().productionExport =
        qor::string(Registrator::test::ref("127.0.0.1:" + std::to_string(qor::test::free_port())));
    Product::test::ProbeContext context(ground);
    ASSERT_TRUE(context.init(keysDocument("<provCode>Acme?john</provCode><maxAccounts>3</maxAccounts>")));

    EXPECT_EQ(context.maxAccounts(), 1) << "the application manages one account";
    // The qualified call bypasses the virtual dispatch and reaches the layer below, which answers
    // with the value of the maxAccounts key.
    EXPECT_EQ(context.Softphone::Pellomar::PlatformContext::maxAccounts(), 3);

    qor::small_string_map<> parameters;
    context.addUrlParameters(parameters);
    // Acme?john is split at the question mark. The first part is upper-cased, while the user part
    // keeps its case.
    EXPECT_EQ(text(parameters.get("fullcode").value), "ACME");
    EXPECT_EQ(text(parameters.get("usercode").value), "john");
    // Looks at the key and not at the value, so the parameter only has to be present.
    EXPECT_FALSE(parameters.get("pushappid").key.empty()) << "the engine's values stay";

    EXPECT_TRUE(context.isIdle());
    ASSERT_NE(context.getProvisioningUpdater(), nullptr);
    // Pending means that the download has started but not finished, which is why the context is
    // not idle on the next line.
    ASSERT_EQ(context.getProvisioningUpdater()->updateProvisioning(true), Softphone::Provisioning::Result::Pending);
    EXPECT_FALSE(context.isIdle()) << "while a download runs";
    // The request ends in failure, as nothing listens there, and that has to make the context idle
    // again too. The rounds are limited so that a download that hangs fails the test instead of
    // blocking it.
    for (int round = 0; round < 2000 && !context.isIdle(); ++round) {
        qor::message_loop::run_for(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(context.isIdle());
}

// A push processor that notes each time it hears that the application became active.
class ActiveProbe final : public Softphone::PushNotificationProcessor::Processor
{
public:
    // Does nothing; it is there because the class has to be concrete.
    void rememberCallEvent(const qor::string&, Call::CallEventPointer) override {}
    void applicationDidBecomeActive() override { ++told; }
    int told = 0;
};

// The product's context with the probe as its push processor.
class PushProbeContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;
    void createPushNotificationProcessors() override
    {
        // Keeps a raw pointer for the test and gives the object to the shared pointer, which owns
        // it. The pointer is good as long as the context holds this processor.
        mPushProcessor = qor::shared_ptr<Softphone::PushNotificationProcessor::Processor>(probe = new ActiveProbe);
    }
    ActiveProbe* probe = nullptr;
};

TEST(PellomarContextInit, BecomingActiveTellsThePushProcessorOnce)
{
    Ground ground;
    PushProbeContext context(ground);
    ASSERT_TRUE(context.init());
    ASSERT_NE(context.probe, nullptr);
    // Starting up does not count as becoming active, so the count is still zero after init.
    EXPECT_EQ(context.probe->told, 0);
    context.applicationDidBecomeActive();
    EXPECT_EQ(context.probe->told, 1);
    EXPECT_TRUE(context.isActive());
    context.applicationWillResignActive();
    EXPECT_EQ(context.probe->told, 1) << "only becoming active tells it";
}
} // namespace
