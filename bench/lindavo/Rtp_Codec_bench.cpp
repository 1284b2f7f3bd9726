// The audio receive and send path beside the libraries it is measured against: the jitter buffer's put and
// next packet beside speexdsp's jitter buffer, the loss concealer and the A-law encoder and decoder beside
// spandsp's, and the Opus and GSM encoder wrappers beside the bare library calls.
#include "Rtp_BenchSpeech.h"
#include "qor_bench_pair.h"

#include "rtp/Rtp_AdaptiveJitterBuffer.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_LossConcealer.h"

#include <benchmark/benchmark.h>
#include <gsm.h>
#include <opus/opus.h>
#include <speex/speex_jitter.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

// spandsp after the standard headers, whose math it redefines.
#include <spandsp/telephony.h>

#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#include <spandsp/plc.h>

namespace
{
std::vector<int16_t> speech(int32_t count, int32_t rate)
{
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        out[size_t(i)] =
            int16_t(6000 * std::sin(2 * std::numbers::pi * 180 * t) +
                    3000 * std::sin(2 * std::numbers::pi * 720 * t) * std::sin(2 * std::numbers::pi * 3 * t));
    }
    return out;
}

// One 20 ms packet in and one out, with ten packets queued.
void JitterBufferPutAndNext(benchmark::State& state)
{
    unsigned char payload[160] = {};
    Rtp::AdaptiveJitterBuffer ours(nullptr, 8000, 8000, 480, 3200);
    uint32_t ourSequence = 0;
    for (; ourSequence < 10; ++ourSequence)
        ours.put(payload, 1, ourSequence * 160, 160, ourSequence);
    JitterBuffer* anchor = jitter_buffer_init(160);
    uint32_t anchorSequence = 0;
    char data[160] = {};
    char out[160];
    JitterBufferPacket packet{};
    for (; anchorSequence < 10; ++anchorSequence) {
        packet = JitterBufferPacket{data, 160, anchorSequence * 160, 160, uint16_t(anchorSequence), 0};
        jitter_buffer_put(anchor, &packet);
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            ours.put(payload, 1, ourSequence * 160, 160, ourSequence);
            ++ourSequence;
            int32_t status = 0;
            benchmark::DoNotOptimize(ours.getNext(status));
        },
        [&] {
            packet = JitterBufferPacket{data, 160, anchorSequence * 160, 160, uint16_t(anchorSequence), 0};
            jitter_buffer_put(anchor, &packet);
            ++anchorSequence;
            JitterBufferPacket got{out, sizeof out, 0, 0, 0, 0};
            spx_int32_t offset = 0;
            benchmark::DoNotOptimize(jitter_buffer_get(anchor, &got, 160, &offset));
            jitter_buffer_tick(anchor);
        },
        0.5);
    jitter_buffer_destroy(anchor);
}
BENCHMARK(JitterBufferPutAndNext);

// A good 10 ms frame stored, then a lost one concealed, at 8000 Hz.
void LossConcealerPerFrame(benchmark::State& state)
{
    const std::vector<int16_t> input = speech(8000, 8000);
    Rtp::Codec::LossConcealer ours(8000);
    plc_state_t* anchor = plc_init(nullptr);
    int16_t frame[80];
    size_t position = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            std::memcpy(frame, input.data() + position, sizeof frame);
            position = (position + 80) % input.size();
            ours.addToHistory(frame, 80);
            ours.conceal(frame, 80);
            benchmark::DoNotOptimize(frame);
        },
        [&] {
            std::memcpy(frame, input.data() + position, sizeof frame);
            position = (position + 80) % input.size();
            plc_rx(anchor, frame, 80);
            plc_fillin(anchor, frame, 80);
            benchmark::DoNotOptimize(frame);
        },
        0.5);
    plc_free(anchor);
}
BENCHMARK(LossConcealerPerFrame);

// One 20 ms packet of speech coded to A-law by the call's encoder and by spandsp's block coder.
void G711AlawEncode_vs_spandsp(benchmark::State& state)
{
    const std::vector<int16_t> input = speech(8000, 8000);
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> ours = Rtp::Codec::PCMA::Info().createEncoder(Rtp::CodecOptions());
    g711_state_t* anchor = g711_init(nullptr, G711_ALAW);
    unsigned char payload[160];
    size_t position = 0;
    size_t anchorPosition = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(ours->encode(payload, input.data() + position));
            position = (position + 160) % input.size();
        },
        [&] {
            benchmark::DoNotOptimize(g711_encode(anchor, payload, input.data() + anchorPosition, 160));
            anchorPosition = (anchorPosition + 160) % input.size();
        },
        1.0);
    g711_free(anchor);
}
BENCHMARK(G711AlawEncode_vs_spandsp);

// The recorded speech in 20 ms packets of A-law, each decoded through the call's decoder, which keeps the concealer's
// history as it goes, and by spandsp's block decoder alone.
void G711AlawDecode_vs_spandsp(benchmark::State& state)
{
    const std::vector<int16_t>& speech = rtp_bench::recordedSpeech8k();
    const size_t packets = speech.size() / 160;
    std::vector<unsigned char> codes(packets * 160);
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = Rtp::Codec::PCMA::encodeSample(speech[i]);
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> ours = Rtp::Codec::PCMA::Info().createDecoder(Rtp::CodecOptions());
    g711_state_t* anchor = g711_init(nullptr, G711_ALAW);
    int16_t samples[160];
    size_t position = 0;
    size_t anchorPosition = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            ours->decode(samples, codes.data() + position, 160);
            benchmark::DoNotOptimize(samples);
            position = (position + 160) % codes.size();
        },
        [&] {
            benchmark::DoNotOptimize(g711_decode(anchor, samples, codes.data() + anchorPosition, 160));
            anchorPosition = (anchorPosition + 160) % codes.size();
        },
        1.0);
    g711_free(anchor);
}
BENCHMARK(G711AlawDecode_vs_spandsp);

// One 20 ms packet at 16000 Hz through the wrapper and through opus_encode.
void OpusEncoderWrapper(benchmark::State& state)
{
    const std::vector<int16_t> input = speech(320, 16000);
    Rtp::CodecOptions options;
    options.opus.bandwidth = 16000;
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> ours = Rtp::Codec::Opus::Info().createEncoder(options);
    int error = 0;
    OpusEncoder* anchor = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(anchor, OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(anchor, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(anchor, OPUS_SET_DTX(0));
    opus_encoder_ctl(anchor, OPUS_SET_VBR(1));
    std::vector<unsigned char> payload(size_t(ours->maximumPayloadSize()));
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(ours->encode(payload.data(), input.data())); },
        [&] {
            benchmark::DoNotOptimize(
                opus_encode(anchor, input.data(), 320, payload.data(), opus_int32(payload.size())));
        },
        1 / 1.1);
    opus_encoder_destroy(anchor);
}
BENCHMARK(OpusEncoderWrapper);

// One 20 ms frame through the wrapper and through gsm_encode.
void GsmEncoderWrapper(benchmark::State& state)
{
    std::vector<int16_t> input = speech(160, 8000);
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> ours = Rtp::Codec::GSM::Info().createEncoder(Rtp::CodecOptions());
    gsm anchor = gsm_create();
    unsigned char payload[33];
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(ours->encode(payload, input.data())); },
        [&] {
            gsm_encode(anchor, input.data(), payload);
            benchmark::DoNotOptimize(payload);
        },
        1 / 1.1);
    gsm_destroy(anchor);
}
BENCHMARK(GsmEncoderWrapper);
} // namespace
