// The agent's dialog-creating requests against real user agent servers on 127.0.0.1 over the standard transport,
// on their own or registered behind kamailio as a record-routing proxy.
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Sip::Shared;
using Sip::Test::CreateOutcomes;
using Sip::Test::Outcomes;
using Sip::Test::PeerAgent;

// The head of an answer to the last request, tagged as the UAS's side of the dialog.
const std::string answerHead = "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                               "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:uas@127.0.0.1:[local_port]>\n";
// The same through a record-routing proxy: the route goes back with the answer.
const std::string routedAnswerHead = answerHead + "[last_Record-Route:]\n";
// The head of an answer to a request inside the dialog, whose To has the tag already.
const std::string inDialogHead = "[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uas\">\n" + steps + "</scenario>\n";
}

std::string send(const std::string& statusLine, const std::string& head)
{
    return "<send><![CDATA[\n\n" + statusLine + "\n" + head + "Content-Length: 0\n\n]]></send>\n";
}

bool await(const std::function<bool()>& done)
{
    return qor::message_loop::run_until(done, 10000);
}

qor::auto_ptr<Sip::Settings> inviteSettings(uint16_t port, bool earlySessionUpdates)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(port, "unused");
    settings->optional.enableEarlySessionUpdates = earlySessionUpdates;
    return settings;
}

// An INVITE to bob through the peer (the UAS or its proxy), and what came back.
struct Invite
{
    explicit Invite(const qor::test::peer& next) : Invite(next, [](PeerAgent&) {}) {}
    // `before` readies the agent before the INVITE leaves; with early session updates, reliable provisional
    // responses make early dialogs.
    Invite(const qor::test::peer& next, const std::function<void(PeerAgent&)>& before, bool earlySessionUpdates = false)
        : peer(inviteSettings(next.port(), earlySessionUpdates))
    {
        before(peer);
        id = peer.agent->createDialog(Sip::Test::dialogRequest(*peer.agent), {}, created.onResponse(),
                                      created.onError());
    }
    // A proxy's 100 Trying is left out.
    bool awaitResponses(size_t count)
    {
        const bool done = await([&] {
            return std::count_if(created.responses.begin(), created.responses.end(),
                                 [](const CreateOutcomes::Response& r) { return r.code != "100"; }) >= long(count) ||
                   !created.errors.empty();
        });
        std::erase_if(created.responses, [](const CreateOutcomes::Response& r) { return r.code == "100"; });
        return done;
    }

    PeerAgent peer;
    CreateOutcomes created;
    qor::auto_ptr<Sip::CreateDialogRequestId> id;
};

// A UAS that answers 180 and 200 with the head; the BYE gets 200 only after the ACK, else 500.
std::string answeringUas(const std::string& head)
{
    return scenario("<recv request=\"INVITE\"/>\n" + send("SIP/2.0 180 Ringing", head) + send("SIP/2.0 200 OK", head) +
                    "<recv request=\"ACK\" optional=\"true\" next=\"acknowledged\"/>\n<recv request=\"BYE\"/>\n" +
                    send("SIP/2.0 500 No ACK", inDialogHead) +
                    "<nop next=\"end\"/>\n<label id=\"acknowledged\"/>\n<recv request=\"BYE\"/>\n" +
                    send("SIP/2.0 200 OK", inDialogHead) + "<label id=\"end\"/>\n");
}

// The user acknowledges the 2xx and ends the call with a BYE, which the UAS answers 200.
void acknowledgeAndEnd(Invite& invite, CreateOutcomes::Response& answered, const std::string& context)
{
    answered.dialog->writeACK(answered.response->clone(),
                              answered.dialog->createACK(*answered.request, *answered.response));

    Outcomes bye;
    qor::auto_ptr<Shared::ClientRequestId> byeId =
        answered.dialog->writeClientRequest(Sip::Test::inDialogRequest("BYE"), bye.onResponse(), bye.onError());
    ASSERT_TRUE(invite.peer.await(bye)) << context;
    ASSERT_EQ(bye.responses.size(), 1u) << context;
    EXPECT_EQ(bye.responses[0].code, "200");
}

// The same after a 180.
void answerRingingCall(Invite& invite, const qor::test::peer& uas)
{
    ASSERT_TRUE(invite.awaitResponses(2)) << uas.output();
    ASSERT_EQ(invite.created.codes(), (std::vector<std::string>{"180", "200+dialog+request"})) << uas.output();
    acknowledgeAndEnd(invite, invite.created.responses[1], uas.output());
}

// A UAS that rings; only a CANCEL with our Warning is answered, and without it our CANCEL and INVITE stay pending.
// Through a proxy, whose CANCEL is its own, `direct` is false: any CANCEL is answered, and the 487 takes the
// INVITE's two Vias, the proxy's and ours that it marked as received, since the CANCEL has only the first.
std::string cancelledUas(const std::string& head, bool direct = true)
{
    const std::string cancel = direct ? "<recv request=\"CANCEL\">\n<action><ereg regexp=\"399 .*Moved on\" "
                                        "search_in=\"hdr\" header=\"Warning:\" assign_to=\"warning\"/></action>\n"
                                        "</recv>\n<nop test=\"warning\" next=\"warned\"/>\n<pause "
                                        "milliseconds=\"20000\"/>\n<label id=\"warned\"/>\n"
                                      : "<recv request=\"CANCEL\"/>\n";
    const std::string vias =
        direct ? ""
               : "<ereg regexp=\"SIP/2.0/UDP [0-9.:]+;received=[-a-zA-Z0-9.;=_:]+\" search_in=\"msg\" "
                 "assign_to=\"upstream\"/><ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" "
                 "assign_to=\"proxy\"/>";
    return scenario("<recv request=\"INVITE\">\n<action><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" "
                    "assign_to=\"invite\"/>" +
                    vias + "</action>\n</recv>\n" + send("SIP/2.0 180 Ringing", head) + cancel +
                    send("SIP/2.0 200 OK", inDialogHead) +
                    send("SIP/2.0 487 Request Terminated",
                         std::string(direct ? "[last_Via:]\n" : "Via: [$proxy]\nVia: [$upstream]\n") +
                             "[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
                             "CSeq: [$invite] INVITE\n") +
                    "<recv request=\"ACK\"/>\n" +
                    (direct ? "<Reference variables=\"warning\"/>\n" : "<Reference variables=\"proxy,upstream\"/>\n"));
}

// The user hangs up while it rings, with a Warning; the attempt ends without a word to the user.
void cancelWithWarning(Invite& invite, const qor::test::peer& uas)
{
    ASSERT_TRUE(invite.awaitResponses(1)) << uas.output();
    ASSERT_EQ(invite.created.codes(), std::vector<std::string>{"180"}) << uas.output();
    invite.id->cancelWarning = Sip::Warning("Moved on");
    invite.id.reset();
    Shared& agent = *invite.peer.agent;
    EXPECT_TRUE(await([&] { return agent.createDialogRequests().empty() && agent.cancelTransactions().empty(); }))
        << uas.output();
    EXPECT_EQ(invite.created.responses.size(), 1u);
    EXPECT_TRUE(invite.created.errors.empty());
}

// The INVITE straight to the UAS, or through kamailio as the record-routing registrar in front of the UASs,
// each registered as bob by the test.
struct Call
{
    Call(const qor::test::temp_folder& folder, bool throughProxy)
        : routed(throughProxy), kamailio(qor::test::kamailio_peer(folder))
    {
    }
    // The peers started, with a REGISTER of bob at each UAS answered 200 when routed, and the INVITE sent.
    void start(const qor::test::temp_folder& folder, const std::vector<qor::test::peer*>& uases)
    {
        if (!routed) {
            QOR_START_PEER(*uases[0]);
            invite.reset(new Invite(*uases[0]));
            return;
        }
        ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
        QOR_START_PEER(kamailio);
        for (qor::test::peer* uas : uases)
            QOR_START_PEER(*uas);
        invite.reset(new Invite(
            kamailio,
            [&](PeerAgent& side) {
                for (qor::test::peer* uas : uases)
                    EXPECT_EQ(Sip::Test::registerBobAt(side, uas->port()), std::vector<std::string>{"200"})
                        << kamailio.output();
            },
            earlySessionUpdates));
    }
    const std::string& head() const { return routed ? routedAnswerHead : answerHead; }

    bool routed;
    bool earlySessionUpdates = false;
    qor::test::peer kamailio;
    qor::auto_ptr<Invite> invite;
};

// The call to one UAS on the scenario, straight and then through the proxy; `body` runs once the INVITE left.
void straightAndRouted(const std::function<std::string(const Call&)>& scenarioOf,
                       const std::function<void(Call&, qor::test::peer&)>& body)
{
    for (const bool routed : {false, true}) {
        SCOPED_TRACE(routed ? "through the proxy" : "straight");
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        Call call(folder, routed);
        if (routed)
            QOR_REQUIRE_PEER_PROGRAM(call.kamailio);
        qor::test::peer uas(qor::test::sipp_scenario(folder, "uas", scenarioOf(call), 1));
        call.start(folder, {&uas});
        ASSERT_TRUE(call.invite);
        body(call, uas);
        EXPECT_EQ(uas.wait_exit(std::chrono::seconds(10)), 0) << uas.output() << folder.read("uas-errors.log");
    }
}

// Every fork's UAS, named as its scenario, ran to its end and passed.
void expectForksPassed(const qor::test::temp_folder& folder, const Call& call,
                       const std::vector<std::pair<qor::test::peer*, const char*>>& forks)
{
    // Longer than the other waits: a loaded machine delays the scenarios' own closing timers.
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] {
            return std::all_of(forks.begin(), forks.end(), [](const auto& fork) {
                return fork.first->wait_exit(std::chrono::milliseconds(0)) != -1;
            });
        },
        30000))
        << call.kamailio.output();
    for (const auto& [uas, name] : forks)
        EXPECT_EQ(uas->wait_exit(std::chrono::seconds(0)), 0)
            << uas->output() << folder.read(std::string(name) + "-errors.log");
}

TEST(SipCreateDialogPeers, AnInviteAnsweredAcknowledgedAndEndedBySipp)
{
    straightAndRouted([](const Call& call) { return answeringUas(call.head()); },
                      [](Call& call, qor::test::peer& uas) {
                          answerRingingCall(*call.invite, uas);
                          // Through the proxy, the ACK and the BYE went along its Record-Route, which loose_route
                          // passed on.
                          const Shared& agent = *call.invite->peer.agent;
                          ASSERT_EQ(agent.dialogs().size(), 1);
                          EXPECT_EQ(agent.dialogs().at(0).value->routeSet.children.size(), call.routed ? 1 : 0);
                      });
}

TEST(SipCreateDialogPeers, ACancelAfterTheRingingCarriesOurWarning)
{
    straightAndRouted([](const Call& call) { return cancelledUas(call.head(), !call.routed); },
                      [](Call& call, qor::test::peer& uas) {
                          cancelWithWarning(*call.invite, uas);
                          if (!call.routed)
                              return;
                          // The proxy's CANCEL is its own; ours reached it with the Warning.
                          EXPECT_TRUE(await([&] { return uas.wait_exit(std::chrono::milliseconds(0)) != -1; }));
                          const std::string proxyLog = call.kamailio.output();
                          EXPECT_NE(proxyLog.find("CANCEL warning 399 "), std::string::npos) << proxyLog;
                          EXPECT_NE(proxyLog.find("\"Moved on\""), std::string::npos) << proxyLog;
                      });
}

TEST(SipCreateDialogPeers, BothForksThatAnswerAreAcknowledgedAndTheUnwantedOneEnded)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    Call call(folder, true);
    QOR_REQUIRE_PEER_PROGRAM(call.kamailio);
    // Each answers at once; the proxy may CANCEL the later one after the first 200, which it answers 200 too.
    const std::string forkUas =
        scenario("<recv request=\"INVITE\"/>\n" + send("SIP/2.0 200 OK", routedAnswerHead) +
                 "<recv request=\"CANCEL\" optional=\"true\" next=\"cancelled\"/>\n<recv request=\"ACK\" "
                 "next=\"acknowledged\"/>\n"
                 "<label id=\"cancelled\"/>\n" +
                 send("SIP/2.0 200 OK", inDialogHead) +
                 "<recv request=\"ACK\"/>\n<label id=\"acknowledged\"/>\n<recv request=\"BYE\"/>\n" +
                 send("SIP/2.0 200 OK", inDialogHead));
    qor::test::peer first(qor::test::sipp_scenario(folder, "first", forkUas, 1));
    qor::test::peer second(qor::test::sipp_scenario(folder, "second", forkUas, 1));
    call.start(folder, {&first, &second});
    ASSERT_TRUE(call.invite);
    Invite& invite = *call.invite;

    ASSERT_TRUE(invite.awaitResponses(1)) << call.kamailio.output();
    ASSERT_EQ(invite.created.codes(), std::vector<std::string>{"200+dialog+request"}) << call.kamailio.output();
    acknowledgeAndEnd(invite, invite.created.responses[0], call.kamailio.output());
    // The agent acknowledges the other fork's 2xx and ends its dialog; the user hears of neither.
    expectForksPassed(folder, call, {{&first, "first"}, {&second, "second"}});
    const Shared& agent = *invite.peer.agent;
    EXPECT_TRUE(await([&] { return agent.dialogs().size() == 1; })) << call.kamailio.output();
    EXPECT_EQ(invite.created.responses.size(), 1u);
    EXPECT_TRUE(invite.created.errors.empty());
}

TEST(SipCreateDialogPeers, TheFirst2xxAfterAnotherForksEarlyDialogGetsItsOwnDialogAndTheLaterOneIsEnded)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    Call call(folder, true);
    call.earlySessionUpdates = true;
    QOR_REQUIRE_PEER_PROGRAM(call.kamailio);
    // The answering fork waits, so that the other one's reliable 183 makes the early dialog first; its 200
    // must be acknowledged in its own dialog, and the BYE comes in it too.
    const std::string answering = scenario(
        "<recv request=\"INVITE\"/>\n<pause milliseconds=\"700\"/>\n" + send("SIP/2.0 200 OK", routedAnswerHead) +
        "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + send("SIP/2.0 200 OK", inDialogHead));
    // The early fork: a reliable 183 and the 200 to its PRACK; the proxy's CANCEL after the other fork's 200
    // crosses its own 200, which the agent acknowledges and ends with a BYE.
    const std::string early =
        scenario("<recv request=\"INVITE\">\n<action><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" "
                 "assign_to=\"invite\"/><ereg regexp=\"SIP/2.0/UDP [0-9.:]+;received=[-a-zA-Z0-9.;=_:]+\" "
                 "search_in=\"msg\" assign_to=\"upstream\"/><ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" "
                 "assign_to=\"proxy\"/><ereg regexp=\".*\" search_in=\"hdr\" header=\"Record-Route:\" "
                 "assign_to=\"route\"/></action>\n</recv>\n" +
                 send("SIP/2.0 183 Session Progress", routedAnswerHead + "Require: 100rel\nRSeq: 1\n") +
                 "<recv request=\"PRACK\"/>\n" + send("SIP/2.0 200 OK", inDialogHead) + "<recv request=\"CANCEL\"/>\n" +
                 send("SIP/2.0 200 OK", inDialogHead) +
                 send("SIP/2.0 200 OK", "Via: [$proxy]\nVia: [$upstream]\n[last_From:]\n"
                                        "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
                                        "CSeq: [$invite] INVITE\nContact: <sip:uas@127.0.0.1:[local_port]>\n"
                                        "Record-Route: [$route]\n") +
                 "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + send("SIP/2.0 200 OK", inDialogHead));
    qor::test::peer first(qor::test::sipp_scenario(folder, "answering", answering, 1));
    qor::test::peer second(qor::test::sipp_scenario(folder, "early", early, 1));
    call.start(folder, {&first, &second});
    ASSERT_TRUE(call.invite);
    Invite& invite = *call.invite;

    ASSERT_TRUE(invite.awaitResponses(2)) << call.kamailio.output();
    ASSERT_EQ(invite.created.codes(), (std::vector<std::string>{"183+dialog", "200+dialog+request"}))
        << call.kamailio.output();
    // The user's call moves to the dialog of the 2xx and lets the early one go.
    invite.created.responses[0].dialog.reset();
    acknowledgeAndEnd(invite, invite.created.responses[1], call.kamailio.output());
    expectForksPassed(folder, call, {{&first, "answering"}, {&second, "early"}});
    EXPECT_EQ(invite.created.responses.size(), 2u);
    EXPECT_TRUE(invite.created.errors.empty());
}
} // namespace
