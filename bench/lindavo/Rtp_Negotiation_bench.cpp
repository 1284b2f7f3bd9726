// Their offer negotiated into our answer and written, beside libre's decoding of the same offer and encoding
// of its answer.
#include "Rtp_BenchRecordedOffer.h"
#include "Rtp_TestSession.h"
#include "qor_bench_pair.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace rtp_test;

// Parses a recorded offer, negotiates it against one incoming audio session and writes the answer,
// timed beside libre doing the same work. The session is built once, outside the timing, while the
// offer is parsed anew in each call because negotiateOnly consumes the parsed description. Both
// lambdas set one shared failure flag, checked after the timing.
void RtpNegotiation_BaresipOfferToOurAnswer(benchmark::State& state)
{
    const std::string offer = rtp_bench::recordedOffer();
    const qor::array_const_ref<char> offerText(offer.data(), int32_t(offer.size()));

    Fixture fixture;
    qor::auto_ptr<Settings> settings = defaultSettings();
    settings->incomingSrtp.sdes.mode = Mode::Disabled;
    qor::auto_ptr<Session> session = fixture.make(std::move(settings), Rtp::MediaKind::Audio, Rtp::Direction::Incoming);
    size_t ourBytes = 0;
    bool failed = false;
    const auto ours = [&] {
        qor::sdp::session_description theirs;
        failed |= !qor::sdp::parse(theirs, offerText);
        NegotiationProbe::Result r = NegotiationProbe::negotiateOnly(*session, std::move(theirs));
        failed |= !r.audio;
        ourBytes += size_t(r.ours.to_string().size());
    };

    rtp_bench::LibreAnswerer libre(offer);
    const auto anchor = [&] { failed |= !libre.answer(); };
    qor_bench::compare_with_anchor(state, ours, anchor, 0.3);
    if (failed)
        state.SkipWithError("an offer was not negotiated");
    // Using both byte counts keeps the compiler from dropping the written answers as unused.
    benchmark::DoNotOptimize(ourBytes + libre.bytes);
}
BENCHMARK(RtpNegotiation_BaresipOfferToOurAnswer)->Iterations(40)->Unit(benchmark::kMicrosecond);
} // namespace
