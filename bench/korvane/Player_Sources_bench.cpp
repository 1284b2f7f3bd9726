// Sixty seconds of the seeded tone read to mono 16-bit samples: a WAV file through our source beside libsndfile's
// sf_readf_short, and an MP3 file through our source and decoding filter beside libmpg123 reading it alone.
#include "qor_bench_pair.h"

#include "Player/Player_Mp3FileSource.h"
#include "Player/Player_Mp3ToLinear.h"
#include "Player/Player_WavFileSource.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include "AudioFiles_TestTone.h"
#include "qor_test_child.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
namespace file = qor::filesystem2::file;

// Each call opens the file anew and gives the stream to the shared pointer, so a source built on
// it starts at the beginning of the file.
qor::shared_ptr<qor::deserializer> fileStream(const std::string& path)
{
    return qor::shared_ptr<qor::deserializer>(new file::deserializer_(
        file::open(qor::array_const_ref<char>(path.c_str()), file::mode::open_existing | file::mode::read)));
}

// The tone as a 16 kHz mono file made by ffmpeg with the output options.
std::string toneFile(const qor::test::temp_folder& folder, const std::vector<std::string>& output,
                     const std::string& name)
{
    folder.write("tone.raw", AudioFiles::test::bytesOf(AudioFiles::test::tone(16000, 1, 60)));
    // Raw samples carry no header, so the format, rate and channel count have to stand before "-i"
    // to describe the input.
    std::vector<std::string> arguments = {"ffmpeg",
                                          "-nostdin",
                                          "-loglevel",
                                          "error",
                                          "-y",
                                          "-f",
                                          "s16le",
                                          "-ar",
                                          "16000",
                                          "-ac",
                                          "1",
                                          "-i",
                                          folder.path("tone.raw")};
    // ffmpeg applies options to the file name that follows them, so the output options go after
    // the input and before the output path.
    arguments.insert(arguments.end(), output.begin(), output.end());
    arguments.push_back(folder.path(name));
    qor::test::run_program(arguments);
    return folder.path(name);
}

void WavRead60s_vs_libsndfile(benchmark::State& state)
{
    qor::test::temp_folder folder;
    const std::string path = toneFile(folder, {"-c:a", "pcm_s16le", "-f", "wav"}, "tone.wav");
    // Both sides decode into this buffer. It holds 4096 samples, which is exactly one full read of
    // 8192 bytes on our side.
    std::vector<int16_t> samples(4096);
    int64_t ours = 0;
    int64_t theirs = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The source is built inside the timed work, as sf_open is on the other side, so both
            // pay for opening the file and reading its header.
            Player::WAVFileSource source(fileStream(path), false);
            int64_t total = 0;
            std::vector<unsigned char> bytes(8192);
            for (int32_t n; (n = source.read(bytes.data(), 8192)) > 0;) {
                // Our source delivers bytes, low byte first, while sf_readf_short delivers
                // finished samples, so the joining is part of our work. The bytes 0x34 0x12 become
                // 0x1234, and 0xFF 0xFF becomes -1.
                for (int32_t i = 0; i < n / 2; ++i)
                    samples[size_t(i)] =
                        int16_t(uint16_t(bytes[size_t(2 * i)]) | uint16_t(bytes[size_t(2 * i + 1)]) << 8);
                total += n / 2;
            }
            ours = total;
            benchmark::DoNotOptimize(samples.data());
        },
        [&] {
            // libsndfile wants the format field zero when it opens a file for reading, and the
            // braces see to that.
            SF_INFO info{};
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            int64_t total = 0;
            // The count is in frames. With one channel a frame is one sample, so the total
            // compares directly with ours, and 4096 frames fit the buffer.
            for (sf_count_t n; (n = sf_readf_short(file, samples.data(), 4096)) > 0;)
                total += n;
            sf_close(file);
            theirs = total;
            benchmark::DoNotOptimize(samples.data());
        },
        0.8);
    state.counters["samples"] = double(ours);
    // Equal counts show that both sides read the same amount of audio; otherwise the timing is
    // reported as an error.
    if (ours != theirs)
        state.SkipWithError("the sample counts differ");
}
BENCHMARK(WavRead60s_vs_libsndfile);

void Mp3Read60s_vs_libmpg123(benchmark::State& state)
{
    qor::test::temp_folder folder;
    // "-id3v2_version 0" keeps ffmpeg from writing an ID3v2 tag at the start of the file.
    const std::string path =
        toneFile(folder, {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", "-f", "mp3"}, "tone.mp3");
    std::vector<unsigned char> pcm(8192);
    int64_t ours = 0;
    int64_t theirs = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::auto_ptr<Player::Mp3FileSource> source = Player::Mp3FileSource::open(fileStream(path), false);
            // The decoder pulls from the source it is given. Being declared later, it is destroyed
            // before that source.
            Player::Mp3ToLinear decoder(*source);
            int64_t total = 0;
            // Here n counts bytes of decoded audio, not samples. Both sides ask for 4608 bytes at
            // a time, so the number of calls does not favour either.
            for (int32_t n; (n = decoder.read(pcm.data(), 4608)) > 0;)
                total += n;
            ours = total;
            benchmark::DoNotOptimize(pcm.data());
        },
        [&] {
            mpg123_handle* handle = mpg123_new(nullptr, nullptr);
            // The flag is added to the handle's defaults, which stay as they are, and silences the
            // library's messages.
            mpg123_param2(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
            mpg123_open(handle, path.c_str());
            int64_t total = 0;
            for (;;) {
                size_t done = 0;
                const int result = mpg123_read(handle, pcm.data(), 4608, &done);
                // Added before the result is checked, because the call that reports the end of the
                // track may still deliver bytes.
                total += int64_t(done);
                // MPG123_NEW_FORMAT announces the output format, normally on the first read, and
                // is no reason to stop. The end of the track and errors both leave the loop.
                if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                    break;
            }
            mpg123_close(handle);
            mpg123_delete(handle);
            theirs = total;
            benchmark::DoNotOptimize(pcm.data());
        },
        0.8);
    // Unlike the WAV pair, the two totals are reported side by side and not required to be equal.
    state.counters["decoded_bytes"] = double(ours);
    state.counters["anchor_bytes"] = double(theirs);
}
BENCHMARK(Mp3Read60s_vs_libmpg123);
} // namespace
