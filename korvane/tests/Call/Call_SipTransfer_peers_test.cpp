// Engine calls over our phone behind kamailio, with bob and carol as two baresip instances registered there: hold
// and resume on the wire, digits by INFO, blind and attended transfers, bob's own transfer of us and a local
// conference of both. SIPp plays a transferee that refuses, fails or floods us with progress, and sends digits in
// INFO bodies we cannot read; the target of an attended transfer that ends the replaced leg; and a caller whose call
// alice's engine forwards by 302.
#include "Call_TestCalls.h"
#include "Call_TestPeers.h"
#include "Call_TestTransferTarget.h"
#include "EventHistory_TestStorage.h"
#include "Sip_TestInviteWatch.h"
#include "Sip_TestPeerCall.h"
#include "Siphone_TestPhone.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "Call/Call_GroupSiphone.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "Context/Softphone_CallEnvironment.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_Call_Sip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Sip::Test::Sipp;
using Call::test::text;
namespace State = Call::State;
using Call::test::awaitEvent;

bool awaitState(const Call::Base& call, State::Type state, int milliseconds = 10000)
{
    return qor::message_loop::run_until([&] { return call.state() == state; }, milliseconds);
}

// A new call event for the address, of alice's account.
Call::CallEventPointer eventFor(const std::string& address)
{
    Call::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    event->accountId = qor::string("a1");
    event->addRemoteUser(Softphone::EventHistory::test::userAt(Call::test::chars(address)));
    return event;
}

// What the repository tells of the transfers it sees.
struct Journal
{
    explicit Journal(Call::Repository& calls) : repository(calls)
    {
        repository.addTransferResultObserver(
            this, Call::Repository::TransferResultObserver(
                      [this](const Call::CallEventPointer&, bool succeeded) { results.push_back(succeeded); }));
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() { repository.removeTransferResultObserver(this); }

    Call::Repository& repository;
    std::vector<bool> results;
};

// kamailio as registrar and proxy, bob and carol registered there as baresip instances answering at once, and our
// phone sending everything through it; our calls are engine calls in the test's repository, whose environment knows
// carol's address.
struct TransferPeers : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
        ASSERT_TRUE(us.learnChannel());
        QOR_START_PEER(kamailio);
        for (qor::test::baresip_peer* peer : {&bob, &carol}) {
            if (peer == &carol && !withCarol)
                continue;
            QOR_START_PEER(peer->program);
            ASSERT_TRUE(peer->connect_control());
            ASSERT_TRUE(registered(*peer)) << peer->program.output();
        }
        environment.targets[address("carol")] = uriOf("carol");
    }
    void TearDown() override
    {
        repository.hangupAll("end of test");
        qor::message_loop::run_for(200);
    }

    // baresip's own account has registered.
    static bool registered(qor::test::baresip_peer& peer)
    {
        return qor::message_loop::run_until([&] { return peer.command("reginfo").find("OK") != std::string::npos; },
                                            10000);
    }
    // The user at kamailio, or at a port of its own.
    ::Sip::UriParts uriOf(const std::string& user, uint16_t port = 0) const
    {
        ::Sip::UriParts out;
        out.scheme = "sip";
        out.userName = qor::string(Call::test::chars(user));
        out.domain = "127.0.0.1";
        out.domainPort = qor::string(Call::test::chars(std::to_string(port ? port : kamailio.port())));
        return out;
    }
    std::string address(const std::string& user, uint16_t port = 0) const
    {
        return "sip:" + user + "@127.0.0.1:" + std::to_string(port ? port : kamailio.port());
    }
    // Our call to the user, in a group of its own made the active one, once established; null otherwise.
    Call::Sip* dial(const std::string& user, uint16_t port = 0)
    {
        Call::CallEventPointer event = eventFor(address(user, port));
        auto* call =
            new Call::Sip(us.phone.makeCall(uriOf(user, port), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {}),
                          event, nullptr, false);
        repository.add(qor::auto_ptr<Call::Base>(call));
        repository.setActiveGroup(repository.groupIdOf(*event));
        if (awaitState(*call, State::Established))
            return call;
        ADD_FAILURE() << "the call to " << user << " stays in state " << int(call->state()) << "\n"
                      << kamailio.output();
        return nullptr;
    }

    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer bob{{.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    qor::test::baresip_peer carol{
        {.account = "<sip:carol@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    siphone_test::OutboundPhone us{kamailio.port()};
    Call::test::TestEnvironment environment;
    Call::Repository repository{environment};
    Journal journal{repository};
    bool withCarol = true;
};

TEST_F(TransferPeers, HoldAndResumeAreReInvitesSendonlyThenSendrecv)
{
    Sip::Test::InviteWatch wire(kamailio.port());
    QOR_START_CAPTURE(wire.tshark);
    ASSERT_TRUE(wire.started()) << wire.tshark.output();
    Call::Sip* call = dial("bob");
    ASSERT_NE(call, nullptr) << bob.program.output();
    const size_t atStart = wire.directions().size();

    for (const auto& [held, local] :
         {std::pair{true, Call::HoldStates::held}, std::pair{false, Call::HoldStates::active}}) {
        SCOPED_TRACE(held);
        ASSERT_TRUE(held ? call->holdWithMusic(environment) : call->unhold());
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] {
                const auto* protocol = call->protocolCall();
                return call->holdStates().local == local && protocol->sipCall() &&
                       Sip::Test::text_of(protocol->sipCall()->reinviteResponseStatusLine().code) == "200" &&
                       protocol->session()->state() == Rtp::Session::State::NotInTransaction;
            },
            10000))
            << bob.program.output();
        EXPECT_EQ(call->holdStates().remote, Call::HoldStates::active);
    }
    qor::message_loop::run_until([&] { return wire.directions().size() >= atStart + 2; }, 5000);
    const std::vector<std::string> seen = wire.directions();
    ASSERT_GE(seen.size(), atStart + 2) << wire.tshark.output();
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string>{"sendonly", "sendrecv"}))
        << wire.tshark.output();
}

TEST_F(TransferPeers, DigitsByInfoReachBaresip)
{
    Call::Sip* call = dial("bob");
    ASSERT_NE(call, nullptr) << bob.program.output();
    EXPECT_EQ(call->dtmfMethods() & 4, 4) << "a confirmed dialog over plain signalling carries INFO";
    for (const char digit : {'5', '#'}) {
        ASSERT_TRUE(call->sendDtmfInfo(digit, 250));
        const std::string got = awaitEvent(bob, "CALL_DTMF_START");
        EXPECT_NE(got.find(std::string("\"param\":\"") + digit), std::string::npos) << got << bob.program.output();
    }
}

TEST_F(TransferPeers, ABlindTransferToCarolSucceedsWhenBobFollowsTheRefer)
{
    Call::Sip* call = dial("bob");
    ASSERT_NE(call, nullptr) << bob.program.output();
    ASSERT_TRUE(call->transferTo(eventFor(address("carol"))));
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !journal.results.empty(); }, 15000))
        << bob.program.output() << carol.program.output();
    EXPECT_EQ(journal.results, std::vector<bool>{true});
    EXPECT_FALSE(awaitEvent(carol, "CALL_ESTABLISHED").empty()) << carol.program.output();
    EXPECT_EQ(call->event()->getCallResult(), 2048);
    EXPECT_EQ(text(call->event()->attributes.text("xfr")), "carol@127.0.0.1");
    EXPECT_TRUE(awaitState(*call, State::Terminated)) << "the account hangs up a transferred call";
}

TEST_F(TransferPeers, AnAttendedTransferJoinsBobAndCarolAndEndsOurLegToBob)
{
    Call::Sip* toBob = dial("bob");
    ASSERT_NE(toBob, nullptr) << bob.program.output();
    Call::Sip* toCarol = dial("carol");
    ASSERT_NE(toCarol, nullptr) << carol.program.output();
    ASSERT_TRUE(toBob->transferAttended(*toCarol));
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !journal.results.empty(); }, 15000))
        << bob.program.output() << carol.program.output();
    EXPECT_EQ(journal.results, std::vector<bool>{true});
    EXPECT_EQ(text(toBob->event()->attributes.text("xfr")), "carol@127.0.0.1");
    EXPECT_TRUE(awaitState(*toBob, State::Terminated));
    // baresip takes bob's INVITE with Replaces as a new call: our leg to carol stays until we end it.
}

// bob behind kamailio as before, dave in carol's place.
struct SippTargetPeers : TransferPeers
{
    SippTargetPeers() { withCarol = false; }
    void SetUp() override
    {
        TransferPeers::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        environment.targets[address("dave", dave.port())] = uriOf("dave", dave.port());
        QOR_START_PEER(dave);
    }

    qor::test::peer dave{qor::test::sipp_scenario(folder, "uas", Call::test::replacedLegTarget(), 2)};
};

TEST_F(SippTargetPeers, AnAttendedTransferEndsWhenTheTargetHangsUpTheReplacedLeg)
{
    Call::Sip* toBob = dial("bob");
    ASSERT_NE(toBob, nullptr) << bob.program.output();
    Call::Sip* toDave = dial("dave", dave.port());
    ASSERT_NE(toDave, nullptr) << dave.output();
    ASSERT_TRUE(toBob->transferAttended(*toDave));
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !journal.results.empty(); }, 15000))
        << bob.program.output() << dave.output();
    EXPECT_EQ(journal.results, std::vector<bool>{true});
    EXPECT_EQ(text(toBob->event()->attributes.text("xfr")), "dave@127.0.0.1");
    EXPECT_TRUE(awaitState(*toBob, State::Terminated));
    EXPECT_TRUE(awaitState(*toDave, State::Terminated)) << dave.output();
    Sip::Test::expectPassed(dave, folder, "uas");
}

TEST_F(TransferPeers, BobsTransferOfUsIsOfferedAndAccepted)
{
    Call::Sip* call = dial("bob");
    ASSERT_NE(call, nullptr) << bob.program.output();
    EXPECT_FALSE(bob.command("transfer", address("carol")).empty());
    ASSERT_TRUE(qor::message_loop::run_until([&] { return call->hasTransferOffer(); }, 10000)) << bob.program.output();
    ASSERT_TRUE(call->transferOfferEvent());
    EXPECT_EQ(text(call->transferOfferEvent()->firstTransportUri()).find("sip:carol@127.0.0.1"), 0u)
        << text(call->transferOfferEvent()->firstTransportUri());

    qor::auto_ptr<Call::Base> made = call->acceptTransferOffer(Call::HoldStates::active, {});
    ASSERT_NE(made, nullptr);
    Call::Base& toCarol = *made;
    repository.add(std::move(made));
    EXPECT_FALSE(call->hasTransferOffer());
    ASSERT_TRUE(awaitState(toCarol, State::Established)) << carol.program.output();
    EXPECT_FALSE(awaitEvent(carol, "CALL_ESTABLISHED").empty());
}

TEST_F(TransferPeers, ALocalConferenceLeavesBothCallsUnheldInOneProtocolGroup)
{
    Call::Sip* toBob = dial("bob");
    ASSERT_NE(toBob, nullptr) << bob.program.output();
    Call::Sip* toCarol = dial("carol");
    ASSERT_NE(toCarol, nullptr) << carol.program.output();
    const qor::string conference = repository.groupIdOf(*toBob->event());
    ASSERT_TRUE(repository.moveToGroup(*toCarol->event(), conference));
    ASSERT_TRUE(repository.setActiveGroup(conference));
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            return toBob->holdStates().local == Call::HoldStates::active &&
                   toCarol->holdStates().local == Call::HoldStates::active &&
                   toBob->protocolCall()->session()->state() == Rtp::Session::State::NotInTransaction &&
                   toCarol->protocolCall()->session()->state() == Rtp::Session::State::NotInTransaction;
        },
        10000))
        << bob.program.output() << carol.program.output();
    ASSERT_TRUE(toBob->callGroupHandle());
    EXPECT_EQ(toBob->callGroupHandle(), toCarol->callGroupHandle());
    EXPECT_TRUE(toBob->callGroupHandle()->active());
    EXPECT_EQ(repository.groupCallCount(conference), 2);
}

// Our call to SIPp over the protocol tests' phone, as an engine call whose environment knows carol; the transfer
// results are journalled.
struct SippTransferee
{
    explicit SippTransferee(const std::string& xml)
        : sipp(qor::test::sipp_scenario(folder, "uas", xml, 1)), us(sipp.port())
    {
        ::Sip::UriParts carol;
        carol.scheme = "sip";
        carol.userName = "carol";
        carol.domain = "127.0.0.1";
        environment.targets["sip:carol@127.0.0.1"] = carol;
    }
    // Established, or null with SIPp's output in the failure.
    Call::Sip* call()
    {
        if (!us.learnChannel())
            return nullptr;
        if (::testing::AssertionResult started = sipp.start(); !started) {
            ADD_FAILURE() << started.message();
            return nullptr;
        }
        made.reset(new Call::Sip(us.call(), Call::test::makeEvent("sipp", 1000), nullptr, false));
        made->attach(nullptr, &environment);
        made->armTransferResult(qor::callback<void(const Call::CallEventPointer&, bool)>(
            [this](const Call::CallEventPointer&, bool succeeded) { results.push_back(succeeded); }));
        if (awaitState(*made, State::Established))
            return made.get();
        ADD_FAILURE() << sipp.output();
        return nullptr;
    }
    // Established and held by us, or null with SIPp's output in the failure.
    Call::Sip* held()
    {
        Call::Sip* out = call();
        if (!out || !out->hold({}) || !settled(Call::HoldStates::held)) {
            ADD_FAILURE() << "not held\n" << sipp.output();
            return nullptr;
        }
        return out;
    }
    Call::CallEventPointer carol() const
    {
        Call::CallEventPointer event = Call::test::makeEvent("carol");
        event->remoteUsers[0].transportUri = qor::string("sip:carol@127.0.0.1");
        return event;
    }
    // Our hold's re-INVITE has gone through.
    bool settled(int32_t local) const
    {
        return qor::message_loop::run_until(
            [&] {
                return made->holdStates().local == local &&
                       made->protocolCall()->session()->state() == Rtp::Session::State::NotInTransaction;
            },
            10000);
    }
    // Our hang-up, then SIPp's verdict.
    void finish()
    {
        made->hangup("done");
        Sip::Test::expectPassed(sipp, folder, "uas");
    }

    qor::test::temp_folder folder;
    qor::test::peer sipp;
    siphone_test::OutboundPhone us;
    Call::test::TestEnvironment environment;
    qor::auto_ptr<Call::Sip> made;
    std::vector<bool> results;
};

// SIPp answers our call, keeping our address and both ends of the dialog for its own requests, and takes our hold.
const std::string answeredAndHeld =
    "<recv request=\"INVITE\"><action><ereg regexp=\"sip:[^>;]*\" search_in=\"hdr\" header=\"Contact:\" "
    "assign_to=\"contact\"/></action></recv>\n" +
    send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
         "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:uas@127.0.0.1:[local_port]>\n" +
         audioSdp) +
    "<recv request=\"ACK\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"ours\"/>"
    "<ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"theirs\"/></action></recv>\n" +
    received("request=\"INVITE\"", "a=sendonly", "body", "held") +
    answer("SIP/2.0 200 OK", "Contact: <sip:uas@127.0.0.1:[local_port]>\n" + audioSdp + "a=recvonly\n") +
    "<recv request=\"ACK\"/>\n";

// SIPp's request in our dialog.
std::string fromSipp(const std::string& method, const std::string& cseq, const std::string& rest)
{
    // A request sent again in a loop needs a branch of its own.
    return send(method + " [$contact] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]-" + cseq +
                "\nFrom: [$theirs]\nTo: [$ours]\nCall-ID: [call_id]\nCSeq: " + cseq + " " + method +
                "\nMax-Forwards: 70\n" + rest);
}

// SIPp's NOTIFY of our REFER with the fragment, answered by us.
std::string notify(const std::string& cseq, const std::string& fragment, const std::string& subscription)
{
    return fromSipp("NOTIFY", cseq,
                    "Event: refer\nSubscription-State: " + subscription +
                        "\nContent-Type: message/sipfrag\nContent-Length: [len]\n\n" + fragment + "\n") +
           "<recv response=\"200\"/>\n";
}

// Our resume's re-INVITE, answered; then our BYE.
const std::string resumedAndEnded = received("request=\"INVITE\"", "a=sendrecv", "body", "resumed") +
                                    answer("SIP/2.0 200 OK", "Contact: <sip:uas@127.0.0.1:[local_port]>\n" + audioSdp) +
                                    "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK");

const std::string variables = "contact,ours,theirs,held";

TEST(CallSipTransferPeers, AFailedTransferResumesTheCallAndReportsFailureOnce)
{
    struct Case
    {
        const char* name;
        std::string refer;
    };
    const Case cases[] = {
        {"403 to the REFER", "<recv request=\"REFER\"/>\n" + answer("SIP/2.0 403 Forbidden")},
        {"202, then a NOTIFY of 603", "<recv request=\"REFER\"/>\n" + answer("SIP/2.0 202 Accepted") +
                                          notify("1", "SIP/2.0 603 Declined", "terminated;reason=noresource")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SippTransferee f(scenario(answeredAndHeld + c.refer + resumedAndEnded, variables + ",resumed"));
        QOR_REQUIRE_PEER_PROGRAM(f.sipp);
        Call::Sip* call = f.held();
        ASSERT_NE(call, nullptr);
        ASSERT_TRUE(call->transferTo(f.carol()));
        ASSERT_TRUE(qor::message_loop::run_until([&] { return !f.results.empty(); }, 10000)) << f.sipp.output();
        EXPECT_TRUE(f.settled(Call::HoldStates::active)) << f.sipp.output();
        qor::message_loop::run_for(200);
        EXPECT_EQ(f.results, std::vector<bool>{false});
        EXPECT_EQ(call->state(), State::Established);
        EXPECT_EQ(text(call->event()->attributes.text("xfr")), "");
        f.finish();
    }
}

TEST(CallSipTransferPeers, AThousandProgressReportsAreNoOutcomeAndTheFinalOneIsReportedOnce)
{
    // After the REFER's 202 SIPp loops on a NOTIFY of "100 Trying" a thousand times, then reports 200. SIPp's scenario
    // files cannot hold a thousand messages.
    const std::string flood =
        "<recv request=\"REFER\"/>\n" + answer("SIP/2.0 202 Accepted") +
        "<nop><action><assign assign_to=\"sent\" value=\"0\"/></action></nop>\n<label id=\"more\"/>\n" +
        notify("[cseq]", "SIP/2.0 100 Trying", "active;expires=60") +
        "<nop><action><add assign_to=\"sent\" value=\"1\"/>"
        "<test assign_to=\"again\" variable=\"sent\" compare=\"less_than\" value=\"1000\"/></action></nop>\n"
        "<nop next=\"more\" test=\"again\"/>\n" +
        notify("[cseq]", "SIP/2.0 200 OK", "terminated;reason=noresource") + "<recv request=\"BYE\"/>\n" +
        answer("SIP/2.0 200 OK");
    SippTransferee f(scenario(answeredAndHeld + flood, variables));
    QOR_REQUIRE_PEER_PROGRAM(f.sipp);
    Call::Sip* call = f.held();
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(call->transferTo(f.carol()));
    ASSERT_TRUE(awaitState(*call, State::Terminated, 30000)) << f.sipp.output();
    qor::message_loop::run_for(200);
    EXPECT_EQ(f.results, std::vector<bool>{true});
    EXPECT_EQ(call->event()->getCallResult(), 2048);
    EXPECT_EQ(text(call->event()->attributes.text("xfr")), "carol@127.0.0.1");
    Sip::Test::expectPassed(f.sipp, f.folder, "uas");
}

TEST(CallSipTransferPeers, WithoutANotifyTheTransferStaysUnreported)
{
    SippTransferee f(scenario(answeredAndHeld + "<recv request=\"REFER\"/>\n" + answer("SIP/2.0 202 Accepted") +
                                  "<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK"),
                              variables));
    QOR_REQUIRE_PEER_PROGRAM(f.sipp);
    Call::Sip* call = f.held();
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(call->transferTo(f.carol()));
    qor::message_loop::run_for(2000);
    EXPECT_TRUE(f.results.empty());
    EXPECT_FALSE(call->transferTo(f.carol())) << "the transfer still runs";
    EXPECT_EQ(call->state(), State::Established);
    f.finish();
}

TEST(CallSipTransferPeers, DigitBodiesWeCannotReadAreAnsweredAndIgnored)
{
    std::string steps = answeredAndHeld;
    int cseq = 1;
    for (const char* body : {"Signal=\n", "Signal=12\nDuration=160\n", "Duration=160\n", "Signal=\x01\nDuration=-5\n",
                             "Signal=5\nDuration=99999999999999999999\n", ""}) {
        steps += fromSipp("INFO", std::to_string(cseq++),
                          std::string("Content-Type: application/dtmf-relay\nContent-Length: [len]\n\n") + body) +
                 "<recv response=\"200\"/>\n";
    }
    steps += "<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK");
    SippTransferee f(scenario(steps, variables));
    QOR_REQUIRE_PEER_PROGRAM(f.sipp);
    Call::Sip* call = f.held();
    ASSERT_NE(call, nullptr);
    qor::message_loop::run_for(1000);
    EXPECT_EQ(call->state(), State::Established);
    EXPECT_EQ(call->holdStates().local, Call::HoldStates::held);
    f.finish();
}

// alice's engine registered at kamailio, SIPp calling her through it; her calls read the engine through its
// environment, as the engine's repository makes them.
struct ForwardPeers : Call::test::AliceAtKamailio
{
    Softphone::CallEnvironment calls;
};

TEST_F(ForwardPeers, AForwardedCallReachesTheCallerAs302NamingTheTarget)
{
    // The forward number has no host: the Contact carries alice's domain. The ACK of a final failure shares the
    // INVITE's branch, four messages of the scenario back.
    const std::string steps =
        invite("sipp", "00", "[call_id]") +
        received("response=\"302\"", "sip:\\+4930999@127\\.0\\.0\\.1[:;>]", "Contact:", "moved") +
        send("ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];"
             "branch=[branch-4]\n[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\n"
             "Content-Length: 0\n\n");
    qor::test::peer sipp(Sip::Test::sippCalling(folder, scenario(steps, "moved"), kamailio.port()));
    QOR_START_PEER(sipp);
    Call::Base* call = nextIncoming();
    ASSERT_NE(call, nullptr) << kamailio.output() << sipp.output();
    ASSERT_TRUE(awaitState(*call, State::IncomingRinging)) << sipp.output();
    call->attach(engine.context.callRepository, &calls);
    EXPECT_TRUE(call->forwardIncoming(eventFor("+4930999")));
    EXPECT_TRUE(awaitState(*call, State::IncomingForwarded)) << sipp.output();
    EXPECT_EQ(text(call->event()->attributes.text("forwardedTo")), "+4930999@127.0.0.1");
    Sip::Test::expectPassed(sipp, folder, "uac");
}
} // namespace
