// The voice unit over the desktop's sound server: one stream and one I/O thread per direction, the conversion
// between the stream's samples and 16-bit frames, stream volumes, muting the other applications during calls,
// the I/O threads' priorities, the status text and the diagnostic tracks.
#pragma once

#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_relaxed.h"

#include <cstddef>
#include <cstdint>

namespace Rtp::Bridge::UdpIo
{
class WakeEvent;
}

// The platform voice unit of the Linux build. Lives on the engine's loop thread like its base; each direction's
// I/O thread touches only that direction's stream, conversion buffer and statistics. Owned as its base is.
class LinuxAudioUnit : public VoiceUnitBase
{
public:
    // A stream's sample type: 16-bit or float, each little-endian; `Other` is a device's type of any other width.
    enum class SampleFormat : int32_t
    {
        S16 = 0,
        Float32 = 1,
        Other = 2,
    };

    // What a device offers or what a stream was opened with. A value.
    struct StreamFormat
    {
        SampleFormat format = SampleFormat::S16;
        uint32_t rate = 48000;
        int32_t channels = 2;
        // The server's channel positions, one per channel; empty for its default map.
        qor::array<int32_t> channelMap;

        int32_t bitsPerSample() const noexcept { return format == SampleFormat::Float32 ? 32 : 16; }
        int32_t frameBytes() const noexcept { return channels * bitsPerSample() / 8; }
        // The attribute text of the log: sample format, channels, rate, bytes per second, frame size, bits.
        qor::string description() const;
    };

    // One open stream of one direction: the server's counterpart of an audio client. Made by the sound server on
    // the loop thread, used by its direction's I/O thread while it runs, released on the loop thread.
    class Stream : qor::noncopyable
    {
    public:
        virtual ~Stream() = default;
        virtual const StreamFormat& format() const noexcept = 0;
        // The buffer in frames, the smallest request or fragment in frames and the requested latency in µs.
        virtual uint32_t bufferFrames() const noexcept = 0;
        virtual uint32_t minimumFrames() const noexcept = 0;
        virtual int64_t latencyMicroseconds() const noexcept = 0;
        // Uncorks and corks the stream; false when the server refused.
        virtual bool start() = 0;
        virtual void pause() = 0;
        // Capture: the next fragment, `bytes` 0 when none is queued and `data` null for a hole of `bytes`; false
        // when the stream failed. Each fragment peeked is dropped before the next.
        virtual bool peek(const void*& data, size_t& bytes) = 0;
        virtual void drop() = 0;
        // Render: the bytes the server asks for, -1 once the stream failed.
        virtual int64_t writableSize() = 0;
        // A buffer of at most `bytes` (lowered to what the server gives); false when refused.
        virtual bool beginWrite(void*& data, size_t& bytes) = 0;
        virtual bool write(const void* data, size_t bytes) = 0;
        virtual void cancelWrite() = 0;
        // Set once the server ended the stream (the device went, the connection broke).
        virtual bool failed() const noexcept = 0;
        // The stream's own volume in percent of the server's normal volume, -1 when it cannot be read.
        virtual int32_t volume() = 0;
        virtual bool setVolume(int32_t percent) = 0;
    };

    // What a stream is opened with besides its format. A value.
    struct StreamOptions
    {
        // The latency asked for, in milliseconds.
        int32_t bufferMilliseconds = 20;
        // The stream's role is "phone".
        bool phoneRole = false;
    };

    // The connection to the sound server: device formats, streams and the other applications' streams. Made with
    // the unit and used on the loop thread; the streams it made go before it.
    class SoundServer : qor::noncopyable
    {
    public:
        using Wake = qor::callback<void()>;

        virtual ~SoundServer() = default;
        // The sample format of the named device (a sink for render, a source for capture); false, reported, when
        // the server cannot be reached or has no such device.
        virtual bool deviceFormat(Direction direction, const qor::string& device, StreamFormat& format) = 0;
        // A corked stream on the device; `wake` is called from the server's thread whenever data, room or the
        // stream's state changed. Null, reported, on failure.
        virtual qor::auto_ptr<Stream> open(Direction direction, const qor::string& device, const StreamFormat& format,
                                           const StreamOptions& options, Wake wake) = 0;
        // Mutes the other clients' playing streams that are not muted and answers them.
        virtual qor::array<uint32_t> muteOthers() = 0;
        // Unmutes those of the streams that still exist.
        virtual void unmute(const qor::array<uint32_t>& streams) = 0;
    };

    // The settings of this platform that the base does not hold; process-wide, written on the loop thread, read by
    // the I/O threads. A value.
    struct LinuxConfig
    {
        // 0 unchanged, 1 nice -5, 2 round-robin real-time priority 5, 3 first-in-first-out priority 10 with the
        // process's nice -10 while both directions run.
        qor::relaxed<int32_t> AudioPriorityMode{0};
        // The server has no enhancements to switch off: stored, logged and shown.
        qor::relaxed<bool> AllowSystemEnhancements[2]{true, true};
    };

    // One direction's configuration with the stream's figures and statistics. Owned by the unit.
    class LinuxDeviceConfig final : public DeviceConfig
    {
    public:
        explicit LinuxDeviceConfig(Direction owner);
        ~LinuxDeviceConfig() override;

        // The base's element, then the child "LinuxDeviceConfig" with the stream's figures and "Stats".
        void toXml(qor::xml::tree& element) const override;

        // Capture holes, and render requests that the server gave less room for than it asked.
        qor::relaxed<int64_t> DataDiscontinuitySize{0};
        qor::relaxed<int32_t> DataDiscontinuityCount{0};
        qor::relaxed<int64_t> BufferTooLargeSize{0};
        qor::relaxed<int32_t> BufferTooLargeCount{0};
        // The device the settings ask for (empty: the default device).
        qor::string DesiredDeviceId;
        // The stream's buffer in frames and its duration in 100-ns units.
        uint32_t BufSize = 0;
        int64_t CalculatedDuration = 0;
        // The latency asked for and the smallest request, both in 100-ns units.
        int64_t DefaultDevicePeriod = 0;
        int64_t MinimumDevicePeriod = 0;
        // The latency asked for in milliseconds; 0 takes 20 ms.
        int32_t AudioBufferDuration = 0;
        qor::auto_ptr<Stream> Client;
        // Woken by the stream and by `stop`; waited on by the I/O thread.
        qor::auto_ptr<Rtp::Bridge::UdpIo::WakeEvent> Event;
        // Set by the stop, cleared by the next start: a stop before the first wait still ends the loop.
        qor::relaxed<bool> StopRequested{false};
        // Interleaved 16-bit samples exchanged with the base loop; it only grows.
        qor::array<int16_t> ConversionBuffer;
        // The waits that ended by time-out; never reset.
        qor::relaxed<uint32_t> WaitTimeouts{0};

        void clearStatistics() noexcept;
    };

    // A unit over the session's sound server (`PULSE_SERVER` or the default), connected when first needed.
    LinuxAudioUnit();
    // A unit over the given server.
    explicit LinuxAudioUnit(qor::auto_ptr<SoundServer> server);
    // Stops both directions and releases the streams before the server.
    ~LinuxAudioUnit() override;

    // The current unit, else a new one: the platform factory behind `VoiceUnitBase::instance`.
    static VoiceUnitBase* instance();
    static LinuxConfig& linuxConfig() noexcept;
    // The sound server over libpulse.
    static qor::auto_ptr<SoundServer> pulseServer();
    // The stream format for a device's: float devices keep float, any other type becomes 16-bit; the rate is
    // clamped to 8000-192000 Hz; channels and map stay the device's.
    static StreamFormat streamFormatFor(const StreamFormat& device);
    // Prints "PulseAudio error %d (%s) at %s\n" and logs the call with its error; answers the code.
    static int32_t reportError(int32_t code, const char* text, const char* call);

    // Opens the device for the direction; false leaves a refused device's direction as it was, and any other
    // failure without a stream. Only while the direction is stopped.
    bool setAudioDevice(Direction direction, const Softphone::AudioDevice& device);
    LinuxDeviceConfig& linuxConfig(Direction direction) noexcept
    {
        return static_cast<LinuxDeviceConfig&>(config(direction));
    }

    // The new nesting count; the first mutes the other applications' streams, the last unmutes those still there.
    int32_t muteOtherApplications(bool on) override;
    int32_t getVolume(Direction direction) override;
    void setVolume(Direction direction, int32_t percent) override;
    bool waitForIo(Direction direction) override;
    void ioLoop(Direction direction) override;
    void ioCapture(DeviceConfig& config, int16_t* samples, int32_t count) override;
    int32_t ioRender(DeviceConfig& config, int16_t* samples, uint32_t count) override;
    void printStatus(qor::string& out, bool verbose, int32_t which) override;
    void start(Direction direction, bool shallow) override;
    void stop(Direction direction) override;
    bool startCapture(bool shallow) override;
    bool startRender(bool shallow) override;
    bool stopCapture() override;
    bool stopRender() override;
    qor::array<TrackInfo> captureTracks() const override;
    qor::array<TrackInfo> renderTracks() const override;

    // Float samples to 16 bits, rounded half away from zero and clamped; 16 bits to float, s × 2^-15.
    static void floatTo16(const float* in, int16_t* out, size_t count) noexcept;
    static void s16ToFloat(const int16_t* in, float* out, size_t count) noexcept;

private:
    bool startStream(Direction direction, bool shallow);
    bool stopStream(Direction direction);
    // The calling I/O thread's priority by the mode; a refusal is logged once and the thread runs on.
    static void applyThreadPriority(int32_t mode) noexcept;

    qor::auto_ptr<SoundServer> mServer;
    // The main thread's nice value before `start` (`Both`) raised it; set only while raised.
    qor::optional<int32_t> mSavedNice;
};
