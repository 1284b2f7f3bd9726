// Engine calls between alice's account, registered at kamailio through her agent, and baresip behind the same proxy:
// her handler's call that baresip answers and she ends, baresip's call that she answers and it ends, what the call
// event records of each and what baresip saw of our answer; SIPp's call that it cancels as answered elsewhere.
#include "Call_TestPeers.h"
#include "Sip_TestPeerCall.h"

#include "Call/Call_SipPushed.h"

#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Call::test::text;
namespace State = Call::State;

using CallPeers = Call::test::AliceAtKamailio;
using HandlerPeers = Call::test::AliceWithHandler;

TEST_F(HandlerPeers, OurCallAnsweredByBaresipRecords16AndOurHangUpEndsIt)
{
    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(kamailio.port());
    const Call::CallEventPointer event = DefaultCallHandler::outgoingCallEvent("a1", Call::test::chars(bob));
    ASSERT_TRUE(handler->call(event, "a1", Softphone::DialAction::Id{qor::stable_string::intern("voiceCall")}))
        << (app.journal.empty() ? "" : app.journal.back());
    EXPECT_EQ(app.placed.size(), 1u);
    Call::Base* call = placedCall(event);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(awaitState(*call, State::Established))
        << text(State::name(call->state())) << kamailio.output() << baresip.program.output();
    EXPECT_FALSE(awaitBaresip("CALL_ESTABLISHED").empty()) << baresip.program.output();
    // The event follows the protocol call's notice, which may come a pass of the loop after its state.
    EXPECT_TRUE(qor::message_loop::run_until([&] { return event->getCallResult() == 16; }, 10000))
        << event->getCallResult();
    EXPECT_GT(event->remoteUsers[0].timeDelivered, 0) << "the answer's time is the delivery's";

    EXPECT_TRUE(handler->hangupCall(event, ""));
    const std::string closed = awaitBaresip("CALL_CLOSED");
    EXPECT_FALSE(closed.empty()) << baresip.program.output();
    EXPECT_TRUE(awaitState(*call, State::Terminated)) << text(State::name(call->state()));
    EXPECT_TRUE(call->locallyEnded());
    EXPECT_EQ(event->getCallResult(), 16) << "the end of an established call records nothing";
    EXPECT_NE(kamailio.output().find("got BYE"), std::string::npos) << kamailio.output();
    EXPECT_FALSE(call->hangup("")) << "a terminated call is not hung up again";
}

TEST_F(HandlerPeers, BaresipsCallRingsIsAcceptedAndItsHangUpRecordsNothing)
{
    Call::Base* call = ringingFromBob();
    ASSERT_NE(call, nullptr) << kamailio.output();
    // The engine's repository rings the calls it takes; the tests' one leaves that to the test.
    EXPECT_TRUE(call->ring());
    EXPECT_FALSE(awaitBaresip("CALL_RINGING").empty()) << "the ringing call's 180 reached baresip";
    ASSERT_TRUE(handler->acceptIncoming(call->event(), {}));
    ASSERT_TRUE(awaitState(*call, State::Established))
        << text(State::name(call->state())) << kamailio.output() << baresip.program.output();
    EXPECT_FALSE(awaitBaresip("CALL_ESTABLISHED").empty()) << baresip.program.output();
    const Call::CallEventPointer event = call->event();
    EXPECT_TRUE(qor::message_loop::run_until([&] { return event->getCallResult() == 1; }, 10000))
        << event->getCallResult();

    EXPECT_FALSE(baresip.command("hangup").empty());
    EXPECT_TRUE(awaitState(*call, State::Terminated)) << text(State::name(call->state())) << kamailio.output();
    EXPECT_FALSE(call->locallyEnded());
    EXPECT_EQ(event->getCallResult(), 1) << "the end of an established call records nothing";
    EXPECT_FALSE(call->hangup("")) << "a terminated call is not hung up again";
}

TEST_F(CallPeers, RejectingEverywhereReachesBaresipAs603)
{
    EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port())).empty());
    Call::Base* call = nextIncoming();
    ASSERT_NE(call, nullptr) << kamailio.output();
    ASSERT_NE(call->asSipPushed(), nullptr) << "the agent's incoming calls are its pushed calls' placeholders";
    ASSERT_TRUE(awaitState(*call, State::IncomingRinging));

    EXPECT_TRUE(call->rejectEverywhere(true, ""));
    EXPECT_EQ(call->state(), State::IncomingRejected);
    const std::string closed = awaitBaresip("CALL_CLOSED");
    EXPECT_NE(closed.find("603"), std::string::npos) << closed << baresip.program.output();
    EXPECT_EQ(call->event()->getCallResult(), 4);
    EXPECT_EQ(text(call->event()->attributes.text("rejectedByUser")), "1");
    EXPECT_FALSE(call->rejectHere(true, "")) << "a rejected call is not rejected again";
}

TEST_F(CallPeers, ACallCancelledAsAnsweredElsewhereRecordsThat)
{
    using namespace Sip::Test::Sipp;
    // kamailio's 100 comes before the pause; alice's call, left to itself, sends no 180. The CANCEL and the ACK of
    // the 487 share the INVITE's branch, as many messages of the scenario back as they stand after it.
    const std::string head = "SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch-";
    const std::string dialog = "]\nFrom: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n";
    std::string steps = invite("sipp", "00", "[call_id]");
    const std::string provisionals =
        "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n";
    steps.replace(steps.find(provisionals), provisionals.size(), "<recv response=\"100\"/>\n");
    steps += "<pause milliseconds=\"1000\"/>\n" +
             send("CANCEL sip:alice@[remote_ip]:[remote_port] " + head + "3" + dialog +
                  "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 CANCEL\n"
                  "Reason: SIP;cause=200;text=\"Call completed elsewhere\"\nMax-Forwards: 70\nContent-Length: 0\n\n") +
             "<recv response=\"200\"/>\n" + received("response=\"487\"", "tag=", "To:", "ended") +
             send("ACK sip:alice@[remote_ip]:[remote_port] " + head + "6" + dialog +
                  "[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n");
    qor::test::peer sipp(Sip::Test::sippCalling(folder, scenario(steps, "ended"), kamailio.port()));
    QOR_START_PEER(sipp);
    Call::Base* call = nextIncoming();
    ASSERT_NE(call, nullptr) << kamailio.output() << sipp.output();
    EXPECT_TRUE(awaitState(*call, State::IncomingAnsweredElsewhere)) << kamailio.output() << sipp.output();
    qor::message_loop::run_for(100);
    EXPECT_EQ(call->event()->getCallResult(), 1024);
    Sip::Test::expectPassed(sipp, folder, "uac");
}
} // namespace
