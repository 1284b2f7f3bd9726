// Engine calls against real peers on 127.0.0.1: a call that waits for its account's registration at kamailio's digest
// registrar, ended by a refused registration without a word to the network; engine XMPP calls between two of our
// phones through prosody, answered, held, ended and refused, in one process and between the engines of two; and a
// call to baresip across two network namespaces that keeps its media when an unrelated link goes and renegotiates
// when its own address goes.
#include "Call_TestPeers.h"
#include "Call_TestXmppCalls.h"
#include "EventHistory_TestStorage.h"
#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"
#include "Registrator_TestXmppEngine.h"
#include "Xmpp_TestProsody.h"

#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_kamailio.h"
#include "qor_test_netns.h"
#include "qor_test_peer.h"
#include "qor_test_tls.h"

#include "Call/Call_SipDelayedBase.h"
#include "Context/Softphone_CallEnvironment.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include "Registrator/Registrator_Agent.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// Runs an engine against a kamailio registrar started for each test. The fixture owns the call,
// while the repository holds plain pointers to it and its event, so the repository must be emptied
// before the call is released.
struct DelayedCallPeers : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        // The folder is found by looking for one module in it; without it the configuration could
        // not load its modules, so the set-up stops here.
        const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
        ASSERT_FALSE(modules.empty());
        // The configuration must be on disk before the peer starts, because kamailio reads it at
        // start. The port is already known at this point and goes into both this file and the
        // account.
        folder.write("kamailio.cfg", qor::test::kamailio_registrar_config(modules, kamailio.port(), folder));
        QOR_START_PEER(kamailio);
    }
    // Alice's account at the registrar, which must register before it calls.
    void storeAccount(const std::string& password)
    {
        // The last setting makes the agent hand out a delayed call while it is not registered. The
        // password is the one value a test chooses, and the proxy carries the port of this run's
        // kamailio.
        storeAccountIn(*engine.context.getSettings(), "a1",
                       {{"username", "alice"},
                        {"password", password},
                        {"host", "127.0.0.1"},
                        {"proxy", "127.0.0.1:" + std::to_string(kamailio.port())},
                        {"transport", "udp"},
                        {"icm", "keepAwake"},
                        {"requiresRegistrationForOutgoingCalls", "1"}},
                       {});
    }
    // The agent's call to bob, held by the repository as the call handler would.
    Call::SipDelayed* dial(AgentBase& agent)
    {
        AgentBase::CallEventPointer event(
            Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
        // The id must be the one storeAccount used, as it ties the event to the account.
        event->accountId = qor::string("a1");
        event->addRemoteUser(Softphone::EventHistory::test::userAt(
            qor::string(test::ref("sip:bob@127.0.0.1:" + std::to_string(kamailio.port())))));
        call = agent.makeCall(event, {});
        // Null when no call was made or when it is not a delayed one; the caller has to check this
        // before using the result.
        Call::SipDelayed* delayed = call ? call->asSipDelayed() : nullptr;
        // Plain pointers are stored here, so the entry must be cleared before the call is reset.
        if (delayed)
            engine.context.callRepository->byEvent.emplace_back(event.get(), call.get());
        return delayed;
    }
    // Also runs when a test stopped at a failed assertion. Clearing and resetting again after a
    // test did so itself does no harm.
    void TearDown() override
    {
        engine.context.callRepository->byEvent.clear();
        call.reset();
    }

    // The order of these members matters: kamailio is built from the folder, so the folder is made
    // before it and removed after it.
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    PeerEngine engine;
    qor::auto_ptr<Call::Base> call;
};

TEST_F(DelayedCallPeers, AWrongPasswordEndsTheWaitingCallUnauthorizedWithNothingSent)
{
    storeAccount("wrong");
    // This collection is local to the test body and is destroyed before TearDown runs. The call
    // therefore has to be released at the end of the body and not left to the fixture.
    CollectionUnderTest agents(engine.context);
    agents.updateAgent(qor::string("a1"));
    AgentBase* agent = agents.findAgent("a1");
    ASSERT_NE(agent, nullptr);
    // A registered agent would have no reason to make the call wait, so the test needs this state
    // before dialling.
    ASSERT_NE(agent->getCurrentState(), AgentState::Registered);
    Call::SipDelayed* delayed = dial(*agent);
    ASSERT_NE(delayed, nullptr);
    EXPECT_EQ(delayed->state(), Call::State::Trying);

    // The registrar's answer arrives through the message loop, so the state can change only while
    // the loop runs. After ten seconds the wait fails and kamailio's output is shown.
    ASSERT_TRUE(qor::message_loop::run_until([&] { return delayed->state() != Call::State::Trying; }, 10000))
        << kamailio.output();
    EXPECT_EQ(delayed->state(), Call::State::Unauthorized);
    EXPECT_EQ(agent->getCurrentState(), AgentState::Unauthorized);
    // No protocol call was ever created beneath the delayed one, which is why there was nothing to
    // send.
    EXPECT_EQ(delayed->protocolCall(), nullptr);
    EXPECT_EQ(delayed->event()->getCallResult(), 128);
    // Half a second more gives a wrongly sent INVITE time to show up in kamailio's output before
    // its absence is checked.
    qor::message_loop::run_for(500);
    const std::string output = kamailio.output();
    // Finding the REGISTER proves that requests do get into this output; without that, the missing
    // INVITE below would prove nothing.
    EXPECT_NE(output.find("REGISTER user=[alice]"), std::string::npos) << output;
    EXPECT_EQ(output.find("REQUEST INVITE"), std::string::npos) << output;
    // Gone before its agents, whose look at the registration it posts.
    engine.context.callRepository->byEvent.clear();
    call.reset();
    // What the release posted runs now, while the agents still exist.
    qor::message_loop::run_for(50);
}

using siphone_test::XmppPhone;

// Alice's and bob's phones logged in to prosody, their engine calls in one repository.
struct XmppCallPeers : ::testing::Test
{
    // Runs the loop until the condition holds and returns false after ten seconds, so a missing
    // message fails the test and does not hang it.
    static bool until(const qor::callback<bool()>& done) { return qor::message_loop::run_until(done, 10000); }

    void SetUp() override
    {
        QOR_REQUIRE_PEER_PROGRAM(server.peer());
        // Configuration and users come before the start, and the phones after it, since they log
        // in to the running server.
        ASSERT_TRUE(server.configure());
        ASSERT_TRUE(server.addUser("alice", "secret"));
        ASSERT_TRUE(server.addUser("bob", "secret"));
        ASSERT_TRUE(server.peer().start());
        // The server's certificate comes from a CA made for the test. The phones' TLS connections
        // go through this communicator, so it must trust that CA before they log in.
        communicator.set_certificate_store(qor::test::store_trusting(server.caPem()));
        alice.reset(new XmppPhone(media, siphone_test::xmppAccountAt(server.port(), "alice"), "Alice"));
        bob.reset(new XmppPhone(media, siphone_test::xmppAccountAt(server.port(), "bob"), "Bob"));
        ASSERT_TRUE(siphone_test::registerBoth(*alice, *bob));
    }
    void TearDown() override
    {
        // The calls go first, while the phones they run on still exist. The loop then gets a
        // moment to deliver what ending them posted, and the phones log out last.
        repository.reset();
        qor::message_loop::run_for(100);
        siphone_test::unregisterBoth(alice, bob);
    }
    // Alice's engine call to bob and bob's of it, once it came.
    std::pair<Call::Xmpp*, Call::Xmpp*> dial()
    {
        // The full address, resource included, names one client of bob's and not his account as a
        // whole.
        Call::Xmpp& caller = Call::test::adopt(
            *repository,
            Call::test::xmppCall(alice->makeCall(Xmpp::Jid::parse(qor::array_const_ref<char>("bob@localhost/Tessaron")),
                                                 Rtp::HoldState::Active, Rtp::MediaKind::Audio),
                                 false));
        // Peeking leaves the call with the phone, so the condition can be asked repeatedly; taking
        // it below hands it over once. If nothing arrives in time, the second pointer is null and
        // the caller's side is still returned.
        if (!until([&] { return bob->peekIncomingCall() != nullptr; }))
            return {&caller, nullptr};
        return {&caller, &Call::test::adopt(*repository, Call::test::xmppCall(bob->takeIncomingCall(), true))};
    }

    // Members are built from top to bottom and destroyed in reverse. The communicator needs the
    // dispatcher, the media object keeps a pointer to the communicator, and the phones are built
    // on the media object.
    Xmpp::Test::ProsodyPeer server;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    Siphone::Shared media{&communicator, dispatcher, siphone_test::Phone::platform()};
    qor::auto_ptr<XmppPhone> alice;
    qor::auto_ptr<XmppPhone> bob;
    Call::test::TestEnvironment environment;
    std::unique_ptr<Call::Repository> repository = std::make_unique<Call::Repository>(environment);
};

TEST_F(XmppCallPeers, AJingleCallRingsIsAnsweredHeldAndEnded)
{
    // The lambdas below capture these structured bindings by reference, which needs C++20. Both
    // pointers belong to the repository and end with it in TearDown.
    auto [caller, callee] = dial();
    ASSERT_NE(callee, nullptr) << server.peer().output();
    EXPECT_TRUE(until([&] { return callee->state() == Call::State::IncomingRinging; }));
    EXPECT_TRUE(callee->ring());
    EXPECT_TRUE(until([&] { return caller->state() == Call::State::Ringing; }));
    EXPECT_TRUE(callee->acceptIncoming({}, {}));
    // Each side becomes established through its own messages, so both are awaited before the hold
    // is sent.
    ASSERT_TRUE(until(
        [&] { return caller->state() == Call::State::Established && callee->state() == Call::State::Established; }));

    EXPECT_TRUE(caller->hold({}));
    // One hold appears twice: as local on the side that asked for it, and as remote on the other
    // once the message has arrived.
    EXPECT_TRUE(until([&] { return callee->holdStates().remote == Call::HoldStates::held; }));
    EXPECT_EQ(caller->holdStates().local, Call::HoldStates::held);

    EXPECT_TRUE(callee->hangup(""));
    EXPECT_TRUE(until([&] { return caller->state() == Call::State::Terminated; }));
    // The two sides store different results for the same end: 16 where the hangup arrived and 1
    // where it was made.
    EXPECT_EQ(caller->event()->getCallResult(), 16);
    EXPECT_EQ(callee->event()->getCallResult(), 1);
    EXPECT_TRUE(callee->locallyEnded());
}

TEST_F(XmppCallPeers, TheCalleeRefusesAsBusy)
{
    auto [caller, callee] = dial();
    ASSERT_NE(callee, nullptr) << server.peer().output();
    EXPECT_TRUE(callee->rejectEverywhere(true, ""));
    // The callee's state changes at once, without running the loop, while the caller learns of the
    // refusal from the network.
    EXPECT_EQ(callee->state(), Call::State::IncomingRejected);
    EXPECT_TRUE(until([&] { return Call::State::isTerminal(caller->state()); }));
    EXPECT_EQ(callee->event()->getCallResult(), 4);
}

// The callee's process: bob's engine logged in to the server whose port and CA the caller's test names. It refuses
// the first call ("busy"), or rings, answers, waits to be held and hangs up ("answer"); each step is a line it prints.
TEST(XmppCalleeProbe, Run)
{
    const char* port = std::getenv("QOR_XMPP_CALLEE_PORT");
    const char* ca = std::getenv("QOR_XMPP_CALLEE_CA");
    const char* mode = std::getenv("QOR_XMPP_CALLEE_MODE");
    // In an ordinary run of all tests these variables are not set, and the probe skips itself.
    if (!port || !ca || !mode)
        GTEST_SKIP() << "runs only as the callee of another test's process";
    // The flush at the end of each line is essential: output to another process is buffered
    // otherwise, and the waiting test would not see the step in time.
    const auto say = [](const std::string& line) { std::cout << line << std::endl; };
    LiveEngine engine(qor::test::read_file(ca));
    // The codecs the platform announces at start, which the call's offer and answer take.
    ::Siphone::SupportedCodecs::set(engine.phones.audioCodecs(), {});
    // The account id differs from the one the caller's process uses, and the port arrives as text
    // from the environment.
    std::unique_ptr<XmppAgent> agent = engine.agent(uint16_t(std::stoi(port)), "secret", "bob", "x2");
    Call::test::TestEnvironment environment;
    Call::Repository repository{environment};
    Call::Base* call = nullptr;
    // The handler is set before the agent logs in, so no call can come in unnoticed. The plain
    // pointer is taken before the move empties its owner. A second call is not stored and is
    // released when the handler returns.
    agent->notifications().onIncomingCall = [&](const AgentId&) {
        qor::auto_ptr<Call::Base> made = agent->readIncomingCall();
        if (made && !call) {
            call = made.get();
            repository.add(std::move(made));
        }
    };
    agent->refresh();
    ASSERT_TRUE(until([&] { return agent->getCurrentState() == AgentState::Registered; }));
    // This line does two jobs: the starting test waits for its first word as the sign of
    // readiness, and then dials the address that follows, with the resource this login got.
    say("registered " + text(agent->siphone()->account().mOwnJid.full()));
    ASSERT_TRUE(until([&] { return call && call->state() == Call::State::IncomingRinging; }));
    if (std::string(mode) == "busy") {
        EXPECT_TRUE(call->rejectEverywhere(true, ""));
        EXPECT_EQ(call->state(), Call::State::IncomingRejected);
        // The refusal needs the loop to get out to the server; printing and ending at once could
        // cut it off.
        qor::message_loop::run_for(300);
        say("rejected " + std::to_string(call->event()->getCallResult()));
    } else {
        EXPECT_TRUE(call->ring());
        say("ringing");
        EXPECT_TRUE(call->acceptIncoming({}, {}));
        ASSERT_TRUE(until([&] { return call->state() == Call::State::Established; }));
        say("established");
        // The caller's test places the hold after reading the line above, so the two processes
        // take turns.
        ASSERT_TRUE(until([&] { return call->holdStates().remote == Call::HoldStates::held; }));
        say("held");
        EXPECT_TRUE(call->hangup(""));
        ASSERT_TRUE(until([&] { return Call::State::isTerminal(call->state()); }));
        // With result 1 and an end made on this side, the line reads "ended 1 here", which the
        // caller's test looks for word for word.
        say("ended " + std::to_string(call->event()->getCallResult()) + (call->locallyEnded() ? " here" : ""));
    }
    qor::message_loop::run_for(100);
    // The agent goes while the loop can still run, so that what its end posts is handled before
    // the engine is destroyed.
    agent.reset();
    qor::message_loop::run_for(100);
    ::Siphone::SupportedCodecs::set({}, {});
}

// Alice's engine here, bob's in a process of its own started as a peer (XmppCalleeProbe), both logged in to prosody.
struct XmppCallProcessesPeers : ::testing::Test
{
    void SetUp() override
    {
        QOR_REQUIRE_PEER_PROGRAM(server.peer());
        ASSERT_TRUE(withUsers(server));
        ASSERT_TRUE(server.peer().start());
        // The other process cannot read this one's memory, so it gets the CA as a file whose path
        // is passed in its environment.
        folder.write("ca.pem", server.caPem());
        // The codec lists set next are not part of the engine but shared by the whole process, so
        // TearDown has to empty them again.
        engine = std::make_unique<LiveEngine>(server.caPem());
        ::Siphone::SupportedCodecs::set(engine->phones.audioCodecs(), {});
        alice = engine->agent(server);
        alice->refresh();
        // Alice is logged in before bob's process is started, so a test can dial as soon as he is
        // ready.
        ASSERT_TRUE(until([&] { return alice->getCurrentState() == AgentState::Registered; }));
    }
    void TearDown() override
    {
        repository.reset();
        qor::message_loop::run_for(100);
        alice.reset();
        qor::message_loop::run_for(100);
        ::Siphone::SupportedCodecs::set({}, {});
    }
    // Bob's process in the mode, ready once logged in.
    qor::test::peer::settings callee(const std::string& mode) const
    {
        // The command is this very test program, found through the link Linux keeps to the running
        // executable, with a filter that leaves just the probe. It listens on no port, hence zero,
        // and counts as ready once its registered line is out.
        return {
            .command = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=XmppCalleeProbe.Run"},
            .package = "korvane tests",
            .environment = {"QOR_XMPP_CALLEE_PORT=" + std::to_string(server.port()),
                            "QOR_XMPP_CALLEE_CA=" + folder.path("ca.pem"), "QOR_XMPP_CALLEE_MODE=" + mode},
            .ports = 0,
            .ready = qor::test::peer::prints("^registered ")};
    }
    // Bob's process started, then alice's call to the full address it printed.
    ::testing::AssertionResult dial(qor::test::peer& bob, Call::Base*& call)
    {
        if (::testing::AssertionResult started = bob.start(); !started)
            return started;
        const std::string output = bob.output();
        // The search needs no check for a miss, because start succeeds only after the line was
        // printed. With the word at position 0 and the newline at 27, the address starts at 11 and
        // has 27 - 11 = 16 characters.
        const size_t at = output.find("registered ") + std::string("registered ").size();
        const std::string jid = output.substr(at, output.find('\n', at) - at);
        const Call::CallEventPointer event(
            Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call,
                                                   Softphone::EventHistory::test::userAt(qor::string(test::ref(jid)))));
        event->accountId = qor::string("x1");
        qor::auto_ptr<Call::Base> made = alice->makeCall(event, {});
        if (!made)
            return ::testing::AssertionFailure() << "no call to " << jid;
        // The plain pointer is read before the move. The repository owns the call from here on, so
        // the pointer holds until TearDown; on a failure it stays as the test set it.
        call = made.get();
        repository->add(std::move(made));
        return ::testing::AssertionSuccess();
    }
    // True once bob's process printed the line, our loop running meanwhile.
    static bool said(const qor::test::peer& bob, const std::string& line)
    {
        // The newlines on both sides make this a match of a whole line, so "ended 1" would not be
        // taken for "ended 1 here". The output is kept from the start, so a line printed before
        // the question still counts.
        return until([&] { return bob.output().find("\n" + line + "\n") != std::string::npos; });
    }

    ProsodyPeer server;
    qor::test::temp_folder folder;
    std::unique_ptr<LiveEngine> engine;
    std::unique_ptr<XmppAgent> alice;
    Call::test::TestEnvironment environment;
    std::unique_ptr<Call::Repository> repository = std::make_unique<Call::Repository>(environment);
};

TEST_F(XmppCallProcessesPeers, AJingleCallRingsIsAnsweredHeldAndEndedByTheOtherProcess)
{
    // Being local, bob's process is gone before TearDown ends alice's side.
    qor::test::peer bob(callee("answer"));
    Call::Base* call = nullptr;
    ASSERT_TRUE(dial(bob, call));
    EXPECT_TRUE(said(bob, "ringing")) << bob.output();
    EXPECT_TRUE(until([&] { return call->state() == Call::State::Ringing; }));
    ASSERT_TRUE(said(bob, "established")) << bob.output();
    EXPECT_TRUE(until([&] { return call->state() == Call::State::Established; }));

    EXPECT_TRUE(call->hold({}));
    EXPECT_TRUE(said(bob, "held")) << bob.output();
    EXPECT_EQ(call->holdStates().local, Call::HoldStates::held);
    // Nothing on this side hangs up: the other process does so once it has seen the hold.
    EXPECT_TRUE(until([&] { return call->state() == Call::State::Terminated; }));
    EXPECT_EQ(call->event()->getCallResult(), 16);
    EXPECT_TRUE(said(bob, "ended 1 here")) << bob.output();
    // The probe's own failed checks make its process return a non-zero code, so this line brings
    // them into this test. The output shows which one it was.
    EXPECT_EQ(bob.wait_exit(std::chrono::seconds(5)), 0) << bob.output();
}

TEST_F(XmppCallProcessesPeers, TheOtherProcessRefusesAsBusy)
{
    qor::test::peer bob(callee("busy"));
    Call::Base* call = nullptr;
    ASSERT_TRUE(dial(bob, call));
    EXPECT_TRUE(said(bob, "rejected 4")) << bob.output();
    EXPECT_TRUE(until([&] { return Call::State::isTerminal(call->state()); }));
    // The refusal came from the other process, so this side must not claim the end as its own.
    EXPECT_FALSE(call->locallyEnded());
    EXPECT_EQ(bob.wait_exit(std::chrono::seconds(5)), 0) << bob.output();
}

// An address on bob's loopback device and on neither cable, so it can be reached over either of
// them and stays when one goes.
constexpr const char* farServer = "10.80.0.1";

// Inside alice's namespace, where the test below reruns this program: her engine registers at kamailio and calls
// bob's baresip, both in bob's namespace (named by the argument); then two commands change her links. Its lines: where
// kamailio saw INVITEs come from, and after each change what the call decided, how often its media renegotiated and
// the INVITEs' sources.
struct AliceInHerNamespace
{
    explicit AliceInHerNamespace(const std::string& bobsNamespace) : launcher{"ip", "netns", "exec", bobsNamespace} {}

    // Only the audio device is replaced, by the one the test phones use; everything else keeps the
    // platform's defaults.
    static Siphone::Platform realMediaSockets()
    {
        Siphone::Platform made;
        made.audio = qor::auto_ptr<Siphone::Platform::AudioIo>(siphone_test::Phone::audio());
        return made;
    }
    qor::test::peer::settings inBobsNamespace(qor::test::peer::settings settings) const
    {
        // The launcher starts the program inside bob's namespace. The readiness question goes to
        // the far address, since nothing there listens on this namespace's loopback.
        settings.launcher = launcher;
        settings.ready = qor::test::peer::answers_sip_options(farServer);
        return settings;
    }
    // The port is kamailio's and not baresip's, so the call goes through the proxy, whose output
    // the test reads.
    std::string bob() const { return "sip:bob@" + std::string(farServer) + ":" + std::to_string(kamailio.port()); }

    // The test context lists what its test gives it: here what the platform lists in this namespace.
    void listPlatformInterfaces()
    {
        // The qualified name calls the base class's function directly and so gets past the test
        // context's own override.
        engine.context.interfaces = engine.context.Softphone::Context::getNetworkInterfaces();
    }
    ::testing::AssertionResult registerAlice()
    {
        // The interfaces must be listed before the agents are created, or the engine would start
        // without knowing the address it is to call from.
        listPlatformInterfaces();
        ::Siphone::SupportedCodecs::set(engine.phones.audioCodecs(), {});
        storeAccountIn(*engine.context.getSettings(), "a1",
                       {{"username", "alice"},
                        {"host", farServer},
                        {"proxy", std::string(farServer) + ":" + std::to_string(kamailio.port())},
                        {"transport", "udp"},
                        {"icm", "keepAwake"}},
                       {});
        engine.context.createAgents();
        agents = engine.context.getAgents();
        if (!agents || !PeerEngine::registeredAgent(*agents, "a1"))
            return ::testing::AssertionFailure() << "alice did not register\n" << kamailio.output();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult callBob()
    {
        const Call::CallEventPointer event(Softphone::EventHistory::Event::create(
            Softphone::EventHistory::EventType::call,
            Softphone::EventHistory::test::userAt(qor::string(test::ref(bob())))));
        event->accountId = qor::string("a1");
        qor::auto_ptr<Call::Base> made = agents->makeCall(event, {});
        if (!made)
            return ::testing::AssertionFailure() << "no call";
        call = made.get();
        repository.add(std::move(made));
        // The decision on a network change is made for the active call, so the call's group must
        // be made active or the change would find nothing to decide on.
        repository.setActiveGroup(repository.groupIdOf(*event));
        // Both ends have to agree: the engine's state is awaited first, then baresip's own event.
        // If either fails to come, the output of both programs is returned.
        if (!qor::message_loop::run_until([&] { return call->state() == Call::State::Established; }, 10000) ||
            Call::test::awaitEvent(baresip, "CALL_ESTABLISHED").empty())
            return ::testing::AssertionFailure() << kamailio.output() << baresip.program.output();
        return ::testing::AssertionSuccess();
    }
    // The sources of the INVITEs kamailio got so far, in order.
    std::string invites() const
    {
        std::string out;
        for (const std::string& line : qor_test::lines_of(kamailio.output()))
            if (const size_t at = line.find("got INVITE from "); at != std::string::npos) {
                // The searched text has 16 characters, so the source starts right after it. It is
                // cut at the first colon, which drops the port and would not suit an IPv6 address.
                const std::string source = line.substr(at + 16);
                out += (out.empty() ? "" : " ") + source.substr(0, source.find(':'));
            }
        return out;
    }
    // The engine hears of the change the command made; the line of what followed.
    std::string change(const std::vector<std::string>& command)
    {
        // A command that fails gives a line such as "failed: link del", which matches no expected
        // line and names the culprit. The command must have at least three words.
        if (qor::test::run_program(command) != 0)
            return "failed: " + command[1] + " " + command[2];
        // Counted before the engine hears of the change, so that only a later INVITE ends the wait
        // below. The new recorder limits the log to this one change in the same way.
        const size_t invitesBefore = qor::test::occurrences(kamailio.output(), "got INVITE");
        qor_test::incident_recorder log;
        // The list is refreshed before the notice, because the engine compares its call's address
        // with what the list holds at that moment.
        listPlatformInterfaces();
        engine.context.dispatchNetworkParametersChanged();
        const auto decisions = [&log] {
            std::string out;
            for (const qor_test::logged_entry& e : log.entries())
                if (e.message.find("networkParametersChanged for active call") != std::string::npos)
                    out += e.message.substr(0, e.message.size() - 1) + " | ";
            return out;
        };
        const auto renegotiations = [&log] { return log.count("Rtp::Session::networkParametersChanged"); };
        // Where the channel went, the call is asked once the new one is known.
        qor::message_loop::run_until([&] { return !decisions().empty(); }, 3000);
        // After a renegotiation the new INVITE still has to reach kamailio, so it is awaited.
        // Without one there is no event to wait for, and a fixed pause gives an unwanted INVITE
        // the chance to appear.
        if (renegotiations() > 0)
            qor::message_loop::run_until(
                [&] { return qor::test::occurrences(kamailio.output(), "got INVITE") > invitesBefore; }, 3000);
        else
            qor::message_loop::run_for(300);
        // Three parts make the line: the decisions, the count, and the sources of all INVITEs
        // since the start, not just those of this change.
        return decisions() + std::to_string(renegotiations()) + " | " + invites();
    }
    // Not a gtest hook, so the probe calls it itself. The pause after the hangup lets its messages
    // leave before the call is removed.
    void tearDown()
    {
        if (call && !Call::State::isTerminal(call->state()))
            call->hangup({});
        qor::message_loop::run_for(200);
        if (call)
            repository.remove(*call->event());
        ::Siphone::SupportedCodecs::set({}, {});
    }

    // Must stay the first member: the initialisers of both peers read it, and members are built in
    // the order of declaration. Placed after them, it would be read before it exists.
    std::vector<std::string> launcher;
    qor::test::temp_folder folder;
    qor::test::peer kamailio{inBobsNamespace(qor::test::kamailio_peer(folder))};
    // Declared after kamailio because the account contains its port. Bob registers for 600
    // seconds, far longer than the test runs.
    qor::test::baresip_peer baresip{{.account = "<" + bob() + ">;regint=600",
                                     .media_address = farServer,
                                     .address = farServer,
                                     .launcher = launcher}};
    PeerEngine engine{realMediaSockets()};
    Agents* agents = nullptr;
    Softphone::CallEnvironment environment;
    Call::Repository repository{environment};
    Call::Base* call = nullptr;
};

TEST(NetworkChangeProbe, Run)
{
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    const char* bobsNamespace = std::getenv("QOR_NETNS_ARGUMENT");
    if (!std::getenv("QOR_NETNS_PROBE") || !output || !bobsNamespace)
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    AliceInHerNamespace alice(bobsNamespace);
    ASSERT_TRUE(alice.folder.valid());
    // Record-routing keeps kamailio on the path for later requests of the same call. Without it a
    // new INVITE could go straight to baresip and would be missing from the output the test
    // counts.
    ASSERT_TRUE(qor::test::write_kamailio_record_route_config(alice.folder, alice.kamailio, farServer));
    QOR_START_PEER(alice.kamailio);
    QOR_START_PEER(alice.baresip.program);
    ASSERT_TRUE(alice.baresip.connect_control());
    ASSERT_TRUE(alice.registerAlice());
    ASSERT_TRUE(alice.callBob());
    // The file is opened once the call stands, so an earlier failure leaves no result and the
    // comparison in the other test fails.
    std::ofstream out(output);
    out << alice.invites() << "\n";
    // First the link that the call does not use, while the call still runs over the first cable.
    out << alice.change({"ip", "link", "del", "qd0"}) << "\n";
    // Now the address the call uses. Its route goes with it, and the second cable's route is what
    // remains.
    out << alice.change({"ip", "addr", "del", "10.77.0.1/24", "dev", "qa0"}) << "\n";
    out << Call::test::text(Call::State::name(alice.call->state())) << "\n";
    alice.tearDown();
}

// Alice's namespace is joined to bob's by two cables that both lead to 10.80.0.1, where kamailio and bob's baresip
// listen: the first while its address lasts, then the second. A third link of hers leads nowhere (a veth pair:
// containers often lack the dummy module). Her engine runs in a process inside her namespace, where the interfaces
// it lists are hers.
TEST(NetworkChangePeers, TheCallStaysWhenAnotherLinkGoesAndReinvitesWhenItsAddressGoes)
{
    qor_test::test_namespace alice;
    qor_test::test_namespace bob;
    QOR_REQUIRE_NAMESPACE(alice);
    QOR_REQUIRE_NAMESPACE(bob);
    // These peers are never started; they exist just to ask for the programs before the network is
    // built.
    for (const char* program : {"kamailio", "baresip"}) {
        const qor::test::peer needed({.command = {program}, .package = program, .ports = 0});
        QOR_REQUIRE_PEER_PROGRAM(needed);
    }
    // No IPv6 link-local addresses, which come on their own time.
    for (const qor_test::test_namespace* ns : {&alice, &bob})
        for (const char* sysctl : {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"})
            ASSERT_TRUE(ns->run({"sysctl", "-qw", sysctl}));
    ASSERT_TRUE(alice.link_to(bob, "qa0", "10.77.0.1/24", "qb0", "10.77.0.2/24"));
    ASSERT_TRUE(alice.link_to(bob, "qw0", "10.78.0.1/24", "qx0", "10.78.0.2/24"));
    ASSERT_TRUE(alice.add_cable("qd0", "qd1", "10.79.0.1/24"));
    ASSERT_TRUE(bob.run({"ip", "addr", "add", std::string(farServer) + "/32", "dev", "lo"}));
    // A route goes with its source address.
    ASSERT_TRUE(alice.run({"ip", "route", "add", farServer, "via", "10.77.0.2", "src", "10.77.0.1", "metric", "10"}));
    // The higher metric makes this route the second choice. It comes into use when the route with
    // metric 10 disappears, and its source address is the one expected in the second INVITE.
    ASSERT_TRUE(alice.run({"ip", "route", "add", farServer, "via", "10.78.0.2", "src", "10.78.0.1", "metric", "20"}));

    const qor::test::temp_folder folder;
    const std::string result = folder.path("probe.txt");
    // The program runs itself again inside alice's namespace. The environment tells the probe that
    // it is wanted, where bob's side is and where to write its result.
    const bool ran =
        alice.run({"env", "QOR_NETNS_PROBE=call", "QOR_NETNS_ARGUMENT=" + bob.name(), "QOR_NETNS_OUTPUT=" + result,
                   std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=NetworkChangeProbe.Run"},
                  folder.path("probe.log"));
    const std::string log = folder.read("probe.log");
    // Not a fatal check, so the lines below are compared even when the probe failed and show how
    // far it came.
    EXPECT_TRUE(ran) << log;
    // The first line is the call's own INVITE. Removing the unrelated link gives a skip, 0
    // renegotiations and no new source. Removing the address gives 1 renegotiation and the second
    // cable's address after the first. The last line shows that the call outlived both changes.
    EXPECT_EQ(qor_test::lines_of(qor::test::read_file(result)),
              (std::vector<std::string>{
                  "10.77.0.1",
                  "SKIP networkParametersChanged for active call - the existing interface stays. | 0 | 10.77.0.1",
                  "call networkParametersChanged for active call! | 1 | 10.77.0.1 10.78.0.1",
                  "Established",
              }))
        << log;
}
} // namespace
