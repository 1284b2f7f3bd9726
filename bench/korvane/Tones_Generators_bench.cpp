// 20 ms blocks of tones: a two-tone compound of recurrences at 48000 Hz beside a plain loop of two std::sin calls per
// sample, and a 44100 Hz WAV tone played at 16000 Hz through the sound-file source beside libsndfile's reads fed to
// speexdsp's resampler at quality 3.
#include "qor_bench_pair.h"

#include "Tones/ToneGenerator_Base.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "files/qor_filesystem2_path.h"

#include "AudioFiles_TestTone.h"
#include "qor_test_child.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace
{
void TwoToneCompound20ms_vs_stdSin(benchmark::State& state)
{
    constexpr int32_t rate = 48000;
    constexpr int32_t block = rate / 50;
    // The dial tone's 350 and 440 Hz at -13 dB each.
    constexpr float amplitude = 7336;
    ToneGenerator::Compound compound;
    compound.add(qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::RecurentSine(rate, 350, amplitude)));
    compound.add(qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::RecurentSine(rate, 440, amplitude)));
    std::vector<int16_t> ours(block);
    std::vector<int16_t> theirs(block);
    int64_t n = 0;
    const double w1 = 2 * std::numbers::pi * 350 / rate;
    const double w2 = 2 * std::numbers::pi * 440 / rate;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            compound.generate(ours.data(), block);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            for (int32_t i = 0; i < block; ++i, ++n)
                theirs[size_t(i)] =
                    int16_t(amplitude * std::sin(w1 * double(n)) + amplitude * std::sin(w2 * double(n)));
            benchmark::DoNotOptimize(theirs.data());
        },
        2.0);
}
BENCHMARK(TwoToneCompound20ms_vs_stdSin);

void WavTone44100At16000Hz20ms_vs_libsndfileSpeexdsp(benchmark::State& state)
{
    qor::test::temp_folder folder;
    folder.write("tone.raw", AudioFiles::test::bytesOf(AudioFiles::test::tone(44100, 1, 10)));
    qor::test::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "1",
                            "-i", folder.path("tone.raw"), "-c:a", "pcm_s16le", "-f", "wav", folder.path("tone.wav")});
    const std::string path = folder.path("tone.wav");
    qor::filesystem2::path file;
    file.parse_utf8(qor::array_const_ref<char>(path.data(), int32_t(path.size())));
    ToneGenerator::WAVFileToneGenerator2 generator(16000, file, true);
    if (!generator.hasSource()) {
        state.SkipWithError("the tone file was not made");
        return;
    }

    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    int error = 0;
    SpeexResamplerState* resampler = speex_resampler_init(1, 44100, 16000, 3, &error);
    std::vector<int16_t> input(882);
    std::vector<int16_t> ours(320);
    std::vector<int16_t> theirs(320);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            generator.generate(ours.data(), 320);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            // 20 ms of the file, from its start again at its end, as the looping source does.
            sf_count_t got = sf_readf_short(sound, input.data(), 882);
            if (got < 882) {
                sf_seek(sound, 0, SEEK_SET);
                got += sf_readf_short(sound, input.data() + got, 882 - got);
            }
            spx_uint32_t in = spx_uint32_t(got);
            spx_uint32_t out = 320;
            speex_resampler_process_int(resampler, 0, input.data(), &in, theirs.data(), &out);
            benchmark::DoNotOptimize(theirs.data());
        },
        0.8);
    speex_resampler_destroy(resampler);
    sf_close(sound);
}
BENCHMARK(WavTone44100At16000Hz20ms_vs_libsndfileSpeexdsp);
} // namespace
