// A SIP account's agent from its start until Registered (digest, over UDP on loopback) at kamailio, beside baresip's
// new user agent until the 200 of its REGISTER at the same registrar: registrations per second of each, as medians.
#include "qor_bench_peer_runs.h"

#include "Registrator_TestAgents.h"
#include "Registrator_TestPeerEngine.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Registrator/Registrator_AgentBase.h"
#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// How often the registrar logged an unregistration.
size_t unregistrations(const qor::test::peer& kamailio)
{
    const std::string output = kamailio.output();
    size_t count = 0;
    for (size_t at = output.find("expires=[0]"); at != std::string::npos; at = output.find("expires=[0]", at + 1))
        ++count;
    return count;
}

// The target: ours takes at most 1.5 times baresip's time.
void AgentStartToRegistered_vs_Baresip(benchmark::State& state)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
    qor::test::baresip_peer baresip;
    if (modules.empty() || !baresip.program.installed()) {
        state.SkipWithError("kamailio or baresip is not installed");
        return;
    }
    folder.write("kamailio.cfg", qor::test::kamailio_registrar_config(modules, kamailio.port(), folder));
    if (!kamailio.start() || !baresip.program.start() || !baresip.connect_control()) {
        state.SkipWithError("kamailio or baresip did not start");
        return;
    }
    const std::string registrar = "127.0.0.1:" + std::to_string(kamailio.port());

    PeerEngine engine;
    // As an application runs: the posts go to the loop unrecorded.
    engine.side.dispatcher->keeps_records = false;
    storeAccountIn(*engine.context.getSettings(), "a1",
                   {{"username", "alice"},
                    {"password", "wonderland"},
                    {"host", "127.0.0.1"},
                    {"proxy", registrar},
                    {"transport", "udp"},
                    {"icm", "keepAwake"}},
                   {});
    size_t runs = 0;
    auto ours = [&] {
        double seconds = 0;
        {
            const auto start = std::chrono::steady_clock::now();
            CollectionUnderTest agents(engine.context);
            agents.updateAgent(qor::string("a1"));
            AgentBase* agent = agents.findAgent("a1");
            if (!agent || !qor::message_loop::run_until(
                              [&] { return agent->getCurrentState() == AgentState::Registered; }, 10000))
                return 0.0;
            seconds = qor_bench::seconds_since(start);
        }
        // Untimed: the unregistration at the agent's end is over before the next start.
        ++runs;
        if (!qor::message_loop::run_until([&] { return unregistrations(kamailio) >= runs; }, 10000))
            return 0.0;
        qor::message_loop::run_for(20);
        return 1 / seconds;
    };
    int users = 0;
    auto anchor = [&] {
        const std::string aor = "sip:bob" + std::to_string(users++) + "@" + registrar;
        const auto start = std::chrono::steady_clock::now();
        if (baresip.command("uanew", "<" + aor + ">;auth_pass=wonderland;regint=3600").empty())
            return 0.0;
        if (baresip.event("REGISTER_OK").empty())
            return 0.0;
        const double seconds = qor_bench::seconds_since(start);
        baresip.command("uadel", aor);
        return 1 / seconds;
    };
    qor_bench::compare_rates(state, ours, anchor, "ours_per_second", "baresip_per_second", 1 / 1.5,
                             "a registration did not complete (are kamailio and baresip installed?)");
}
BENCHMARK(AgentStartToRegistered_vs_Baresip)->Unit(benchmark::kMillisecond)->Iterations(15);
} // namespace
