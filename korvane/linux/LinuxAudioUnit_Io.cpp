// The Linux voice unit's I/O threads: the wait on the stream's wake-ups, the thread priorities, and the conversion
// of capture fragments and render requests to and from 16-bit frames.
#include "VoiceUnit/LinuxAudioUnit.h"

#include "Rtp_Bridge_UdpSocket_Io.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// A priority refusal is logged once per process.
std::atomic<bool> gPriorityRefusalLogged{false};

const char* directionWord(VoiceUnitBase::Direction direction) noexcept
{
    return direction == VoiceUnitBase::Direction::Capture ? "capture" : "render";
}

const char* directionName(VoiceUnitBase::Direction direction) noexcept
{
    return direction == VoiceUnitBase::Direction::Capture ? "Capture" : "Render";
}

void logPriorityRefusal(int error) noexcept
{
    // The exchange hands back the earlier value, so if both I/O threads are refused at the same
    // moment, exactly one of them gets past this line.
    if (gPriorityRefusalLogged.exchange(true))
        return;
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message("LinuxAudioUnit::ioLoop priority refused, running at normal priority")
            .attribute("Error", int32_t(error));
}

bool realTime(int policy, int priority) noexcept
{
    sched_param parameter{};
    parameter.sched_priority = priority;
    // The error number comes back as the return value and errno is not set, so the result itself
    // is what gets logged.
    const int result = pthread_setschedparam(pthread_self(), policy, &parameter);
    if (result != 0)
        logPriorityRefusal(result);
    return result == 0;
}
} // namespace

void LinuxAudioUnit::floatTo16(const float* in, int16_t* out, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i) {
        const float scaled = in[i] * 32768.0f;
        // Rounded half away from zero; NaN becomes 0.
        const float rounded = scaled >= 0 ? std::floor(scaled + 0.5f) : std::ceil(scaled - 0.5f);
        out[i] = rounded >= 32767.0f ? int16_t(32767) : rounded <= -32768.0f ? int16_t(-32768) : int16_t(rounded);
    }
}

// Divides by the factor floatTo16 multiplies by. It is a power of two, so the conversion is exact:
// -32768 becomes -1.0 and 16384 becomes 0.5.
void LinuxAudioUnit::s16ToFloat(const int16_t* in, float* out, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        out[i] = float(in[i]) * (1.0f / 32768.0f);
}

// Has to run on the I/O thread itself, since the calls below act on the caller. After a refusal
// the thread carries on at the priority it had.
void LinuxAudioUnit::applyThreadPriority(int32_t mode) noexcept
{
    switch (mode) {
    case -1:
        // The process's nice value was refused.
        logPriorityRefusal(errno);
        break;
    case 1:
        // On Linux an id of zero with PRIO_PROCESS means the calling thread, so other threads keep
        // their nice value.
        if (setpriority(PRIO_PROCESS, 0, -5) != 0)
            logPriorityRefusal(errno);
        break;
    case 2:
        realTime(SCHED_RR, 5);
        break;
    case 3:
        realTime(SCHED_FIFO, 10);
        break;
    default:
        break;
    }
}

// Returns true when the caller should take a turn at the stream and false when its loop should
// end: on a stop request, a failed stream or a poll error.
bool LinuxAudioUnit::waitForIo(Direction direction)
{
    LinuxDeviceConfig& setup = linuxConfig(direction);
    const int32_t timeout = systemConfig().AudioBufferTimeout[int32_t(direction)];
    for (;;) {
        if (setup.StopRequested)
            return false;
        if (setup.Client->failed()) {
            if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                log.message("LinuxAudioUnit::waitForIo stream failed").attribute("Direction", directionName(direction));
            return false;
        }
        if (setup.Event->consume(true))
            return true;
        pollfd wake{setup.Event->descriptor(), POLLIN, 0};
        // Any negative timeout is passed as -1, which poll takes as no limit. A value of 20 ends
        // the sleep after 20 ms even if no wake-up arrives.
        const int result = ::poll(&wake, 1, timeout < 0 ? -1 : timeout);
        if (result == 0) {
            // A quiet stream is not an error: the miss is counted and the caller still gets its
            // turn, unless a stop came in during the sleep.
            setup.WaitTimeouts.add(1);
            return !setup.StopRequested;
        }
        if (result < 0) {
            // A signal cut the sleep short. Going round again rechecks the stop flag and the
            // stream, and the next poll starts with the full timeout.
            if (errno == EINTR)
                continue;
            return false;
        }
        setup.Event->woken();
        return !setup.StopRequested;
    }
}

void LinuxAudioUnit::ioLoop(Direction direction)
{
    LinuxDeviceConfig& setup = linuxConfig(direction);
    const char* signature = "LinuxAudioUnit::ioLoop(Direction)";
    std::printf("%s %s start\n", signature, directionName(direction));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("%{} %{} start", signature, directionWord(direction)));
    applyThreadPriority(linuxConfig().AudioPriorityMode);
    if (setup.Client->start())
        VoiceUnitBase::ioLoop(direction);
    else
        reportError(-1, "cork refused",
                    direction == Direction::Capture ? "mCaptureClient->Start" : "mRenderClient->Start");
    // Reached after a refused start as well, so both paths leave the stream corked before the unit
    // is marked as not running.
    setup.Client->pause();
    setup.IsRunning = false;
    setup.clearStatistics();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("%{} %{} stop", signature, directionWord(direction)));
    std::printf("%s %s stop\n", signature, directionName(direction));
}

// Drains the stream, so fragments that piled up behind one wake-up are handled in one call. The
// caller's buffer and count are ignored; the base receives the converted frames instead.
void LinuxAudioUnit::ioCapture(DeviceConfig& config, int16_t*, int32_t)
{
    LinuxDeviceConfig& setup = static_cast<LinuxDeviceConfig&>(config);
    Stream& stream = *setup.Client;
    const StreamFormat& format = stream.format();
    const auto frameBytes = size_t(format.frameBytes());
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes means an empty queue with nothing to drop. A null pointer with a nonzero size
        // is a hole in the recording, which must be dropped like data.
        if (!stream.peek(data, bytes) || bytes == 0)
            return;
        // The cap keeps frames times channels within 32 bits for up to 64 channels. With 4-byte
        // frames, 1920 bytes give 480 frames.
        const auto frames = int32_t(std::min<size_t>(bytes / frameBytes, INT32_MAX / 64));
        if (!data) {
            setup.DataDiscontinuitySize.add(frames);
            if (setup.DataDiscontinuityCount.add(1) == 1)
                if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                    log.message("LinuxAudioUnit::ioCapture first appearance of data discontinuity");
        }
        const int32_t samples = frames * format.channels;
        if (setup.ConversionBuffer.size() < samples) {
            std::fill(setup.ConversionBuffer.begin(), setup.ConversionBuffer.end(), int16_t(0));
            setup.ConversionBuffer = qor::array<int16_t>();
            setup.ConversionBuffer.resize(samples);
        }
        int16_t* converted = setup.ConversionBuffer.data();
        if (!data) {
            // A hole is passed on as silence of the same length, so the captured timeline does not
            // shrink.
            std::fill_n(converted, samples, int16_t(0));
        } else if (format.format == SampleFormat::Float32) {
            recordDiagnostic(setup, data, frames, "LNX-C0");
            floatTo16(static_cast<const float*>(data), converted, size_t(samples));
        } else {
            recordDiagnostic(setup, data, frames, "LNX-C0");
            std::memcpy(converted, data, size_t(samples) * sizeof(int16_t));
        }
        // The fragment's memory is valid until this call, so the conversion and the first
        // recording have to come before it.
        stream.drop();
        if (frames == 0)
            continue;
        recordDiagnostic(setup, converted, frames, "LNX-C1");
        VoiceUnitBase::ioCapture(setup, converted, frames);
    }
}

// Fills the stream's free space with what the base produces and pads the rest. The result counts
// produced frames without the padding.
int32_t LinuxAudioUnit::ioRender(DeviceConfig& config, int16_t*, uint32_t)
{
    LinuxDeviceConfig& setup = static_cast<LinuxDeviceConfig&>(config);
    Stream& stream = *setup.Client;
    const StreamFormat& format = stream.format();
    const auto frameBytes = size_t(format.frameBytes());
    const int64_t writable = stream.writableSize();
    // Covers a full buffer as well as the -1 of a stream that is not ready.
    if (writable <= 0)
        return 0;
    // At most a second per turn.
    const auto asked = int32_t(std::min<int64_t>(writable / int64_t(frameBytes), format.rate));
    if (asked == 0)
        return 0;
    void* data = nullptr;
    size_t bytes = size_t(asked) * frameBytes;
    if (!stream.beginWrite(data, bytes)) {
        reportError(-1, "write refused", "mRenderClient->GetBuffer");
        return 0;
    }
    const auto frames = int32_t(bytes / frameBytes);
    if (frames < asked) {
        setup.BufferTooLargeSize.add(asked - frames);
        setup.BufferTooLargeCount.add(1);
    }
    if (frames == 0) {
        // A begun write must end in write or cancelWrite; without a whole frame there is nothing
        // to write.
        stream.cancelWrite();
        return 0;
    }
    // Room for what the render override may write: two-channel frames, 32-bit samples two places each.
    const int32_t room = frames * std::max(format.channels, 2) * 2;
    if (setup.ConversionBuffer.size() < room)
        setup.ConversionBuffer.resize(room);
    int16_t* block = setup.ConversionBuffer.data();
    std::fill_n(block, size_t(frames) * size_t(format.channels), int16_t(0));
    // On a float stream the base's override path writes float samples itself; an override installed or removed
    // during the block leaves its kind unknown, and the block plays as silence.
    const bool floatStream = format.format == SampleFormat::Float32;
    const bool overrideBefore = floatStream && mProbes[RenderOverride].installed();
    int32_t produced = std::clamp(VoiceUnitBase::ioRender(setup, block, uint32_t(frames)), 0, frames);
    const bool floatBlock = overrideBefore && mProbes[RenderOverride].installed();
    if (overrideBefore != floatBlock)
        produced = 0;
    if (!floatBlock)
        recordDiagnostic(setup, block, produced, "LNX-R0");
    // What was not produced plays as silence, so that the stream keeps its clock and asks again.
    const size_t samples = size_t(frames) * size_t(format.channels);
    const size_t producedSamples = size_t(produced) * size_t(format.channels);
    if (floatStream) {
        auto* out = static_cast<float*>(data);
        if (floatBlock)
            std::memcpy(out, block, producedSamples * sizeof(float));
        else
            s16ToFloat(block, out, producedSamples);
        std::fill(out + producedSamples, out + samples, 0.0f);
    } else {
        auto* out = static_cast<int16_t*>(data);
        std::memcpy(out, block, producedSamples * sizeof(int16_t));
        std::fill(out + producedSamples, out + samples, int16_t(0));
    }
    recordDiagnostic(setup, data, produced, "LNX-R1");
    // Submits the whole grant: with 480 frames granted and 300 produced, the last 180 are zeros
    // and the method returns 300.
    if (!stream.write(data, bytes))
        reportError(-1, "write failed", "mRenderClient->ReleaseBuffer");
    return produced;
}
