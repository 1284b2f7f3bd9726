// The whole start in a child process against kamailio on 127.0.0.1: an account the start's agents register, a call
// from baresip ringing, then a termination that hangs the call up and whose unregistration the registrar sees before
// the engine lets the application quit, the process gone within the grace period.
#include "Call_TestCalls.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Registrator/Registrator_Agents.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Registrator::test
{
namespace
{
// What the child found, as its exit status.
enum Outcome : int
{
    quitInTime = 0,
    notRegistered = 10,
    notAtRegistrar,
    noIncomingCall,
    quitBeforeTermination,
    stillRegisteredAtQuit,
    callStillLive,
    deadlineTookOver,
};

using Clock = std::chrono::steady_clock;

TEST(ContextInitPeers, TerminationHangsUpAndUnregistersBeforeTheEngineMayQuit)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string config = qor::test::kamailio_controlled_route_config(folder, kamailio.port());
    ASSERT_FALSE(config.empty());
    folder.write("kamailio.cfg", config);
    QOR_START_PEER(kamailio);
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    QOR_START_PEER(baresip.program);
    // Its events reach only connections open when they happen: the child's dial and this test's reading share it.
    ASSERT_TRUE(baresip.connect_control());

    // Steady time is the machine's: the child's moment of termination and this test's end of the child compare.
    const int outcome = qor::test::in_child([&] {
        PeerEngine engine;
        Agents* agents = engine.context.getAgents();
        std::vector<Call::CallEventPointer> incoming;
        agents->setIncomingCallListener(
            &incoming, qor::callback<void(Call::CallEventPointer)>(
                           [&incoming](Call::CallEventPointer event) { incoming.push_back(std::move(event)); }));
        engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake");
        if (!PeerEngine::registeredAgent(*agents, "a1"))
            return int(notRegistered);
        if (!qor::test::kamailio_location_shows(folder, "alice", true))
            return int(notAtRegistrar);
        baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port()));
        Call::test::TestRepository& calls = *engine.context.callRepository;
        std::unique_ptr<Call::Base>* ringing = nullptr;
        qor::message_loop::run_until(
            [&] {
                for (std::unique_ptr<Call::Base>& taken : calls.taken)
                    if (!incoming.empty() && taken->event() == incoming.front() &&
                        taken->state() == Call::State::IncomingRinging)
                        ringing = &taken;
                return ringing != nullptr;
            },
            10000);
        if (!ringing)
            return int(noIncomingCall);
        // The repository's own list and its walks hold the call the agents handed the test's journal.
        Call::Base* call = ringing->get();
        calls.add(qor::auto_ptr<Call::Base>(ringing->release()));
        calls.groups = {{call}};
        if (engine.context.canQuit())
            return int(quitBeforeTermination);

        const Clock::time_point began = Clock::now();
        folder.write("began", std::to_string(began.time_since_epoch().count()));
        engine.context.beginTermination(5);
        // As the application polls.
        while (!engine.context.canQuit())
            qor::message_loop::run_for(200);
        if (qor::test::kamcmd(folder, "ul.dump").find("alice") != std::string::npos)
            return int(stillRegisteredAtQuit);
        if (!Call::State::isTerminal(call->state()))
            return int(callStillLive);
        return int(Clock::now() - began < std::chrono::seconds(5) ? quitInTime : deadlineTookOver);
    });
    const Clock::time_point ended = Clock::now();
    EXPECT_EQ(outcome, quitInTime) << kamailio.output();
    const std::string began = qor::test::read_file(folder / "began");
    ASSERT_FALSE(began.empty());
    EXPECT_LT(ended - Clock::time_point(Clock::duration(std::stoll(began))), std::chrono::seconds(5))
        << "the process outlived its grace period";
    EXPECT_FALSE(baresip.event("CALL_CLOSED", std::chrono::seconds(5)).empty()) << baresip.program.output();
}
} // namespace
} // namespace Registrator::test
