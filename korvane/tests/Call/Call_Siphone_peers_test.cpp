// Engine calls between alice's account, registered at kamailio through her agent, and baresip behind the same proxy:
// her handler's call that baresip answers and she ends, baresip's call that she answers and it ends, what the call
// event records of each and what baresip saw of our answer; SIPp's call that it cancels as answered elsewhere;
// hostile answers and requests of SIPp (a 403 among them), each ending its engine call in one final state written
// once.
#include "Call_TestPeers.h"
#include "Sip_TestPeerCall.h"

#include "Call/Call_SipPushed.h"

#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Alice's agent also listens on a port of its own, where SIPp's calls come straight to her.
struct HostilePeers : Call::test::AliceWithHandler
{
    Registrator::test::Values aliceAccount() const override { return {{"listeningPort", std::to_string(port)}}; }
    size_t acksAtProxy() const
    {
        const std::string output = kamailio.output();
        size_t count = 0;
        for (size_t at = output.find("got ACK"); at != std::string::npos; at = output.find("got ACK", at + 1))
            ++count;
        return count;
    }

    // Each state-change notice of the call: the state it reports and the event writes made by then.
    struct Notice
    {
        State::Type state;
        int32_t writes;
    };
    void watch(Call::Base& call)
    {
        call.armStateChange(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, &call] {
                                      notices.push_back({call.state(), engine.context.history->eventWrites});
                                      watch(call);
                                  })));
    }
    size_t noticesOf(State::Type state) const
    {
        return size_t(std::count_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.state == state; }));
    }

    const uint16_t port = qor::test::free_port();
    std::vector<Notice> notices;
};

// SIPp's answer to the request received last, from bob with his tag; `rest` ends the head and holds the body.
std::string bobAnswers(const std::string& status, const std::string& rest)
{
    return Sip::Test::Sipp::send("SIP/2.0 " + status +
                                 "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                                 "[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
                                 "Contact: <sip:bob@127.0.0.1:[local_port]>\n" +
                                 rest);
}

// What SIPp's call to alice says in its dialog once our 200 named our tag: its requests go straight to her.
std::string sippInDialog(const std::string& method, const std::string& cseq, const std::string& branch)
{
    return Sip::Test::Sipp::send(method +
                                 " sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
                                 "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=" +
                                 branch +
                                 "\nFrom: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                                 "To: <sip:alice@[remote_ip]:[remote_port]>;tag=[$ourTag]\nCall-ID: [call_id]\n"
                                 "CSeq: " +
                                 cseq + " " + method + "\nMax-Forwards: 70\nContent-Length: 0\n\n");
}

TEST_F(HostilePeers, EachHostileAnswerEndsTheCallInOneFinalStateWrittenOnce)
{
    using namespace Sip::Test::Sipp;
    std::string large;
    for (int line = 0; line < 512; ++line)
        large += std::string(79, 'x') + "\n";
    const std::string ourAnswer = received("response=\"200\"", "tag=([^;>]+)", "To:", "to,ourTag");
    struct Case
    {
        const char* name;
        // SIPp answers our call; else it calls alice, who accepts at once.
        bool ours;
        std::string steps;
        std::string variables;
        // Our call, once its establishment is noticed, is hung up when this many ACKs more have passed the proxy;
        // 0: never.
        size_t hangUpAfterAcks;
        State::Type final;
        int32_t result;
        const char* errorCode;
    };
    // kamailio passes no 503 on: it answers 500 in its place. A 200 without SDP is ACKed and ended by our BYE, the
    // 200's code recorded. The 200 sent again carries the INVITE's two Via values; no ACK of it is awaited, since none
    // reaches SIPp.
    const Case cases[] = {
        {"180 then 503 with a 40 KB body", true,
         "<recv request=\"INVITE\"/>\n" + bobAnswers("180 Ringing", "Content-Length: 0\n\n") +
             bobAnswers("503 Service Unavailable", "Content-Type: text/plain\nContent-Length: [len]\n\n" + large) +
             "<recv request=\"ACK\"/>\n",
         "", 0, State::Error, 128, "500"},
        // The server's refusal: an error with its code, not a challenge left unmet.
        {"403", true,
         "<recv request=\"INVITE\"/>\n" + bobAnswers("403 Forbidden", "Content-Length: 0\n\n") +
             "<recv request=\"ACK\"/>\n",
         "", 0, State::Error, 128, "403"},
        {"200 without SDP", true,
         "<recv request=\"INVITE\"/>\n" + bobAnswers("200 OK", "Content-Length: 0\n\n") +
             "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK"),
         "", 0, State::Error, 128, "200"},
        {"200 sent again after our ACK", true,
         "<recv request=\"INVITE\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" occurrence=\"1\" "
         "assign_to=\"proxyVia\"/><ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" occurrence=\"2\" "
         "assign_to=\"ourVia\"/><ereg regexp=\".*\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"cseq\"/>"
         "</action></recv>\n" +
             bobAnswers("200 OK", audioSdp) + "<recv request=\"ACK\"/>\n" +
             send("SIP/2.0 200 OK\nVia: [$proxyVia]\nVia: [$ourVia]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\nCSeq: "
                  "[$cseq]\n"
                  "Contact: <sip:bob@127.0.0.1:[local_port]>\n" +
                  audioSdp) +
             "<recv request=\"ACK\" optional=\"true\"/>\n<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK"),
         "", 1, State::Terminated, 16, ""},
        {"BYE before the 200's ACK", false,
         invite("sipp", "00", "[call_id]") + ourAnswer + sippInDialog("BYE", "2", "[branch]") +
             "<recv response=\"200\"/>\n",
         "to", 0, State::Terminated, 1, ""},
        {"CANCEL crossing our 200", false,
         invite("sipp", "00", "[call_id]") + ourAnswer +
             send("CANCEL sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
                  "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch-4]\n"
                  "From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                  "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 CANCEL\n"
                  "Max-Forwards: 70\nContent-Length: 0\n\n") +
             "<recv response=\"481\"/>\n" + sippInDialog("ACK", "1", "[branch]") +
             sippInDialog("BYE", "2", "[branch]") + "<recv response=\"200\"/>\n",
         "to", 0, State::Terminated, 1, ""},
    };
    Softphone::EventHistory::test::TestStorage& history = *engine.context.history;
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        const std::string name = "row" + std::to_string(row++);
        qor::test::peer::settings settings = qor::test::sipp_scenario(folder, name, scenario(c.steps, c.variables), 1);
        if (!c.ours)
            settings.command.push_back("127.0.0.1:" + std::to_string(port));
        qor::test::peer sipp(settings);
        QOR_START_PEER(sipp);
        Call::Base* call = nullptr;
        if (c.ours) {
            const size_t acks = acksAtProxy();
            const Call::CallEventPointer event = DefaultCallHandler::outgoingCallEvent(
                "a1", Call::test::chars("sip:bob@127.0.0.1:" + std::to_string(sipp.port())));
            ASSERT_TRUE(handler->call(event, "a1", Softphone::DialAction::Id{qor::stable_string::intern("voiceCall")}));
            call = placedCall(event);
            ASSERT_NE(call, nullptr);
            watch(*call);
            if (c.hangUpAfterAcks > 0) {
                ASSERT_TRUE(qor::message_loop::run_until(
                    [&] { return acksAtProxy() >= acks + c.hangUpAfterAcks && noticesOf(State::Established) > 0; },
                    20000))
                    << text(State::name(call->state())) << kamailio.output() << sipp.output();
                EXPECT_TRUE(handler->hangupCall(event, ""));
            }
        } else {
            call = nextIncoming();
            ASSERT_NE(call, nullptr) << sipp.output();
            watch(*call);
            EXPECT_TRUE(call->acceptIncoming(Call::DesiredMedia{}, {}));
        }
        const Call::CallEventPointer event = call->event();
        // The event is written as the notice goes out, which may come a pass of the loop after the state.
        ASSERT_TRUE(qor::message_loop::run_until([&] { return noticesOf(c.final) > 0; }, 40000))
            << text(State::name(call->state())) << kamailio.output() << sipp.output();
        Sip::Test::expectPassed(sipp, folder, name);
        EXPECT_EQ(call->state(), c.final) << text(State::name(call->state()));
        EXPECT_EQ(noticesOf(c.final), 1u);
        EXPECT_EQ(notices.back().state, c.final);
        EXPECT_EQ(history.eventWrites, notices.back().writes) << "nothing is written after the final state";
        EXPECT_EQ(event->getCallResult(), c.result);
        EXPECT_EQ(text(event->attributes.text("callErrorCode")), c.errorCode);
        ASSERT_EQ(history.events.count(event->eventId()), 1u);
        EXPECT_EQ(text(history.events[event->eventId()].attributes.text("callResult")), std::to_string(c.result));
    }
}
} // namespace
