// 100 fetches of an empty reply through the HTTP incoming transport from nginx on loopback, one after another until
// the last completion, beside curl fetching the same URL 100 times over one connection (`--next`) from the same nginx.
#include "Messaging_BenchCurl.h"
#include "qor_bench_pair.h"

#include "EventHistory_TestStorage.h"
#include "Messaging_TestHttpIncoming.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "qor_test_nginx.h"
#include "qor_test_sockets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Softphone::Messaging::CancelableHandle;
using Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo;
using clock_type = std::chrono::steady_clock;

constexpr int fetches = 100;
constexpr double target = 1.5;

// Each fetch starts from the completion of the one before, as a push after a push would; curl's time is its whole
// run, start and exit included. Counters in milliseconds; ratio = ours ÷ curl's time (at most 1.5).
void Http100Fetches_vs_curl_next(benchmark::State& state)
{
    qor::test::nginx_peer nginx("    location = /fetch { default_type application/json; return 200 '{}'; }\n");
    if (!nginx.peer().start()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/fetch";
    Softphone::Messaging::bench::BenchAccount bench;
    Registrator::test::Engine& engine = bench.engine;
    Softphone::EventHistory::test::TestStorage& storage = bench.storage;
    Softphone::Messaging::test::JsonFetching transport(&storage, bench.account, bench.host);
    transport.url = url;

    std::vector<std::string> curl{"curl", "--silent", "--show-error", "--fail"};
    for (int i = 0; i < fetches; ++i) {
        if (i > 0)
            curl.push_back("--next");
        for (const std::string& argument : {std::string("--output"), std::string("/dev/null"), url})
            curl.push_back(argument);
    }

    bool failed = false;
    const auto oursRound = [&] {
        int completed = 0;
        qor::auto_ptr<CancelableHandle> handle;
        std::function<void()> next;
        next = [&] {
            handle = transport.fetch([&](const FetchMessageCompletionInfo& info) {
                failed = failed || !info.fetched;
                if (++completed < fetches)
                    next();
            });
            failed = failed || !handle;
        };
        const auto started = clock_type::now();
        next();
        failed = !qor::test::pump_until([&] {
            engine.run();
            return completed == fetches && !transport.isFetchPending();
        }) || failed;
        return qor_bench::nanoseconds_of_span(clock_type::now() - started) / 1e6;
    };
    Softphone::Messaging::bench::compareWithCurl(state, oursRound, curl, target, failed);
}
BENCHMARK(Http100Fetches_vs_curl_next)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
