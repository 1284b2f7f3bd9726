/*
 * Drives the call handler with dialled star-hash codes and checks its answer, the app journal and
 * the settings each code changes. Handler, settings and journal all hang off a HandlerEngine built
 * inside the test, so state carries over only between calls made on the same engine. The toggle
 * tests rely on that: they send a code twice, and the second call works on what the first one
 * stored. The translations test also replaces the application held statically by SdkServiceHolder,
 * so it has to put an empty one back.
 */
#include "Call_TestHandler.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "PreferenceKeys_TestStorage.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Call::test;

Softphone::DialAction::Id voiceCall()
{
    return Softphone::DialAction::Id{qor::stable_string::intern("voiceCall")};
}

TEST(CallSpecialCodes, OnlyTheWholeCodeIsSpecialAndEachAnswersTrue)
{
    struct Case
    {
        const char* dialled;
        bool special;
        std::vector<std::string> journal;
    };
    // The first three rows ask the app for something and so leave a journal entry. "*#9150801#" is
    // recognised but journals nothing, so the return value is its only sign. The five rows after
    // it each change that code in one place: a trailing comma, a leading digit, a digit missing, a
    // digit extra, no closing hash.
    const std::vector<Case> cases = {
        {"*#40519860#", true, {"confirmDeleteAllAccounts"}},
        {"*#51709081#", true, {"specialCodeRequest"}},
        {"*#8015901#", true, {"confirmWipeAllSettings"}},
        {"*#9150801#", true, {}},
        {"*#9150801#,", false, {}},
        {"1*#9150801#", false, {}},
        {"*#915080#", false, {}},
        {"*#91508011#", false, {}},
        {"*#9150801", false, {}},
        {"*##", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        // A fresh engine for each row keeps earlier rows' entries out of the journal being
        // compared.
        HandlerEngine ground;
        EXPECT_EQ(ground.handler->handleSpecialCode(c.dialled), c.special) << c.dialled;
        EXPECT_EQ(ground.app.journal, c.journal) << c.dialled;
    }
}

TEST(CallSpecialCodes, DiagnosticPreferencesToggleAndCommit)
{
    for (const char* code : {"*#1809517#", "*#80591406#"}) {
        HandlerEngine ground;
        // Index 2 is the first digit after "*#", enough to tell the two codes apart: '1' selects
        // sipTrafficLogging, '8' selects webviewDebug.
        const char* key = code[2] == '1' ? "sipTrafficLogging" : "webviewDebug";
        // The starting "1" counts as on, so the first code stores "off" and the second stores
        // "on", not the "1" it began with.
        ground.engine.setPreferences({{key, "1"}});
        EXPECT_TRUE(ground.handler->handleSpecialCode(code));
        EXPECT_EQ(text(ground.engine.settings().getValue(key)), "off") << code;
        EXPECT_TRUE(ground.handler->handleSpecialCode(code));
        EXPECT_EQ(text(ground.engine.settings().getValue(key)), "on") << code;
    }
}

// A code dialled is dropped before anything is recorded; with a pause after it, it is a number like any other.
TEST(CallSpecialCodes, ACodeIsNotCalledButACodeWithAPauseIs)
{
    HandlerEngine ground;
    CallingAgent& agent = ground.addAgent("a");
    qor_test::incident_recorder incidents;
    Call::CallEventPointer event = eventTo("a", "*#9150801#");
    EXPECT_FALSE(ground.handler->call(event, "a", voiceCall()));
    EXPECT_EQ(incidents.count("Doing nothing, because special number was entered"), 1);
    EXPECT_TRUE(text(ground.engine.settings().getValue("lastDialedUri")).empty());

    // Only the number in the event changes, so the comma alone accounts for the different outcome.
    // The empty lastDialedUri above shows that the value read below comes from this second call.
    event->remoteUsers[0].genericUri = qor::string("*#9150801#,");
    EXPECT_TRUE(ground.handler->call(event, "a", voiceCall()));
    EXPECT_EQ(agent.callsMade, 1);
    EXPECT_EQ(text(ground.engine.settings().getValue("lastDialedUri")), "*#9150801#,");
}

TEST(CallSpecialCodes, TheSmsGatewayLoggingOfTheActiveAccountTogglesAllThree)
{
    HandlerEngine ground;
    // Has to run before an account is stored and made active; the code is still answered true with
    // nothing to toggle.
    EXPECT_TRUE(ground.handler->handleSpecialCode("*#15098107#")) << "without an active account";

    // Only the fetch key is set, so the account starts mixed. One "full" is enough to count as on:
    // the first code clears all three, and the second sets all three. Flipping each key by itself
    // would give "full;;full;" after the first code instead of ";;;".
    ground.engine.storeAccount("a", {{"genericSmsFetchLogging", "full"}});
    ASSERT_TRUE(ground.engine.settings().setActiveAccount("a"));
    const char* const keys[] = {"genericSmsSendLogging", "genericSmsFetchLogging", "genericSmsGroupChatLogging"};
    // Looks the account up again on each call, so a reading shows the settings as they stand then.
    // The semicolon after each value keeps empty ones visible.
    const auto values = [&ground, &keys] {
        std::string out;
        for (const char* key : keys)
            out += text(ground.engine.settings().findAccount("a")->children.get(key).text) + ";";
        return out;
    };
    EXPECT_TRUE(ground.handler->handleSpecialCode("*#15098107#"));
    EXPECT_EQ(values(), ";;;");
    EXPECT_TRUE(ground.handler->handleSpecialCode("*#15098107#"));
    EXPECT_EQ(values(), "full;full;full;");
    EXPECT_EQ(text(ground.engine.settings()
                       .findAccount("a")
                       ->children.get("genericSmsSendLogging")
                       .attributes.get("source")
                       .value),
              "gui");
}

TEST(CallSpecialCodes, TheTranslationsModeCodeFlipsThePersistentKey)
{
    Softphone::SdkServiceHolder::destroy();
    // Must be set before the storage service is fetched below. The factory hands ownership of a
    // new TestStorage to its caller.
    Softphone::SdkServiceHolder::setApplication(
        {qor::stable_string::intern("test.app"),
         [] { return qor::auto_ptr<PreferenceKeys::KeyStorage>(new PreferenceKeys::test::TestStorage); },
         {}});
    {
        // The enclosing block ends the engine and the storage pointer before destroy() is called
        // on the holder.
        HandlerEngine ground;
        const qor::shared_ptr<Softphone::PersistentStorage::PersistentStorageService> storage =
            Softphone::SdkServiceHolder::get<Softphone::PersistentStorage::PersistentStorageService>();
        ASSERT_TRUE(storage);
        // Read rather than assumed, so the test holds whichever way the key starts.
        const bool before = storage->isTranslationsModeEnabled.get();
        EXPECT_TRUE(ground.handler->handleSpecialCode("*#150980170#"));
        EXPECT_EQ(storage->isTranslationsModeEnabled.get(), !before);
        EXPECT_TRUE(ground.handler->handleSpecialCode("*#150980170#"));
        EXPECT_EQ(storage->isTranslationsModeEnabled.get(), before);
    }
    Softphone::SdkServiceHolder::destroy();
    Softphone::SdkServiceHolder::setApplication({});
}
} // namespace
