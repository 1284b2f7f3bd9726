// An XMPP account's agent from its start to Registered against prosody, beside slixmpp's connect to session start
// for the same account on the same server (medians; ratio = slixmpp's ÷ ours, target at least 1 / 1.5).
#include "Registrator_TestEngine.h"
#include "Siphone_TestPhone.h"
#include "Xmpp_BenchSlixmpp.h"

#include "Registrator/Registrator_XmppAgent.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_tls.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;

void xmpp_agent_start_to_registered_vs_slixmpp(benchmark::State& state)
{
    Xmpp::Test::ProsodyPeer server;
    if (!server.configure() || !server.addUser("alice", "secret") || !server.peer().start()) {
        state.SkipWithError("prosody did not start");
        return;
    }
    std::vector<double> ours;
    {
        qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
        qor::network::communicator2 comm({.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                         dispatcher);
        comm.set_certificate_store(qor::test::store_trusting(server.caPem()));
        Siphone::Shared phones(&comm, dispatcher, siphone_test::Phone::platform());
        qor::test::temp_folder home;
        test::TestContext context(home.root(), &phones, &comm);
        context.init();
        test::FakeController controller;
        PresenceHolder presence;
        const Softphone::Account::Xml element =
            test::storeAccountIn(*context.getSettings(), "x1",
                                 {{"username", "alice"},
                                  {"host", "localhost"},
                                  {"password", "secret"},
                                  {"proxy", "127.0.0.1:" + std::to_string(server.port())}},
                                 {});
        const Account account(element, *context.getSettings());
        for (auto _ : state) {
            const auto begin = std::chrono::steady_clock::now();
            XmppAgent agent(context, "x1", &controller, account, &presence);
            agent.refresh();
            qor::test::pump_until([&] { return agent.getCurrentState() != AgentState::Registering; });
            ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
            if (agent.getCurrentState() != AgentState::Registered)
                state.SkipWithError("login failed");
            agent.unregister();
            qor::test::pump_until([&] { return agent.getCurrentState() == AgentState::NotRegistered; });
        }
        qor::message_loop::run_for(50);
    }
    // At most 1.5 times slixmpp's time.
    Xmpp::Bench::reportBesideSlixmpp(state, server, ours, 1.0 / 1.5);
}
BENCHMARK(xmpp_agent_start_to_registered_vs_slixmpp)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
