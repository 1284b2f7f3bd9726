/*
 * Runs the writer thread that the recording outputs share, picks the output for a format and
 * builds the WAV header. The thread wakes every 250 ms, or at once on a stop request, and calls
 * the derived class's drain; after a stop it drains once more and then finishes the file. The lock
 * guards only the stop flag and is not held while draining. The first exception from a step marks
 * the output failed, and from then on the source is read and thrown away.
 */
#include "Recorder/Recorder_Output.h"

#include "core/qor_exception.h"
#include "core/qor_incident.h"
#include "core/qor_wipe.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>

namespace Recorder
{
namespace
{
constexpr std::chrono::milliseconds drainPeriod(250);

// Writes the lowest byte first whatever the machine's byte order: 16000 (0x3E80) in four bytes
// becomes 80 3E 00 00.
void putLe(qor::array<unsigned char>& out, int32_t at, uint64_t value, int32_t size)
{
    for (int32_t i = 0; i < size; ++i)
        out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Takes exactly four letters; the fifth element is the literal's terminator and is not copied.
void putText(qor::array<unsigned char>& out, int32_t at, const char (&text)[5])
{
    for (int32_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<unsigned char>(text[i]);
}

uint32_t clampedToField(int64_t value) noexcept
{
    return value < 0 ? 0 : value > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(value);
}

void logDebug(const qor::string& tag, qor::array_const_ref<char> operation, qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, tag); log.entry)
        log.message(operation).message(text);
}
} // namespace

// The 58 bytes are 12 for RIFF and WAVE, 26 for the fmt chunk, 12 for fact and 8 before the data.
// The RIFF size leaves out its own first 8 bytes, hence the 50. For 64000 bytes of 16-bit stereo
// at 16000 Hz, alignment 4, it holds 64050, a byte rate of 64000 and 16000 samples per channel.
qor::array<unsigned char> wavHeader(int32_t formatTag, int32_t channels, int32_t sampleRate, int32_t blockAlignment,
                                    int32_t bitsPerSample, int64_t dataBytes)
{
    qor::array<unsigned char> out;
    out.resize(58);
    putText(out, 0, "RIFF");
    putLe(out, 4, clampedToField(dataBytes + 50), 4);
    putText(out, 8, "WAVE");
    putText(out, 12, "fmt ");
    putLe(out, 16, 18, 4);
    putLe(out, 20, uint32_t(formatTag), 2);
    putLe(out, 22, uint32_t(channels), 2);
    putLe(out, 24, uint32_t(sampleRate), 4);
    putLe(out, 28, uint32_t(blockAlignment * sampleRate), 4);
    putLe(out, 32, uint32_t(blockAlignment), 2);
    putLe(out, 34, uint32_t(bitsPerSample), 2);
    putLe(out, 36, 0, 2);
    putText(out, 38, "fact");
    putLe(out, 42, 4, 4);
    putLe(out, 46, clampedToField(blockAlignment > 0 ? dataBytes / blockAlignment : 0), 4);
    putText(out, 50, "data");
    putLe(out, 54, clampedToField(dataBytes), 4);
    return out;
}

qor::auto_ptr<FileOutput> FileOutput::create(qor::array_const_ref<char> format, bool twoChannels,
                                             qor::auto_ptr<qor::serializer> sink, int32_t opusBitrate)
{
    const int32_t channels = twoChannels ? 2 : 1;
    if (format == "pcm16")
        return qor::auto_ptr<FileOutput>(new PCM16WAVOutput(channels, std::move(sink)));
    if (format == "opus")
        return qor::auto_ptr<FileOutput>(new OpusOutput(channels, std::move(sink), opusBitrate));
    // An empty or unknown format name ends here as well, so this never returns null.
    return qor::auto_ptr<FileOutput>(new ULawWAVOutput(channels, std::move(sink)));
}

FileOutput::FileOutput(qor::auto_ptr<qor::serializer> sink) : mSink(std::move(sink))
{
    char address[2 * sizeof(uintptr_t) + 1];
    std::snprintf(address, sizeof address, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    mTag.append("RecOut[").append(qor::array_const_ref<char>(address)).append("]");
}

FileOutput::~FileOutput()
{
    stop();
    logDebug(mTag, "Recorder::Output::~Output", "\nExiting destructor.");
}

// Drain and finish are virtual, so the thread must end while the derived object is still whole;
// the stop in the base destructor would come too late for that and finds nothing left to do.
void FileOutput::beginDestruction()
{
    logDebug(mTag, "Recorder::Output::~Output", "\nEntered destructor.");
    stop();
}

bool FileOutput::start()
{
    if (running() || !mSource)
        return false;
    logDebug(mTag, "Recorder::Output::start", "\nStarting recording thread.");
    mThread = qor::thread::try_begin([this] { threadProc(); });
    return running();
}

void FileOutput::stop()
{
    if (!running())
        return;
    logDebug(mTag, "Recorder::Output::stop", "\nWaiting for recording thread to terminate.");
    {
        // Set under the lock so that the request cannot slip in between the thread's check of the
        // flag and its wait, which would delay the stop by a whole period.
        const std::lock_guard<std::mutex> hold(mLock);
        mStopRequest = true;
    }
    mWakeUp.notify_all();
    // Moving the handle out makes the output count as not running, so a repeated stop returns
    // early.
    qor::thread::thread_handle thread = std::move(mThread);
    thread.join();
    {
        const std::lock_guard<std::mutex> hold(mLock);
        // Cleared only after the join; left set, it would end the loop of a later start before its
        // first periodic drain.
        mStopRequest = false;
    }
    logDebug(mTag, "Recorder::Output::stop", "\nRecording thread terminated.");
}

void FileOutput::failedWith(qor::array_const_ref<char> operation, qor::array_const_ref<char> error)
{
    // The exchange returns the earlier value, so only the first failure gets past this line to the
    // log.
    if (mFailed.exchange(true))
        return;
    if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION, mTag); log.entry)
        log.message(operation)
            .message("\nWriting the recording failed; the rest of it is dropped.")
            .attribute("Error", error);
}

void FileOutput::drainOrDiscard()
{
    if (!mFailed.load())
        guarded("Recorder::Output::drain", [this] { drain(); });
    // Checked again because the drain above may just have failed; what it left in the source is
    // then dropped in the same pass.
    if (!mFailed.load() || !mSource)
        return;
    // The file takes nothing more, but the mixer is still emptied so that it cannot grow.
    unsigned char dropped[2000];
    while (mSource->read(qor::array_ref<unsigned char>(dropped, int32_t(sizeof dropped))) > 0) {
    }
    qor::hidden::wipe(dropped, sizeof dropped);
}

void FileOutput::threadProc()
{
    nameWriterThread();
    logDebug(mTag, "Recorder::Output::threadProc", "\nRecording thread started.");
    std::unique_lock<std::mutex> hold(mLock);
    for (;;) {
        // True means a stop was requested, false that the period ran out. The flag is tested
        // before waiting too, so a request made during a drain is seen without another wait.
        if (mWakeUp.wait_for(hold, drainPeriod, [this] { return mStopRequest; }))
            break;
        hold.unlock();
        drainOrDiscard();
        hold.lock();
    }
    hold.unlock();
    // Takes what reached the source since the last periodic pass; finish has to follow it, as the
    // final WAV sizes depend on the bytes written here.
    drainOrDiscard();
    guarded("Recorder::Output::finish", [this] { finish(); });
    logDebug(mTag, "Recorder::Output::threadProc", "\nExiting recording thread.");
}
} // namespace Recorder
