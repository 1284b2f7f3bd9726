/*
 * Checks how a SIP agent turns account values into the settings of its presence storage, and how
 * that storage and the shared presence object follow the agent's set-up. Most tests build an
 * account from key/value pairs, make an agent from it with presence switched on, and compare the
 * resulting settings field by field. The last two call the set-up steps directly and look at the
 * storage and the presence object the agent then holds. User data is redirected to a temporary
 * folder for the length of each test, so expected file paths are computed from that redirected
 * location.
 */
#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "Softphone/Softphone_Folders.h"
#include "presence/Presence.h"
#include "presence/ResourceLists_Storage.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using ResourceLists::Storage;

// Passing the full component count renders the whole path. An unset path comes out as an empty
// string, which the storage-mode test uses to mean "no local file".
std::string pathText(const qor::filesystem2::path& path)
{
    qor::string out;
    path.format_utf8(out, path.components.size());
    return text(out);
}

struct PresenceFeature : ::testing::Test
{
    // The body runs once home and engine are built but before a test makes its agent, so the agent
    // already sees the redirected folder.
    PresenceFeature() { Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root())); }
    // Clears the redirection before the members go, so the process-wide setting does not point at
    // a removed folder and the next test starts without it.
    ~PresenceFeature() override { Softphone::Folders::overrideUserData({}); }

    // Appends presenceMethod to the caller's values, so an account with presence off has to be
    // built by hand, as the storage set-up test does.
    std::unique_ptr<Agent> makeAgent(const std::string& id, Values values,
                                     const std::vector<std::string>& children = {})
    {
        values.emplace_back("presenceMethod", "publish");
        return std::make_unique<Agent>(engine.context, ref(id), &engine.controller,
                                       engine.account(id, values, children), &engine.presence);
    }
    // The settings the SIP agent's user-agent set-up hands the storage.
    qor::auto_ptr<Storage::Config> settingsOf(Agent& agent)
    {
        // Keep this order: the settings carry the user's own URI and the list URI, so the
        // rewriting comes first.
        agent.rewritePresenceUris();
        return agent.buildStorageSettings();
    }
    std::string dataFolder() const
    {
        return pathText(Softphone::Folders::data(engine.context.getApplicationId().view()));
    }

    // Declared before the engine so that it is built first and destroyed last; the folder exists
    // for as long as the engine does.
    qor::test::temp_folder home;
    Engine engine;
};

const Values xcapValues = {{"username", "alice"},
                           {"host", "example.com"},
                           {"password", "sip-secret"},
                           {"xcapUrl", "https://xcap.example.com/root"}};

// Takes the first list by value, so the shared constants stay unchanged. It only appends: a key
// present in both lists would appear twice.
Values with(Values values, const Values& more)
{
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

TEST_F(PresenceFeature, TheStorageModeChoosesTheLocalFileTheServerOrBoth)
{
    struct Case
    {
        const char* mode;
        bool file;
        bool xcap;
    };
    // Mode "none" still yields a settings object, but one with an empty file path and no xcap
    // parts.
    const Case cases[] = {{"local", true, false}, {"xcap", false, true}, {"both", true, true}, {"none", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto agent = makeAgent("acc", with(xcapValues, {{"contactListStorage", c.mode}}));
        const qor::auto_ptr<Storage::Config> config = settingsOf(*agent);
        ASSERT_TRUE(config);
        EXPECT_EQ(text(config->accountId), "acc");
        EXPECT_EQ(pathText(config->localFile), c.file ? dataFolder() + "/acc.xml" : "");
        EXPECT_EQ(bool(config->resourceListsXcap), c.xcap);
        EXPECT_EQ(bool(config->presenceRulesXcap), c.xcap);
        EXPECT_EQ(bool(config->rlsServicesXcap), c.xcap);
        // The checks below dereference the xcap settings, which are null for "local" and "none".
        if (!c.xcap)
            continue;
        EXPECT_EQ(text(config->resourceListsXcap->xui), "sip:alice@example.com");
        EXPECT_EQ(text(config->resourceListsXcap->root), "https://xcap.example.com/root");
        // The expected text is computed from the account as the engine's settings hold it, so this
        // relies on makeAgent having stored "acc" there.
        EXPECT_EQ(text(config->resourceListsXcap->userAgent),
                  text(engine.context.makeUserAgent(Softphone::Account::Xml(*engine.settings().findAccount("acc")))));
        EXPECT_EQ(text(config->rlsUri), "sip:alice@example.com_buddies");
        EXPECT_EQ(text(config->buddyListName), "oma_buddylist");
    }
}

TEST_F(PresenceFeature, TheLocalFileNeverLeavesTheDataFolder)
{
    // Apart from the first, these ids would change the folder or name a parent if pasted into a
    // path unaltered: "../x" would give a file beside the data folder.
    for (const char* id : {"alice", "a/b", "../x", "..", "a\\b"}) {
        SCOPED_TRACE(id);
        auto agent = makeAgent(id, with(xcapValues, {{"contactListStorage", "local"}}));
        const qor::auto_ptr<Storage::Config> config = settingsOf(*agent);
        ASSERT_TRUE(config);
        const std::string path = pathText(config->localFile);
        // rfind with position 0 matches only at the start, so this is a prefix test; the same
        // idiom below rules out a leading dot.
        ASSERT_EQ(path.rfind(dataFolder() + "/", 0), 0u) << path;
        const std::string name = path.substr(dataFolder().size() + 1);
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_NE(name.rfind(".", 0), 0u) << name;
        if (std::string(id) == "alice") {
            EXPECT_EQ(name, "alice.xml") << "a plain id keeps the name its file has";
        }
    }
}

TEST_F(PresenceFeature, TheServersCredentialsAndListUris)
{
    struct Case
    {
        Values values;
        const char* user;
        const char* password;
        const char* xui;
        const char* rlsUri;
        int32_t variant;
    };
    // An empty authUsername counts as absent, as the second row shows. In the last row, tls turns
    // the user's own URI into a sips one while the given list URI is passed on untouched.
    const Case cases[] = {
        // SIP credentials: the authentication user, else the user.
        {{{"xcapUsesSipAuth", "1"}, {"authUsername", "auth-alice"}},
         "auth-alice",
         "sip-secret",
         "sip:alice@example.com",
         "sip:alice@example.com_buddies",
         0},
        {{{"xcapUsesSipAuth", "1"}, {"authUsername", ""}},
         "alice",
         "sip-secret",
         "sip:alice@example.com",
         "sip:alice@example.com_buddies",
         0},
        {{{"xcapUsesSipAuth", "0"}, {"xcapUsername", "x-alice"}, {"xcapPassword", "x-secret"}},
         "x-alice",
         "x-secret",
         "sip:alice@example.com",
         "sip:alice@example.com_buddies",
         0},
        // The RCS list of the user's own identifier, or the one given.
        {{{"xcapRlsVariant", "rcs"}, {"xcapUserIdentifier", "sip:+4930@example.com"}},
         "alice",
         "sip-secret",
         "sip:+4930@example.com",
         "sip:+4930@example.com;pres-list=rcs",
         1},
        {{{"xcapRlsVariant", "rcs"}},
         "alice",
         "sip-secret",
         "sip:alice@example.com",
         "sip:alice@example.com;pres-list=rcs",
         1},
        {{{"xcapDefaultSubscribeListUri", "sip:list@example.com"}, {"transport", "tls"}},
         "alice",
         "sip-secret",
         "sips:alice@example.com",
         "sip:list@example.com",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rlsUri);
        auto agent = makeAgent("acc", with(with(xcapValues, {{"contactListStorage", "xcap"}}), c.values));
        const qor::auto_ptr<Storage::Config> config = settingsOf(*agent);
        ASSERT_TRUE(config && config->resourceListsXcap);
        // All three documents must carry the same credentials and user URI.
        for (const Storage::XcapSettings* document :
             {config->resourceListsXcap.get(), config->presenceRulesXcap.get(), config->rlsServicesXcap.get()}) {
            EXPECT_EQ(text(document->userName), c.user);
            EXPECT_EQ(text(document->password), c.password);
            EXPECT_EQ(text(document->xui), c.xui);
        }
        EXPECT_EQ(text(config->rlsUri), c.rlsUri);
        EXPECT_EQ(config->variantKind, c.variant);
    }
}

// The rule prepends and keeps the leading zero, so 0301234 becomes +490301234. With both rule sets
// present, dial rules applied first would have given +330301234 instead.
TEST_F(PresenceFeature, NumbersBecomeUrisThroughThePresenceRulesBeforeTheDialRules)
{
    const std::string prefix = "<rule><conditions><condition type='startsWith' param='0'/></conditions><actions>"
                               "<action type='prepend' param='";
    const std::string rest = "'/></actions></rule>";
    const std::string toUri = "<toUriRewriting>" + prefix + "+49" + rest + "</toUriRewriting>";
    const std::string dial = "<rewriting>" + prefix + "+33" + rest + "</rewriting>";
    const Values numeric = {{"username", "0301234"}, {"host", "example.com"}, {"contactListStorage", "xcap"}};
    struct Case
    {
        std::vector<std::string> children;
        const char* xui;
    };
    const Case cases[] = {{{toUri, dial}, "sip:+490301234@example.com"},
                          {{dial}, "sip:+330301234@example.com"},
                          {{}, "sip:0301234@example.com"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xui);
        auto agent = makeAgent("acc", numeric, c.children);
        const qor::auto_ptr<Storage::Config> config = settingsOf(*agent);
        EXPECT_EQ(text(config->resourceListsXcap->xui), c.xui);
        // A rewriter exists only when the account brings at least one rule set.
        EXPECT_EQ(agent->uriRewriter() != nullptr, !c.children.empty());
        // An address with its own domain keeps it.
        EXPECT_EQ(text(agent->toUri(qor::dialable_address::parse("bob@example.org"))), "sip:bob@example.org");
    }
}

TEST_F(PresenceFeature, EachSetUpMakesANewStorageHandedTheSharedPresenceAndPresenceOffRemovesIt)
{
    auto agent = makeAgent("acc", with(xcapValues, {{"contactListStorage", "local"}}));
    EXPECT_TRUE(agent->storage) << "the user agent's set-up made one";
    agent->preparePresenceConfiguration();
    ASSERT_TRUE(agent->storage);
    EXPECT_EQ(pathText(agent->storage->config().localFile), dataFolder() + "/acc.xml");
    // A mark on the first storage's unsaved rules tells it from the next, which may take its address.
    agent->storage->presenceRulesDocument().attributes["first"] = qor::stable_string::intern("1");
    agent->preparePresenceConfiguration();
    ASSERT_TRUE(agent->storage);
    // A missing attribute reads as an empty value; had the first storage been kept, this would be
    // "1".
    EXPECT_TRUE(agent->storage->presenceRules().attributes.get("first").value.empty());
    // Compares addresses: the agent must use the engine's presence object itself, not a copy.
    EXPECT_EQ(agent->presenceInformation(), &engine.presence.presence());

    Values off = with(xcapValues, {{"contactListStorage", "local"}, {"presenceMethod", ""}});
    auto silent = std::make_unique<Agent>(engine.context, ref("quiet"), &engine.controller,
                                          engine.account("quiet", off), &engine.presence);
    EXPECT_FALSE(silent->isPresenceEnabled());
    EXPECT_FALSE(silent->buildStorageSettings());
    // This agent builds no settings of its own, so it borrows the other agent's to get a storage.
    // Without one, the final check would pass even if nothing were removed.
    silent->applyStorageSettings(agent->buildStorageSettings());
    ASSERT_TRUE(silent->storage);
    silent->preparePresenceConfiguration();
    EXPECT_FALSE(silent->storage);
}

TEST_F(PresenceFeature, TheXmppAgentHandsThePresenceToItsUserAgent)
{
    XmppAgent agent(engine.context, "x1", &engine.controller,
                    engine.account("x1", {{"username", "alice"}, {"host", "127.0.0.1"}}), &engine.presence);
    // Presence is on although these values name no presenceMethod, while the SIP agent above is
    // off when its value is empty.
    EXPECT_TRUE(agent.isPresenceEnabled());
    // Detaching before any user agent exists is harmless.
    agent.detachPresenceHolder();
    agent.setUpUserAgent();
    ASSERT_TRUE(agent.siphone());
    EXPECT_EQ(agent.presenceInformation(), &engine.presence.presence());
    // A bare name takes the account's host and the xmpp scheme.
    EXPECT_EQ(text(agent.toUri(qor::dialable_address::parse("bob"))), "xmpp:bob@127.0.0.1");
    // Detaches once more, this time with a user agent in place.
    agent.detachPresenceHolder();
}
} // namespace
