// The engine context's small services: direct call events, the push relay's protection key, the licence
// acceptance, the reset marker, the contact-source titles and bundled JSON.
#include "Call_TestCalls.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_CallEnvironment.h"

#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace
{
using Registrator::test::Engine;
using Registrator::test::text;
using Softphone::EventHistory::CallEvent;

// The names that turn an event into a non-direct one are compared as they are spelt: "gsmCall"
// counts, "GSMCALL" does not. A missing attribute and an empty one both leave the event direct.
TEST(ContextSmall, OnlyDialActionsOfAnotherPathAreNotDirect)
{
    Engine engine;
    const struct
    {
        const char* dialAction;
        bool direct;
    } cases[] = {
        {nullptr, true},        {"voiceCall", true}, {"gsmCall", false},
        {"callThrough", false}, {"options", false},  {"customOptions", false},
        {"autoCall", false},    {"GSMCALL", true},   {"", true},
    };
    for (const auto& c : cases) {
        // A fresh event for each row, so that an attribute set by one row cannot reach the next.
        const Softphone::EventHistory::EventPointer<CallEvent> event(
            Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
        // The null row leaves the attribute off altogether, a different case from the empty text
        // of the last row.
        if (c.dialAction)
            event->attributes.set(qor::string("dialAction"),
                                  Softphone::EventHistory::Attribute{0, qor::string(c.dialAction)});
        EXPECT_EQ(engine.context.isDirectCallEvent(*event), c.direct) << (c.dialAction ? c.dialAction : "none");
    }
}

TEST(ContextSmall, TheProtectionKeyIsEmptyUnlessItAllDecodes)
{
    Engine engine;
    const struct
    {
        const char* text;
        // A std::string, not a char pointer: the first expected byte is zero, so the row also has
        // to give its length, 4.
        std::string bytes;
    } cases[] = {
        {"AAECAw==", std::string("\x00\x01\x02\x03", 4)},
        {"AAECAw==!", ""},
        {"not base64", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        engine.settings().setValue("localNuvelCommProtectionKey", c.text);
        const qor::string key = engine.context.getLocalCommProtectionKey();
        // Built from data and size, because a key read as a C string would end at its first zero
        // byte. One stray "!" after valid base64 must give no bytes at all, not the four decoded
        // before it.
        EXPECT_EQ(std::string(key.data(), size_t(key.size())), c.bytes) << c.text;
    }
}

TEST(ContextSmall, AcceptingTheLicenceSavesAndUpdatesTheAgents)
{
    Engine engine;
    Registrator::test::CountingAgents& agents = engine.context.useCountingAgents();
    // Taken as a baseline, so that saves made while the engine started do not count.
    const int saves = engine.context.settingsSaves();
    engine.context.acceptEula();
    // The acceptance is read twice: through the typed preference key and as the stored text "on".
    EXPECT_TRUE(engine.context.getPreferenceKeys()->eulaAgreed.get());
    EXPECT_EQ(text(engine.settings().getValue("eulaAgreed")), "on");
    EXPECT_EQ(engine.context.settingsSaves(), saves + 1);
    EXPECT_EQ(agents.updates, 1);
}

TEST(ContextSmall, TheResetMarkerIsAPlainFileOfItsText)
{
    Engine engine;
    const std::filesystem::path marker = engine.folder.root() / "test.app.storage" / "Data" / "do.reset";
    // Makes a folder where the marker file would be, along with the parents it lacks.
    std::filesystem::create_directories(marker);
    EXPECT_FALSE(engine.context.resetIfRequested()) << "a folder of that name asks for nothing";
    EXPECT_TRUE(std::filesystem::is_directory(marker));
    // The folder has to go first, or no file could be written under the same name.
    std::filesystem::remove(marker);

    engine.context.requestReset();
    std::ifstream in(marker, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "reset the app");
    // Takes the request back, so that the last query finds no marker and answers false.
    std::filesystem::remove(marker);
    EXPECT_FALSE(engine.context.resetIfRequested());
}

// Phones lent a ZRTP cache, on the platform's media sockets: the calls' trust operations reach that cache, and a reset
// clears it, not the process's cache of the data folder.
TEST(ContextSmall, TheZrtpCacheLentToThePhonesIsTheCallsOneAndTheOneAResetClears)
{
    // Declared first and so destroyed last: the platform, the phones and the context below work
    // with its address.
    Call::test::MemoryZrtpCache cache;
    Registrator::test::WithoutRelayClient withoutRelayClient;
    Sip::Test::Agent sip{Sip::Test::Agent::EnvironmentOnly()};
    Siphone::Platform platform;
    platform.audio = qor::auto_ptr<Siphone::Platform::AudioIo>(siphone_test::Phone::audio());
    platform.zrtpCache = &cache;
    Siphone::Shared phones{&sip.communicator, sip.dispatcher, std::move(platform)};
    qor::test::temp_folder folder;
    Registrator::test::TestContext context{folder.root(), &phones, &sip.communicator, sip.transport};
    Registrator::test::EngineUserData userData{folder};
    ASSERT_TRUE(context.init());
    // Takes no argument and finds the running context by itself, so it is made only after init()
    // has succeeded.
    Softphone::CallEnvironment environment;
    EXPECT_EQ(environment.zrtpCache(), &cache);

    const Rtp::Bridge::Zrtp::Zid peer = {1, 2, 3};
    // Gives the reset something to clear. On a cache that was empty from the start the check below
    // would pass even if the reset had gone to another cache.
    cache.store(Rtp::Bridge::Zrtp::ICache::Entry(), peer, false);
    context.resetZrtpCache();
    EXPECT_TRUE(cache.entries.empty());
    sip.clock.run_ready();
}

TEST(ContextSmall, TheTitlesAndBundledJson)
{
    Engine engine;
    engine.setPreferences({{"cardDavTitle", "Shared book"}});
    const qor::small_string_map<> titles = engine.context.contactSourceTitleStrings();
    // The preference replaces the title of its own source only; the address book keeps its
    // built-in one.
    EXPECT_EQ(titles.size(), 6);
    EXPECT_EQ(text(titles.get("tessaron_contact_source_card_dav").value), "Shared book");
    EXPECT_EQ(text(titles.get("tessaron_contact_source_ab").value), "Address Book");

    const qor::test::temp_folder bundle;
    // The override is held outside this test's objects, so the last line of the test has to take
    // it back.
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(bundle.root()));
    bundle.write("good.json", R"({"a": [1, 2]})");
    bundle.write("bad.json", R"({"a": )");
    const qor::json::value good = Softphone::Context::loadBundledJson("test.app", "good.json");
    EXPECT_EQ(good.get_dict().get("a").get_array().size(), 2);
    // A file that does not parse and a file that does not exist give the same null value; a caller
    // cannot tell them apart.
    EXPECT_EQ(Softphone::Context::loadBundledJson("test.app", "bad.json").kind(), qor::json::value_kind::null);
    EXPECT_EQ(Softphone::Context::loadBundledJson("test.app", "missing.json").kind(), qor::json::value_kind::null);
    Softphone::Folders::overrideBundle({});
}
} // namespace
