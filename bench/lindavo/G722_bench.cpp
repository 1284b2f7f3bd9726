// The three G.722 cores beside spandsp's coder, 20 ms (320 samples, 160 codes) per call: the encoders on a
// synthetic signal, the decoders on the codes of the recorded speech.
#include "Rtp_BenchSpeech.h"
#include "qor_bench_pair.h"

#include "codecs/G722.h"
#include "codecs/G722Integer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <spandsp/telephony.h>

#include <spandsp/g722.h>

namespace
{

// Returns 16,000 samples: two multiplied sines, the slow one shaping the loudness of the fast one,
// plus a little noise. The seed is fixed, so every run codes the same signal.
std::vector<int16_t> speechLike()
{
    std::vector<int16_t> samples(16000);
    uint32_t seed = 7;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // The top ten bits of the seed give 0 to 1023, so the noise lies between -512 and 511.
        // With the sines at most 8000 in size, the sum stays inside int16_t and the cast loses
        // only the fraction.
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(0.03 * double(i)) * std::sin(0.0007 * double(i)) +
                                          double(int32_t(seed >> 22) - 512));
    }
    return samples;
}

// Owns one spandsp encoder and one decoder for the length of a benchmark. Passing nullptr makes
// the library allocate the states, which the destructor gives back. Don't copy an instance: both
// copies would free the same states.
struct Spandsp
{
    Spandsp() : encoder(g722_encode_init(nullptr, 64000, 0)), decoder(g722_decode_init(nullptr, 64000, 0)) {}
    ~Spandsp()
    {
        g722_encode_free(encoder);
        g722_decode_free(decoder);
    }
    g722_encode_state_t* encoder;
    g722_decode_state_t* decoder;
};

// Each call codes the next 20 ms of a one-second signal.
template <typename Ours>
void encodeBeside(benchmark::State& state, Ours ours, double target)
{
    const std::vector<int16_t> input = speechLike();
    Spandsp anchor;
    uint8_t codes[160];
    // Each side keeps its own position, so it walks the signal in order however the calls of the
    // two sides are interleaved. The codecs carry state from call to call, so the order of the
    // input matters.
    size_t position = 0;
    size_t anchorPosition = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            ours(input.data() + position);
            // 16,000 is a multiple of 320, so the position goes from 15,680 back to 0 and a call
            // never reads past the end.
            position = (position + 320) % input.size();
        },
        [&] {
            benchmark::DoNotOptimize(g722_encode(anchor.encoder, codes, input.data() + anchorPosition, 320));
            anchorPosition = (anchorPosition + 320) % input.size();
        },
        target);
}

// Encodes the recorded speech once, outside the timed part, and lets both decoders read the same
// codes, 160 per call. The caller's function receives only the pointer and must read no more than
// 160 codes from it.
template <typename Ours>
void decodeBeside(benchmark::State& state, Ours ours, double target)
{
    const std::vector<int16_t>& speech = rtp_bench::recordedSpeech16k();
    // Drops the incomplete last block, for example 1,000 samples become 960. Without this the wrap
    // below would not land on 0 and a call could run past the end.
    const std::vector<int16_t> input(speech.begin(), speech.begin() + std::ptrdiff_t(speech.size() / 320 * 320));
    // G.722 gives one code byte for two samples, so a block of 320 samples becomes 160 codes.
    std::vector<uint8_t> codes(input.size() / 2);
    {
        G722ModernizedState encoder{};
        g722ModernizedInitEncoder(encoder);
        g722ModernizedEncode(encoder, {input.data(), int32_t(input.size())}, codes.data());
    }
    Spandsp anchor;
    // Receives only spandsp's output; our decoders write to buffers of their callers.
    int16_t samples[320];
    size_t position = 0;
    size_t anchorPosition = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            ours(codes.data() + position);
            position = (position + 160) % codes.size();
        },
        [&] {
            benchmark::DoNotOptimize(g722_decode(anchor.decoder, samples, codes.data() + anchorPosition, 160));
            anchorPosition = (anchorPosition + 160) % codes.size();
        },
        target);
}

// The state lives outside the lambda, so the encoder runs on as one continuous stream instead of
// starting afresh with each call.
void G722EncodeModernized_vs_spandsp(benchmark::State& state)
{
    G722ModernizedState core{};
    g722ModernizedInitEncoder(core);
    uint8_t codes[160];
    encodeBeside(
        state,
        [&](const int16_t* samples) {
            benchmark::DoNotOptimize(g722ModernizedEncode(core, {samples, 320}, codes));
        },
        1.0);
}
BENCHMARK(G722EncodeModernized_vs_spandsp);

// This core writes each code to a 16-bit word, hence the int16_t buffer. The target is written 1 /
// 2.0 to get 0.5; 1 / 2 would be an integer division and give 0.
void G722EncodeReference_vs_spandsp(benchmark::State& state)
{
    G722ReferenceState core{};
    g722ReferenceResetEncoder(core);
    int16_t codes[160];
    encodeBeside(
        state,
        [&](const int16_t* samples) { benchmark::DoNotOptimize(g722ReferenceEncode(samples, codes, 320, core)); },
        1 / 2.0);
}
BENCHMARK(G722EncodeReference_vs_spandsp);

void G722EncodeInteger_vs_spandsp(benchmark::State& state)
{
    G722IntegerState core;
    // The state is declared without an initializer, so this reset has to come before the first
    // encode.
    g722IntegerReset(core);
    int16_t codes[160];
    encodeBeside(
        state,
        [&](const int16_t* samples) {
            g722IntegerEncode(samples, codes, 320, core);
            // The encoder's result isn't taken here, so the output buffer itself is marked as used
            // to keep the compiler from dropping the work.
            benchmark::DoNotOptimize(codes);
        },
        1 / 1.5);
}
BENCHMARK(G722EncodeInteger_vs_spandsp);

void G722DecodeModernized_vs_spandsp(benchmark::State& state)
{
    G722ModernizedState core{};
    g722ModernizedInitDecoder(core);
    // 160 codes decode to 320 samples, two for each code.
    int16_t samples[320];
    decodeBeside(
        state,
        [&](const uint8_t* codes) {
            benchmark::DoNotOptimize(g722ModernizedDecode(core, {codes, 160}, samples, 1));
        },
        1.0);
}
BENCHMARK(G722DecodeModernized_vs_spandsp);

void G722DecodeReference_vs_spandsp(benchmark::State& state)
{
    G722ReferenceState core{};
    g722ReferenceResetDecoder(core);
    int16_t words[160];
    int16_t samples[320];
    decodeBeside(
        state,
        [&](const uint8_t* codes) {
            // The core takes its codes as 16-bit words, so the bytes are widened first; as they
            // are unsigned, the words lie between 0 and 255. The copy is part of our timed call.
            for (int i = 0; i < 160; ++i)
                words[i] = codes[i];
            benchmark::DoNotOptimize(g722ReferenceDecode(words, samples, 1, 160, core));
        },
        1 / 2.0);
}
BENCHMARK(G722DecodeReference_vs_spandsp);

// Has the same shape as the reference decoder's benchmark, with the widening inside the timed
// call, but marks the sample buffer as used instead of a return value.
void G722DecodeInteger_vs_spandsp(benchmark::State& state)
{
    G722IntegerState core;
    g722IntegerReset(core);
    int16_t words[160];
    int16_t samples[320];
    decodeBeside(
        state,
        [&](const uint8_t* codes) {
            for (int i = 0; i < 160; ++i)
                words[i] = codes[i];
            g722IntegerDecode(words, samples, 160, core);
            benchmark::DoNotOptimize(samples);
        },
        1 / 1.5);
}
BENCHMARK(G722DecodeInteger_vs_spandsp);

} // namespace
