// Their offer negotiated into our answer and written, beside libre's decoding of the same offer and encoding
// of its answer.
#include "Rtp_TestSession.h"
#include "qor_bench_pair.h"
#include "qor_test_libre.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#define HAVE_INTTYPES_H 1
#define HAVE_STDBOOL_H 1
extern "C"
{
#include <re/re_sdp.h>
}
#undef HAVE_INTTYPES_H
#undef HAVE_STDBOOL_H

namespace
{
using namespace rtp_test;

std::string recordedOffer()
{
    std::ifstream in(QOR_TEST_REPOSITORY_ROOT "/lindavo/tests/data/sdp/baresip-offer.sdp", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void RtpNegotiation_BaresipOfferToOurAnswer(benchmark::State& state)
{
    const std::string offer = recordedOffer();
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

    sdp_session* libreSession = nullptr;
    sa local;
    sa_set_str(&local, "192.0.2.10", 0);
    sdp_session_alloc(&libreSession, &local);
    sdp_media* media = nullptr;
    sdp_media_add(&media, libreSession, "audio", 4000, "RTP/AVP");
    sdp_format_add(nullptr, media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    sdp_format_add(nullptr, media, false, "9", "G722", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    sdp_format_add(nullptr, media, false, "101", "telephone-event", 8000, 1, nullptr, nullptr, nullptr, false, "0-15");
    qor_test::libre::buffer input(mbuf_alloc(offer.size()));
    size_t theirBytes = 0;
    const auto anchor = [&] {
        mbuf_rewind(input.get());
        mbuf_write_str(input.get(), offer.c_str());
        mbuf_set_pos(input.get(), 0);
        failed |= sdp_decode(libreSession, input.get(), true) != 0;
        mbuf* out = nullptr;
        failed |= sdp_encode(&out, libreSession, false) != 0;
        theirBytes += out ? out->end : 0;
        mem_deref(out);
    };
    qor_bench::compare_with_anchor(state, ours, anchor, 0.3);
    if (failed)
        state.SkipWithError("an offer was not negotiated");
    benchmark::DoNotOptimize(ourBytes + theirBytes);
    mem_deref(libreSession);
}
BENCHMARK(RtpNegotiation_BaresipOfferToOurAnswer)->Iterations(40)->Unit(benchmark::kMicrosecond);
} // namespace
