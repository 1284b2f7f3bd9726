// The call model's engine environment over a real context: keys read and written, an account's properties through
// its agent, the application's state, the admission decision, the agent updates, the alert, the deleted event, the
// neutral answers with no context current, and, over the desktop context's own repository, the recordings, the
// paging device, the music on hold, the bridge controller told the application's state and the push processor's calls.
#include "Call_TestCalls.h"
#include "Context_TestParts.h"
#include "Player_TestStreams.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestEngine.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Repository.h"
#include "Context/Softphone_CallEnvironment.h"
#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "Recorder/Recorder_FileStorage.h"
#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Folders.h"
#include "Tones/ToneGenerator_Base.h"
#include "core/qor_integer_text.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "text/qor_dialable_address.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Call::test::TestCall;
using Call::test::text;
using Registrator::test::Engine;

// The environment is built without arguments and answers from the context that is current, here
// the engine's. Each test starts with one account, "a", stored in the settings and having its
// agent.
struct CallEnvironment : ::testing::Test
{
    CallEnvironment()
    {
        // The agents' collection has to exist before updateAgent, and the account has to be stored
        // by then, since the agent is made from what the settings hold under that id.
        engine.context.createAgents();
        engine.storeAccount("a", {{"pagingAudioDevice", "Desk speaker"}, {"attTransferReferDirection", "target"}});
        engine.context.getAgents()->updateAgent(qor::string("a"));
    }
    ~CallEnvironment() override
    {
        // Runs before any member is destroyed, so the agent goes while the engine it works on is
        // whole. In the test that ends with the agent already gone, this asks for an id with no
        // agent left.
        engine.context.getAgents()->removeAccount(qor::string("a"));
        engine.context.getAgents()->sweepDeadAgents();
    }

    // Declared before the environment, so the context is there when the environment is built and
    // outlives it.
    Engine engine;
    Softphone::CallEnvironment environment;
};

TEST_F(CallEnvironment, KeysAndCountersGoThroughTheContextsSettings)
{
    // Written through the environment and read back twice, as text from the settings and as a
    // number from the environment. The next step goes the other way: the engine sets the key and
    // the environment reads it.
    environment.setPreference("totalCallCount", "41");
    EXPECT_EQ(text(engine.settings().getValue("totalCallCount")), "41");
    EXPECT_EQ(environment.integer("totalCallCount", 0), 41);
    engine.setPreferences({{"musicOnHoldEnabled", "on"}});
    EXPECT_TRUE(environment.isOn("musicOnHoldEnabled"));
    EXPECT_EQ(text(environment.preference("noSuchKeyAnywhere")), "");
}

TEST_F(CallEnvironment, AccountsAnswerThroughTheirAgents)
{
    ASSERT_NE(environment.account("a"), nullptr);
    EXPECT_EQ(text(environment.account("a")->id), "a");
    qor::string direction;
    EXPECT_TRUE(environment.accountProperty("a", "attTransferReferDirection", direction));
    EXPECT_EQ(text(direction), "target");
    // For a known account an unset property is still a success with an empty text: true comes back
    // and the "target" left in `direction` from the call before is overwritten. Only an unknown
    // account gives false, as checked below.
    EXPECT_TRUE(environment.accountProperty("a", "unsetProperty", direction));
    EXPECT_EQ(text(direction), "");
    EXPECT_EQ(text(environment.pagingAudioDevice("a")), "Desk speaker");

    EXPECT_EQ(environment.account("nobody"), nullptr);
    EXPECT_FALSE(environment.accountProperty("nobody", "attTransferReferDirection", direction));
    EXPECT_EQ(text(environment.pagingAudioDevice("nobody")), "");
}

TEST_F(CallEnvironment, TransferTargetsAreTheAgentsOwnParse)
{
    Registrator::AgentBase* agent = engine.context.getAgents()->findAgent("a");
    ASSERT_NE(agent, nullptr);
    Call::CallEventPointer carol = Call::test::makeEvent("carol");
    carol->remoteUsers[0].transportUri = qor::string("sip:carol@example.org");
    // The expected address comes from the agent's own targetToUri, not from a literal, so the test
    // holds whatever the agent adds to the target. The cast relies on the context's agents being
    // Registrator::Agent objects.
    qor::auto_ptr<Sip::UriParts> expected =
        static_cast<Registrator::Agent*>(agent)->targetToUri(qor::dialable_address::parse("sip:carol@example.org"));
    ASSERT_TRUE(expected) << "the agent has its user agent";
    qor::auto_ptr<Sip::UriParts> address = environment.targetAddress("a", *carol);
    ASSERT_TRUE(address);
    // Two separate objects, so they are compared by the text they give and not by pointer.
    EXPECT_EQ(text(address->toText("sip")), text(expected->toText("sip")));
    EXPECT_FALSE(environment.targetAddress("nobody", *carol)) << "no agent, no address";
}

TEST_F(CallEnvironment, StateAndAdmissionAreTheContexts)
{
    // Both values are set in turn, so an answer that never changes would fail one of the two
    // checks.
    engine.context.setActive(true);
    EXPECT_TRUE(environment.isApplicationActive());
    engine.context.setActive(false);
    EXPECT_FALSE(environment.isApplicationActive());
    EXPECT_EQ(environment.callHandler(), engine.context.getCallHandler());

    // One established call and no business: the limit of one refuses the next.
    TestCall live("a", Call::State::Established);
    // One group holding one call. The repository gets a bare pointer to a call on this test's
    // stack, while the context lives on until the fixture goes; the groups therefore have to be
    // cleared before the test returns.
    engine.context.callRepository->groups = {{&live}};
    TestCall incoming("a", Call::State::IncomingRinging);
    qor::string reason;
    // 1 refuses the call and 0 admits it. The same `reason` is passed to both questions, so the
    // empty text after the second shows that an admission clears what an earlier refusal wrote.
    EXPECT_EQ(environment.admitIncomingCall(incoming, reason), 1);
    EXPECT_EQ(text(reason), "limit of concurrent calls has been reached");
    engine.context.callRepository->groups.clear();
    EXPECT_EQ(environment.admitIncomingCall(incoming, reason), 0);
    EXPECT_EQ(text(reason), "");
}

TEST_F(CallEnvironment, AnEndedCallsAgentUpdatesItself)
{
    // The account leaves the settings behind the agents' back: only an ended call makes its agent look again.
    ASSERT_TRUE(engine.settings().removeAccount("a"));
    TestCall live("a", Call::State::Established);
    // The control step: a change to an established call leaves the agent alone, although its
    // account is already missing from the settings. The change to Error below makes the agent
    // look, find no account and go, so findAgent gives null.
    environment.callChanged(live);
    EXPECT_NE(engine.context.getAgents()->findAgent("a"), nullptr);
    TestCall failed("a", Call::State::Error);
    environment.callChanged(failed);
    EXPECT_EQ(engine.context.getAgents()->findAgent("a"), nullptr);
}

TEST_F(CallEnvironment, ARedirectedCallsEventLeavesTheHistory)
{
    Call::CallEventPointer stored = Call::test::makeEvent("redirected");
    ASSERT_TRUE(engine.context.history->saveEvent(*stored));
    // Saving gives the event its id. It is copied before the deletion, so the last lookup does not
    // depend on what deleting leaves in the event, and the count of 1 first makes the 0 afterwards
    // mean something.
    const uint32_t id = stored->eventId();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(engine.context.history->events.count(id), 1u);
    environment.deleteEvent(stored);
    EXPECT_EQ(engine.context.history->events.count(id), 0u);
    // An event never stored has nothing to delete, and no other row goes with it.
    Call::CallEventPointer kept = Call::test::makeEvent("kept");
    ASSERT_TRUE(engine.context.history->saveEvent(*kept));
    environment.deleteEvent(Call::test::makeEvent("unsaved"));
    // A null event pointer is accepted too and deletes nothing.
    environment.deleteEvent({});
    EXPECT_EQ(engine.context.history->events.count(kept->eventId()), 1u);
}

TEST_F(CallEnvironment, CallResultsGoToTheContextsProcessor)
{
    Call::test::TestEnvironment plain;
    Softphone::EventHistory::EventProcessor& standalone = plain.eventProcessor();
    EXPECT_NE(engine.context.getEventProcessor(), nullptr);
    // Compared by address: the environment has to hand out the context's own processor, and the
    // next check rules out the standalone one that an environment without a context gives.
    EXPECT_EQ(&environment.eventProcessor(), engine.context.getEventProcessor());
    EXPECT_NE(&environment.eventProcessor(), &standalone);
}

TEST(CallEnvironmentWithoutContext, EveryAnswerIsNeutral)
{
    // A context left current by another test would answer in place of the neutral defaults, so the
    // test stops here if there is one.
    ASSERT_EQ(Softphone::Context::current(), nullptr);
    Softphone::CallEnvironment environment;
    // With no context the write goes nowhere, and reading the same key back gives an empty text
    // instead of "1".
    environment.setPreference("totalCallCount", "1");
    EXPECT_EQ(text(environment.preference("totalCallCount")), "");
    EXPECT_EQ(text(environment.toneFile("moh")), "");
    EXPECT_FALSE(environment.fileTone("/x.wav", 8000));
    EXPECT_EQ(environment.account("a"), nullptr);
    qor::string out;
    EXPECT_FALSE(environment.accountProperty("a", "x", out));
    EXPECT_EQ(environment.callHandler(), nullptr);
    EXPECT_FALSE(environment.isApplicationActive());
    TestCall call("a", Call::State::IncomingRinging);
    // 0 is the admitting answer: without a context no limit refuses the call. The calls that
    // follow return nothing to check; they only have to come back.
    EXPECT_EQ(environment.admitIncomingCall(call, out), 0);
    environment.callChanged(call);
    environment.updateAgent("a");
    environment.reportError("ZRTP Error", "text");
    environment.deleteEvent(call.event());
    environment.stopDtmfTone();
    EXPECT_FALSE(environment.targetAddress("a", *Call::test::makeEvent()));
    Call::test::TestEnvironment plain;
    // eventProcessor returns a reference, so it cannot answer with null. Two unrelated
    // environments giving the same address shows that they share one fallback processor.
    EXPECT_EQ(&environment.eventProcessor(), &plain.eventProcessor()) << "the call model's own";
}

// The desktop context over the parts' history, which keeps every event stored: the platform's own choice of the
// history is its storage test's.
struct PartsHistoryContext final : Softphone::PlatformContext
{
    using PlatformContext::PlatformContext;
    void createEventHistoryStorage() override {}
};

// The desktop context given no call repository: the rules of its own reach the context's recorder factory, media
// bridge and push processor.
struct PlatformCalls : ::testing::Test
{
    PlatformCalls()
    {
        Softphone::Context::Parts parts = ground.parts();
        // Emptied before the parts are moved into the context, which then has to make its own
        // repository. `calls` is therefore fetched only after init, and it is borrowed: the
        // context owns the repository.
        parts.callRepository.reset();
        context = std::make_unique<PartsHistoryContext>(qor::stable_string::intern("test.app"), std::move(parts));
        EXPECT_TRUE(context->init());
        calls = context->getCallRepository();
    }
    // The context goes first, while the ground, the loop and the clock are still there; `calls`
    // dangles from here on.
    ~PlatformCalls() override { context.reset(); }

    // Hands over one key at a time. Keys given earlier stay in force: the recording test turns
    // recordAllCalls on once and then changes only the format and the channels.
    void provision(const char* key, const char* value)
    {
        qor::small_string_map<> values;
        values[key] = value;
        context->applyPreferenceValues(values);
    }
    // Added to the context's repository, which owns it.
    Call::test::ScriptedCall& add(const std::string& account, Call::State::Type state)
    {
        // The bare pointer is kept because ownership moves to the repository on the next line. The
        // returned reference is good until end() is called with it.
        auto* call = new Call::test::ScriptedCall(account, state);
        calls->add(qor::auto_ptr<Call::Base>(call));
        return *call;
    }
    // Ended, removed and buried: the call is gone once this returns.
    void end(Call::test::ScriptedCall& call)
    {
        // The event is held here because it names the call to remove and has to outlive it. The
        // state is set before the notification, so listeners see a terminated call, and the last
        // step runs the queued work that destroys it.
        const Call::CallEventPointer event = call.event();
        call.current = Call::State::Terminated;
        call.notifyStateChanged(QOR_LOCATION);
        calls->remove(*event);
        clock.run_ready();
    }

    qor::test::temp_folder home;
    // Built from `home`, and both precede the context, so the user data is in place before the
    // context starts and stays until after it is gone.
    Registrator::test::EngineUserData userData{home};
    qor::test::manual_clock clock;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    std::unique_ptr<Softphone::PlatformContext> context;
    Call::Repository* calls = nullptr;
};

TEST_F(PlatformCalls, AnEstablishedCallIsRecordedThroughTheContextsFactoryIntoTheSharedFolder)
{
    ASSERT_NE(context->getRecorderStorage(), nullptr);
    ASSERT_NE(context->getRecorderFactory(), nullptr);
    EXPECT_EQ(context->getRecorderFactory(), context->getRecorderFactory()) << "made once";
    provision("recordAllCalls", "on");
    struct Case
    {
        const char* format;
        const char* multichannel;
        const char* extension;
        // What the file starts with, and for a WAV file its channel count.
        const char* magic;
        // 0 means the count is not checked, as for the Ogg file, which has no WAV header to read
        // it from.
        int channels;
    };
    for (const Case c : {Case{"pcm16", "off", "wav", "RIFF", 1}, Case{"pcm16", "on", "wav", "RIFF", 2},
                         Case{"ulaw", "on", "wav", "RIFF", 2}, Case{"opus", "off", "ogg", "OggS", 0}}) {
        SCOPED_TRACE(std::string(c.format) + " multichannel " + c.multichannel);
        // Format and channels are provisioned before the call is added, since its recorder is made
        // once the call reports its state.
        provision("recordingFormat", c.format);
        provision("recordMultichannel", c.multichannel);
        Call::test::ScriptedCall& call = add("a", Call::State::Established);
        // Kept past the call's end: the path of the recording is read from the event after the
        // call itself is gone.
        const Call::CallEventPointer event = call.event();
        call.notifyStateChanged(QOR_LOCATION);
        clock.run_ready();
        ASSERT_EQ(call.recordingState().state, 1);
        // The cases' calls start in one second: the later ones get numbered names.
        const std::string name = text(context->getRecorderStorage()->makeName(*event));
        // Buried, the call stops its recorder, which completes the file.
        end(call);

        const std::string stored = text(event->attributes.text("recording"));
        // The event stores the path with placeholders, so it has to be expanded before the file
        // can be opened or its folder compared.
        const std::filesystem::path file = text(context->expandPathPlaceholders(Call::test::chars(stored), 0x800));
        EXPECT_EQ(file.parent_path(), text(Softphone::Folders::shared("test.app").to_native()));
        // Only the start of the name is compared, because a number may follow it when an earlier
        // case has already taken the plain name.
        EXPECT_EQ(file.stem().string().substr(0, name.size()), name);
        EXPECT_EQ(file.extension().string(), std::string(".") + c.extension);
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Guards the read of byte 22 below. In a WAV file that begins with its format chunk, the
        // channel count follows 12 bytes of RIFF header, 8 of chunk header and 2 of format tag, so
        // it fills bytes 22 and 23; the low byte is enough for 1 or 2.
        ASSERT_GE(bytes.size(), 24u) << file;
        EXPECT_EQ(bytes.substr(0, 4), c.magic);
        if (c.channels != 0) {
            EXPECT_EQ(int(static_cast<unsigned char>(bytes[22])), c.channels);
        }
    }

    // With "norec" nothing is recorded, whatever else asks for it.
    provision("norec", "on");
    // recordAllCalls is still on from above, so a recording state of 0 can only come from "norec".
    Call::test::ScriptedCall& unrecorded = add("a", Call::State::Established);
    unrecorded.notifyStateChanged(QOR_LOCATION);
    clock.run_ready();
    EXPECT_EQ(unrecorded.recordingState().state, 0);
    EXPECT_EQ(unrecorded.event()->attributes.text("recording"), qor::array_const_ref<char>(""));
}

TEST_F(PlatformCalls, APagingCallPlaysOnItsAccountsDeviceAndOtherwiseWhereTheUserChose)
{
    using namespace std::chrono_literals;
    Registrator::test::storeAccountIn(*context->getSettings(), "paged", {{"pagingAudioDevice", "Desk speaker"}}, {});
    Registrator::test::storeAccountIn(*context->getSettings(), "plain", {}, {});
    context->getAgents()->updateAgent(qor::string("paged"));
    context->getAgents()->updateAgent(qor::string("plain"));
    Rtp::Bridge::ControllerBase* bridge = context->getBridgeController();
    ASSERT_NE(bridge, nullptr);
    bridge->setAudioDevice("Headset", true);
    provision("pgMode", "always");

    const auto page = [&](const std::string& account) {
        Call::test::ScriptedCall& call = add(account, Call::State::IncomingRinging);
        // The clock is manual: advancing it by exactly the 2 seconds asked for makes the answer
        // due, and the journal shows that the call was accepted once and nothing else was done to
        // it.
        call.scheduleAutoAnswer(2);
        clock.advance(2s);
        EXPECT_EQ(call.journal, std::vector<std::string>{"accept"}) << account;
        end(call);
    };
    // The plain account has to go first. The paging device is still set after the paged call has
    // ended, as the last check shows, so in the other order "Headset" would no longer be there to
    // find.
    page("plain");
    EXPECT_EQ(text(bridge->deviceIdentifier(1)), "Headset") << "no paging device: the user's output stays";
    page("paged");
    EXPECT_EQ(text(bridge->deviceIdentifier(1)), "Desk speaker");

    context->getAgents()->removeAccount(qor::string("paged"));
    context->getAgents()->removeAccount(qor::string("plain"));
    context->getAgents()->sweepDeadAgents();
}

TEST_F(PlatformCalls, MusicOnHoldIsTheSoundFilePlayedAgainAndAgainAtTheCallsRate)
{
    // 50 ms of a ramp at 8 kHz, mono, 16 bits.
    std::vector<int16_t> samples;
    std::string data;
    for (int i = 0; i < 400; ++i) {
        // Runs from -7000 to 399 * 37 - 7000 = 7763, which fits 16 bits. No two samples are equal
        // and none is 0, so a shifted, repeated or silent stretch cannot match by chance.
        samples.push_back(int16_t(i * 37 - 7000));
        data += Player::test::le(uint16_t(samples.back()), 2);
    }
    const std::string file = home.path("moh.wav");
    home.write("moh.wav",
               Player::test::riffFile(Player::test::wavFormat(1, 1, 8000, 16) + Player::test::riffChunk("data", data)));
    const auto played = [](ToneGenerator::Base& tone, int32_t count) {
        // Filled with 1 beforehand, so a generator that leaves the buffer untouched does not pass
        // for silence.
        std::vector<int16_t> out(size_t(count), 1);
        tone.generate(out.data(), count);
        return out;
    };
    std::vector<int16_t> twice = samples;
    twice.insert(twice.end(), samples.begin(), samples.end());

    Softphone::CallEnvironment environment;
    qor::auto_ptr<ToneGenerator::Base> music = environment.fileTone(Call::test::chars(file), 8000);
    ASSERT_TRUE(music);
    EXPECT_EQ(music->sampleRate(), 8000.0f);
    // 800 samples are two runs of the 400 in the file, so this also checks that no gap or lost
    // sample appears where the file starts over. The rate asked for is the file's own, so the
    // samples come out unchanged.
    EXPECT_EQ(played(*music, 800), twice) << "a held call hears the file again when it ends";

    // Once through, then silence; a file that cannot be read is silence from the start.
    qor::filesystem2::path path;
    path.parse_utf8(Call::test::chars(file));
    // With false the file is not repeated: 400 samples of the ramp, then 400 zeros. The missing
    // file below is asked for with true and still gives a generator, one that yields only zeros.
    qor::auto_ptr<ToneGenerator::Base> once = context->createToneGenerator(path, 8000, false);
    ASSERT_TRUE(once);
    std::vector<int16_t> thenQuiet = samples;
    thenQuiet.resize(800, 0);
    EXPECT_EQ(played(*once, 800), thenQuiet);
    path.parse_utf8(Call::test::chars(home.path("missing.wav")));
    qor::auto_ptr<ToneGenerator::Base> missing = context->createToneGenerator(path, 8000, true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(played(*missing, 160), std::vector<int16_t>(160, 0));
}

TEST_F(PlatformCalls, TheApplicationsStateReachesThePlatformsBridgeController)
{
    ASSERT_NE(context->getBridgeController(), nullptr);
    // Set up after the context, so it counts only what is logged from here on. Each line has to
    // appear exactly once: a change that is not passed on gives 0, one passed on twice gives 2.
    qor_test::incident_recorder incidents;
    context->applicationDidEnterBackground();
    context->applicationWillEnterForeground();
    context->applicationWillResignActive();
    context->applicationDidBecomeActive();
    for (const char* line : {"Rtp::Bridge::Controller::applicationDidEnterBackground\n",
                             "Rtp::Bridge::Controller::applicationWillEnterForeground\n",
                             "Rtp::Bridge::Controller::applicationWillResignActive\n",
                             "Rtp::Bridge::Controller::applicationDidBecomeActive\n"})
        EXPECT_EQ(incidents.count(line), 1) << line;
    // Runs what the four changes may have queued while the context is still alive.
    clock.run_ready();
}

TEST_F(PlatformCalls, TheContextsPushProcessorFindsAnIncomingCallsEventUnderItsPushCallId)
{
    auto* processor =
        dynamic_cast<Softphone::PushNotificationProcessor::Base*>(context->getPushNotificationProcessor().get());
    // The cast gives null if the context's processor is of another type, and the test stops here
    // instead of calling through it.
    ASSERT_NE(processor, nullptr);
    // The push call id the event carries, else its event id: a call pushed without an id of its own.
    for (const bool withId : {true, false}) {
        SCOPED_TRACE(withId ? "push call id" : "event id");
        auto* call = new Call::test::ScriptedCall("a", Call::State::IncomingRinging);
        const Call::CallEventPointer event = call->event();
        if (withId)
            event->attributes.setText("pushCallId", "push-7");
        // Storing gives the event its id, which is the lookup key in the second pass, so it has to
        // happen before the key is built. The push call id is set earlier, so it is part of what
        // gets stored.
        event->store();
        ASSERT_NE(event->eventId(), 0u);
        ASSERT_TRUE(calls->takeIncomingCall("agent", qor::auto_ptr<Call::Base>(call)));
        const qor::string key(withId ? qor::string("push-7") : qor::to_string(int64_t(event->eventId())));
        bool tracked = false;
        const Call::CallEventPointer found = processor->makeMissedCallEvent(key, {}, {}, 0, qor::string("a"), tracked);
        // The same object is expected, not an equal one: the processor has to find the event of
        // the call that is already there and not make a second one for it.
        EXPECT_EQ(found.get(), event.get());
        // Ends the call before the next pass, so the lookup by event id cannot meet the call of
        // the first pass.
        end(*call);
    }
}
} // namespace
