/*
 * Drives call objects through a test SIP agent and a scripted peer, and checks the call's state,
 * the result number kept in its event and the messages sent. A test makes an outgoing, incoming or
 * placeholder call through the Calls helper, plays the peer's answers or requests, lets the agent
 * run and then reads the outcome. The table that maps a change of state to a result is checked
 * first, by itself. The state can be ahead of the recorded result, since the result is written on
 * a state notice or by the operation that ends the call; several tests depend on that order.
 */
#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "Call/Call_Siphone.h"
#include "Call_TestCalls.h"
#include "Call_TestPhoneCalls.h"
#include "EventHistory_TestStorage.h"
#include "Registrator/Registrator_Agents.h"
#include "Registrator_TestAccount.h"
#include "Registrator_TestEngine.h"
#include "Siphone_TestPhone.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Call::State::Type;
using Call::test::Calls;
using Call::test::text;
using Sip::Test::attribute_of;
namespace State = Call::State;

// Inheriting from Calls lets a test use outgoing(), incoming(), p and environment directly. Tests
// that loop over rows make a separate Calls for each row instead, so that no call, sent message or
// environment key carries over to the next row.
struct PhoneCalls : ::testing::Test, Calls
{};

// Goes through the table's own rows and asks resultOf for each pair they describe, so a new row is
// covered without a change here. What no row can show, a zero result, is asked for by hand after
// the loop.
TEST(CallTransition, TheTableGivesEachPairItsResult)
{
    // A representative earlier state of each group; the other members of a group answer the same.
    const Type outgoing[] = {State::Trying, State::Ringing};
    // These are all states in which an incoming call is not yet decided on the wire;
    // IncomingAnswered belongs here because the call is accepted but not yet established.
    const Type incoming[] = {State::IncomingAnswered, State::IncomingTrying, State::IncomingRinging,
                             State::IncomingIgnored};
    for (const Call::Transition::Row& row : Call::Transition::table()) {
        SCOPED_TRACE(std::string(text(State::name(row.to))) + " " + std::to_string(row.result));
        // Only a row that demands a remote end is asked with local false. Rows with another cause
        // are asked with local true, so a row indifferent to the cause is not tried both ways.
        const bool local = row.cause != Call::Transition::Cause::remotelyEnded;
        const auto check = [&](Type from) {
            // The wildcard row: a state without a row of its own.
            const Type to = row.to == State::Unknown ? State::RedirectedToAlternativeService : row.to;
            // A row may lead to a state that is itself among the sources. A row to Ringing, for
            // instance, is asked from Trying but not from Ringing, where the answer is 0 whatever
            // the row says.
            if (from != to) {
                EXPECT_EQ(Call::Transition::resultOf(from, to, local), row.result) << text(State::name(from));
            }
        };
        // The table knows two groups of earlier states, so a row that is not for outgoing calls is
        // taken as one for incoming calls.
        if (row.from == Call::Transition::From::outgoing) {
            for (Type from : outgoing)
                check(from);
        } else {
            for (Type from : incoming)
                check(from);
        }
    }
    // The same state twice, and states outside both groups, record nothing.
    EXPECT_EQ(Call::Transition::resultOf(State::Ringing, State::Ringing, false), 0);
    // This zero is what keeps the 16 or 1 of an answered call in place when it is hung up later.
    EXPECT_EQ(Call::Transition::resultOf(State::Established, State::Terminated, true), 0);
    EXPECT_EQ(Call::Transition::resultOf(State::Busy, State::Terminated, false), 0);
    EXPECT_EQ(Call::Transition::resultOf(State::IncomingMissed, State::Established, false), 0);
}

TEST_F(PhoneCalls, AnOutgoingCallRecordsItsOutcome)
{
    // One outgoing call per row: peer plays the far end's answers, and the other fields are what
    // the call must show afterwards. An empty errorCode means that no code was kept, as for busy,
    // where 486 becomes the state Busy with result 8 and leaves callErrorCode empty.
    struct Case
    {
        const char* name;
        std::function<void(Calls&)> peer;
        Type state;
        int32_t result;
        const char* errorCode;
    };
    const Case cases[] = {
        {"busy", [](Calls& f) { f.p.answer("INVITE", "486"); }, State::Busy, 8, ""},
        {"failed", [](Calls& f) { f.p.answer("INVITE", "503"); }, State::Error, 128, "503"},
        {"ringing, then failed",
         [](Calls& f) {
             // The 180 moves the call from Trying to Ringing first, so the 503 is met from the
             // other outgoing state and must still give 128.
             f.p.answer("INVITE", "180");
             f.p.answer("INVITE", "503");
         },
         State::Error, 128, "503"},
        // The server's refusal is a failure with its code, not a challenge left unmet.
        {"forbidden", [](Calls& f) { f.p.answer("INVITE", "403"); }, State::Error, 128, "403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls f;
        Call::Sip& call = f.outgoing();
        EXPECT_EQ(call.state(), State::Trying);
        c.peer(f);
        f.p.agent.run();
        EXPECT_EQ(call.state(), c.state);
        EXPECT_EQ(result(call), c.result);
        EXPECT_EQ(attribute(call, "callErrorCode"), c.errorCode);
        // A call that failed before an answer must not count as established, whichever way it
        // failed.
        EXPECT_FALSE(call.wasEstablished());
    }
}

TEST_F(PhoneCalls, AnAnsweredCallRecords16AndTheUsersHangUpNothingMore)
{
    Call::Sip& call = outgoing();
    p.answer("INVITE", "180");
    EXPECT_EQ(call.state(), State::Ringing);
    // Ringing is progress and not an outcome, so the event still holds 0 here.
    EXPECT_EQ(result(call), 0);
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    EXPECT_EQ(call.state(), State::Established);
    EXPECT_EQ(result(call), 16);
    EXPECT_TRUE(call.wasEstablished());
    // The connect time is now: the duration counts from here.
    ASSERT_FALSE(call.event()->remoteUsers.empty());
    EXPECT_GT(call.event()->remoteUsers[0].timeDelivered, 1000);
    EXPECT_FALSE(attribute(call, "callId").empty());

    // The call is established, so the hang-up has to send a BYE; before the answer the same
    // operation sends a CANCEL.
    EXPECT_TRUE(call.hangup(""));
    p.agent.run();
    EXPECT_EQ(call.state(), State::Terminated);
    EXPECT_EQ(result(call), 16);
    EXPECT_TRUE(call.locallyEnded());
    const qor::xml::tree* bye = p.agent.lastSent("BYE");
    ASSERT_NE(bye, nullptr);
    // The empty reason given to hangup puts no Warning in the BYE.
    EXPECT_TRUE(Sip::Test::warningsOf(*bye).empty());
    // Nothing is left to end.
    EXPECT_FALSE(call.hangup("again"));
}

// The user's hang-up may come in the same pass of the loop as the answer, before the protocol call's notice of it.
TEST_F(PhoneCalls, AHangUpBeforeTheAnswersNoticeStillRecords16)
{
    // The order matters: the callback is replaced before the 200 arrives, so the answer changes
    // the protocol call's state without the call object hearing of it.
    Call::Sip& call = outgoing();
    // The notice held back, as it is while it waits behind the hang-up.
    call.protocolCall()->setStateCallback(qor::callback<void()>([] {}));
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    ASSERT_EQ(call.state(), State::Established);
    // The gap under test: the state already reads Established while the event still has no result.
    ASSERT_EQ(result(call), 0);
    // The hang-up has to catch up on the unseen answer before it ends the call. If it went
    // straight to Terminated, the change would be taken for a cancelled attempt, recorded as 64,
    // or for the end of an established call, which records nothing.
    EXPECT_TRUE(call.hangup(""));
    p.agent.run();
    EXPECT_EQ(call.state(), State::Terminated);
    EXPECT_EQ(result(call), 16);
    EXPECT_TRUE(call.wasEstablished());
    EXPECT_NE(p.agent.lastSent("BYE"), nullptr);
}

TEST_F(PhoneCalls, HangingUpBeforeTheAnswerCancelsAndRecords64)
{
    Call::Sip& call = outgoing();
    // SIP lets a CANCEL go out only after a provisional answer, so the 180 has to come before the
    // hang-up.
    p.answer("INVITE", "180");
    EXPECT_TRUE(call.hangup("Changed my mind"));
    p.agent.run();
    EXPECT_EQ(call.state(), State::Terminated);
    EXPECT_EQ(result(call), 64);
    EXPECT_NE(p.agent.lastSent("CANCEL"), nullptr);
}

TEST_F(PhoneCalls, ThePeersByeOnAnEstablishedCallRecordsNothingMore)
{
    Call::Sip& call = outgoing();
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    // A BYE is matched to its call by the Call-ID and both tags, so the peer has to take on the
    // dialog of our INVITE before it builds the request.
    joinOutgoingDialog(*call.protocolCall());
    p.deliver(p.peer.request("BYE"));
    EXPECT_EQ(call.state(), State::Terminated);
    EXPECT_EQ(result(call), 16);
    EXPECT_FALSE(call.locallyEnded());
    EXPECT_FALSE(call.hangup(""));
}

TEST_F(PhoneCalls, RejectingAnIncomingCall)
{
    // In sent, the phrase comes first and, after a bar, the Warning if there is one. The reason
    // "In a meeting" therefore reads "Decline | 399 In a meeting", while an empty reason leaves
    // the phrase alone. byUser mirrors the first argument of the reject call: true is stored as
    // "1", false as "0".
    struct Case
    {
        const char* name;
        std::function<bool(Call::Sip&)> reject;
        const char* code;
        const char* sent;
        const char* byUser;
    };
    const Case cases[] = {
        {"here by the user", [](Call::Sip& c) { return c.rejectHere(true, ""); }, "486", "Busy Here", "1"},
        {"everywhere by policy", [](Call::Sip& c) { return c.rejectEverywhere(false, "In a meeting"); }, "603",
         "Decline | 399 In a meeting", "0"},
        {"with the handler's own code",
         [](Call::Sip& c) { return c.rejectIncomingWith(false, "480", "Not Now", Sip::Warning("Later.")); }, "480",
         "Not Now | 399 Later.", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls f;
        Call::Sip& call = f.incoming();
        EXPECT_EQ(call.state(), State::IncomingRinging);
        EXPECT_TRUE(c.reject(call));
        f.p.agent.run();
        EXPECT_EQ(call.state(), State::IncomingRejected);
        EXPECT_EQ(f.response(c.code), c.sent);
        EXPECT_EQ(result(call), 4);
        EXPECT_EQ(attribute(call, "rejectedByUser"), c.byUser);
    }
}

TEST_F(PhoneCalls, TheRejectKeysGiveTheCodeAndPhrase)
{
    // With these keys unset, the same rejectHere answers 486 Busy Here, as the table of rejections
    // above shows.
    environment.keys["rejectHereCode"] = "480";
    environment.keys["rejectHerePhrase"] = "Temporarily Unavailable";
    Call::Sip& call = incoming();
    EXPECT_TRUE(call.rejectHere(true, ""));
    p.agent.run();
    EXPECT_EQ(response("480"), "Temporarily Unavailable");
}

// The result depends on who ends the call and how: the caller's plain CANCEL gives 2, one that
// reports an answer elsewhere 1024, accepting 1, and the user's hang-up 4.
TEST_F(PhoneCalls, AnIncomingCallEndsAsItsCallerOrTheUserDecides)
{
    struct Case
    {
        const char* name;
        std::function<void(Calls&, Call::Sip&)> act;
        Type state;
        int32_t result;
    };
    const Case cases[] = {
        {"cancelled", [](Calls& f, Call::Sip&) { f.p.deliver(f.p.peer.request("CANCEL")); }, State::IncomingMissed, 2},
        {"answered elsewhere",
         [](Calls& f, Call::Sip&) {
             // The Reason header is all that tells this CANCEL from the plain one. Its protocol
             // name is in lower case here and in upper case in the history test; both must be
             // recognised.
             f.p.deliver(f.p.peer.request("CANCEL", "Reason: sip;cause=200;text=\"Call completed elsewhere\"\r\n"));
         },
         State::IncomingAnsweredElsewhere, 1024},
        {"ignored, then cancelled",
         [](Calls& f, Call::Sip& call) {
             // Ignoring is a local decision: the state changes, but no result is recorded and no
             // response is sent. The caller's later CANCEL therefore still counts as a missed call
             // with result 2.
             EXPECT_TRUE(call.ignore());
             f.p.agent.run();
             EXPECT_EQ(call.state(), State::IncomingIgnored);
             EXPECT_EQ(result(call), 0);
             // Nothing went to the caller.
             EXPECT_EQ(f.p.responseCodes(), std::vector<std::string>{});
             f.p.deliver(f.p.peer.request("CANCEL"));
         },
         State::IncomingMissed, 2},
        {"accepted",
         [](Calls& f, Call::Sip& call) {
             EXPECT_TRUE(call.acceptIncoming(Call::DesiredMedia{}, {}));
             f.p.agent.run();
             // Our tag is first known from the 200 just sent, and the ACK must carry it to belong
             // to the dialog, so the run, the learning and the ACK have to stay in this order.
             f.p.learnOurTag();
             f.p.deliver(f.p.peer.request("ACK"));
         },
         State::Established, 1},
        {"ignored, then accepted",
         [](Calls& f, Call::Sip& call) {
             EXPECT_TRUE(call.ignore());
             EXPECT_TRUE(call.acceptIncoming(Call::DesiredMedia{}, {}));
             f.p.agent.run();
             f.p.learnOurTag();
             f.p.deliver(f.p.peer.request("ACK"));
         },
         State::Established, 1},
        {"hung up while ringing",
         [](Calls& f, Call::Sip& call) {
             // Hanging up a ringing incoming call ends in Terminated, not in IncomingRejected, yet
             // records the same 4 as a rejection.
             EXPECT_TRUE(call.hangup("No"));
             f.p.agent.run();
         },
         State::Terminated, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls f;
        Call::Sip& call = f.incoming();
        c.act(f, call);
        f.p.agent.run();
        EXPECT_EQ(call.state(), c.state);
        EXPECT_EQ(result(call), c.result);
    }
}

// A call its caller reports answered elsewhere leaves the history, and its stream with it when nothing else is left
// there, unless its account asks for such calls; a plain cancel keeps its result.
TEST(CallHistory, ACallAnsweredElsewhereLeavesTheHistoryUnlessItsAccountAsks)
{
    const std::string elsewhere = "Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n";
    // stored says whether the tested call's row remains in the storage, and streamDeleted whether
    // its stream was removed too. The result stays 1024 in the event object even where the row is
    // gone.
    struct Case
    {
        const char* name;
        std::string cancel;
        const char* accountId;
        bool otherCallInStream;
        int32_t result;
        bool stored;
        bool streamDeleted;
    };
    const Case cases[] = {
        {"answered elsewhere, asked for", elsewhere, "keeps", false, 1024, true, false},
        {"answered elsewhere, not asked for", elsewhere, "drops", false, 1024, false, true},
        {"answered elsewhere, no account", elsewhere, "gone", false, 1024, false, true},
        {"answered elsewhere, another call in the stream", elsewhere, "drops", true, 1024, false, false},
        {"cancelled", "", "drops", false, 2, true, false},
    };
    Registrator::test::Engine engine;
    engine.context.createAgents();
    // The third id used by the rows, "gone", is deliberately given no account here: a call whose
    // account cannot be found is treated like one whose account does not ask.
    engine.storeAccount("keeps", {{"saveAndNotifyCallsAnsweredElseWhere", "1"}});
    engine.storeAccount("drops", {{"saveAndNotifyCallsAnsweredElseWhere", "0"}});
    for (const char* id : {"keeps", "drops"})
        engine.context.getAgents()->updateAgent(qor::string(id));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Softphone::EventHistory::test::TestStorage storage;
        Calls f;
        Call::CallEventPointer other = Call::test::makeEvent("stream", 900);
        if (c.otherCallInStream) {
            // Saved before the tested call, so the stream still has an event when that call's row
            // is deleted and must not be deleted with it.
            ASSERT_TRUE(storage.saveEvent(*other));
        }
        Call::CallEventPointer event = Call::test::makeEvent("stream", 1000);
        // The account has to be set before the call is built, because the event already has its
        // id, and so has been written, right after that.
        event->accountId = qor::string(c.accountId);
        Call::Sip& call = f.adopt(qor::auto_ptr<Call::Sip>(new Call::Sip(f.p.incoming(), event, &storage, true)));
        ASSERT_NE(event->eventId(), 0u) << "written while it rang";
        f.p.deliver(f.p.peer.request("CANCEL", c.cancel));
        f.p.agent.run();
        EXPECT_EQ(Calls::result(call), c.result);
        std::vector<std::string> rows;
        // The other call's row is skipped, so rows holds the tested call's result or nothing.
        for (const auto& [id, row] : storage.events)
            if (id != other->eventId())
                rows.push_back(text(row.attributes.text("callResult")));
        EXPECT_EQ(rows, c.stored ? std::vector<std::string>{std::to_string(c.result)} : std::vector<std::string>{});
        EXPECT_EQ(storage.deletedStreams,
                  c.streamDeleted ? std::vector<std::string>{"stream"} : std::vector<std::string>{});
    }
    // The agents go in two steps, the accounts' removal and then the sweep, both while the engine
    // that holds them still exists.
    for (const char* id : {"keeps", "drops"})
        engine.context.getAgents()->removeAccount(qor::string(id));
    engine.context.getAgents()->sweepDeadAgents();
}

// Each result goes through the environment's processor alone: a processor that writes nothing leaves the event
// without a result.
TEST_F(PhoneCalls, TheResultsGoThroughTheEnvironmentsProcessor)
{
    // Notes each result with its error code and does not pass it on to the base class, so the
    // event stays as it was.
    struct Journalling : Softphone::EventHistory::EventProcessor
    {
        void processCallResult(Softphone::EventHistory::Event&, int32_t result,
                               qor::array_const_ref<char> errorCode) override
        {
            results.push_back(std::to_string(result) + " " + text(errorCode));
        }
        std::vector<std::string> results;
    };
    Journalling processor;
    environment.processor = &processor;
    Call::Sip& call = outgoing();
    p.answer("INVITE", "180");
    p.answer("INVITE", "503");
    p.agent.run();
    EXPECT_EQ(call.state(), State::Error);
    // Exactly one entry: the 180 before the failure brought nothing to the processor.
    EXPECT_EQ(processor.results, std::vector<std::string>{"128 503"});
    EXPECT_EQ(result(call), 0);
    EXPECT_FALSE(call.event()->attributes.contains(qor::array_const_ref<char>("callErrorCode")));
}

TEST_F(PhoneCalls, OperationsOutOfTheirStatesAnswerFalse)
{
    Call::Sip& call = incoming();
    EXPECT_TRUE(call.acceptIncoming(Call::DesiredMedia{}, {}));
    p.agent.run();
    p.learnOurTag();
    p.deliver(p.peer.request("ACK"));
    ASSERT_EQ(call.state(), State::Established);
    // The reason is kept for the handler even so.
    EXPECT_FALSE(call.rejectHere(true, "Too late"));
    EXPECT_EQ(attribute(call, "rejectReason"), "Too late");
    EXPECT_FALSE(call.rejectEverywhere(true, ""));
    EXPECT_FALSE(call.acceptIncoming(Call::DesiredMedia{}, {}));
    EXPECT_FALSE(call.ignore());
    EXPECT_FALSE(call.silence());
    EXPECT_FALSE(call.ring());
    // The accept's 200 is still the sole response: none of the refused operations added one.
    EXPECT_EQ(p.responseCodes(), std::vector<std::string>{"200"});
}

TEST_F(PhoneCalls, RingingAndSilencingARingingCall)
{
    Call::Sip& call = incoming();
    // Counted beforehand because the call may already have sent a 180 by itself; the test asks
    // only for one more.
    const size_t ringing = p.agent.sentCount("180");
    EXPECT_TRUE(call.ring());
    p.agent.run();
    EXPECT_EQ(p.agent.sentCount("180"), ringing + 1);
    EXPECT_FALSE(call.isRingingSilenced());
    EXPECT_TRUE(call.silence());
    EXPECT_TRUE(call.isRingingSilenced());
    // Silencing sets a flag and leaves the state alone.
    EXPECT_EQ(call.state(), State::IncomingRinging);
}

TEST_F(PhoneCalls, APlaceholderKeepsTheUsersAnswerUntilItsInviteComes)
{
    // before is the user's operation while there is no INVITE yet, answer what it returns, and
    // waiting the state it leaves. code, sent and after describe the call once the INVITE has
    // come. The code "none" stands for a row in which no response is looked up.
    struct Case
    {
        const char* name;
        std::function<bool(Call::Sip&)> before;
        bool answer;
        Type waiting;
        const char* code;
        const char* sent;
        Type after;
    };
    const Case cases[] = {
        {"answered", [](Call::Sip& c) { return c.acceptIncoming(Call::DesiredMedia{}, {}); }, true,
         State::IncomingAnswered, "200", "OK", State::Established},
        {"rejected", [](Call::Sip& c) { return c.rejectHere(true, "Not now"); }, true, State::IncomingRejected, "486",
         "Busy Here | 399 Not now", State::IncomingRejected},
        {"ignored", [](Call::Sip& c) { return c.ignore(); }, true, State::IncomingIgnored, "none", "none",
         State::IncomingIgnored},
        // Ringing waits for the INVITE: false now, the 180 once it is here.
        {"rung", [](Call::Sip& c) { return c.ring(); }, false, State::IncomingRinging, "180", "",
         State::IncomingRinging},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls f;
        Call::Sip& call = f.placeholder();
        EXPECT_TRUE(call.isPlaceholder());
        EXPECT_EQ(call.state(), State::IncomingRinging);
        EXPECT_EQ(c.before(call), c.answer);
        EXPECT_EQ(call.state(), c.waiting);
        // There is no request to respond to yet, so whatever the user chose must not reach the
        // wire.
        EXPECT_TRUE(f.p.agent.sent().empty());

        // Handing over the INVITE carries out the kept decision. In the rejected row,
        // rejectHere(true, "Not now") has already set IncomingRejected, and now the 486 goes out
        // with the user's reason as its Warning.
        EXPECT_TRUE(call.setIncomingCall(f.p.incoming()));
        f.p.agent.run();
        EXPECT_FALSE(call.isPlaceholder());
        if (std::string(c.code) == "180") {
            EXPECT_NE(f.p.agent.lastSent("180"), nullptr);
        } else if (std::string(c.code) != "none") {
            EXPECT_EQ(f.response(c.code), c.sent);
        }
        EXPECT_EQ(call.state(), c.after);
    }
}

TEST_F(PhoneCalls, APlaceholderHungUpEndsWithoutTraffic)
{
    // Created in Trying, the placeholder stands for an outgoing call, so its hang-up records 64
    // like a cancelled one, although there is no INVITE to cancel.
    Call::Sip& call = placeholder(State::Trying);
    EXPECT_TRUE(call.hangup(""));
    p.agent.run();
    EXPECT_EQ(call.state(), State::Terminated);
    EXPECT_EQ(result(call), 64);
    EXPECT_TRUE(p.agent.sent().empty());
    // No longer waiting: a call handed over now is ended.
    EXPECT_FALSE(
        call.setCall(p.ua->makeCall(siphone_test::Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {})));
}

TEST_F(PhoneCalls, ACallHandedToALiveCallIsEnded)
{
    Call::Sip& call = outgoing();
    p.answer("INVITE", "180");
    qor::auto_ptr<siphone_test::SipCall> offered =
        p.ua->makeCall(siphone_test::Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    p.agent.run();
    // Makes sure the second INVITE is out, so that refusing the offered call has something to
    // cancel.
    ASSERT_EQ(p.agent.sentCount("INVITE"), 2u);
    // A CANCEL needs the provisional answer.
    p.answer("INVITE", "180");
    // Ownership moves into setCall even when it answers false, so the refused call has to be ended
    // there. The one CANCEL below is for that call, and the live one stays in Ringing.
    EXPECT_FALSE(call.setCall(std::move(offered)));
    p.agent.run();
    EXPECT_EQ(p.agent.sentCount("CANCEL"), 1u);
    EXPECT_EQ(call.state(), State::Ringing);
}

TEST_F(PhoneCalls, APlaceholderTakesItsOutgoingCall)
{
    Call::Sip& call = adopt(qor::auto_ptr<Call::Sip>(
        new Call::Sip(Call::test::makeEvent("stream", 1000), nullptr, State::Trying, false, "agent", "account")));
    // The account id comes from the constructor, so it is known before there is a protocol call.
    EXPECT_EQ(call.accountId(), "account");
    EXPECT_TRUE(
        call.setCall(p.ua->makeCall(siphone_test::Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {})));
    // The INVITE has to be sent before the peer can answer it.
    p.agent.run();
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    EXPECT_EQ(call.state(), State::Established);
    EXPECT_EQ(result(call), 16);
}

TEST_F(PhoneCalls, ARepeatedNotificationOnlyRefreshesTheDuration)
{
    Call::Sip& call = outgoing();
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    ASSERT_EQ(result(call), 16);
    // A marker value: if the repeated notice recorded the result again, 16 would replace the 99.
    call.event()->setCallResult(99);
    p.agent.advance(std::chrono::seconds(3));
    call.notifyStateChanged(QOR_LOCATION);
    EXPECT_EQ(result(call), 99);
    EXPECT_GE(call.event()->getCallDuration(), 3.0);
}

TEST_F(PhoneCalls, DestroyingAnUnansweredCallRefusesItWith488)
{
    // Held by the test itself and not by the fixture, so that it can be destroyed while the call
    // is still unanswered.
    qor::auto_ptr<Call::Sip> call(new Call::Sip(p.incoming(), Call::test::makeEvent("stream", 1000), nullptr, true));
    // Destroyed before its posted notification ran: that one goes with it.
    call.reset();
    p.agent.run();
    EXPECT_EQ(response("488"), "Not Acceptable Here | 399 Call object destroyed.");
}

TEST_F(PhoneCalls, AnswerAfterComesFromCallInfoOrTheAccount)
{
    // An expected value of -1 stands for no automatic answer, which is different from 0, an answer
    // without delay.
    struct Case
    {
        const char* name;
        const char* headers;
        bool allowHeader;
        const char* appEnabled;
        int32_t expected;
    };
    // "5x" is not a number, so that entry is passed over and the next one gives 7. A value of -1
    // is a number but negative: the search ends there, the 7 behind it is not used, and the
    // account's 12 seconds apply because its own setting is on. With that setting "0" the 12 is
    // not used, so the last row has no value.
    const Case cases[] = {
        {"zero", "Call-Info: <sip:x>;answer-after=0\r\n", true, "0", 0},
        {"skipped entry", "Call-Info: <sip:x>;answer-after=5x\r\nCall-Info: <sip:y>;answer-after=7\r\n", true, "0", 7},
        {"negative stops the search", "Call-Info: <sip:x>;answer-after=-1\r\nCall-Info: <sip:y>;answer-after=7\r\n",
         true, "1", 12},
        {"header not allowed", "Call-Info: <sip:x>;answer-after=3\r\n", false, "1", 12},
        {"nothing", "", true, "0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls f;
        Call::Sip& call = f.incoming(c.headers);
        Registrator::test::Globals globals;
        const Registrator::Account account =
            globals.account({{"appInitiatedAutoAnswerEnabled", c.appEnabled}, {"autoAnswerTimeoutInSeconds", "12"}});
        const qor::optional<int32_t> seconds = call.answerAfter(c.allowHeader, account);
        EXPECT_EQ(seconds.has_value() ? *seconds : -1, c.expected);
    }
}
} // namespace
