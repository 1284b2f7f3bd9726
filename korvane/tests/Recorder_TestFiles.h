// What the recorder tests share: an in-memory sink that can seek (or not), a sink over a real file, the
// header's little-endian fields, the two tones of a call, and what sox, ffprobe and opusdec read of a file.
#pragma once

#include "AudioFiles_TestTone.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "files/qor_stream.h"
#include "qor_test_child.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace Recorder::test
{
// Bytes kept in a string, written at the position; seekable unless told otherwise; the size of every write noted
// when asked.
class MemorySink final : public qor::serializer, public qor::seekable
{
public:
    explicit MemorySink(std::string& out, bool canSeek = true, std::vector<int32_t>* writes = nullptr)
        : mOut(out), mCanSeek(canSeek), mWrites(writes)
    {
    }

    qor::seekable* seekable() override { return mCanSeek ? this : nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        if (mWrites)
            mWrites->push_back(bytes.size());
        if (mAt + size_t(bytes.size()) > mOut.size())
            mOut.resize(mAt + size_t(bytes.size()));
        std::memcpy(mOut.data() + mAt, bytes.data(), size_t(bytes.size()));
        mAt += size_t(bytes.size());
        return bytes.size();
    }
    int64_t room() override { return INT64_MAX; }
    int64_t seek(int64_t position) override { return int64_t(mAt = size_t(position)); }
    int64_t seek_relative(int64_t offset) override { return seek(int64_t(mAt) + offset); }
    int64_t seek_from_end(int64_t offset) override { return seek(int64_t(mOut.size()) + offset); }

private:
    std::string& mOut;
    bool mCanSeek;
    std::vector<int32_t>* mWrites;
    size_t mAt = 0;
};

inline qor::auto_ptr<qor::serializer> memorySink(std::string& out, bool canSeek = true)
{
    return qor::auto_ptr<qor::serializer>(new MemorySink(out, canSeek));
}

// A new file, as the recordings storage opens it (create always, read and write, others may write).
inline qor::auto_ptr<qor::serializer> fileSink(const std::string& path)
{
    namespace file = qor::filesystem2::file;
    qor::auto_generic_handle handle =
        file::open(qor::array_const_ref<char>(path.c_str()),
                   file::mode::create_always | file::mode::read | file::mode::write | file::mode::share_write);
    return qor::auto_ptr<qor::serializer>(new file::serializer_(std::move(handle)));
}

inline uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(bytes.at(at + i))) << (8 * i);
    return value;
}

inline uint16_t le16(const std::string& bytes, size_t at)
{
    return uint16_t(uint8_t(bytes.at(at)) | uint8_t(bytes.at(at + 1)) << 8);
}

// A sine block of a call's direction, continuing from `start` samples on.
inline std::vector<int16_t> sine(double frequency, int32_t rate, int64_t start, int32_t count, double level = 8000)
{
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        out[size_t(i)] =
            int16_t(std::lround(level * std::sin(2 * std::numbers::pi * frequency * double(start + i) / rate)));
    return out;
}

struct SoxInfo
{
    int32_t rate = 0;
    int32_t channels = 0;
    double seconds = 0;
};

inline SoxInfo soxInfo(const std::string& file, const qor::test::temp_folder& folder)
{
    SoxInfo info;
    const qor::test::child_result rate = qor::test::run_child({"sox", "--i", "-r", file}, folder);
    const qor::test::child_result channels = qor::test::run_child({"sox", "--i", "-c", file}, folder);
    const qor::test::child_result seconds = qor::test::run_child({"sox", "--i", "-D", file}, folder);
    info.rate = rate.exit_code == 0 ? std::stoi(rate.output) : 0;
    info.channels = channels.exit_code == 0 ? std::stoi(channels.output) : 0;
    info.seconds = seconds.exit_code == 0 ? std::stod(seconds.output) : 0;
    return info;
}

// ffprobe's rate, channel count and duration of the first audio stream.
inline SoxInfo probe(const std::string& file, const qor::test::temp_folder& folder)
{
    SoxInfo info;
    const qor::test::child_result out =
        qor::test::run_child({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=sample_rate,channels:format=duration", "-of", "default=noprint_wrappers=1", file},
                             folder);
    if (out.exit_code != 0)
        return info;
    std::istringstream lines(out.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "sample_rate")
            info.rate = std::stoi(value);
        else if (key == "channels")
            info.channels = std::stoi(value);
        else if (key == "duration" && value != "N/A")
            info.seconds = std::stod(value);
    }
    return info;
}

// The file's samples, interleaved, as sox decodes a WAV file or opusdec an Ogg Opus one (at 48000 Hz).
inline std::vector<int16_t> decoded(const std::string& file, bool opus, const qor::test::temp_folder& folder)
{
    const std::string raw = folder.path("decoded.raw");
    const qor::test::child_result done =
        opus ? qor::test::run_child({"opusdec", "--quiet", "--rate", "48000", file, folder.path("decoded.wav")}, folder)
             : qor::test::run_child({"sox", file, "-t", "raw", "-e", "signed-integer", "-b", "16", raw}, folder);
    if (done.exit_code != 0)
        return {};
    if (opus) {
        const std::string wav = folder.read("decoded.wav");
        return wav.size() > 44 ? AudioFiles::test::samplesOf(wav.substr(44)) : std::vector<int16_t>();
    }
    return AudioFiles::test::samplesOf(folder.read("decoded.raw"));
}
} // namespace Recorder::test
