// Login times of ours beside slixmpp's for the same account on the same prosody, reported as the pair rows do.
#pragma once

#include "Xmpp_TestProsody.h"
#include "qor_bench_pair.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace Xmpp::Bench
{
// Counters: the medians in milliseconds and their ratio slixmpp's / ours against the target (0: shown for
// reference); slixmpp logs in as alice with "secret" as many times as ours did.
inline void reportBesideSlixmpp(benchmark::State& state, const Xmpp::Test::ProsodyPeer& server,
                                std::vector<double> ours, double target)
{
    const double theirs = Xmpp::Test::slixmppLoginMedianMs(server, "alice@localhost", "secret", ours.size());
    if (theirs < 0) {
        state.SkipWithError("slixmpp failed");
        return;
    }
    const double median = qor_bench::hidden::median(ours);
    const double ratio = theirs / median;
    qor_bench::hidden::report(state, "ours_ms", median, "slixmpp_ms", theirs, ratio, "target", target, ratio >= target);
}
} // namespace Xmpp::Bench
