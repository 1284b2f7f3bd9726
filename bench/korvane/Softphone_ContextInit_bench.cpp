// The engine's whole start with one stored SIP account until that account is Registered at kamailio on loopback,
// beside baresip's start until its "registered" line at the same registrar: starts per second of each, as medians.
#include "qor_bench_peer_runs.h"

#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// baresip with one account at the registrar, ready once it logs the registrar's 200 to its REGISTER (without the
// menu module it logs no "registered" line).
qor::test::peer::settings baresipStart(const qor::test::temp_folder& folder)
{
    return {.command = {"baresip", "-f", folder.path("")},
            .package = "baresip-core",
            .ready = qor::test::peer::prints(" 200 OK ")};
}

// The target: ours takes at most twice baresip's time.
void ContextStartToRegistered_vs_Baresip(benchmark::State& state)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    const std::string modules = qor::test::kamailio_module_folder(folder, "registrar.so");
    if (modules.empty()) {
        state.SkipWithError("kamailio is not installed");
        return;
    }
    folder.write("kamailio.cfg", qor::test::kamailio_udp_registrar_config(modules, kamailio.port(), false));
    if (!kamailio.start()) {
        state.SkipWithError("kamailio did not start");
        return;
    }
    const std::string registrar = "127.0.0.1:" + std::to_string(kamailio.port());
    // baresip looks for its modules in the working folder unless told: without its account module it never
    // registers, and each start waits out the peer's patience.
    const std::string accountModule =
        qor::test::installed_file(qor::test::package_files("baresip-core", folder), "/account.so");
    if (accountModule.empty()) {
        state.SkipWithError("baresip is not installed");
        return;
    }
    const std::string baresipModules = accountModule.substr(0, accountModule.rfind('/'));

    // The stored account every start finds: one engine stores it and goes.
    qor::test::temp_folder home;
    WithoutRelayClient withoutRelayClient;
    Sip::Test::PeerAgent side(Sip::Test::PeerAgent::EnvironmentOnly{});
    side.dispatcher->keeps_records = false;
    Siphone::Shared phones(&side.communicator, side.dispatcher, siphone_test::Phone::platform());
    {
        TestContext first(home.root(), &phones, &side.communicator);
        first.init();
        storeAccountIn(*first.getSettings(), "a1",
                       {{"username", "alice"},
                        {"host", "127.0.0.1"},
                        {"proxy", registrar},
                        {"transport", "udp"},
                        {"icm", "keepAwake"}},
                       {});
        first.getSettings()->save();
    }
    qor::message_loop::run_for(100);

    auto ours = [&] {
        double seconds = 0;
        {
            const auto start = std::chrono::steady_clock::now();
            TestContext context(home.root(), &phones, &side.communicator);
            context.init();
            Agents* agents = context.getAgents();
            agents->updateAgent(qor::string("a1"));
            AgentBase* agent = agents->findAgent("a1");
            if (!agent || !qor::message_loop::run_until(
                              [&] { return agent->getCurrentState() == AgentState::Registered; }, 10000))
                return 0.0;
            seconds = qor_bench::seconds_since(start);
        }
        // Untimed: the unregistration of the engine's end is over before the next start.
        qor::message_loop::run_for(100);
        return 1 / seconds;
    };
    auto anchor = [&] {
        qor::test::temp_folder own;
        qor::test::peer baresip(baresipStart(own));
        own.write("config", "poll_method epoll\nsip_listen 127.0.0.1:" + std::to_string(baresip.port()) +
                                "\nmodule_path " + baresipModules + "\nmodule_app account.so\n");
        own.write("accounts", "<sip:bob@" + registrar + ">;regint=3600\n");
        const auto start = std::chrono::steady_clock::now();
        if (!baresip.start())
            return 0.0;
        return 1 / qor_bench::seconds_since(start);
    };
    qor_bench::compare_rates(state, ours, anchor, "ours_per_second", "baresip_per_second", 0.5,
                             "a start did not register (are kamailio and baresip installed?)");
}
BENCHMARK(ContextStartToRegistered_vs_Baresip)->Unit(benchmark::kMillisecond)->Iterations(15);
} // namespace
