// The calls sub-interface over the test engine and the scripted calls: the neutral answers for an event without a
// call, the requests that go through the call handler, closing, the active group's calls, group recording, the DTMF
// program, and the repository's notifications with what they write into the call's event, until the root goes; and
// the SIP calls' status lines over the protocol tests' phone.
#include "Interface_TestEngine.h"
#include "Siphone_TestPhone.h"

#include "Call/Call_RateCheck.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Call::CallEventPointer;
using Call::State::Type;
using Softphone::test::callEvent;
using Softphone::test::Journal;
using Softphone::test::SdkEngine;
using Softphone::test::text;
using view = qor::array_const_ref<char>;
namespace State = Call::State;

// The expected journal lines below spell this address out, so a change here has to be made in them
// too.
const char* const bob = "sip:bob@example.com";

// The rate part of a call, its answer given by the test.
class AnsweredRate final : public Call::CallWithRateCheck
{
public:
    using CallWithRateCheck::CallWithRateCheck;
    using CallWithRateCheck::rateArrived;
};

// A call whose rejection and hang-up end it when `ends` is set, whose recording answers `records` (noted with the
// multichannel flag and the recorder kept), and that can be marked as ended here.
class EndingCall final : public Call::test::ScriptedCall
{
public:
    // The account is fixed to "a1", which is why the tests add that account to the engine before
    // they hold a call.
    EndingCall(CallEventPointer callEvent, Type initial) : ScriptedCall(std::move(callEvent), "a1", initial) {}

    // The base class notes the request first, so the journal has it whether or not the call then
    // ends. The answer is true in both cases: with `ends` off the request is accepted but the
    // state stays, which is how a test gets a call that is not final yet.
    bool rejectHere(bool byUser, view reason) override
    {
        ScriptedCall::rejectHere(byUser, reason);
        if (ends) {
            current = State::IncomingRejected;
            markLocallyEnded(byUser);
        }
        return true;
    }
    // Ends the call by its state alone, without the mark of an end on this side that rejectHere
    // sets.
    bool hangup(view reason) override
    {
        ScriptedCall::hangup(reason);
        if (ends)
            current = State::Terminated;
        return true;
    }
    // The flag prints as 0 or 1, so a multichannel start reads "record 1". The line is noted
    // before the answer, so a call that refuses still shows that it was asked.
    bool startRecording(Recorder::Factory& factory, bool multichannel, Call::Environment&) override
    {
        journal.push_back("record " + std::to_string(multichannel));
        // Only the address is kept, to be compared with the engine's recorder; the call does not
        // own it.
        recorder = &factory;
        return records;
    }
    bool pauseRecording() override
    {
        journal.push_back("pause");
        return records;
    }
    // Makes the protected mark reachable for a test, so that a call in a final state can be told
    // apart from one the peer ended.
    void endHere() { markLocallyEnded(true); }
    // With the rate part the test answers.
    AnsweredRate& rated()
    {
        // The call owns the part from the reset on, so the returned reference is good only while
        // the call lives, and a second rated() on the same call would leave the first reference
        // dangling.
        auto* part = new AnsweredRate(*this);
        rate.reset(part);
        return *part;
    }

    // Switched off before a request when the call has to keep its state through it.
    bool ends = true;
    // The answer to starting and to pausing alike; one member set to false makes a group's
    // recording fail.
    bool records = true;
    Recorder::Factory* recorder = nullptr;
};

// Cuts rather than rounds: std::to_string writes six decimals, so 0.0 becomes "0.000000" and then
// "0.00", while 12.345 would come out as "12.3".
std::string number(double value)
{
    return std::to_string(value).substr(0, 4);
}

// The quotes keep an empty code or phrase visible: no status line at all reads as two empty pairs
// of quotes.
std::string statusLine(const qor::pair<qor::string, qor::string>& line)
{
    return "'" + text(line.first) + "' '" + text(line.second) + "'";
}

// Every slot is read twice, with an event no call was made for and with a null event, and both
// must give the same answer. A new method that takes an event belongs in the table as well.
TEST(SoftphoneImplementationCalls, AnEventWithoutACallAnswersNeutrallyInEverySlot)
{
    using Calls = Softphone::Instance::Calls;
    struct Slot
    {
        const char* name;
        // Turns whatever the method returns into text, so that flags, numbers, structures and
        // strings fit one table; a flag reads as 0 or 1.
        std::function<std::string(Calls&, const CallEventPointer&)> read;
        std::string expected;
    };
    // The yes-or-no requests answer 0 except close, which answers 1 because no call is left to
    // close. The 1 of sipHeader is the outcome of the comparison with null, not a header.
    const std::vector<Slot> slots = {
        {"exists", [](Calls& c, const CallEventPointer& e) { return std::to_string(c.exists(e)); }, "0"},
        {"state", [](Calls& c, const CallEventPointer& e) { return std::to_string(c.state(e)); }, "13"},
        {"answer", [](Calls& c, const CallEventPointer& e) { return std::to_string(c.answer(e, 0)); }, "0"},
        {"rejectHere", [](Calls& c, const CallEventPointer& e) { return std::to_string(c.rejectHere(e, "no")); }, "0"},
        {"rejectEverywhere",
         [](Calls& c, const CallEventPointer& e) { return std::to_string(c.rejectEverywhere(e, "no")); }, "0"},
        {"ignore", [](Calls& c, const CallEventPointer& e) { return std::to_string(c.ignore(e)); }, "0"},
        {"holdState",
         [](Calls& c, const CallEventPointer& e) {
             // 0 on both sides differs from the 1 an active side has and from the 3 of a held one,
             // so a missing call cannot be taken for one that is talking.
             const Call::HoldStates states = c.holdState(e);
             return std::to_string(states.local) + " " + std::to_string(states.remote);
         },
         "0 0"},
        {"hangup", [](Calls& c, const CallEventPointer& e) { return std::to_string(c.hangup(e, "bye")); }, "0"},
        {"close", [](Calls& c, const CallEventPointer& e) { return std::to_string(c.close(e)); }, "1"},
        {"qualityStatistics",
         [](Calls& c, const CallEventPointer& e) {
             // The counters are added up so that one 0 covers them. The round trip stays out of
             // the sum because its neutral value is -1, not 0.
             const Call::Statistics s = c.qualityStatistics(e);
             return std::to_string(s.packetsReceived + s.bytesReceived + s.packetsSent + s.bytesSent + s.packetLoss +
                                   s.periodLoss) +
                    " " + std::to_string(s.meanRoundTrip);
         },
         "0 -1"},
        {"mediaStatus",
         [](Calls& c, const CallEventPointer& e) {
             // The two codec names are empty and add nothing to the text, so the expected "0" is
             // the sending flag alone; a name that slipped in would show behind it.
             const Call::CodecInfo status = c.mediaStatus(e);
             return std::to_string(status.audio.sending) + text(status.audio.codecs[0]) + text(status.video.codecs[1]);
         },
         "0"},
        {"callInfo",
         [](Calls& c, const CallEventPointer& e) {
             const Call::NetworkInfo network = c.callInfo(e);
             return "'" + text(network.interfaceName) + "' '" + text(network.interfaceLabel) + "' " +
                    std::to_string(network.natDetected) + std::to_string(network.symmetricNatDetected);
         },
         "'' '' 00"},
        {"energy",
         [](Calls& c, const CallEventPointer& e) {
             // The periods are set before they are read, so the zeros below also show that a
             // period of 1 s set without a call is kept nowhere.
             c.setIncomingEnergyPeriod(e, 1);
             c.setOutgoingEnergyPeriod(e, 1);
             // Incoming values come first, then outgoing, each as default period, period, units
             // for 0.25 s and energy. On a real call 0.25 s is 125 units; here the conversion has
             // no call to go by and gives 0.
             return number(c.defaultIncomingEnergyPeriod(e)) + " " + number(c.incomingEnergyPeriod(e)) + " " +
                    std::to_string(c.incomingEnergyPeriodUnits(e, 0.25)) + " " + number(c.incomingEnergy(e)) + " " +
                    number(c.defaultOutgoingEnergyPeriod(e)) + " " + number(c.outgoingEnergyPeriod(e)) + " " +
                    std::to_string(c.outgoingEnergyPeriodUnits(e, 0.25)) + " " + number(c.outgoingEnergy(e));
         },
         "0.00 0.00 0 0.00 0.00 0.00 0 0.00"},
        {"setGroupRecording",
         [](Calls& c, const CallEventPointer& e) {
             // Starting and stopping are both refused, hence two zeros.
             return std::to_string(c.setGroupRecording(e, true)) + std::to_string(c.setGroupRecording(e, false));
         },
         "00"},
        {"recordingStatus",
         [](Calls& c, const CallEventPointer& e) {
             const Call::RecordingState status = c.recordingStatus(e);
             return std::to_string(status.state) + " " + number(status.duration);
         },
         "0 0.00"},
        {"sipHeader",
         [](Calls& c, const CallEventPointer& e) { return std::to_string(c.sipHeader(e, "Contact") == nullptr); }, "1"},
        {"sipParties", [](Calls& c, const CallEventPointer& e) { return statusLine(c.sipParties(e)); }, "'' ''"},
        {"dtmfDigits",
         [](Calls& c, const CallEventPointer& e) {
             // Clearing comes first because it returns nothing: it only has to get through without
             // a call.
             c.clearDtmfDigits(e);
             return "'" + text(c.dtmfDigits(e)) + "'";
         },
         "''"},
        {"desiredMedia",
         [](Calls& c, const CallEventPointer& e) {
             // renegotiate has no answer to check, so it is only run. The mask is 0 here, whereas
             // an established call has at least the 1 for audio.
             c.renegotiate(e);
             return std::to_string(c.setDesiredMedia(e, {})) + " " + std::to_string(c.desiredMedia(e).mask());
         },
         "0 0"},
        {"dtmfProgram",
         [](Calls& c, const CallEventPointer& e) {
             // Continuing a program that does not exist must leave nothing waiting and nothing
             // pending.
             c.continueDtmfProgram(e, true);
             return std::to_string(c.isDtmfProgramWaiting(e)) + "'" + text(c.pendingDtmfProgram(e)) + "'";
         },
         "0''"},
        {"mediaFlags",
         [](Calls& c, const CallEventPointer& e) {
             const qor::pair<bool, bool> flags = c.mediaFlags(e);
             return std::to_string(flags.first) + std::to_string(flags.second);
         },
         "00"},
        {"canUpgradeMedia", [](Calls& c, const CallEventPointer& e) { return std::to_string(c.canUpgradeMedia(e)); },
         "0"},
    };
    // The account is there, so the neutral answers come from the missing call and not from a
    // missing account.
    SdkEngine sdk;
    sdk.addAccount("a1");
    for (const CallEventPointer& unknown : {callEvent(bob), CallEventPointer()}) {
        for (const Slot& slot : slots) {
            SCOPED_TRACE(std::string(slot.name) + (unknown ? " of an event without call" : " of no event"));
            EXPECT_EQ(slot.read(*sdk.root->calls, unknown), slot.expected);
        }
    }
    EXPECT_TRUE(sdk.root->calls->activeCalls().empty());
    EXPECT_EQ(sdk.root->calls->activeCallCount(), 0);
    EXPECT_FALSE(sdk.root->calls->isSimulatedMicrophoneActive());
    // Nothing is checked after this: the start only has to return when there is no call.
    sdk.root->calls->startSimulatedMicrophone({}, true);
}

// Two journals are compared for each request: the handler's shows that the request went through it
// and with which arguments, the call's shows what reached the call. A request sent straight to the
// call would leave the handler's journal empty.
TEST(SoftphoneImplementationCalls, TheRequestsOnACallGoThroughTheCallHandler)
{
    SdkEngine sdk;
    sdk.addAccount("a1");
    Softphone::Instance::Calls& calls = *sdk.root->calls;
    struct Case
    {
        const char* name;
        Type initial;
        std::function<std::string(Softphone::Instance::Calls&, const CallEventPointer&)> request;
        std::string answered;
        Journal handled;
        // Empty for the two rejections that the test's handler notes without passing them to the
        // call; their answer is then 0.
        Journal callJournal;
    };
    // The 1 after each rejection's name in the handler's journal is the by-user flag, followed by
    // the arguments in the order they were given.
    const std::vector<Case> cases = {
        {"answer as the account takes video",
         State::IncomingRinging,
         [](auto& c, const CallEventPointer& e) { return std::to_string(c.answer(e, 2)); },
         "1",
         {"answer 2"},
         {"accept"}},
        {"answer with media",
         State::IncomingRinging,
         [](auto& c, const CallEventPointer& e) {
             // Media instead of a choice takes the handler's accept. Only incoming video is set,
             // yet the handler notes 3: the 1 for audio is included unasked, beside the 2 for the
             // video.
             IncomingCallMediaOrIntent media;
             media.media.incomingVideo = true;
             return std::to_string(c.answerWith(e, media));
         },
         "1",
         {"accept 3"},
         {"accept"}},
        {"answer with a video choice",
         State::IncomingRinging,
         [](auto& c, const CallEventPointer& e) {
             // A video choice takes the same way as answer() with that number, so the handler
             // notes "answer 1" and not "accept".
             return std::to_string(c.answerWith(e, IncomingCallMediaOrIntent{1, {}, 1}));
         },
         "1",
         {"answer 1"},
         {"accept"}},
        {"reject here",
         State::IncomingRinging,
         [](auto& c, const CallEventPointer& e) { return std::to_string(c.rejectHere(e, "busy")); },
         "1",
         {"rejectHere 1 busy"},
         {"reject 1 busy"}},
        {"reject everywhere",
         State::IncomingRinging,
         [](auto& c, const CallEventPointer& e) { return std::to_string(c.rejectEverywhere(e, "gone")); },
         "0",
         {"rejectEverywhere 1 gone"},
         {}},
        {"reject with a response",
         State::IncomingRinging,
         [](auto& c, const CallEventPointer& e) {
             return std::to_string(c.rejectWithResponse(e, "603", "Decline", "later"));
         },
         "0",
         {"rejectWithStatus 1 603 Decline later"},
         {}},
        {"hold",
         State::Established,
         [](auto& c, const CallEventPointer& e) {
             // hold returns nothing, so its effect is read from the states: 3 for our side, now
             // held, and 1 for bob's, still active.
             c.hold(e, true);
             const Call::HoldStates states = c.holdState(e);
             return std::to_string(states.local) + " " + std::to_string(states.remote);
         },
         "3 1",
         {"hold 1"},
         {"hold -"}},
        {"hang up",
         State::Established,
         [](auto& c, const CallEventPointer& e) { return std::to_string(c.hangup(e, "bye")); },
         "1",
         {"hangup bye"},
         {"hangup bye"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One engine serves all cases, so the handler's journal has to be emptied for each; the
        // call's journal is new with each call.
        sdk.handler->journal.clear();
        auto* call = sdk.hold(new EndingCall(callEvent(bob), c.initial));
        // Set before the request, so that a rejected or hung-up call keeps its initial state and
        // is not ended by the request under test.
        call->ends = false;
        EXPECT_EQ(c.request(calls, call->event()), c.answered);
        EXPECT_EQ(sdk.handler->journal, c.handled);
        EXPECT_EQ(call->journal, c.callJournal);
    }
}

TEST(SoftphoneImplementationCalls, TheSipPartiesAreTheStatusLineOfTheAnswerToOurInvite)
{
    // The phone outlives the calls over it.
    siphone_test::Phone phone;
    SdkEngine sdk;
    sdk.addAccount("a1");
    const struct
    {
        const char* name;
        bool incoming;
        std::string expected;
    } cases[] = {{"our call, answered", false, "'200' 'Phrase'"}, {"bob's call, accepted", true, "'' ''"}};
    // The same flag picks the phone's session and tells the call its direction; the two have to
    // agree, since the status line is kept only for an INVITE we sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* call = sdk.hold(
            new Call::Sip(c.incoming ? phone.accepted() : phone.established(), callEvent(bob), nullptr, c.incoming));
        // The queued work is run before the status line is read.
        sdk.engine.run();
        EXPECT_EQ(statusLine(sdk.root->calls->sipParties(call->event())), c.expected);
    }
}

TEST(SoftphoneImplementationCalls, TheCallsStateMediaAndDtmfAreRead)
{
    SdkEngine sdk;
    sdk.addAccount("a1");
    Softphone::Instance::Calls& calls = *sdk.root->calls;
    // The second argument names the call's group. The digits and the program below are set by that
    // name and read back through the event.
    auto* call = sdk.hold(new EndingCall(callEvent(bob, "conf@a1"), State::Established));
    const CallEventPointer& event = call->event();
    call->stats.packetsReceived = 7;
    call->codecs.video.sending = true;
    call->network = {"wlan0", "Office Wi-Fi", true, false};
    EXPECT_TRUE(calls.exists(event));
    EXPECT_EQ(calls.state(event), State::Established);
    EXPECT_EQ(calls.qualityStatistics(event).packetsReceived, 7);
    // With just the video's sending flag set above, the first of the pair is true and the second
    // false.
    EXPECT_EQ(calls.mediaFlags(event), (qor::pair<bool, bool>{true, false}));
    EXPECT_EQ(calls.desiredMedia(event).mask(), 1u) << "audio always";
    EXPECT_EQ(calls.sipHeader(event, "Contact"), nullptr) << "not a SIP call";
    EXPECT_EQ(statusLine(calls.sipParties(event)), "'' ''") << "not a SIP call";
    const Call::NetworkInfo network = calls.callInfo(event);
    EXPECT_EQ(text(network.interfaceName) + " / " + text(network.interfaceLabel), "wlan0 / Office Wi-Fi");
    EXPECT_EQ(std::pair(network.natDetected, network.symmetricNatDetected), std::pair(true, false));
    EXPECT_EQ(calls.activeCallCount(), 1);

    // Upgrading needs both the call's consent for the current network and an account known to the
    // context. Each is taken away in turn: first no network is listed, then the network is listed
    // but the account is unknown.
    EXPECT_FALSE(calls.canUpgradeMedia(event));
    // The qualified name picks the base context's own networkType, whatever a derived test context
    // declares under that name.
    call->videoNetworks.insert(sdk.engine.context.Softphone::Context::networkType());
    EXPECT_TRUE(calls.canUpgradeMedia(event)) << "the call's own answer for the network";
    event->accountId = "nobody";
    EXPECT_FALSE(calls.canUpgradeMedia(event)) << "no account";
    // Put back so that the checks below run on a call with its account again.
    event->accountId = "a1";

    // The digit is given to the group, and every reading by event has to find it through the
    // call's group.
    sdk.calls().setGroupDtmfDigit('5', "conf@a1");
    EXPECT_EQ(text(calls.dtmfDigits(event)), "5");
    calls.clearDtmfDigits(event);
    EXPECT_EQ(text(calls.dtmfDigits(event)), "");

    // The semicolon splits the program: "12" is the part that is pending and "34" comes after it.
    // Nothing waits until the program has been started.
    ASSERT_TRUE(sdk.calls().setGroupDtmfProgram("12;34", "conf@a1"));
    EXPECT_EQ(text(calls.pendingDtmfProgram(event)), "12");
    EXPECT_FALSE(calls.isDtmfProgramWaiting(event)) << "not started";
    // After this the pending part is empty and not "34", so the flag gives up the remainder
    // instead of moving on to it.
    calls.continueDtmfProgram(event, true);
    EXPECT_EQ(text(calls.pendingDtmfProgram(event)), "") << "the rest dropped";
}

// close first ends the call through the handler: an incoming call not yet answered is rejected,
// any other is hung up, and one already marked as ended on this side is left alone. Only if the
// state is final after that does it answer true and have the repository forget the call; otherwise
// the call stays and can be closed again.
TEST(SoftphoneImplementationCalls, CloseEndsACallUnlessItEndedAndLetsTheEngineForgetItOnceFinal)
{
    struct Case
    {
        const char* name;
        Type initial;
        bool ends;
        bool endedHere;
        // Both the answer of close and whether the call is gone from the repository; the two must
        // not differ.
        bool expected;
        Journal handled;
    };
    // "hangup " ends in a blank because close gives no reason. In the last case the scripted
    // hang-up changes nothing, yet close succeeds: the state was final already, and only the mark
    // of an end on this side was missing.
    const std::vector<Case> cases = {
        {"a ringing call is rejected",
         State::IncomingRinging,
         true,
         false,
         true,
         {"rejectHere 1 call rejected from close method"}},
        {"an ignored call is rejected",
         State::IncomingIgnored,
         true,
         false,
         true,
         {"rejectHere 1 call rejected from close method"}},
        {"an established call is hung up", State::Established, true, false, true, {"hangup "}},
        {"a call still not final stays", State::Established, false, false, false, {"hangup "}},
        {"a call this side ended is only forgotten", State::Terminated, true, true, true, {}},
        {"a call the peer ended is hung up first", State::Terminated, false, false, true, {"hangup "}},
    };
    SdkEngine sdk;
    sdk.addAccount("a1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.handler->journal.clear();
        auto* call = sdk.hold(new EndingCall(callEvent(bob), c.initial));
        call->ends = c.ends;
        if (c.endedHere)
            call->endHere();
        // The event gets a pointer of its own because close may have the repository drop the call;
        // from here on the test uses the event and no longer touches the call.
        const CallEventPointer event = call->event();
        EXPECT_EQ(sdk.root->calls->close(event), c.expected);
        EXPECT_EQ(sdk.handler->journal, c.handled);
        EXPECT_EQ(sdk.calls().Repository::find(*event) == nullptr, c.expected) << "buried only when closed";
        // Drops a call the case left behind, such as the one that never became final, so that the
        // next case starts without it. The loop then runs what is still queued.
        sdk.calls().byEvent.clear();
        sdk.engine.run();
    }
}

// Two calls share a group and dave's is outside it. The list is empty until a group is made
// active, and then holds the events of that group alone.
TEST(SoftphoneImplementationCalls, TheActiveGroupsCallsAreListedOnceEach)
{
    SdkEngine sdk;
    sdk.addAccount("a1");
    auto* first = sdk.hold(new EndingCall(callEvent(bob, "conf@a1"), State::Established));
    auto* second = sdk.hold(new EndingCall(callEvent("sip:carol@example.com", "conf@a1"), State::Established));
    sdk.hold(new EndingCall(callEvent("sip:dave@example.com"), State::Established));
    EXPECT_TRUE(sdk.root->calls->activeCalls().empty()) << "no active group";
    ASSERT_TRUE(sdk.calls().setActiveGroup("conf@a1"));
    // The list comes in the order of the events' addresses, which changes from run to run, so the
    // expected events are sorted the same way instead of being written in a fixed order.
    std::vector<CallEventPointer> expected = {first->event(), second->event()};
    std::sort(expected.begin(), expected.end(),
              [](const CallEventPointer& a, const CallEventPointer& b) { return a.get() < b.get(); });
    const qor::array<CallEventPointer> listed = sdk.root->calls->activeCalls();
    EXPECT_EQ(std::vector<CallEventPointer>(listed.begin(), listed.end()), expected);
    // The count is not limited to the active group: dave's call is in it, so it is 3 while the
    // list has two.
    EXPECT_EQ(sdk.root->calls->activeCallCount(), 3);
}

// One refusal makes the whole request fail and leaves the group unmarked, even though the other
// call agreed to record. The group's recording state goes from 0 to 1 when recording starts and to
// 2 when it is paused.
TEST(SoftphoneImplementationCalls, AGroupRecordsOnlyWhenEveryCallDoes)
{
    SdkEngine sdk;
    sdk.addAccount("a1");
    auto* bobs = sdk.hold(new EndingCall(callEvent(bob, "conf@a1"), State::Established));
    auto* carols = sdk.hold(new EndingCall(callEvent("sip:carol@example.com", "conf@a1"), State::Established));
    // The group asks its calls in the order of their addresses.
    EndingCall* first = std::min(bobs, carols, std::less<>());
    // std::less orders pointers to separate objects reliably, which a plain < does not promise.
    // The later call is made the one that refuses, so the earlier one has already agreed when the
    // failure comes.
    EndingCall* second = std::max(bobs, carols, std::less<>());
    second->records = false;
    Softphone::Instance::Calls& calls = *sdk.root->calls;
    EXPECT_FALSE(calls.setGroupRecording(first->event(), true));
    EXPECT_EQ(first->journal, Journal{"record 0"});
    EXPECT_EQ(second->journal, Journal{"record 0"});
    EXPECT_EQ(sdk.calls().groupEntry("conf@a1").recordingState, 0) << "not marked";

    second->records = true;
    // The preference is read when recording starts: the same request that gave "record 0" above
    // gives "record 1" from here on.
    sdk.calls().environment.keys["recordMultichannel"] = "1";
    first->journal.clear();
    second->journal.clear();
    EXPECT_TRUE(calls.setGroupRecording(second->event(), true));
    EXPECT_EQ(first->journal, Journal{"record 1"});
    EXPECT_EQ(second->journal, Journal{"record 1"});
    EXPECT_EQ(sdk.calls().groupEntry("conf@a1").recordingState, 1);
    EXPECT_EQ(first->recorder, sdk.engine.context.getRecorderFactory()) << "the engine's recorder";

    // Any member's event stands for the group: recording was started through the second call and
    // is paused through the first, and the pause is looked for on the second.
    EXPECT_TRUE(calls.setGroupRecording(first->event(), false));
    EXPECT_EQ(second->journal.back(), "pause");
    EXPECT_EQ(sdk.calls().groupEntry("conf@a1").recordingState, 2);
}

// Each notification is fired once with the root alive and must bring exactly its one line, then
// once more after the root is gone and must bring none. What the notifications write into the
// events is checked in between.
TEST(SoftphoneImplementationCalls, TheRepositorysNotificationsReachTheObserverUntilTheRootGoes)
{
    SdkEngine sdk;
    sdk.addAccount("a1");
    auto* call = sdk.hold(new EndingCall(callEvent(bob), State::Established));
    auto* unrated = new EndingCall(callEvent("sip:carol@example.com"), State::Established);
    AnsweredRate& unratedPart = unrated->rated();
    auto* rated = new EndingCall(callEvent("sip:dave@example.com"), State::Established);
    AnsweredRate& ratedPart = rated->rated();
    sdk.hold(unrated);
    sdk.hold(rated);
    // Planted so that its removal can be seen: an unknown rate has to take an older one out of the
    // event, not leave it standing.
    unrated->event()->properties["callRate"] = "earlier";
    call->codecs.audio.codecs[0] = "PCMU";
    call->codecs.audio.codecs[1] = "opus";
    call->network.interfaceName = "eth0";
    // Runs what holding the three calls queued, so that none of it is reported during the first
    // trigger.
    sdk.engine.run();
    Rate::Record dearer;
    dearer.rate = "0.10";
    // Only the first two numbers are filled: 1 ends up as "fixed" and 10 as "perMinute", while
    // "perSecond" stays 0.0. The texts become "currency" and "formatted".
    dearer.callRate.emplace();
    dearer.callRate->words[0] = 1;
    dearer.callRate->words[1] = 10;
    dearer.callRate->texts[0] = "EUR";
    dearer.callRate->texts[1] = "0.10 EUR/min";
    // This record has no callRate, only the question mark the observer is told.
    Rate::Record unknown;
    unknown.rate = "?";
    std::string codecsSeen;
    // Runs inside the observer's operation, so it sees the event as it is at the moment of the
    // report; reading it after the loop could not show that the attributes were written first.
    sdk.observer->during = [&](const std::string& operation) {
        if (operation == "onMediaStatusChanged")
            codecsSeen = text(qor::json::writer(call->event()->properties.get("codecs"), {}).text()) + " '" +
                         text(call->event()->properties.get("netInterfaceName").get_string()) + "'";
    };

    struct Trigger
    {
        const char* name;
        std::function<void()> fire;
        Journal reported;
    };
    // The table is gone through twice, so each trigger has to work again. The one for a change of
    // the calls makes a new call every time, since the repository keeps the one before.
    const std::vector<Trigger> triggers = {
        {"a state change",
         [&] { call->notifyStateChanged(QOR_LOCATION); },
         {"observer onCallStateChanged sip:bob@example.com 10"}},
        {"a hold change",
         [&] { call->notifyHoldStateChanged(); },
         {"observer onCallHoldStateChanged sip:bob@example.com 1 1"}},
        {"a media change",
         [&] { call->notifyMediaStatusChanged(); },
         {"observer onMediaStatusChanged sip:bob@example.com PCMU"}},
        {"a transfer offer",
         [&] { call->notifyTransferOffered(); },
         {"observer onTransferOffered sip:bob@example.com"}},
        {"a transfer result",
         [&] { call->notifyTransferResult(true); },
         {"observer onTransferResult sip:bob@example.com 1"}},
        {"an unknown rate", [&] { unratedPart.rateArrived(unknown); }, {"observer onCallRate sip:carol@example.com ?"}},
        {"a rate", [&] { ratedPart.rateArrived(dearer); }, {"observer onCallRate sip:dave@example.com 0.10"}},
        {"a change of the calls",
         [&] { sdk.hold(new EndingCall(callEvent("sip:erin@example.com"), State::Trying)); },
         {"observer onCallRepositoryChanged"}},
        {"the simulated microphone's end",
         [&] { sdk.engine.context.simulatedMicrophoneStopped(); },
         {"observer onSimulatedMicrophoneStopped"}},
    };
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        sdk.journal.clear();
        t.fire();
        // A report may be queued instead of made at once, so the loop runs before the journal is
        // compared.
        sdk.engine.run();
        EXPECT_EQ(sdk.journal, t.reported);
    }
    EXPECT_EQ(codecsSeen, R"({"audio":{"in":"PCMU","out":"opus"},"video":{"in":"","out":""}} 'eth0')")
        << "written before the report";
    EXPECT_EQ(unrated->event()->properties.find("callRate"), nullptr) << "removed for an unknown rate";
    EXPECT_EQ(text(qor::json::writer(rated->event()->properties.get("callRate"), {}).text()),
              R"({"currency":"EUR","fixed":1.0,"formatted":"0.10 EUR/min","perMinute":10.0,"perSecond":0.0})");

    // The context keys its listeners by the owner's address. The cast to void* gives the address
    // of the complete object, the same key the calls sub-interface registered under, so this
    // second registration is refused.
    int32_t second = 0;
    EXPECT_FALSE(sdk.engine.context.addSimulatedMicrophoneListener(dynamic_cast<void*>(sdk.root->calls.get()),
                                                                   [&second] { ++second; }))
        << "the calls sub-interface has its listener";
    sdk.journal.clear();
    sdk.engine.context.simulatedMicrophoneStopped();
    // Compared without running the loop: this listener is called directly, before
    // simulatedMicrophoneStopped returns.
    EXPECT_EQ(sdk.journal, Journal{"observer onSimulatedMicrophoneStopped"});
    EXPECT_EQ(second, 0) << "the first registration kept";

    // Only the root goes. The context, the repository and the calls remain, so the triggers can
    // still be fired, and a listener left registered would be called on a destroyed object.
    sdk.root = {};
    sdk.journal.clear();
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(std::string(t.name) + " after the root");
        t.fire();
        sdk.engine.run();
    }
    EXPECT_EQ(sdk.journal, Journal{}) << "every registration went with the calls sub-interface";
}

// An established call to bob over account a1, held by the repository, with a rate part the test answers.
std::pair<EndingCall*, AnsweredRate*> ratedCallToBob(SdkEngine& sdk)
{
    // The account is added here, so the tests that use this helper do not add it themselves.
    sdk.addAccount("a1");
    auto* call = new EndingCall(callEvent(bob), State::Established);
    // The rate part is put in before the call is held, so the repository takes the call over with
    // the part already in place.
    AnsweredRate& rate = call->rated();
    sdk.hold(call);
    // Both pointers are borrowed: the repository holds the call and the call owns its rate part.
    return {call, &rate};
}

// Without an observer the rate and the media status still go into the call's event.
TEST(SoftphoneImplementationCalls, TheCallsAttributesAreWrittenWithoutAnObserver)
{
    SdkEngine sdk;
    auto [call, rate] = ratedCallToBob(sdk);
    call->codecs.audio.codecs[0] = "PCMU";
    call->codecs.audio.codecs[1] = "opus";
    // Takes the observer away before anything is reported, so whatever is found in the event was
    // written without one.
    sdk.root->setObserver(nullptr);
    Rate::Record record;
    record.rate = "0.10";
    record.callRate.emplace();
    // Only the currency is given; the other fields are still written, as zeros and an empty text.
    record.callRate->texts[0] = "EUR";
    rate->rateArrived(record);
    call->notifyMediaStatusChanged();
    sdk.engine.run();
    const qor::json::dict& written = call->event()->properties;
    EXPECT_EQ(text(qor::json::writer(written.get("callRate"), {}).text()),
              R"({"currency":"EUR","fixed":0.0,"formatted":"","perMinute":0.0,"perSecond":0.0})");
    EXPECT_EQ(text(qor::json::writer(written.get("codecs"), {}).text()),
              R"({"audio":{"in":"PCMU","out":"opus"},"video":{"in":"","out":""}})");
    // Checks only that the key is there, as this test gives the call no interface name.
    EXPECT_NE(written.find("netInterfaceName"), nullptr);
}

// A newer root over the same context takes the rate and transfer-offer listeners; the older root's end leaves them.
TEST(SoftphoneImplementationCalls, AnOlderRootsEndLeavesTheNewerRootsListeners)
{
    SdkEngine sdk;
    auto [call, rate] = ratedCallToBob(sdk);
    // Runs what is queued from the first root's time, before the second root and its journal come
    // in.
    sdk.engine.run();
    Journal heard;
    // Made while the older root is still alive, so both are on the same context for a moment and
    // the newer one takes over the listeners.
    qor::auto_ptr<Softphone::Implementation> newer(new Softphone::Implementation(
        qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(sdk.engine.context)), {}));
    newer->setObserver(new Softphone::test::RecordingObserver(heard, "newer"));
    // The older root has to go after the newer one has registered. If its end cleared the
    // listeners without checking whose they are, the newer observer would hear neither of the two
    // notifications below.
    sdk.root = {};
    Rate::Record record;
    record.rate = "0.10";
    call->notifyTransferOffered();
    rate->rateArrived(record);
    sdk.engine.run();
    // Each notification arrives once and in the order fired, under the newer observer's name.
    EXPECT_EQ(heard,
              (Journal{"newer onTransferOffered sip:bob@example.com", "newer onCallRate sip:bob@example.com 0.10"}));
}
} // namespace
