// Sixty seconds of a recorded call: two 16 kHz streams mixed and drained into a PCM16 WAV file beside a plain
// saturating add and fwrite of the same bytes, and the Opus output beside bare opus_encode and libogg's paging.
#include "qor_bench_pair.h"

#include "Recorder/Recorder_Mixer.h"
#include "Recorder/Recorder_Output.h"

#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace
{
// Hands every write to the C library's buffered stream over /dev/null, as the anchor does.
class FileSink final : public qor::serializer
{
public:
    explicit FileSink(std::FILE* file) : mFile(file) {}
    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        return int32_t(std::fwrite(bytes.data(), 1, size_t(bytes.size()), mFile));
    }
    int64_t room() override { return INT64_MAX; }

private:
    std::FILE* mFile;
};

std::vector<int16_t> tone(double frequency, int32_t rate, int32_t seconds)
{
    std::vector<int16_t> out(size_t(rate) * size_t(seconds));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(std::lround(12000 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate)));
    return out;
}

// Both streams pushed in blocks into a summing mixer that the output drains every 12 blocks, about the writer
// thread's 250 ms, then flushed and drained to the end.
template <typename MakeOutput>
void mixAndDrain(const std::vector<int16_t>& mic, const std::vector<int16_t>& remote, int32_t block,
                 MakeOutput makeOutput)
{
    Recorder::Mixer mixer(Recorder::Mixer::sumMode, 160, 32);
    mixer.addStream();
    mixer.addStream();
    Recorder::MixerDeserializer reader(mixer);
    auto output = makeOutput();
    output->setSource(&reader);
    for (size_t at = 0, n = 0; at + size_t(block) <= mic.size(); at += size_t(block), ++n) {
        mixer.push(0, mic.data() + at, block);
        mixer.push(1, remote.data() + at, block);
        if (n % 12 == 11)
            output->drain();
    }
    mixer.flush();
    output->drain();
    output->finish();
}

void RecorderPcm16Mix60s_vs_addAndFwrite(benchmark::State& state)
{
    const std::vector<int16_t> mic = tone(440, 16000, 60);
    const std::vector<int16_t> remote = tone(660, 16000, 60);
    std::FILE* devNull = std::fopen("/dev/null", "wb");
    constexpr int32_t block = 320;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            mixAndDrain(mic, remote, block, [&] {
                return qor::auto_ptr<Recorder::FileOutput>(
                    new Recorder::PCM16WAVOutput(1, qor::auto_ptr<qor::serializer>(new FileSink(devNull))));
            });
            std::fflush(devNull);
        },
        [&] {
            int16_t mixed[block];
            for (size_t at = 0; at < mic.size(); at += block) {
                for (int32_t i = 0; i < block; ++i)
                    mixed[i] = int16_t(
                        std::clamp<int32_t>(int32_t(mic[at + size_t(i)]) + remote[at + size_t(i)], -32768, 32767));
                std::fwrite(mixed, sizeof mixed[0], block, devNull);
            }
            std::fflush(devNull);
        },
        0.7);
    std::fclose(devNull);
}
BENCHMARK(RecorderPcm16Mix60s_vs_addAndFwrite);

void RecorderOpus60s_vs_opusEncodeAndLibogg(benchmark::State& state)
{
    const std::vector<int16_t> mic = tone(440, 48000, 60);
    const std::vector<int16_t> remote = tone(660, 48000, 60);
    std::vector<int16_t> mixed(mic.size());
    for (size_t i = 0; i < mic.size(); ++i)
        mixed[i] = int16_t(std::clamp<int32_t>(int32_t(mic[i]) + remote[i], -32768, 32767));
    constexpr int32_t frame = 960;
    std::FILE* devNull = std::fopen("/dev/null", "wb");
    qor_bench::compare_with_anchor(
        state,
        [&] {
            mixAndDrain(mic, remote, frame, [&] {
                return qor::auto_ptr<Recorder::FileOutput>(
                    new Recorder::OpusOutput(1, qor::auto_ptr<qor::serializer>(new FileSink(devNull)), 65536));
            });
            std::fflush(devNull);
        },
        [&] {
            int error = 0;
            OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
            opus_encoder_ctl(encoder, OPUS_SET_BITRATE(65536));
            opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
            opus_encoder_ctl(encoder, OPUS_SET_VBR(0));
            FileSink sink(devNull);
            ogg_stream_state stream;
            ogg_stream_init(&stream, 1);
            ogg_page page;
            const auto emit = [&] {
                while (ogg_stream_flush(&stream, &page) != 0) {
                    sink.write(qor::array_const_ref<unsigned char>(page.header, int32_t(page.header_len)));
                    sink.write(qor::array_const_ref<unsigned char>(page.body, int32_t(page.body_len)));
                }
            };
            unsigned char bytes[512];
            int64_t packetNumber = 0;
            for (size_t at = 0; at + frame <= mixed.size(); at += frame) {
                const int32_t size = opus_encode(encoder, mixed.data() + at, frame, bytes, sizeof bytes);
                ogg_packet packet{};
                packet.packet = bytes;
                packet.bytes = size;
                packet.granulepos = int64_t(at);
                packet.packetno = packetNumber++;
                ogg_stream_packetin(&stream, &packet);
                if (packetNumber % 50 == 0)
                    emit();
            }
            emit();
            ogg_stream_clear(&stream);
            opus_encoder_destroy(encoder);
            std::fflush(devNull);
        },
        0.9);
    std::fclose(devNull);
}
BENCHMARK(RecorderOpus60s_vs_opusEncodeAndLibogg);
} // namespace
