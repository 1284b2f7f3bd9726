// The 22 on/off service GETs of the XSI queue from nginx, five connections at a time, beside curl fetching the
// same URLs with --parallel --parallel-max 5 in the same run. Each side fetches the list twenty times; the rates
// are GETs per second and the ratio is ours over curl's.
#include "qor_bench_peer_runs.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_nginx.h"
#include "qor_test_sockets.h"

#include "broadsoft/Broadsoft_Xsi_OnOffServices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Broadsoft::Xsi::OnOffServicesManager;
using clock_type = std::chrono::steady_clock;

// Both sides depend on this count: it sets how often our side calls load and how often the URL
// list is repeated on curl's command line, so one figure of GETs serves both rates.
constexpr int rounds = 20;
// The leading slash joins the path to the root in curl's URLs and is cut off with substr(1) where
// nginx is given its documents. The user in the path has to match settings.userName, or our
// requests would ask for other paths than the ones served.
const std::string base = "/com.broadsoft.xsi-actions/v2.0/user/alice/services";

// Sets up one nginx, one services manager and one curl command line, then hands two timing
// functions to compare_rates. Each returns GETs per second, or 0 when its side failed.
void xsiOnOffLoads_vs_curlParallel(benchmark::State& state)
{
    // The high keepalive_requests limit keeps nginx from closing our connections after a number of
    // requests, which would add reconnects to the timed loads.
    qor::test::nginx_peer nginx("    default_type application/xml;\n    keepalive_requests 100000;\n");
    // Every service gets a small document with its own element name and active set to true, which
    // is why the check after the first load expects On.
    for (const OnOffServicesManager::ServiceEntry& entry : OnOffServicesManager::services)
        nginx.serve(base.substr(1) + entry.pathSuffix, std::string("<") + entry.element +
                                                           " xmlns=\"http://schema.broadsoft.com/xsi\"><active>true"
                                                           "</active></" +
                                                           entry.element + ">");
    if (!nginx.peer().start()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    // Kept in a named string because rootUrl is given a pointer into it, and curl's URLs are built
    // from it as well.
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
    Broadsoft::Xsi::Settings settings;
    settings.rootUrl = qor::array_const_ref<char>(root.data(), int32_t(root.size()));
    settings.userName = "alice";
    settings.maxConnections = 5;
    Broadsoft::Xsi::Hidden::Shared::Reference shared =
        Broadsoft::Xsi::Hidden::Shared::create(communicator, settings, "bench");
    OnOffServicesManager services(shared);

    // Starts a load and pumps the dispatcher until the manager reports Ready; a false result is
    // treated as a failed load by both callers.
    const auto load = [&] {
        services.load();
        return qor::test::pump_until([&] { return services.state() == OnOffServicesManager::State::Ready; });
    };
    // The first load opens the five connections, as curl's first transfers do within its run.
    if (!load() || services.data().status[4] != OnOffServicesManager::On) {
        state.SkipWithError("the first load failed");
        return;
    }
    std::vector<std::string> curl = {"curl", "--silent", "--show-error", "--parallel", "--parallel-max", "5"};
    for (int i = 0; i < rounds; ++i)
        for (const OnOffServicesManager::ServiceEntry& entry : OnOffServicesManager::services) {
            // curl pairs each --output with one URL, so the option is repeated for every URL;
            // otherwise the remaining bodies would go to standard output.
            curl.push_back("--output");
            curl.push_back("/dev/null");
            curl.push_back(root + base + entry.pathSuffix);
        }
    // 20 rounds of 22 services make 440 GETs, so a run of 0.1 seconds gives 4,400 per second.
    constexpr double gets = double(rounds) * OnOffServicesManager::serviceCount;
    qor_bench::compare_rates(
        state,
        [&] {
            const auto start = clock_type::now();
            // One incomplete load makes the whole rate 0, so a partial run can't pass for a fast
            // one.
            for (int i = 0; i < rounds; ++i)
                if (!load())
                    return 0.0;
            return gets / std::chrono::duration<double>(clock_type::now() - start).count();
        },
        [&] {
            const auto start = clock_type::now();
            // The time covers the whole child process, including curl's start and the opening of
            // its connections.
            const qor::test::child_result r = qor::test::run_child(curl, nginx.folder());
            const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
            return r.exit_code == 0 ? gets / seconds : 0.0;
        },
        "ours_gets_per_s", "curl_gets_per_s", 0.5, "a side did not complete its GETs");
}
BENCHMARK(xsiOnOffLoads_vs_curlParallel)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
