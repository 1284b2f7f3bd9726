/*
 * Times the packing and unpacking of one full SMS segment in the default alphabet, for qor and for
 * libosmocore. All four benchmarks start from the same 160 characters, so their rates can be set
 * side by side. The decoders encode once before the loop and time only the way back.
 */
#include "core/qor_string.h"
#include "protocols/qor_protocol_sms.h"

#include <benchmark/benchmark.h>

extern "C"
{
#include <osmocom/gsm/gsm_utils.h>
}

#include <string>

namespace
{
namespace sms = qor::protocol::sms;

// One full segment: 160 characters of the default alphabet, none of them escaped.
std::string full_segment_text()
{
    std::string text;
    while (text.size() < 160)
        text += "Meet you at 7:30 near the station, platform 2 (north side)? Bring Eva's keys & 5 EUR! ";
    // The sentence has 86 characters and goes in twice; the 172 are cut to 160 here.
    text.resize(160);
    return text;
}

void sms_encode_qor(benchmark::State& state)
{
    const std::string text = full_segment_text();
    const qor::array_const_ref<char> view(text.data(), int32_t(text.size()));
    qor::array<sms::segment> out;
    for (auto _ : state) {
        // Empties the array, as segments would otherwise pile up from one pass to the next.
        out.pop_back(out.size());
        sms::encode_text(out, view, 0, 0);
        benchmark::DoNotOptimize(out[0].user_data.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(sms_encode_qor);

void sms_encode_libosmocore(benchmark::State& state)
{
    const std::string text = full_segment_text();
    uint8_t out[160];
    for (auto _ : state) {
        int octets = 0;
        benchmark::DoNotOptimize(gsm_7bit_encode_n(out, sizeof out, text.c_str(), &octets));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(sms_encode_libosmocore);

void sms_decode_qor(benchmark::State& state)
{
    const std::string text = full_segment_text();
    qor::array<sms::segment> segments;
    sms::encode_text(segments, qor::array_const_ref<char>(text.data(), int32_t(text.size())), 0, 0);
    qor::string out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(sms::decode_text(out, segments[0]));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(sms_decode_qor);

void sms_decode_libosmocore(benchmark::State& state)
{
    const std::string text = full_segment_text();
    uint8_t packed[160];
    int octets = 0;
    // 160 septets pack into 140 octets, since 160 × 7 / 8 = 140. The septet count, not the octets,
    // is what the decoder is given, and 160 fits its uint8_t.
    const int septets = gsm_7bit_encode_n(packed, sizeof packed, text.c_str(), &octets);
    char out[200];
    for (auto _ : state) {
        benchmark::DoNotOptimize(gsm_7bit_decode_n(out, sizeof out, packed, uint8_t(septets)));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(sms_decode_libosmocore);
} // namespace
