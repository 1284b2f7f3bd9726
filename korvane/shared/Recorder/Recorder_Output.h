// The file outputs of a recording (16-bit PCM WAV, µ-law WAV, Ogg Opus) and the writer thread that drains the
// mixer into them every 250 ms.
#pragma once

#include "AudioFiles/OggOpus_Writer.h"
#include "Tones/Recorder_Controller.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_exception.h"
#include "core/qor_string.h"
#include "core/qor_thread.h"
#include "files/qor_stream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

struct OpusEncoder;

namespace Recorder
{
// The rate and sample size an output takes from its source.
struct Format
{
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
};

// The 58-byte header of the WAV outputs for the data bytes written so far; sizes beyond what the header's four
// bytes hold are clamped there, as the RIFF form has no room for them.
qor::array<unsigned char> wavHeader(int32_t formatTag, int32_t channels, int32_t sampleRate, int32_t blockAlignment,
                                    int32_t bitsPerSample, int64_t dataBytes);
// The data bytes that stand in the header of a file that was never finished: it reads as a long recording.
inline constexpr int64_t unfinishedWavDataBytes = int64_t(1) << 28;

// One recording's file: its sink, its source (the mixer's reader) and its writer thread. Created, started,
// stopped and destroyed on the main thread; drain and finish run on the writer thread while it lives. Owned by
// the recording controller.
class FileOutput : public Output
{
public:
    // "pcm16", "opus", else µ-law; two channels when the flag is on. The sink belongs to the output; a failed
    // write of the headers raises out of here.
    static qor::auto_ptr<FileOutput> create(qor::array_const_ref<char> format, bool twoChannels,
                                            qor::auto_ptr<qor::serializer> sink, int32_t opusBitrate);

    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;
    // Stops the writer thread first.
    ~FileOutput() override;

    virtual Format format() const = 0;
    int32_t sampleRate() const override { return format().sampleRate; }
    virtual int32_t channels() const noexcept = 0;
    // Called once by the controller after it attached the source.
    virtual void prepare() {}
    // Moves what the source gives now into the file; what was taken, or -1 without a source or a sink.
    virtual int32_t drain() = 0;
    // Completes the file after the last drain.
    virtual void finish() {}

    // Not owned; set by the controller before start.
    void setSource(qor::deserializer* source) noexcept { mSource = source; }
    // False when a thread runs already, no source is attached, or the thread cannot start.
    bool start();
    // Asks the thread to end and waits for its last drain and finish; nothing when none runs.
    void stop();
    bool running() const noexcept { return !mThread.is_null(); }
    // Set by the writer thread when a write failed; from then on the audio drained is dropped.
    bool failed() const noexcept { return mFailed.load(); }
    // "RecOut[<address in hexadecimal>]", the correlation of every log entry of the output.
    const qor::string& tag() const noexcept { return mTag; }

protected:
    explicit FileOutput(qor::auto_ptr<qor::serializer> sink);

    qor::deserializer* source() const noexcept { return mSource; }
    qor::serializer* sink() const noexcept { return mSink.get(); }
    // Every derived destructor calls it first: the writer thread ends before anything it uses goes.
    void beginDestruction();
    // Runs the step; an exception out of it marks the output failed and is logged, the first one only.
    template <typename F>
    void guarded(qor::array_const_ref<char> operation, F&& step);

private:
    void threadProc();
    // Drains, or after a failed write reads the source empty and drops what it gives.
    void drainOrDiscard();
    void failedWith(qor::array_const_ref<char> operation, qor::array_const_ref<char> error);
    static void nameWriterThread() noexcept;

    qor::string mTag;
    qor::deserializer* mSource = nullptr;
    qor::auto_ptr<qor::serializer> mSink;
    std::mutex mLock;
    bool mStopRequest = false;
    std::condition_variable mWakeUp;
    qor::thread::thread_handle mThread;
    std::atomic<bool> mFailed{false};
};

template <typename F>
inline void FileOutput::guarded(qor::array_const_ref<char> operation, F&& step)
{
    try {
        step();
    } catch (const qor::exception& e) {
        failedWith(operation, e.describe());
    } catch (const std::exception& e) {
        failedWith(operation, qor::array_const_ref<char>(e.what()));
    } catch (...) {
        failedWith(operation, "unknown exception");
    }
}

// The WAV file of a recording: its 58-byte header at once with the sizes of a long recording, and the final
// sizes over it once finished, when the sink can seek.
class WavOutput : public FileOutput
{
public:
    ~WavOutput() override;

    Format format() const override { return {mSampleRate, 16}; }
    int32_t channels() const noexcept override { return mChannels; }
    void finish() override;
    int64_t dataBytes() const noexcept { return mDataBytes; }

protected:
    WavOutput(int32_t channels, qor::auto_ptr<qor::serializer> sink, int32_t formatTag, int32_t sampleRate,
              int32_t blockAlignment, int32_t bitsPerSample);
    void wrote(int32_t bytes) noexcept { mDataBytes += bytes; }

private:
    qor::array<unsigned char> header(int64_t dataBytes) const;

    const int32_t mChannels;
    const int32_t mFormatTag;
    const int32_t mSampleRate;
    const int32_t mBlockAlignment;
    const int32_t mBitsPerSample;
    int64_t mDataBytes = 0;
};

// 16-bit PCM at 16000 Hz.
class PCM16WAVOutput final : public WavOutput
{
public:
    PCM16WAVOutput(int32_t channels, qor::auto_ptr<qor::serializer> sink);
    ~PCM16WAVOutput() override;

    int32_t drain() override;
};

// 16-bit samples at 8000 Hz compressed to G.711 µ-law.
class ULawWAVOutput final : public WavOutput
{
public:
    ULawWAVOutput(int32_t channels, qor::auto_ptr<qor::serializer> sink);
    ~ULawWAVOutput() override;

    int32_t drain() override;
};

// Opus at 48000 Hz in 20 ms packets, constant bit rate, in an Ogg stream that is ended when the output goes.
class OpusOutput final : public FileOutput
{
public:
    // A bit rate the library refuses leaves its own default.
    OpusOutput(int32_t channels, qor::auto_ptr<qor::serializer> sink, int32_t bitrate);
    ~OpusOutput() override;

    static constexpr int32_t frameSamples = 960;

    Format format() const override { return {48000, 16}; }
    int32_t channels() const noexcept override { return mChannels; }
    int32_t drain() override;
    // Interleaved samples taken into packets so far, encoded or not.
    uint64_t encodedSamples() const noexcept { return mEncoded; }

private:
    const int32_t mChannels;
    OpusEncoder* mEncoder = nullptr;
    qor::array<int16_t> mBuffer;
    int32_t mFill = 0;
    uint64_t mEncoded = 0;
    OggOpus::Writer mWriter;
};
} // namespace Recorder
