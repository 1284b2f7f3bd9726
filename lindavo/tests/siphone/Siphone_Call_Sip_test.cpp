/*
 * Drives a SipCall through its states with scripted SIP messages and checks both the state and
 * what went out. A Phone bundles our user agent, an agent that records the sent messages, and a
 * peer that builds requests. Data comes in through answer() for responses to our requests and
 * deliver() for the peer's own. After an action on the call, such as hold() or acceptIncoming(),
 * the tests call agent.run() before they read the sent messages. Loops over variants build a fresh
 * Phone per pass, so message counts and dialogs don't carry over.
 */
#include "Siphone_TestPhone.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using namespace siphone_test;
using Sip::Test::attribute_of;
using Sip::Test::headersOf;
using Sip::Test::text_of;
using namespace std::chrono_literals;

// Our tag and the Call-ID of our own call, so that the peer's requests land in its dialog.
void joinOutgoingDialog(Phone& p, const SipCall& call)
{
    // Call this once our INVITE has been sent: front() below needs at least one recorded INVITE,
    // and an empty result would be undefined behaviour.
    p.peer.callId = text_of(call.callId());
    // Our tag sits in the From header, because we are the caller here. The first INVITE is read,
    // as it is the one that opened the dialog.
    p.peer.ourTag =
        attribute_of(headersOf(*p.agent.sentWith("INVITE").front()).children.get("From").children.get("Params"), "tag");
}

TEST(SiphoneSipCall, AnOutgoingCallRingsIsEstablishedAndEndsByThePeersBye)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    std::vector<PhoneState> seen;
    // The callback registers itself again whenever it runs, so the test doesn't depend on one
    // registration lasting beyond a single state change.
    qor::callback<void()> watch;
    watch = qor::callback<void()>([&] {
        seen.push_back(call->callState());
        call->setStateCallback(watch);
    });
    call->setStateCallback(watch);
    // The state is Trying as soon as makeCall() returns, before the watch was registered. That is
    // why the list of seen states further down starts with Ringing.
    EXPECT_EQ(call->callState(), PhoneState::Trying);
    p.agent.run();
    const qor::xml::tree* invite = p.agent.lastSent("INVITE");
    ASSERT_NE(invite, nullptr);
    EXPECT_NE(text_of(invite->children.get("Body").text).find("m=audio"), std::string::npos);

    p.answer("INVITE", "180");
    EXPECT_EQ(call->callState(), PhoneState::Ringing);
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    EXPECT_EQ(call->callState(), PhoneState::Established);
    EXPECT_NE(p.agent.lastSent("ACK"), nullptr);
    EXPECT_EQ(text_of(call->finalStatusLine().code), "200");
    EXPECT_EQ(call->session()->state(), Rtp::Session::State::NotInTransaction);

    // The BYE has to carry this call's Call-ID and our tag, or it would not match the dialog. So
    // the peer takes them over before it builds the request.
    joinOutgoingDialog(p, *call);
    p.deliver(p.peer.request("BYE"));
    EXPECT_EQ(call->callState(), PhoneState::Terminated);
    EXPECT_EQ(seen, (std::vector<PhoneState>{PhoneState::Ringing, PhoneState::Established, PhoneState::Terminated}));
    // The media session goes away with the call's end, so code that runs after termination must
    // expect a null session().
    EXPECT_EQ(call->session(), nullptr);
    // The headers outlive the dialog.
    ASSERT_NE(call->findSipHeader("Call-ID"), nullptr);
}

// The SDP in the 183 completes the offer and answer: the session is out of its transaction while
// the call still counts as Ringing. The 200 then repeats the same SDP and changes the call state
// alone.
TEST(SiphoneSipCall, AnEarlyAnswerIn183IsAppliedBeforeThe200)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    p.agent.run();
    p.answer("INVITE", "183", Sip::Test::offerSdp);
    EXPECT_EQ(call->callState(), PhoneState::Ringing);
    ASSERT_FALSE(p.shared.rtp().audioIo() == nullptr);
    EXPECT_EQ(call->session()->state(), Rtp::Session::State::NotInTransaction);
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    EXPECT_EQ(call->callState(), PhoneState::Established);
}

TEST(SiphoneSipCall, TheEnginesHangUpSendsByeWithTheWarning)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.established();
    ASSERT_EQ(call->callState(), PhoneState::Established);
    // Destroying the call object is the hang-up, so the warning must be set before reset(). The
    // BYE goes out when the agent runs afterwards, with the object already gone.
    call->setHangUpWarning(Sip::Warning("Bye now."));
    call.reset();
    p.agent.run();
    const qor::xml::tree* bye = p.agent.lastSent("BYE");
    ASSERT_NE(bye, nullptr);
    EXPECT_EQ(Sip::Test::warningsOf(*bye), std::vector<std::string>{"399 Bye now."});
}

// Our own failure on an established dialog tells the peer.
TEST(SiphoneSipCall, AnEstablishedCallEndedByAnRtpErrorSendsBye)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.established();
    ASSERT_EQ(call->callState(), PhoneState::Established);
    call->terminate(Siphone::TerminationReason::RtpError);
    p.agent.run();
    EXPECT_EQ(call->callState(), PhoneState::Error);
    const qor::xml::tree* bye = p.agent.lastSent("BYE");
    ASSERT_NE(bye, nullptr);
    EXPECT_EQ(Sip::Test::warningsOf(*bye), std::vector<std::string>{"399 RTP error."});
    // terminate() has already sent the BYE, so the later destruction must not hang up a second
    // time. The count is taken before reset() and must be the same after it.
    const size_t byes = p.agent.sentCount("BYE");
    call.reset();
    p.agent.run();
    EXPECT_EQ(p.agent.sentCount("BYE"), byes);
}

TEST(SiphoneSipCall, AnAcceptedIncomingCallAnswersWithSdp)
{
    // With an offer in the INVITE, our 200 carries the answer and the ACK is empty. Without one,
    // our 200 carries the offer and the peer's answer comes in the ACK. Both ways must end with
    // the session out of its transaction.
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        Phone p;
        qor::auto_ptr<SipCall> call = p.incoming(offered ? Sip::Test::offerSdp : "");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->callState(), PhoneState::IncomingActive);
        EXPECT_EQ(text_of(call->remoteParty().userName), "bob");
        call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        p.agent.run();
        const qor::xml::tree* ok = p.agent.lastSent("200");
        ASSERT_NE(ok, nullptr);
        EXPECT_NE(text_of(ok->children.get("Body").text).find("m=audio"), std::string::npos);
        // The ACK belongs to the dialog that our 200 set up, so our tag is picked up after the 200
        // was sent and before the ACK is built.
        p.learnOurTag();
        p.deliver(p.peer.request("ACK", "", offered ? "" : Sip::Test::offerSdp));
        EXPECT_EQ(call->callState(), PhoneState::Established);
        EXPECT_EQ(call->session()->state(), Rtp::Session::State::NotInTransaction);
    }
}

TEST(SiphoneSipCall, ACancelBeforeTheHandlerGivesAMissedCallWithItsReason)
{
    Phone p;
    // INVITE and CANCEL are both handed in before the single run() below, so the phone first shows
    // the call when it is already cancelled. It can still be taken, as a missed call that keeps
    // the CANCEL's reason.
    ASSERT_TRUE(p.agent.deliverRequestText(p.peer.request("INVITE", "", Sip::Test::offerSdp)));
    ASSERT_TRUE(p.agent.deliverRequestText(
        p.peer.request("CANCEL", "Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n")));
    p.agent.run();
    qor::auto_ptr<SipCall> call = p.ua->takeIncomingCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->callState(), PhoneState::IncomingMissed);
    EXPECT_EQ(text_of(call->cancelReason().protocol), "SIP");
    EXPECT_EQ(text_of(call->cancelReason().cause), "200");
    EXPECT_EQ(text_of(call->cancelReason().text), "Call completed elsewhere");
}

// The caller gives up just as the user answers or starts early media: the call stays missed.
TEST(SiphoneSipCall, AcceptingACallTheCallerCancelledLeavesItMissed)
{
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early);
        Phone p;
        qor::auto_ptr<SipCall> call = p.incoming();
        ASSERT_TRUE(call);
        p.deliver(p.peer.request("CANCEL"));
        ASSERT_EQ(call->callState(), PhoneState::IncomingMissed);
        if (early)
            call->startEarlySession(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        else
            call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        p.agent.run();
        EXPECT_EQ(call->callState(), PhoneState::IncomingMissed);
        EXPECT_TRUE(call->errors().empty());
        // The CANCEL's 200, then the INVITE's 487, and no answer.
        EXPECT_EQ(p.responseCodes(), (std::vector<std::string>{"200", "487"}));
    }
}

TEST(SiphoneSipCall, AnOfferWithNothingAcceptableIsRefusedWith488)
{
    Phone p;
    // Payload type 96 is mapped to a codec name we don't know, which leaves nothing to answer
    // with. The call still comes in as usual; the refusal follows from acceptIncoming(), when the
    // media is to start.
    qor::auto_ptr<SipCall> call = p.incoming("v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                                             "m=audio 5000 RTP/AVP 96\r\na=rtpmap:96 unknown/8000\r\n");
    ASSERT_TRUE(call);
    call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    p.agent.run();
    EXPECT_EQ(call->callState(), PhoneState::Error);
    const qor::xml::tree* refused = p.agent.lastSent("488");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(Sip::Test::warningsOf(*refused), std::vector<std::string>{"399 RTP start failed."});
}

TEST(SiphoneSipCall, RefusingAndDestroyingAPendingCall)
{
    struct Case
    {
        const char* name;
        // Takes the owning pointer by reference so that an action can destroy the call. The checks
        // on the call object at the end are skipped when the pointer is null.
        void (*act)(qor::auto_ptr<SipCall>&);
        const char* code;
        PhoneState state;
        // Null means that the warning is not checked, not that the response must be without one.
        const char* warning;
    };
    const Case cases[] = {
        {"destroyed", [](qor::auto_ptr<SipCall>& c) { c.reset(); }, "486", PhoneState::Error,
         "399 Call object destroyed."},
        {"busy", [](qor::auto_ptr<SipCall>& c) { c->rejectBusy(Sip::Warning("Busy."), {}); }, "486",
         PhoneState::IncomingRejected, "399 Busy."},
        {"not acceptable", [](qor::auto_ptr<SipCall>& c) { c->rejectNotAcceptable(Sip::Warning()); }, "488",
         PhoneState::IncomingRejected, nullptr},
        {"redirected", [](qor::auto_ptr<SipCall>& c) { c->redirect(Phone::bob()); }, "302",
         PhoneState::IncomingForwarded, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Phone p;
        qor::auto_ptr<SipCall> call = p.incoming();
        ASSERT_TRUE(call);
        c.act(call);
        p.agent.run();
        const qor::xml::tree* response = p.agent.lastSent(c.code);
        ASSERT_NE(response, nullptr);
        if (c.warning) {
            EXPECT_EQ(Sip::Test::warningsOf(*response), std::vector<std::string>{c.warning});
        }
        if (call) {
            EXPECT_EQ(call->callState(), c.state);
            EXPECT_NE(call->findSipHeader("Call-ID"), nullptr);
        }
    }
}

// The 183 already carries our SDP, and accepting afterwards still sends a 200. No ACK is delivered
// here: the call is Established without waiting for one.
TEST(SiphoneSipCall, EarlyMediaSends183ThenTheAnswer)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.incoming();
    ASSERT_TRUE(call);
    call->startEarlySession(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    p.agent.run();
    EXPECT_EQ(call->callState(), PhoneState::IncomingActiveWithEarlySession);
    const qor::xml::tree* progress = p.agent.lastSent("183");
    ASSERT_NE(progress, nullptr);
    EXPECT_NE(text_of(progress->children.get("Body").text).find("m=audio"), std::string::npos);
    call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    p.agent.run();
    EXPECT_NE(p.agent.lastSent("200"), nullptr);
    EXPECT_EQ(call->callState(), PhoneState::Established);
}

// Our re-INVITE refused with 491 goes again after a random pause, longer when we sent the first INVITE.
TEST(SiphoneSipCall, A491ToOurReinviteIsRetriedAfterTheBackOff)
{
    for (const bool outgoing : {true, false}) {
        SCOPED_TRACE(outgoing);
        Phone p;
        qor::auto_ptr<SipCall> call = outgoing ? p.established() : p.accepted();
        ASSERT_EQ(call->callState(), PhoneState::Established);
        // Counts are compared with this start value because an outgoing call has already sent its
        // own INVITE. With a start of 1, the hold makes it 2 and the retry 3.
        const size_t before = p.agent.sentCount("INVITE");
        call->hold();
        p.agent.run();
        ASSERT_EQ(p.agent.sentCount("INVITE"), before + 1);
        p.answer("INVITE", "491");
        int waited = 0;
        // Time moves in steps of 10 ms, so waited is the pause rounded up to a step: a retry due
        // at 2100 ms shows after 210 steps. Without a retry the loop gives up at 5010 ms, beyond
        // the longest pause allowed, and the count check fails.
        while (p.agent.sentCount("INVITE") == before + 1 && waited <= 5000) {
            p.agent.advance(10ms);
            waited += 10;
        }
        EXPECT_EQ(p.agent.sentCount("INVITE"), before + 2);
        if (outgoing) {
            // SIP sets 2.1 to 4 s for the side that made the Call-ID and 0 to 2 s for the other
            // side, so that two crossing re-INVITEs don't collide again.
            EXPECT_GE(waited, 2100);
            EXPECT_LE(waited, 4000);
        } else {
            // No lower bound, since the range for this side starts at zero.
            EXPECT_LE(waited, 2000);
        }
        // The retry must still ask for the hold; a repeat with plain sendrecv media would lose the
        // user's request.
        EXPECT_NE(text_of(p.agent.lastSent("INVITE")->children.get("Body").text).find("a=sendonly"), std::string::npos);
    }
}

// A crossing re-INVITE while ours is out is refused, and the call stays up.
TEST(SiphoneSipCall, ThePeersReofferWhileOursIsOutIsRefused)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.accepted();
    ASSERT_EQ(call->callState(), PhoneState::Established);
    call->hold();
    p.agent.run();
    // The crossing INVITE proves something only while our own offer is unanswered, so this state
    // is a precondition of the test.
    ASSERT_EQ(call->session()->state(), Rtp::Session::State::OurOfferChanged);
    p.deliver(p.peer.request("INVITE", "", Sip::Test::offerSdp));
    const std::vector<std::string> codes = p.responseCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), "491");
    EXPECT_EQ(call->callState(), PhoneState::Established);
    // Refusing the peer's offer must leave our own transaction intact: its 200 still arrives,
    // closes the exchange and leaves our side held.
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    EXPECT_EQ(call->session()->state(), Rtp::Session::State::NotInTransaction);
    EXPECT_EQ(call->holdState().ours, Rtp::HoldState::Held);
}

TEST(SiphoneSipCall, TransfersNeedAnEstablishedOtherCall)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.established();
    // This second call gets no answer, so it has no established dialog that the transfer could
    // use.
    qor::auto_ptr<SipCall> other = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    std::vector<bool> outcomes;
    call->transferTo(*other, qor::callback<void(bool)>([&](bool ok) { outcomes.push_back(ok); }));
    // The failure is reported from the agent's run, not from inside transferTo(), so a caller
    // isn't called back before the method has returned.
    EXPECT_TRUE(outcomes.empty());
    p.agent.run();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

TEST(SiphoneSipCall, DtmfAndFastUpdateInfoBodies)
{
    Phone p;
    qor::auto_ptr<SipCall> call = p.established();
    ASSERT_TRUE(call->canSendDtmfInfo());
    call->sendDtmfInfo('5', 160);
    p.agent.run();
    const qor::xml::tree* info = p.agent.lastSent("INFO");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(text_of(info->children.get("Body").text), "Signal=5\r\nDuration=160\r\n");
    EXPECT_EQ(attribute_of(headersOf(*info).children.get("Content-Type"), "type"), "application/dtmf-relay");

    // Secured media over plain UDP: no DTMF by INFO.
    Siphone::SipUserAgentSettings settings = phoneSettings();
    // Changed before the settings are moved into the Phone below, since the local object is given
    // up there.
    settings.rtp->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Required;
    Phone secured(std::move(settings));
    qor::auto_ptr<SipCall> securedCall =
        secured.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    EXPECT_FALSE(securedCall->canSendDtmfInfo());
}
} // namespace

namespace
{
// The peer's REFER reaches the engine, whose acceptance makes the new outgoing leg; without a callback it is
// refused.
TEST(SiphoneSipCall, ThePeersTransferIsOfferedToTheEngine)
{
    for (const bool engineListens : {true, false}) {
        SCOPED_TRACE(engineListens);
        Phone p;
        qor::auto_ptr<SipCall> call = p.accepted();
        ASSERT_EQ(call->callState(), PhoneState::Established);
        int offered = 0;
        if (engineListens)
            call->setTransferOfferedCallback(qor::callback<void()>([&] { ++offered; }));
        p.deliver(
            p.peer.request("REFER", "Refer-To: <sip:carol@example.com>\r\nReferred-By: <sip:bob@example.com>\r\n"));
        if (!engineListens) {
            EXPECT_EQ(p.responseCodes().back(), "488");
            // Nothing was offered in this pass, so there is no target to read and no leg to
            // accept.
            continue;
        }
        ASSERT_EQ(offered, 1);
        qor::auto_ptr<Sip::UriParts> target = call->transferTarget();
        ASSERT_TRUE(target);
        EXPECT_EQ(text_of(target->userName), "carol");
        const size_t invites = p.agent.sentCount("INVITE");
        // Accepting does two things once the agent runs: the REFER gets its 202, and the new leg
        // sends exactly one INVITE. The leg is a call of its own, starting in Trying while the old
        // call still exists.
        qor::auto_ptr<SipCall> leg = call->acceptTransferOffer(Rtp::HoldState::Active, Rtp::MediaKind::Audio);
        ASSERT_TRUE(leg);
        p.agent.run();
        EXPECT_EQ(p.responseCodes().back(), "202");
        EXPECT_EQ(p.agent.sentCount("INVITE"), invites + 1);
        EXPECT_EQ(leg->callState(), PhoneState::Trying);
        EXPECT_EQ(leg->sessionNumber(), 2u);
    }
}
} // namespace

namespace
{
// Payload type 0 is a static type and needs no rtpmap line; 101 is dynamic and gets its meaning
// from the one given.
const char telephoneEventSdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                                 "m=audio 5000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
const char videoOnlySdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                            "m=video 5002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
const char unknownAudioSdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                               "m=audio 5000 RTP/AVP 96\r\na=rtpmap:96 unknown/8000\r\n";
// Port 0 marks a stream as disabled in SDP, so this audio line must not count although its codec
// is a usable one.
const char disabledAudioSdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                                "m=audio 0 RTP/AVP 0\r\n";

TEST(SiphoneSipCall, TheirOfferSupportsWhatTheInvitesOfferCanCarry)
{
    struct Row
    {
        const char* name;
        const char* body;
        // A set of kinds, combined as bits. The offer has to carry the whole set: audio together
        // with video fails on an offer that has audio alone, and the empty set 0 counts as
        // unsupported.
        Rtp::MediaKinds media;
        bool supported;
    };
    constexpr Rtp::MediaKinds video = Rtp::MediaKind::IncomingVideo | Rtp::MediaKind::OutgoingVideo;
    const Row rows[] = {
        {"audio", Sip::Test::offerSdp, Rtp::MediaKind::Audio, true},
        {"audio asked with video", Sip::Test::offerSdp, Rtp::MediaKind::Audio | video, false},
        {"video missing", Sip::Test::offerSdp, Rtp::MediaKind::IncomingVideo, false},
        {"no audio or video kind", Sip::Test::offerSdp, Rtp::MediaKind::TextMessage, false},
        {"nothing asked", Sip::Test::offerSdp, 0, false},
        {"unknown codec", unknownAudioSdp, Rtp::MediaKind::Audio, false},
        {"port 0", disabledAudioSdp, Rtp::MediaKind::Audio, false},
        {"video codec we lack", videoOnlySdp, Rtp::MediaKind::OutgoingVideo, false},
        {"no offer", "", Rtp::MediaKind::Audio, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Phone p;
        qor::auto_ptr<SipCall> call = p.incoming(row.body);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->theirOfferSupports(row.media), row.supported);
    }
}

TEST(SiphoneSipCall, TheirOfferSupportsFollowsTheDialogOnceTheInviteIsAnswered)
{
    Phone p;
    qor::auto_ptr<SipCall> outgoing = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    p.agent.run();
    // We made the offer in this call and no SDP has come back, so there is nothing of theirs to
    // support audio.
    EXPECT_FALSE(outgoing->theirOfferSupports(Rtp::MediaKind::Audio));

    qor::auto_ptr<SipCall> accepted = p.accepted();
    ASSERT_EQ(accepted->callState(), PhoneState::Established);
    // With the INVITE answered, incomingCall() is null, so the results below can't come from the
    // pending INVITE and have to come from the dialog.
    ASSERT_EQ(accepted->incomingCall(), nullptr);
    EXPECT_TRUE(accepted->theirOfferSupports(Rtp::MediaKind::Audio));
    EXPECT_FALSE(accepted->theirOfferSupports(Rtp::MediaKind::IncomingVideo));
}

TEST(SiphoneSipCall, TelephoneEventsAreAvailableOnlyWhenNegotiated)
{
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        Phone p;
        qor::auto_ptr<SipCall> call = p.ua->makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        p.agent.run();
        // Offering is not enough: before the peer has answered, events are unavailable in both
        // passes. The SDP in the 200 then decides, with 101 mapped to telephone-event in one pass
        // and the plain offer in the other.
        EXPECT_FALSE(call->rtpTelephoneEventAvailable());
        p.answer("INVITE", "200", offered ? telephoneEventSdp : Sip::Test::offerSdp);
        ASSERT_EQ(call->callState(), PhoneState::Established);
        EXPECT_EQ(call->rtpTelephoneEventAvailable(), offered);
    }
}
} // namespace
