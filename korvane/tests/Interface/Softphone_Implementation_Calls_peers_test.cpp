// The calls and events sub-interfaces over the desktop's context against real peers: kamailio as registrar and
// proxy, bob's baresip behind it ringing until told to answer, and a private sound server for the media bridge. Our
// call posted to bob is followed through its states, its answer and network read, held (the re-INVITE that reaches
// bob read on the wire), hung up and closed; bob's calls are reported with the call handler's decision, answered, and
// rejected with the configured response; a keypad digit sent through the audio sub-interface reaches bob. With real
// media through the mixer and the context's media bridge controller, carol's baresip beside bob's: her call moved
// into his call's group, bob's tone reaches her.
#include "Audio_TestSoundServer.h"
#include "Bridge_TestMixer.h"
#include "Call_TestPeers.h"
#include "Interface_TestObserver.h"
#include "Interface_TestPeers.h"
#include "Registrator_TestPeerEngine.h"
#include "Rtp_TestLoopback.h"
#include "Sip_TestInviteWatch.h"
#include "Tones_TestSpectrum.h"

#include "Call/Call_State.h"
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "core/qor_small_string_map.h"
#include "qor_test_baresip.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Call::CallEventPointer;
using Softphone::Implementation;
using Softphone::test::Journal;
using Softphone::test::PeerParts;
using Softphone::test::RecordingObserver;
namespace State = Call::State;

// Alice's account on the desktop context through the SDK root, registered at kamailio, bob's baresip behind it.
struct SoftphoneImplementationCallsPeers : ::testing::Test
{
    SoftphoneImplementationCallsPeers() = default;
    // With the media: the phones' audio through the mixer to the context's media bridge controller.
    explicit SoftphoneImplementationCallsPeers(bool media)
        : parts(media ? Bridge::test::mixerPlatform(device) : siphone_test::Phone::platform())
    {
    }

    void SetUp() override
    {
        Registrator::test::startProxyAndBaresip(folder, kamailio, baresip);
        if (HasFatalFailure() || IsSkipped())
            return;
        QOR_START_PEER(sound.peer());
        parts.phones.setInterfaceRating(Rtp::Test::loopbackOnly());
        // The codecs the platform announces before the agents: they take their lists from them as they register.
        ::Siphone::SupportedCodecs::set(parts.phones.audioCodecs(), {});
        // Digits go as SIP INFO, which the test kit's phones without media send too; our offers name 127.0.0.1
        // itself, not the substitute for local addresses.
        qor::xml::tree document;
        ASSERT_TRUE(document.parse(qor::formatted(
            "<doc><testAccount type=\"sip\"><username>alice</username><host>127.0.0.1</host>"
            "<proxy>127.0.0.1:%{}</proxy><transport>udp</transport><icm>keepAwake</icm>"
            "<dtmfOrder>info</dtmfOrder><addressSubstitute.ipv4>0.0.0.0</addressSubstitute.ipv4></testAccount></doc>",
            kamailio.port())));
        root = Softphone::test::startDesktopRoot(document, parts, contextJournal, journal, observer);
        ASSERT_NE(Registrator::test::PeerEngine::registeredAgent(*context().getAgents(), "a1"), nullptr)
            << kamailio.output();
        device.controller = context().getBridgeController();
    }
    void TearDown() override
    {
        root = {};
        qor::message_loop::run_for(100);
        ::Siphone::SupportedCodecs::set({}, {});
    }

    Softphone::Context& context() { return root->contextHolder->context(); }
    std::string bob() const { return "sip:bob@127.0.0.1:" + std::to_string(kamailio.port()); }
    bool noted(const std::string& line)
    {
        return qor::message_loop::run_until(
            [&] { return std::find(journal.begin(), journal.end(), line) != journal.end(); }, 10000);
    }
    std::string awaitBaresip(const std::string& type) { return Call::test::awaitEvent(baresip, type); }
    // Our call to the address posted through the events sub-interface, dialled as it stands; null when not posted.
    CallEventPointer postCallTo(const std::string& address) { return Softphone::test::postCall(*root, address); }
    // Bob's next call to alice as the observer heard of it; null when none came in 10 s.
    CallEventPointer callFromBob()
    {
        const size_t before = observer->newEvents.size();
        baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port()));
        if (!qor::message_loop::run_until([&] { return observer->newEvents.size() > before; }, 10000))
            return {};
        return CallEventPointer(observer->newEvents[before]);
    }
    // The states the observer heard of for calls to the party, in order.
    std::vector<std::string> statesOf(const std::string& party) const
    {
        std::vector<std::string> states;
        const std::string prefix = "observer onCallStateChanged " + party + " ";
        for (const std::string& line : journal)
            if (line.compare(0, prefix.size(), prefix) == 0)
                states.push_back(line.substr(prefix.size()));
        return states;
    }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600", .answer_mode = "manual"}};
    Bridge::test::LateDevice device;
    // A silent microphone: what the conference sends a member is the others' voices alone.
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=speaker rate=48000 channels=2",
                                    "load-module module-null-source source_name=microphone",
                                    "set-default-source microphone"}};
    Registrator::test::EngineUserData userData{folder};
    Registrator::test::WithoutRelayClient withoutRelayClient;
    PeerParts parts;
    Journal contextJournal;
    Journal journal;
    RecordingObserver* observer = nullptr;
    qor::auto_ptr<Implementation> root;
};

TEST_F(SoftphoneImplementationCallsPeers, APostedCallRingsIsAnsweredHeldHungUpAndClosed)
{
    // What kamailio relays to bob.
    Sip::Test::InviteWatch wire(baresip.sip_port());
    QOR_START_CAPTURE(wire.tshark);
    ASSERT_TRUE(wire.started()) << wire.tshark.output();
    const CallEventPointer event = postCallTo(bob());
    ASSERT_NE(event, nullptr) << Softphone::test::text(context().getSettings()->getActiveAccountId());
    Softphone::Instance::Calls& calls = *root->calls;
    ASSERT_TRUE(calls.exists(event)) << "the handler placed it";
    EXPECT_FALSE(awaitBaresip("CALL_INCOMING").empty()) << baresip.program.output();
    ASSERT_TRUE(noted("observer onCallStateChanged " + bob() + " 2")) << kamailio.output();
    EXPECT_FALSE(baresip.command("accept").empty());
    ASSERT_TRUE(noted("observer onCallStateChanged " + bob() + " 10")) << baresip.program.output();
    std::vector<std::string> states = statesOf(bob());
    states.erase(std::unique(states.begin(), states.end()), states.end());
    EXPECT_EQ(states, (std::vector<std::string>{"1", "2", "10"})) << "Trying, Ringing, Established";
    EXPECT_EQ(calls.state(event), State::Established);
    const qor::pair<qor::string, qor::string> answer = calls.sipParties(event);
    EXPECT_EQ(Softphone::test::text(answer.first) + " " + Softphone::test::text(answer.second), "200 Answering");
    for (const auto& [seconds, units] : {std::pair{0.25, 125}, std::pair{0.001, 0}, std::pair{1.0, 500}}) {
        EXPECT_EQ(calls.incomingEnergyPeriodUnits(event, seconds), units) << seconds;
        EXPECT_EQ(calls.outgoingEnergyPeriodUnits(event, seconds), units) << seconds;
    }

    calls.hold(event, true);
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] {
            const Call::HoldStates held = calls.holdState(event);
            return held.local == Call::HoldStates::held && held.remote == Call::HoldStates::active;
        },
        10000));
    // The hold's re-INVITE reached bob offering to send only.
    qor::message_loop::run_until([&] { return wire.directions().size() >= 2; }, 5000);
    EXPECT_EQ(wire.directions(), (std::vector<std::string>{"sendrecv", "sendonly"})) << wire.tshark.output();

    // The hold's media report refreshed what the call keeps of its network; the event's interface name is the same.
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] {
            return std::any_of(journal.begin(), journal.end(), [](const std::string& line) {
                return line.starts_with("observer onMediaStatusChanged ");
            });
        },
        10000));
    const Call::NetworkInfo network = calls.callInfo(event);
    EXPECT_EQ(Softphone::test::text(network.interfaceName),
              Softphone::test::text(event->properties.get("netInterfaceName").get_string()));

    EXPECT_TRUE(calls.hangup(event, ""));
    EXPECT_FALSE(awaitBaresip("CALL_CLOSED").empty()) << baresip.program.output();
    ASSERT_TRUE(noted("observer onCallStateChanged " + bob() + " 13"));
    EXPECT_TRUE(calls.close(event));
    EXPECT_FALSE(calls.exists(event)) << "buried";
}

TEST_F(SoftphoneImplementationCallsPeers, BobsCallIsReportedToBeShownAnsweredAndHisNextOneRejected)
{
    const CallEventPointer first = callFromBob();
    ASSERT_NE(first, nullptr) << kamailio.output() << baresip.program.output();
    const std::string caller = Softphone::test::eventText(first);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "observer onNewEvent " + caller + " notifyUser 1"),
              journal.end())
        << "the handler's decision, set before the report";
    Softphone::Instance::Calls& calls = *root->calls;
    ASSERT_TRUE(qor::message_loop::run_until([&] { return calls.state(first) == State::IncomingRinging; }, 10000));
    ASSERT_TRUE(calls.answer(first, 0));
    EXPECT_FALSE(awaitBaresip("CALL_ESTABLISHED").empty()) << baresip.program.output();
    EXPECT_TRUE(qor::message_loop::run_until([&] { return calls.state(first) == State::Established; }, 10000));
    EXPECT_EQ(Softphone::test::text(calls.sipParties(first).first), "") << "no answer to an INVITE of ours";
    EXPECT_FALSE(baresip.command("hangup").empty());
    ASSERT_TRUE(qor::message_loop::run_until([&] { return State::isTerminal(calls.state(first)); }, 10000));
    EXPECT_TRUE(calls.close(first));

    qor::small_string_map<> response;
    response["rejectHereCode"] = "480";
    response["rejectHerePhrase"] = "Not Now";
    context().applyPreferenceValues(response);
    const CallEventPointer second = callFromBob();
    ASSERT_NE(second, nullptr) << baresip.program.output();
    ASSERT_TRUE(qor::message_loop::run_until([&] { return calls.state(second) == State::IncomingRinging; }, 10000));
    EXPECT_TRUE(calls.rejectHere(second, ""));
    const std::string closed = awaitBaresip("CALL_CLOSED");
    EXPECT_NE(closed.find("480 Not Now"), std::string::npos) << closed << baresip.program.output();
    EXPECT_TRUE(calls.close(second));
}

TEST_F(SoftphoneImplementationCallsPeers, AKeypadDigitToTheActiveGroupReachesBob)
{
    const CallEventPointer event = postCallTo(bob());
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(awaitBaresip("CALL_INCOMING").empty()) << baresip.program.output();
    EXPECT_FALSE(baresip.command("accept").empty());
    ASSERT_TRUE(noted("observer onCallStateChanged " + bob() + " 10")) << baresip.program.output();
    Softphone::Instance::Calls& calls = *root->calls;
    // The established call's group is the one in the foreground, where the keypad's digits go.
    const qor::optional<qor::string> active = calls.conferences->activeGroup();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(*active, calls.conferences->groupOf(event));

    root->audio->sendDtmf('5', true);
    const std::string key = awaitBaresip("CALL_DTMF_START");
    EXPECT_NE(key.find("\"param\":\"5\""), std::string::npos) << key << baresip.program.output();
    EXPECT_EQ(Softphone::test::text(calls.dtmfDigits(event)), "5");

    EXPECT_TRUE(calls.hangup(event, ""));
    EXPECT_FALSE(awaitBaresip("CALL_CLOSED").empty()) << baresip.program.output();
}

// Bob's baresip sends a 700 Hz tone that sox made; carol's, answering at once, dumps what she decodes.
struct SoftphoneImplementationConferencePeers : SoftphoneImplementationCallsPeers
{
    SoftphoneImplementationConferencePeers() : SoftphoneImplementationCallsPeers(true) {}
    void SetUp() override
    {
        ASSERT_EQ(
            qor::test::run_program({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed",
                                    baresip.folder.path("source.wav"), "synth", "60", "sine", "700", "vol", "0.25"}),
            0);
        SoftphoneImplementationCallsPeers::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // A second call beside the first: without it the handler refuses her call at one live call.
        qor::small_string_map<> limit;
        limit["maxNumberOfConcurrentCalls"] = qor::array_const_ref<char>("2");
        context().applyPreferenceValues(limit);
        QOR_START_PEER(carol.program);
        ASSERT_TRUE(carol.connect_control());
    }
    std::string carolUri() const { return "sip:carol@127.0.0.1:" + std::to_string(kamailio.port()); }

    qor::test::baresip_peer carol{
        {.account = "<sip:carol@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600", .dumps = true}};
};

TEST_F(SoftphoneImplementationConferencePeers, BobsToneReachesCarolOnceHerCallJoinsHisGroup)
{
    Softphone::Instance::Calls& calls = *root->calls;
    Softphone::Instance::Calls::Conferences& conferences = *calls.conferences;
    const CallEventPointer toBob = postCallTo(bob());
    ASSERT_NE(toBob, nullptr);
    EXPECT_FALSE(awaitBaresip("CALL_INCOMING").empty()) << baresip.program.output();
    EXPECT_FALSE(baresip.command("accept").empty());
    ASSERT_TRUE(noted("observer onCallStateChanged " + bob() + " 10")) << baresip.program.output();
    const CallEventPointer toCarol = postCallTo(carolUri());
    ASSERT_NE(toCarol, nullptr);
    ASSERT_TRUE(noted("observer onCallStateChanged " + carolUri() + " 10")) << carol.program.output();
    const qor::string group = conferences.groupOf(toBob);
    ASSERT_NE(conferences.groupOf(toCarol), group) << "her call has a group of its own";

    // Joining bob's single-call group makes a conference group of the two, which becomes the active one with both
    // calls taken off hold.
    ASSERT_TRUE(conferences.move(toCarol, group));
    const auto talking = [&](const CallEventPointer& event) {
        return calls.holdState(event).local == Call::HoldStates::active;
    };
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] {
            const qor::string joined = conferences.groupOf(toBob);
            const qor::optional<qor::string> active = conferences.activeGroup();
            return joined == conferences.groupOf(toCarol) && conferences.callCount(joined) == 2 && active.has_value() &&
                   *active == joined && talking(toBob) && talking(toCarol);
        },
        10000));
    EXPECT_EQ(conferences.callCount(group), 0) << "bob's single-call group is gone";
    qor::message_loop::run_for(3000);
    EXPECT_TRUE(calls.hangup(toCarol, ""));
    EXPECT_FALSE(Call::test::awaitEvent(carol, "CALL_CLOSED").empty()) << carol.program.output();
    uint32_t rate = 0;
    const std::vector<int16_t> decoded = carol.dump("dec", rate);
    ASSERT_GT(decoded.size(), size_t(2 * rate)) << carol.program.output();
    // Her last two seconds, in the conference.
    const std::vector<int16_t> last(decoded.end() - int64_t(2 * rate), decoded.end());
    const std::vector<double> peak = Tones::test::peaks(last, rate, 1);
    ASSERT_EQ(peak.size(), size_t(1));
    EXPECT_NEAR(peak[0], 700, 3);
    EXPECT_TRUE(calls.hangup(toBob, ""));
    EXPECT_FALSE(awaitBaresip("CALL_CLOSED").empty()) << baresip.program.output();
}
} // namespace
