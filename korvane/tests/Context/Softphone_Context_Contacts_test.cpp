// The engine context's contact store: made from "contactSourceType", following its changes, the application's
// states and the provisioned number rewriters; the contact index over it, which the matcher searches.
#include "Registrator_TestEngine.h"
#include "Sso_TestAgent.h"

#include "Contacts/Contacts_Storage.h"
#include "Contacts_TestSource.h"
#include "Context/Softphone_EngineContactMatcher.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Index/Index_ContactIndex.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::test::TestSource;

// Puts a recording factory into the context, so that a test sees which names the store asks for
// and can drive the sources it gets. The engine has already started, and made its first store,
// before this factory is in place; a test therefore calls createContactsStorage() again to get a
// store built from these sources.
class ContextContacts : public ::testing::Test
{
protected:
    ContextContacts()
    {
        engine.context.contactSources = [this](const std::string& name) {
            asked.push_back(name);
            // Two names give no source, as a piece of the setting that nothing is made for. The
            // store has to leave such a piece out, not hold a null.
            if (name == "ab" || name == "zz")
                return qor::auto_ptr<Softphone::Contacts::Source::Base>();
            auto* source = new TestSource(qor::string(name.c_str()));
            // The first count query stays pending until a test cancels it, so a new source does
            // nothing more on its own.
            source->script[TestSource::count].mode = TestSource::Mode::park;
            // A later source of the same name takes over the entry, so the map leads to the newest
            // one.
            made[name] = source;
            return qor::auto_ptr<Softphone::Contacts::Source::Base>(source);
        };
    }

    // Asks the context each time, because createContactsStorage() replaces the store and a kept
    // reference would lead to the old one.
    Softphone::Contacts::Storage& store()
    {
        Softphone::Contacts::Storage* current = engine.context.getContactsStorage();
        EXPECT_NE(current, nullptr);
        return *current;
    }
    std::vector<std::string> ids()
    {
        std::vector<std::string> out;
        for (const qor::string& id : store().sourceIds())
            out.push_back(id.c_str());
        return out;
    }

    Registrator::test::Engine engine;
    // The names the factory was called with, in order, those it made nothing for included.
    std::vector<std::string> asked;
    // Owned by the store.
    std::map<std::string, TestSource*> made;
};

TEST_F(ContextContacts, TheStoreTakesTheTrimmedPiecesTheFactoryMakes)
{
    engine.setPreferences({{"contactSourceType", "ab"}});
    engine.context.createContactsStorage();
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(asked, (std::vector<std::string>{"ab"}));

    engine.settings().setValue("contactSourceType", " ws , dav ");
    asked.clear();
    engine.context.createContactsStorage();
    EXPECT_EQ(ids(), (std::vector<std::string>{"ws", "dav"}));
    // Creation alone starts the count query, once; being parked, it leads to no further call.
    EXPECT_EQ(made["ws"]->calls, (std::vector<std::string>{"queryTotalContactCount"}));
}

TEST_F(ContextContacts, ASettingsUpdateAddsAndRemovesSourcesThenTellsEverySource)
{
    engine.settings().setValue("contactSourceType", "ws,dav");
    engine.context.createContactsStorage();
    // Kept across the update on purpose: "dav" stands in both lists, so the same object has to
    // live on and go on collecting calls.
    TestSource* dav = made["dav"];
    qor_test::incident_recorder recorder;
    // From "ws,dav" to "dav,google": ws goes, dav stays and google is added.
    engine.settings().setValue("contactSourceType", "dav,google");
    engine.context.applyChangedSettings();
    EXPECT_EQ(ids(), (std::vector<std::string>{"dav", "google"}));
    EXPECT_EQ(dav->calls.back(), "settingsChanged");
    // The new source is told as well, so sources are added before the telling starts.
    EXPECT_EQ(made["google"]->calls.back(), "settingsChanged");

    // Nothing changed: no source made, every source still told.
    asked.clear();
    engine.context.applyChangedSettings();
    EXPECT_TRUE(asked.empty());
    // One call for each of the two updates, both on the object kept from the start.
    EXPECT_EQ(std::count(dav->calls.begin(), dav->calls.end(), "settingsChanged"), 2);
    // A source was added once: one tracking entry of the key.
    const std::vector<qor_test::logged_entry> entries = recorder.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const qor_test::logged_entry& entry) {
                                return entry.attribute("event") == "prefkeyChange" &&
                                       entry.attribute("prefkey") == "contactSourceType";
                            }),
              1);
}

TEST_F(ContextContacts, ApplicationStatesReachTheSources)
{
    engine.settings().setValue("contactSourceType", "ws");
    engine.context.createContactsStorage();
    TestSource* ws = made["ws"];
    // Drops the count query of the creation from the log. The query itself is still parked, which
    // the pending checks below rely on.
    ws->calls.clear();
    engine.context.applicationDidBecomeActive();
    EXPECT_TRUE(engine.context.isActive());
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"setActive(true)"}));
    engine.context.applicationWillResignActive();
    EXPECT_FALSE(engine.context.isActive());
    // Going to the background deactivates the source but leaves its request pending; only the
    // start of the termination cancels it.
    engine.context.applicationDidEnterBackground();
    EXPECT_EQ(ws->calls.back(), "setActive(false)");
    EXPECT_TRUE(ws->isRequestPending());
    engine.context.beginTermination(5);
    EXPECT_EQ(ws->calls.back(), "cancelRequest");
    EXPECT_FALSE(ws->isRequestPending());

    // While inactive a change report is only recorded; becoming active answers it.
    ws->calls.clear();
    // From here a count query is answered and no longer parked, so the one that follows activation
    // can finish.
    ws->script[TestSource::count].mode = TestSource::Mode::answer;
    ws->notifyContactsChanged(true);
    EXPECT_TRUE(ws->calls.empty());
    engine.context.applicationDidBecomeActive();
    EXPECT_EQ(ws->calls, (std::vector<std::string>{"setActive(true)", "queryTotalContactCount"}));
}

TEST_F(ContextContacts, ProvisionedRewritersRefreshOnlySourcesWhoseRulesChanged)
{
    engine.settings().setValue("contactSourceType", "ws,dav");
    engine.context.createContactsStorage();
    engine.context.applicationDidBecomeActive();
    // Ends the parked first query of each source and lets later ones be answered. With the log
    // cleared last, what shows up afterwards comes from the provisioning.
    for (auto& [name, source] : made) {
        source->script[TestSource::count].mode = TestSource::Mode::answer;
        source->cancelRequest();
        source->calls.clear();
    }
    qor::xml::tree document;
    // The rule for "nowhere" names no source of the store and must do no harm to the one for "ws".
    ASSERT_TRUE(document.parse("<settings><contactNumberRewriter source=\"ws\"><rule/></contactNumberRewriter>"
                               "<contactNumberRewriter source=\"nowhere\"/></settings>"));
    engine.context.applyProvisioning(document);
    EXPECT_EQ(made["ws"]->calls, (std::vector<std::string>{"queryTotalContactCount"}));
    EXPECT_TRUE(made["dav"]->calls.empty());

    // Lets the refresh of ws finish before the same document comes again, so that a late call of
    // the first round is not taken for one of the second. dispatch_one(0) answers false once
    // nothing is ready.
    engine.run();
    while (qor::message_loop::dispatch_one(0)) {
    }
    made["ws"]->calls.clear();
    engine.context.applyProvisioning(document);
    EXPECT_TRUE(made["ws"]->calls.empty()) << "equal rules: no refresh";
}
TEST_F(ContextContacts, TheIndexFollowsTheStoreAndTheMatcherFollowsTheIndex)
{
    using Softphone::Index::ContactIndex;
    // Looked up anew on each use, because a new store brings a new index. The cast also gives null
    // for an index of another type.
    const auto index = [this] { return dynamic_cast<ContactIndex*>(engine.context.getContactIndex()); };
    ASSERT_NE(index(), nullptr) << "the start made one over its store";
    EXPECT_EQ(std::filesystem::path(index()->pathText().c_str()),
              std::filesystem::path(
                  (Softphone::Folders::data(engine.context.getApplicationId()) / u"contactIndex").to_native().c_str()));
    EXPECT_TRUE(index()->holdsFolder());

    engine.storeAccount("a1");
    engine.settings().setValue("contactSourceType", "ws");
    engine.context.createContactsStorage();
    ASSERT_NE(index(), nullptr);
    engine.context.applicationDidBecomeActive();
    // The source's contacts reach the store, then the index.
    const auto deliver = [this, &index](std::vector<const char*> numbers) {
        // Found by name on each call, so that after the store is replaced the contacts go to the
        // new source.
        TestSource& ws = *made["ws"];
        ws.script[TestSource::count].mode = TestSource::Mode::answer;
        ws.cancelRequest();
        ws.contacts.clear();
        for (const char* number : numbers) {
            qor::json::value contact;
            // The number "5550142" becomes contact "c5550142" with one entry whose uri is the bare
            // number.
            ASSERT_TRUE(contact.parse(qor::formatted(R"({"contactId":"c%{}","displayName":"Ann %{}",)"
                                                     R"("contactEntries":[{"entryId":"e%{}","uri":"%{}"}]})",
                                                     number, number, number, number)));
            ws.contacts.push_back(contact.as_dict());
        }
        // Read before the report. Waiting for isIdle() alone could end at once, on an index that
        // has not yet begun the new job.
        const int32_t jobs = index()->startedJobs();
        ws.notifyContactsChanged(true);
        ASSERT_TRUE(qor::test::pump_until([&] { return index()->startedJobs() > jobs && index()->isIdle(); }));
    };
    deliver({"5550142"});

    engine.context.setContactMatcher(
        qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EngineContactMatcher(engine.context)));
    Softphone::EventHistory::ContactMatcher& matcher = *engine.context.getContactMatcher();
    const auto match = [&matcher](const char* uri) {
        Softphone::EventHistory::StreamParty party;
        party.currentTransportUri = qor::string(uri);
        // Besides the verdict, match() fills in the party's genericUri: the source's name, a colon
        // and the contact's id, as in "ws:c5550142".
        EXPECT_EQ(matcher.match(party, "a1", false), Softphone::EventHistory::ContactMatcher::inContacts) << uri;
        return std::string(party.genericUri.c_str());
    };
    EXPECT_EQ(match("sip:5550142@example.com"), "ws:c5550142");
    EXPECT_EQ(matcher.cache().size(), 1);

    // A new store takes a new index over the same folder; the matcher's cache is emptied and it listens to the new
    // index, which a rebuild then clears.
    engine.context.createContactsStorage();
    ASSERT_NE(index(), nullptr);
    EXPECT_TRUE(index()->holdsFolder());
    EXPECT_EQ(matcher.cache().size(), 0);
    EXPECT_EQ(match("5550142"), "ws:c5550142") << "the documents stayed";
    EXPECT_EQ(matcher.cache().size(), 1);
    deliver({"5550142", "5550199"});
    EXPECT_EQ(matcher.cache().size(), 0);
    EXPECT_EQ(match("5550199"), "ws:c5550199");
}

TEST_F(ContextContacts, TheContactSyncIsMadeWhereThePlatformNamesAServiceAndFollowsTheStoreAndItsHost)
{
    qor_test::script_server service({qor_test::script_server::status("500 Internal Server Error")});
    qor_test::incident_recorder log;
    engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(new Softphone::Sso::test::ScriptedAgent));
    engine.context.createContactSync();
    // Nothing can be waited for when no request is expected, so the loop gets 20 ms in which a
    // wrong one would show.
    qor::message_loop::run_for(20);
    EXPECT_TRUE(service.requests().empty()) << "no base URL, no sync";

    // The settings are read when the sync is made, so createContactSync() has to be called again
    // after this.
    engine.context.syncSettings.baseUrl = qor::string(("http://127.0.0.1:" + std::to_string(service.port())).c_str());
    engine.context.syncSettings.deviceId = "d";
    engine.context.createContactSync();
    ASSERT_TRUE(qor::test::pump_until([&] { return service.requests().size() == 1; }));
    EXPECT_EQ(service.requests()[0].line, "GET /devices/d HTTP/1.1");

    // A new store takes a new sync, which starts again; a new host reaches it as new settings.
    engine.context.createContactsStorage();
    ASSERT_TRUE(qor::test::pump_until([&] { return service.requests().size() == 2; }));
    // The change is committed from the loop.
    ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), "contactSyncHost", "sync.example"));
    engine.run();
    EXPECT_EQ(log.count("TessaronContactSync::updateSettings()\n"), 1);
}
} // namespace
