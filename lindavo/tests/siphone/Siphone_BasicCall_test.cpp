/*
 * Follows a call from its first state to its last, with FakeCall standing in for the signalling
 * and a ready-made description for the peer. A test drives the call by its steps and then lets the
 * fixture's clock run the posted work: offers, answers to an offer and state callbacks wait for
 * run_ready, while the state set by terminate shows at once. What the call asked of the signalling
 * is read from the fake's records, such as offers, answers and released. Steps made in a wrong
 * state end the call with an error.
 */
#include "Siphone_TestCall.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

namespace
{
using namespace siphone_test;
using rtp_test::Fixture;
using rtp_test::text;

// What the call records when neither the signalling nor the session has an error of its own: in
// the table below, precondition comes with reason 11 only and subcomponent with the other reasons
// that end in Error.
const qor::error_code precondition = qor::generic_error::make(qor::generic_error::precondition_violation);
const qor::error_code subcomponent = qor::generic_error::make(qor::generic_error::subcomponent_failure);

TEST(SiphoneBasicCall, StatesAndReasonsHaveTheirNames)
{
    // The position in this list is the number of the state, so the list must keep the order of the
    // enumeration. Entry 16 is one past the last named state and shows the text given for an
    // unknown number, as does -1 further down.
    const char* states[] = {"IncomingActive",
                            "IncomingActiveStartingEarlySession",
                            "IncomingActiveWithEarlySession",
                            "IncomingRejected",
                            "IncomingMissed",
                            "IncomingIgnored",
                            "IncomingForwarded",
                            "IncomingReplacedAnotherCall",
                            "Trying",
                            "Ringing",
                            "Established",
                            "Terminated",
                            "Unauthorized",
                            "CalledPartyBusy",
                            "RedirectedToAlternativeService",
                            "Error",
                            "!!!"};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(text(BasicCall::stateName(CallState(i))), states[i]) << i;
    EXPECT_EQ(text(BasicCall::stateName(CallState(-1))), "!!!");
    EXPECT_EQ(text(BasicCall::reasonText(Reason(0))), "Terminated.");
    EXPECT_EQ(text(BasicCall::reasonText(Reason(8))), "Incoming call replaced another call.");
    EXPECT_EQ(text(BasicCall::reasonText(Reason(15))), "RTP update failed.");
    EXPECT_EQ(text(BasicCall::reasonText(Reason(16))), "!!!");
}

// Every reason's final state and recorded error; the signalling is released with it and the session is gone.
TEST(SiphoneBasicCall, TerminateMovesToTheReasonsStateWithItsErrors)
{
    struct Case
    {
        // A plain number, so that the table can also hold 99, which names no reason: it ends in
        // Error with !!! as its note.
        int reason;
        CallState state;
        // Null means that no error is to be recorded; the loop then moves on before it would
        // dereference the pointer.
        const qor::error_code* error;
        const char* note;
    };
    const Case cases[] = {
        {0, CallState::Terminated, nullptr, ""},
        {1, CallState::Unauthorized, nullptr, ""},
        {2, CallState::CalledPartyBusy, nullptr, ""},
        {3, CallState::RedirectedToAlternativeService, nullptr, ""},
        {4, CallState::IncomingRejected, nullptr, ""},
        {5, CallState::IncomingMissed, nullptr, ""},
        {6, CallState::IncomingIgnored, nullptr, ""},
        {7, CallState::IncomingForwarded, nullptr, ""},
        {8, CallState::IncomingReplacedAnotherCall, nullptr, ""},
        {9, CallState::Error, &subcomponent, "Replaced by another call."},
        {10, CallState::Error, &subcomponent, "Signaling error."},
        {11, CallState::Error, &precondition, ""},
        {12, CallState::Error, &subcomponent, "RTP error."},
        {13, CallState::Error, &subcomponent, "Bad RTP state."},
        {14, CallState::Error, &subcomponent, "RTP start failed."},
        {15, CallState::Error, &subcomponent, "RTP update failed."},
        {99, CallState::Error, &subcomponent, "!!!"},
    };
    for (const Case& c : cases) {
        Fixture f;
        FakeCall call(f, Rtp::Direction::Incoming);
        call.terminate(Reason(c.reason));
        EXPECT_EQ(call.callState(), c.state) << c.reason;
        ASSERT_EQ(call.released.size(), 1u);
        EXPECT_EQ(int(call.released[0]), c.reason);
        EXPECT_EQ(call.session(), nullptr);
        if (!c.error) {
            EXPECT_TRUE(call.errors().empty()) << c.reason;
            continue;
        }
        ASSERT_EQ(call.errors().size(), 1) << c.reason;
        EXPECT_EQ(call.errors()[0].error, *c.error) << c.reason;
        EXPECT_EQ(text(call.errors()[0].text), c.note) << c.reason;
    }
}

TEST(SiphoneBasicCall, TerminateRecordsTheSignallingsAndTheSessionsOwnErrors)
{
    Fixture f;
    FakeCall signalling(f, Rtp::Direction::Outgoing);
    const qor::error_code sipError(5, qor::generic_error::domain());
    // The signalling brings an error of its own, so the call keeps that one with its text and not
    // the general note used when there is none.
    signalling.signallingErrors.push_back({sipError, QOR_LOCATION, qor::string("408 Request Timeout")});
    signalling.terminate(Reason::SignalingError);
    ASSERT_EQ(signalling.errors().size(), 1);
    EXPECT_EQ(signalling.errors()[0].error, sipError);
    EXPECT_EQ(text(signalling.errors()[0].text), "408 Request Timeout");

    // The session refuses an answer it never offered for, and keeps why.
    FakeCall media(f, Rtp::Direction::Outgoing);
    // No offer was made, so this answer puts the session in Error. terminate has to take over the
    // session's reason before it gives the session up, or the list would hold only the general
    // note.
    media.session()->processTheirFinalAnswer(peerAudio(), peerAudio());
    ASSERT_EQ(media.session()->state(), SessionState::Error);
    media.terminate(Reason::RtpError);
    ASSERT_EQ(media.errors().size(), 1);
    EXPECT_EQ(text(media.errors()[0].text), "Unexpected state.");

    // The first cause stays; a later plain reason still sets its state.
    media.terminate(Reason::LogicError);
    media.terminate(Reason::BadRtpState);
    ASSERT_EQ(media.errors().size(), 1);
    EXPECT_EQ(text(media.errors()[0].text), "Unexpected state.");
    media.setErrors({});
    media.addError(precondition, QOR_LOCATION, "later");
    EXPECT_EQ(media.errors().size(), 1);
    media.terminate(Reason::Terminated);
    EXPECT_EQ(media.callState(), CallState::Terminated);
    // One release for each terminate: RtpError, LogicError, BadRtpState and Terminated. A call
    // that has already ended still passes a later one on.
    EXPECT_EQ(media.released.size(), 4u);
}

TEST(SiphoneBasicCall, AnOutgoingCallOffersRingsAndIsEstablished)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Outgoing);
    ASSERT_EQ(call.callState(), CallState::Trying);
    EXPECT_EQ(call.sessionNumber(), 1u);
    call.startOutgoingOffer();
    EXPECT_EQ(call.offers, 0);
    f.clock.run_ready();
    ASSERT_EQ(call.offers, 1);
    ASSERT_EQ(call.session()->state(), SessionState::OurOfferChanged);

    call.provisionalResponse(nullptr, false);
    EXPECT_EQ(call.callState(), CallState::Ringing);
    const qor::sdp::session_description answer = peerAudio();
    call.theirAnswer(&answer);
    EXPECT_EQ(call.callState(), CallState::Established);
    EXPECT_EQ(call.session()->state(), SessionState::NotInTransaction);
    ASSERT_EQ(f.audioIo->maker.sessions.size(), 1u);
    EXPECT_TRUE(f.audioIo->maker.sessions[0]->earlyConcluded);

    // A step out of place ends the call as a logic error.
    call.provisionalResponse(nullptr, false);
    EXPECT_EQ(call.callState(), CallState::Error);
    EXPECT_EQ(call.errors()[0].error, precondition);
}

TEST(SiphoneBasicCall, AnEarlyAnswerIsConcludedByTheFinalResponse)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Outgoing);
    call.startOutgoingOffer();
    f.clock.run_ready();
    const qor::sdp::session_description answer = peerAudio();
    // The answer arrives with the ringing response. The session completes its offer and an audio
    // session exists, but that one stays in its early phase until the final response, which then
    // needs no description.
    call.provisionalResponse(&answer, true);
    EXPECT_EQ(call.callState(), CallState::Ringing);
    EXPECT_EQ(call.session()->state(), SessionState::NotInTransaction);
    ASSERT_EQ(f.audioIo->maker.sessions.size(), 1u);
    EXPECT_FALSE(f.audioIo->maker.sessions[0]->earlyConcluded);
    call.theirAnswer(nullptr);
    EXPECT_EQ(call.callState(), CallState::Established);
    EXPECT_TRUE(f.audioIo->maker.sessions[0]->earlyConcluded);
}

TEST(SiphoneBasicCall, ARefusedOfferRollsTheSessionBackAndKeepsTheCall)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Outgoing);
    // Set before the clock runs, since the offer is tried there. The attempt is counted, so offers
    // is 1, and the session goes back to NotInTransaction instead of waiting for an answer.
    call.offersGo = false;
    call.startOutgoingOffer();
    f.clock.run_ready();
    EXPECT_EQ(call.offers, 1);
    EXPECT_EQ(call.session()->state(), SessionState::NotInTransaction);
    EXPECT_EQ(call.callState(), CallState::Trying);
}

TEST(SiphoneBasicCall, StepsInAWrongStateEndTheCall)
{
    struct Case
    {
        const char* name;
        Rtp::Direction direction;
        void (*step)(FakeCall&);
        Reason expected;
    };
    const Case cases[] = {
        {"accept an outgoing call", Rtp::Direction::Outgoing, [](FakeCall& c) { c.beginAccept(); }, Reason::LogicError},
        {"offer on an unaccepted call", Rtp::Direction::Incoming, [](FakeCall& c) { c.startOutgoingOffer(); },
         Reason::LogicError},
        {"ringing on an incoming call", Rtp::Direction::Incoming,
         [](FakeCall& c) { c.provisionalResponse(nullptr, false); }, Reason::LogicError},
        {"answer on an incoming call", Rtp::Direction::Incoming, [](FakeCall& c) { c.theirAnswer(nullptr); },
         Reason::LogicError},
        {"offer twice", Rtp::Direction::Outgoing,
         [](FakeCall& c) {
             // No clock runs between the two, so the second offer finds the first still waiting.
             // This gives BadRtpState, while the other cases fail on the state or direction of the
             // call and give LogicError.
             c.startOutgoingOffer();
             c.startOutgoingOffer();
         },
         Reason::BadRtpState},
        {"early session on an outgoing call", Rtp::Direction::Outgoing,
         [](FakeCall& c) { c.startEarlySession(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {}); },
         Reason::LogicError},
    };
    for (const Case& c : cases) {
        Fixture f;
        FakeCall call(f, c.direction);
        c.step(call);
        ASSERT_FALSE(call.released.empty()) << c.name;
        EXPECT_EQ(call.released.back(), c.expected) << c.name;
        EXPECT_EQ(call.callState(), CallState::Error) << c.name;
    }
}

TEST(SiphoneBasicCall, AnAcceptedIncomingCallAnswersTheInvitesOffer)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Incoming);
    ASSERT_EQ(call.callState(), CallState::IncomingActive);
    call.beginAccept();
    EXPECT_EQ(call.callState(), CallState::Trying);
    const qor::sdp::session_description offer = peerAudio();
    // The offer is answered by posted work, which also moves the call from Trying to Established.
    // One final answer and no early one sets this path apart from a call with an early session.
    call.theirOffer(&offer);
    f.clock.run_ready();
    EXPECT_EQ(call.callState(), CallState::Established);
    EXPECT_EQ(call.answers, std::vector<bool>{true});
    EXPECT_TRUE(call.earlyAnswers.empty());
}

TEST(SiphoneBasicCall, AnOfferlessInviteIsAnsweredWithOurOffer)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Incoming);
    call.beginAccept();
    // Null stands for an INVITE without a description. The call makes the offer itself and stays
    // in Trying, because the peer's answer is still to come.
    call.theirOffer(nullptr);
    f.clock.run_ready();
    EXPECT_EQ(call.offers, 1);
    EXPECT_EQ(call.callState(), CallState::Trying);
}

TEST(SiphoneBasicCall, AnEarlySessionAnswersEarlyThenForGood)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Incoming);
    call.inviteOffer = peerAudio();
    call.startEarlySession(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    EXPECT_EQ(call.callState(), CallState::IncomingActiveStartingEarlySession);
    f.clock.run_ready();
    EXPECT_EQ(call.callState(), CallState::IncomingActiveWithEarlySession);
    EXPECT_EQ(call.earlyAnswers, std::vector<bool>{true});
    ASSERT_EQ(f.audioIo->maker.sessions.size(), 1u);
    EXPECT_FALSE(f.audioIo->maker.sessions[0]->earlyConcluded);

    call.beginAccept();
    // Accepting keeps this state because the early session is already running; from
    // IncomingActive, or while the early session is still starting, beginAccept moves to Trying.
    EXPECT_EQ(call.callState(), CallState::IncomingActiveWithEarlySession);
    call.theirOffer(&*call.inviteOffer);
    f.clock.run_ready();
    EXPECT_EQ(call.callState(), CallState::Established);
    EXPECT_EQ(call.answers, std::vector<bool>{true});
    EXPECT_TRUE(f.audioIo->maker.sessions[0]->earlyConcluded);
}

TEST(SiphoneBasicCall, ACallAcceptedWhileItsEarlySessionStartsSkipsIt)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Incoming);
    call.inviteOffer = peerAudio();
    call.startEarlySession(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    // Comes before run_ready, so the early start is still waiting. Once the clock runs, the call
    // is in Trying and the stored offer gets a final answer straight away, without a call of
    // theirOffer in the test.
    call.beginAccept();
    EXPECT_EQ(call.callState(), CallState::Trying);
    f.clock.run_ready();
    EXPECT_EQ(call.callState(), CallState::Established);
    EXPECT_TRUE(call.earlyAnswers.empty());
    EXPECT_EQ(call.answers, std::vector<bool>{true});

    // The INVITE went away before the addresses came: nothing starts.
    FakeCall gone(f, Rtp::Direction::Incoming);
    gone.startEarlySession(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    // Cleared after the start is posted and before it runs, so the posted work has to notice it:
    // the state stays where startEarlySession put it and the session is not initialized.
    gone.pending = false;
    f.clock.run_ready();
    EXPECT_EQ(gone.callState(), CallState::IncomingActiveStartingEarlySession);
    EXPECT_EQ(gone.session()->state(), SessionState::NotInitialized);
}

TEST(SiphoneBasicCall, TheOwnerHearsOfChangesOnceAndOnlyWhileSubscribed)
{
    Fixture f;
    FakeCall call(f, Rtp::Direction::Incoming);
    std::vector<CallState> seen;
    // The callback reads the state when it runs, not when the change happens. Two changes before
    // run_ready therefore give one entry, Trying, and the state in between is not seen. That run
    // uses the callback up.
    call.setStateCallback(qor::callback<void()>([&] { seen.push_back(call.callState()); }));
    call.setState(CallState::IncomingActiveStartingEarlySession);
    call.setState(CallState::Trying);
    EXPECT_TRUE(seen.empty());
    f.clock.run_ready();
    EXPECT_EQ(seen, std::vector<CallState>{CallState::Trying});
    // Not subscribed again: the next change is not posted.
    call.setState(CallState::Ringing);
    f.clock.run_ready();
    EXPECT_EQ(seen.size(), 1u);
    // Setting the callback does not fire it.
    call.setStateCallback(qor::callback<void()>([&] { seen.push_back(call.callState()); }));
    f.clock.run_ready();
    EXPECT_EQ(seen.size(), 1u);
}

TEST(SiphoneBasicCall, EventsAreLoggedWithTheThreeStates)
{
    qor_test::incident_recorder log;
    Fixture f;
    FakeCall call(f, Rtp::Direction::Incoming);
    call.signallingState = "Ringing";
    call.setState(CallState::IncomingActiveStartingEarlySession);
    call.terminate(Reason::IncomingRejected);
    std::vector<qor_test::logged_entry> events;
    // Keeps only the two kinds of event, so that other incidents cannot shift the indexes used
    // below. The setState event comes first, then one with the reason, and the last carries the
    // final state.
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Call::setState" || e.message == "Call::terminate")
            events.push_back(e);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].message, "Call::setState");
    EXPECT_EQ(events[0].attribute("State"), "IncomingActiveStartingEarlySession");
    EXPECT_EQ(events[0].attribute("Rtp State"), "NotInitialized");
    EXPECT_EQ(events[0].attribute("Call State"), "Ringing");
    EXPECT_EQ(events[1].attribute("Reason"), "Incoming call rejected.");
    EXPECT_EQ(events.back().attribute("State"), "IncomingRejected");
    // With position 0 rfind can match only at the start, so this tests the prefix and leaves the
    // rest of the id open.
    EXPECT_EQ(events.back().correlation_id.rfind("TestSiphoneTestCall[", 0), 0u);
    call.logEvent("after");
    EXPECT_EQ(log.entries().back().message, "Call::after");
    // The session went with terminate, so an event logged afterwards has no session state to show
    // and writes nullptr.
    EXPECT_EQ(log.entries().back().attribute("Rtp State"), "nullptr");
}
} // namespace
