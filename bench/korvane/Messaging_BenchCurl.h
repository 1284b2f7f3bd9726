// The account of a messaging transport's benchmark, and its rounds beside one curl run of the same requests with
// the report of their ratio.
#pragma once

#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"
#include "qor_bench_pair.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace Softphone::Messaging::bench
{
// An engine with the account "a1", its history and the agents collection its transports ask.
struct BenchAccount
{
    BenchAccount()
    {
        host.agents.push_back("a1");
        host.account = &account;
    }

    Registrator::test::Engine engine;
    EventHistory::test::TestStorage storage;
    test::TestHost host;
    const Registrator::Account account{engine.account("a1")};
};

// One curl run with the arguments, timed from its start to its exit, in seconds; negative when it failed.
inline double timedCurlSeconds(const std::vector<std::string>& arguments, const qor::test::temp_folder& folder)
{
    const auto started = std::chrono::steady_clock::now();
    const qor::test::child_result result = qor::test::run_child(arguments, folder);
    const double seconds = qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - started) / 1e9;
    return result.exit_code == 0 ? seconds : -1;
}

// Times `oursRound` (its own milliseconds; it sets `failed` on a failure) and the whole curl run, start and exit
// included, in turns. Counters in milliseconds; ratio = ours ÷ curl's time, within `target`.
template <typename OursRound>
void compareWithCurl(benchmark::State& state, OursRound oursRound, const std::vector<std::string>& curl, double target,
                     bool& failed)
{
    const qor::test::temp_folder folder;
    const auto curlRound = [&] {
        const double seconds = timedCurlSeconds(curl, folder);
        failed = failed || seconds < 0;
        return seconds * 1e3;
    };
    const auto [ours_ms, curl_ms] = qor_bench::hidden::medians_in_turns(state, oursRound, curlRound);
    if (failed) {
        state.SkipWithError("a request failed");
        return;
    }
    const double ratio = ours_ms / curl_ms;
    qor_bench::hidden::report(state, "ours_ms", ours_ms, "curl_ms", curl_ms, ratio, "target at most", target,
                              ratio <= target);
}
} // namespace Softphone::Messaging::bench
