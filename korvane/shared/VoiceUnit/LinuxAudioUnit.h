// The voice unit over the desktop's sound server: one stream and one I/O thread per direction, the conversion
// between the stream's samples and 16-bit frames, stream volumes, muting the other applications during calls,
// the I/O threads' priorities, the status text and the diagnostic tracks.
#pragma once

#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_relaxed.h"
#include "core/qor_shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

    // One sink (`Render`) or source (`Capture`) as the server lists it, with the properties the device record is
    // built from. A value.
    struct Endpoint
    {
        Direction direction = Direction::Render;
        qor::string name;
        qor::string description;
        // "device.form_factor", "device.bus", "device.vendor.id" and "device.product.id" as the server has them.
        qor::string formFactor;
        qor::string bus;
        qor::string vendorId;
        qor::string productId;
        // A sink's monitor source: never a capture device.
        bool monitor = false;
    };

    // One listing of the server: its endpoints and the names of its default sink and source. A value.
    struct Endpoints
    {
        qor::array<Endpoint> endpoints;
        qor::string defaultSink;
        qor::string defaultSource;
    };

    // What a notification of the server says happened.
    enum class DeviceEvent : int32_t
    {
        Added = 0,
        Removed = 1,
        StateChanged = 2,
        DefaultChanged = 3,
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
        // (what happened, the device's text); on the server's thread.
        using Notify = qor::callback<void(DeviceEvent, const qor::string&)>;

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
        // The sinks and sources with the two default names; false, reported, when a query failed. A server that
        // cannot be reached answers none.
        virtual bool enumerate(Endpoints& found) = 0;
        // From now on every change of a sink, a source or the server's defaults, and the loss of the server, is
        // told to `notify` on the server's thread.
        virtual void subscribe(Notify notify) = 0;
    };

    // The settings of this platform that the base does not hold; process-wide, written on the loop thread, read by
    // the I/O threads. A value.
    struct LinuxConfig
    {
        // Shown and logged only: the stream format always follows the device's.
        qor::relaxed<bool> UseMixerAudioFormat{false};
        // 0 unchanged, 1 nice -5, 2 round-robin real-time priority 5, 3 first-in-first-out priority 10 with the
        // process's nice -10 while both directions run.
        qor::relaxed<int32_t> AudioPriorityMode{2};
        // The server has no enhancements to switch off: stored, logged and shown.
        qor::relaxed<bool> SystemEnhancementsCapture{true};
        qor::relaxed<bool> SystemEnhancementsRender{true};

        // "UseMixerAudioFormat" ("Yes", "No"), "AudioPriorityMode", "SystemEnhancementsCapture" and
        // "SystemEnhancementsRender" (1, 0) on the element.
        void toXml(qor::xml::tree& element) const;
    };

    // What the unit reads of the preferences each time it needs them: the base's record, this platform's
    // settings, muting the others, both volumes in percent and the capture buffer in milliseconds. A value.
    struct LinuxSettings : AudioSettings
    {
        LinuxConfig Linux;
        bool muteEveryoneElse = false;
        int32_t captureVolume = 0;
        int32_t renderVolume = 0;
        int32_t captureBufferDuration = 0;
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

    // The audio console ("audio>"): this platform's settings, then every other line to `handle_cmd`; returns 0 on
    // "return", an empty line or the end of the input. On the thread of the application's console.
    static int32_t consoleLoop(std::FILE* input = stdin, std::FILE* output = stdout);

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

    // Called by a reset that starts a direction, once its devices are open and before audio flows.
    using BeforeStart = qor::callback<void()>;

    // Lists the server's devices into the known list, decides whether the unit must be reset and tells the
    // listeners; always 0. A failed listing leaves everything as it was.
    int32_t onDevicesChanged(const qor::string& reason) override;
    // Makes the pending mode current and opens the device of each of its directions; false before the first
    // listing and when a device cannot be opened (the directions then stay stopped).
    bool reset() override;
    // Applies the settings and opens the wanted device of each direction of the mode, else the default one.
    bool reconfigure(const LinuxSettings& settings);
    // The known device the direction should use: the preferred one, else the default; null when it is not known.
    const Softphone::AudioDevice* selectedDevice(Direction direction) const;
    void setBeforeStartCallback(BeforeStart callback) { mBeforeStart = std::move(callback); }
    // Set by the first completed listing, never cleared.
    bool devicesKnown() const noexcept { return mDevicesKnown; }

    // The record of a listed endpoint: capability from its direction, the name as identifier, the description
    // as display name, the form factor and the USB identifiers.
    static Softphone::AudioDevice deviceRecord(const Endpoint& endpoint);
    // 0 speaker (and none), 1 headphone, 2 microphone, 3 headset, 4 handset, 5 any other text.
    static int32_t formFactorOf(qor::array_const_ref<char> text) noexcept;
    // The texts after "VID_" and "PID_" (found ignoring case) up to the next "&"; empty where a prefix is missing.
    static void parseHardwareId(qor::array_const_ref<char> text, qor::string& vendor, qor::string& product);
    // Vendor, product and maker of a USB endpoint's record, from its identifiers upper-cased; others keep none.
    static void findVendorAndProductId(Softphone::AudioDevice& device, const Endpoint& endpoint);

    // The settings from the preferences of the engine, the defaults without one.
    LinuxSettings readAudioSettings() const;
    // Applies the settings at once, without re-opening a device.
    void updateSettings(const LinuxSettings& settings);
    // After the preferences changed: tells the listener of a changed preferred device, then either applies the
    // settings at once or asks for a reset.
    void onSettingsChanged();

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
    class NotificationClient;

    // Subscribes to the server's notifications and posts the first listing; the stop makes the client forget
    // the unit.
    void watchDevices();
    void stopWatchingDevices() noexcept;
    // The notifier's message: re-arms the client, then lists the devices.
    void onDevicesChanged0();
    void armNotifications();
    // The known record of the identifier, or null.
    const Softphone::AudioDevice* knownDevice(const qor::string& uid) const;
    const Softphone::AudioDevice* defaultDevice(Direction direction) const;
    // Whether the direction's open device is gone, or its wanted or default device is another known one.
    bool needsDevice(Direction direction) const;

    bool startStream(Direction direction, bool shallow);
    bool stopStream(Direction direction);
    // The calling I/O thread's priority by the mode; a refusal is logged once and the thread runs on.
    static void applyThreadPriority(int32_t mode) noexcept;

    qor::auto_ptr<SoundServer> mServer;
    // The main thread's nice value before `start` (`Both`) raised it; set only while raised.
    qor::optional<int32_t> mSavedNice;
    // Shared with the server's notification callback and the messages it posts; it forgets the unit first.
    qor::shared_ptr<NotificationClient> mNotifications;
    qor::message::notifier mDevicesNotifier;
    BeforeStart mBeforeStart;
    bool mDevicesKnown = false;
};
