// The Linux voice unit's construction, device opening, start and stop, volumes, muting of the other applications,
// status text and diagnostic tracks.
#include "VoiceUnit/LinuxAudioUnit.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Rtp_Bridge_UdpSocket_Io.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/resource.h>

namespace
{
// Process-wide settings: the console changes them, and opening a device or starting the unit reads
// them. A change therefore reaches a stream at the next reset, not at once.
constinit LinuxAudioUnit::LinuxConfig gLinuxConfig;
// The nesting of `muteOtherApplications` and the streams it muted; the loop thread's.
int32_t gMuteNesting = 0;
qor::array<uint32_t> gMutedStreams;

const char* directionName(VoiceUnitBase::Direction direction) noexcept
{
    switch (direction) {
    case VoiceUnitBase::Direction::Capture:
        return "Capture";
    case VoiceUnitBase::Direction::Render:
        return "Render";
    default:
        return "Capture&Render";
    }
}

const char* formatName(LinuxAudioUnit::SampleFormat format) noexcept
{
    switch (format) {
    case LinuxAudioUnit::SampleFormat::S16:
        return "s16le";
    case LinuxAudioUnit::SampleFormat::Float32:
        return "float32le";
    default:
        return "other";
    }
}

template <typename N>
void setNumber(qor::xml::tree& element, const char* key, N value)
{
    element.attributes[qor::array_const_ref<char>(key)].assign(value);
}

void setYesNo(qor::xml::tree& element, const char* key, bool value)
{
    element.attributes[qor::array_const_ref<char>(key)] =
        value ? qor::array_const_ref<char>("Yes") : qor::array_const_ref<char>("No");
}

// Inserts the track at its place in the list sorted by name, unless one of that name is there.
void insertSorted(qor::array<VoiceUnitBase::TrackInfo>& tracks, VoiceUnitBase::TrackInfo track)
{
    // Compares as unsigned bytes; with a signed `char`, UTF-8 bytes from 0x80 up would sort before
    // ASCII.
    auto before = [](const VoiceUnitBase::TrackInfo& a, const VoiceUnitBase::TrackInfo& b) {
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                            [](char x, char y) { return uint8_t(x) < uint8_t(y); });
    };
    // The binary search below needs this order, and the caller's list is not assumed to have it.
    std::sort(tracks.begin(), tracks.end(), before);
    VoiceUnitBase::TrackInfo* place = std::lower_bound(tracks.begin(), tracks.end(), track, before);
    if (place != tracks.end() && place->name == track.name)
        return;
    tracks.insert(int32_t(place - tracks.begin()), std::move(track));
}
} // namespace

qor::string LinuxAudioUnit::StreamFormat::description() const
{
    // Bytes per second are widened to 64 bits before multiplying: 48000 Hz with a 4-byte frame
    // gives 192000. The sample width is given as 0 for a format outside the two known ones.
    return qor::formatted("    Sample Format: %{}\n  Channel Count: %{}\n    Sample Rate: %{}\n Avg. Bytes/Sec: "
                          "%{}\nBlock Alignment: %{}\nBits Per Sample: %{}",
                          formatName(format), channels, rate, uint64_t(rate) * uint32_t(frameBytes()), frameBytes(),
                          format == SampleFormat::Other ? 0 : bitsPerSample());
}

// The event is made with the configuration and not with a stream, because the wake callback of
// each stream opened later holds a plain pointer to it.
LinuxAudioUnit::LinuxDeviceConfig::LinuxDeviceConfig(Direction owner)
    : DeviceConfig(owner), Event(new Rtp::Bridge::UdpIo::WakeEvent(false))
{
}

LinuxAudioUnit::LinuxDeviceConfig::~LinuxDeviceConfig()
{
    std::fill(ConversionBuffer.begin(), ConversionBuffer.end(), int16_t(0));
}

// The counters are reset one after the other, so a reader on another thread can meet a mix of old
// and new values. `WaitTimeouts` is not among them and keeps counting.
void LinuxAudioUnit::LinuxDeviceConfig::clearStatistics() noexcept
{
    DataDiscontinuitySize = 0;
    DataDiscontinuityCount = 0;
    BufferTooLargeSize = 0;
    BufferTooLargeCount = 0;
}

void LinuxAudioUnit::LinuxDeviceConfig::toXml(qor::xml::tree& element) const
{
    DeviceConfig::toXml(element);
    qor::xml::tree& own = element["LinuxDeviceConfig"];
    own.attributes[qor::array_const_ref<char>("DesiredDeviceId")] = DesiredDeviceId;
    setNumber(own, "BufSize", BufSize);
    setNumber(own, "CalculatedDuration", CalculatedDuration);
    setNumber(own, "DefaultDevicePeriod", DefaultDevicePeriod);
    setNumber(own, "MinimumDevicePeriod", MinimumDevicePeriod);
    // Both entries test the same pointer, since the volume belongs to the stream and has no object
    // of its own.
    setYesNo(own, "Is Client Active", Client.get() != nullptr);
    setYesNo(own, "Is Volume Active", Client.get() != nullptr);
    if (Client) {
        const int32_t volume = Client->volume();
        // A negative volume is an error code and is written as such; otherwise it is a percentage,
        // written as a fraction: 85 becomes "0.85".
        if (volume < 0) {
            setNumber(own, "Volume - error", volume);
        } else {
            char level[16];
            std::snprintf(level, sizeof level, "%.2f", double(volume) / 100);
            own.attributes[qor::array_const_ref<char>("Volume")] = qor::array_const_ref<char>(level);
        }
    }
    qor::xml::tree& stats = own["Stats"];
    setNumber(stats, "DataDiscontinuitySize", DataDiscontinuitySize.load());
    setNumber(stats, "DataDiscontinuityCount", DataDiscontinuityCount.load());
    setNumber(stats, "BufferTooLargeSize", BufferTooLargeSize.load());
    setNumber(stats, "BufferTooLargeCount", BufferTooLargeCount.load());
}

LinuxAudioUnit::LinuxAudioUnit() : LinuxAudioUnit(pulseServer()) {}

// The base takes one configuration per direction and is built before `mServer`. Watching starts in
// the body, when the server is in place, because it subscribes to that server.
LinuxAudioUnit::LinuxAudioUnit(qor::auto_ptr<SoundServer> server)
    : VoiceUnitBase(qor::auto_ptr<DeviceConfig>(new LinuxDeviceConfig(Direction::Capture)),
                    qor::auto_ptr<DeviceConfig>(new LinuxDeviceConfig(Direction::Render))),
      mServer(std::move(server))
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("LinuxAudioUnit::LinuxAudioUnit");
    watchDevices();
}

LinuxAudioUnit::~LinuxAudioUnit()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("LinuxAudioUnit::~LinuxAudioUnit");
    // Comes first, so that a message already queued finds no unit and a pending listing is dropped
    // before the streams go.
    stopWatchingDevices();
    stop(Direction::Both);
    // The base owns the configurations and is destroyed after `mServer`. Without these resets the
    // streams would outlive the server that opened them.
    linuxConfig(Direction::Capture).Client.reset();
    linuxConfig(Direction::Render).Client.reset();
}

VoiceUnitBase* LinuxAudioUnit::instance()
{
    if (VoiceUnitBase* unit = current())
        return unit;
    // The result of `new` is not kept; `current()` is asked again, so this relies on construction
    // making the unit the current one.
    new LinuxAudioUnit();
    return current();
}

VoiceUnitBase* VoiceUnitBase::createPlatformUnit()
{
    return LinuxAudioUnit::instance();
}

LinuxAudioUnit::LinuxConfig& LinuxAudioUnit::linuxConfig() noexcept
{
    return gLinuxConfig;
}

// Turns the device's own format into one to ask for: floating point stays, every other sample
// format becomes 16-bit, and rate and channel count are brought into range. A device at 384000 Hz
// with 40 channels is asked for 192000 Hz and 32 channels.
LinuxAudioUnit::StreamFormat LinuxAudioUnit::streamFormatFor(const StreamFormat& device)
{
    StreamFormat format = device;
    format.format = device.format == SampleFormat::Float32 ? SampleFormat::Float32 : SampleFormat::S16;
    format.rate = std::clamp<uint32_t>(device.rate, 8000, 192000);
    format.channels = std::clamp(device.channels, 1, 32);
    // A map has to name exactly the channels in use; after 40 channels were cut to 32, its 40
    // entries no longer fit and are dropped.
    if (format.channelMap.size() != format.channels)
        format.channelMap.clear();
    return format;
}

// Hands the code back unchanged, so a caller can report and return it in one statement.
int32_t LinuxAudioUnit::reportError(int32_t code, const char* text, const char* call)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::array_const_ref<char>(call)).attribute("Error", code);
    std::printf("PulseAudio error %d (%s) at %s\n", code, text, call);
    return code;
}

// Replaces the direction's stream by one on the given device and copies what the server granted
// into the configuration. It starts nothing; `start` does that later. True with no `Client` means
// the null device was chosen, false that no stream was opened.
bool LinuxAudioUnit::setAudioDevice(Direction direction, const Softphone::AudioDevice& device)
{
    const bool input = direction == Direction::Capture;
    const bool capable =
        (device.capability & (input ? Softphone::AudioDevice::CanRecord : Softphone::AudioDevice::CanPlay)) != 0;
    const qor::string report = qor::formatted(
        "%{} Selected %{} device:\n\tId:\t%{}\n\tName:\t%{}\n\tManufacturer:\t%{}\n\tTransport:\t%{}\n\tNominal "
        "Sample Rate:\t%{}\n\tDevice %{} %{}\n",
        "setAudioDevice", input ? "input" : "output", device.uid, device.displayName,
        Softphone::AudioDevice::manufacturerName(device.manufacturer),
        Softphone::AudioDevice::transportName(device.transport), device.nominalSampleRate, capable ? "can" : "cannot",
        input ? "record" : "playback");
    std::fputs(report.c_str(), stdout);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("LinuxAudioUnit::setAudioDevice(Direction, const Softphone::AudioDevice&)")
            .attribute("Device", report);
    // Checked before anything is changed, so a device that cannot do this direction leaves the
    // present stream alone.
    if (!capable) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("LinuxAudioUnit::setAudioDevice invalid capability of selected device");
        return false;
    }
    LinuxDeviceConfig& setup = linuxConfig(direction);
    // The old stream is released before the new one is asked for. From here on a failure leaves
    // the direction with no stream, while `Device` already names the new choice.
    setup.Client.reset();
    setup.ChannelCount = 2;
    setup.StopRequested = false;
    setup.Device = device;
    // The null device needs no server: `Client` stays empty, which `startStream` takes as nothing
    // to do. The channel count of 2 set above stands, as there is no stream to supply another.
    if (device.uid == (input ? "NullInput" : "NullOutput")) {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("LinuxAudioUnit::setAudioDevice NULL device selected");
        return true;
    }
    StreamFormat original;
    if (!mServer->deviceFormat(direction, device.uid, original))
        return false;
    const StreamFormat desired = streamFormatFor(original);
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(qor::formatted("LinuxAudioUnit::setAudioDevice for %{}", input ? "input" : "output"))
            .attribute("Original Format", original.description())
            .attribute("Desired Format", desired.description())
            .attribute("System Enhancements",
                       (input ? gLinuxConfig.SystemEnhancementsCapture : gLinuxConfig.SystemEnhancementsRender)
                           ? "allowed"
                           : "off")
            .attribute("AudioClient2Features", systemConfig().AudioClient2Features ? "Yes" : "No");
    StreamOptions options;
    // A duration of zero or less counts as not set and becomes 20 ms.
    options.bufferMilliseconds = setup.AudioBufferDuration > 0 ? setup.AudioBufferDuration : 20;
    options.phoneRole = systemConfig().useAudioCategories;
    // The callback gets the plain pointer, which holds because the configuration owns the event
    // and the stream is released before the configuration's base part of the unit goes.
    Rtp::Bridge::UdpIo::WakeEvent* event = setup.Event.get();
    qor::auto_ptr<Stream> stream =
        mServer->open(direction, device.uid, desired, options, SoundServer::Wake([event] { event->signal(); }));
    if (!stream)
        return false;
    // What the stream really has, which can differ from `desired`; all the values below come from
    // it and not from the request.
    const StreamFormat& format = stream->format();
    setup.DeviceSampleRate = format.rate;
    // The rate the unit works at, apart from the device's rate: the same when the system's rate is
    // to be used, else the internal one.
    setup.SampleRate = systemConfig().UseSystemSampleRate ? format.rate : systemConfig().InternalSampleRate.load();
    setup.BitsPerSample = format.bitsPerSample();
    setup.ChannelCount = format.channels;
    setup.BufSize = stream->bufferFrames();
    // Durations are in units of 100 ns: 960 frames at 48000 Hz give 200000, which is 20 ms. The
    // cast comes before the multiplication because 960 times 10,000,000 exceeds 32 bits, and the
    // lower bound of 1 keeps a zero rate from dividing by zero.
    setup.CalculatedDuration = int64_t(setup.BufSize) * 10'000'000 / std::max<uint32_t>(format.rate, 1);
    // Microseconds to units of 100 ns, so 20000 becomes 200000.
    setup.DefaultDevicePeriod = stream->latencyMicroseconds() * 10;
    setup.MinimumDevicePeriod = int64_t(stream->minimumFrames()) * 10'000'000 / std::max<uint32_t>(format.rate, 1);
    setup.Client = std::move(stream);
    // Comes after `Client` is set, because `setVolume` has no effect without a stream. With no
    // engine or no keys the stream keeps the volume it opened with.
    if (Softphone::Engine* engine = Softphone::Engine::current())
        if (PreferenceKeys::Keys* keys = engine->getPreferenceKeys()) {
            if (input)
                setVolume(direction, keys->volumeMicrophone.get());
            else
                setVolume(direction,
                          mode() == AudioMode::Ringtone ? keys->volumeRingtone.get() : keys->volumePlayback.get());
        }
    return true;
}

// Gives 0 both when there is no stream and when the stream answers with a negative error code, so
// a caller cannot tell these from silence.
int32_t LinuxAudioUnit::getVolume(Direction direction)
{
    LinuxDeviceConfig& setup = linuxConfig(direction);
    if (!setup.Client)
        return 0;
    return std::max(setup.Client->volume(), 0);
}

// Without a stream the value is dropped and not remembered; the next `setAudioDevice` takes the
// volume from the preference keys instead.
void LinuxAudioUnit::setVolume(Direction direction, int32_t percent)
{
    LinuxDeviceConfig& setup = linuxConfig(direction);
    if (setup.Client)
        setup.Client->setVolume(percent);
}

// Calls nest: on, on, off, off counts 1, 2, 1, 0, with the muting done at the first and undone at
// the last. Each "on" has to be paired with one "off", since a count below zero would keep the
// next "on" from reaching 1 and muting.
int32_t LinuxAudioUnit::muteOtherApplications(bool on)
{
    gMuteNesting += on ? 1 : -1;
    if (on && gMuteNesting == 1) {
        gMutedStreams = mServer->muteOthers();
    } else if (!on && gMuteNesting == 0) {
        // Unmutes just the streams this unit muted, so one that was silent before stays so if the
        // server left it out of the list.
        mServer->unmute(gMutedStreams);
        gMutedStreams.clear();
    }
    return gMuteNesting;
}

// Starting both directions at once also raises the priority when the settings ask for it; a single
// direction goes straight to the base.
void LinuxAudioUnit::start(Direction direction, bool shallow)
{
    std::printf("%s %s\n", "LinuxAudioUnit::start(Direction, bool)", directionName(direction));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("LinuxAudioUnit::start(Direction, bool) %{}", directionName(direction)));
    if (direction == Direction::Both) {
        // With both running there is nothing to start, and the priority is left alone too.
        if (config(Direction::Capture).IsRunning && config(Direction::Render).IsRunning)
            return;
        // The check on `mSavedNice` keeps a second start from saving the raised value -10 as the
        // one to go back to.
        if (gLinuxConfig.AudioPriorityMode == 3 && !mSavedNice) {
            // The main thread leads the process: its nice value is the one the process shows.
            errno = 0;
            // -1 is a valid nice value as well as the error result, so `errno` is cleared before
            // the call and tested after it.
            const int nice = getpriority(PRIO_PROCESS, 0);
            // Raising the priority needs a privilege the process may lack. Nothing is saved then,
            // and `applyThreadPriority` is used in its place.
            if (errno == 0 && setpriority(PRIO_PROCESS, 0, -10) == 0)
                mSavedNice = nice;
            else
                applyThreadPriority(-1);
        }
    }
    VoiceUnitBase::start(direction, shallow);
}

void LinuxAudioUnit::stop(Direction direction)
{
    std::printf("%s %s\n", "LinuxAudioUnit::stop(Direction)", directionName(direction));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        if (direction == Direction::Both)
            log.message("LinuxAudioUnit::stop(Direction) Capture&Render");
        else
            log.message(qor::formatted("LinuxAudioUnit::stop(Direction) %{}, timeout count: %{}",
                                       directionName(direction), linuxConfig(direction).WaitTimeouts.load()));
    }
    // Undone for `Both` alone, as the raise was: stopping one direction by itself keeps the
    // priority. Clearing the saved value makes a repeated stop harmless and lets the next start
    // raise it again.
    if (direction == Direction::Both && mSavedNice) {
        setpriority(PRIO_PROCESS, 0, *mSavedNice);
        mSavedNice.reset();
    }
    VoiceUnitBase::stop(direction);
}

bool LinuxAudioUnit::startCapture(bool shallow)
{
    return startStream(Direction::Capture, shallow);
}

bool LinuxAudioUnit::startRender(bool shallow)
{
    return startStream(Direction::Render, shallow);
}

bool LinuxAudioUnit::stopCapture()
{
    return stopStream(Direction::Capture);
}

bool LinuxAudioUnit::stopRender()
{
    return stopStream(Direction::Render);
}

// Shared by both directions. A thread that is already there, or no stream at all as with the null
// device, counts as success with nothing done.
bool LinuxAudioUnit::startStream(Direction direction, bool shallow)
{
    LinuxDeviceConfig& setup = linuxConfig(direction);
    if (!setup.Thread.is_null() || !setup.Client)
        return true;
    // Cleared before the base starts the direction, because the last `stopStream` left it set and
    // a new loop would take it for its own stop.
    setup.StopRequested = false;
    // The qualified names call the base's versions directly; a plain virtual call would come back
    // here through the override and recurse.
    return direction == Direction::Capture ? VoiceUnitBase::startCapture(shallow) : VoiceUnitBase::startRender(shallow);
}

bool LinuxAudioUnit::stopStream(Direction direction)
{
    LinuxDeviceConfig& setup = linuxConfig(direction);
    // Set before the signal, so a loop woken by the event already finds the request. Signalling
    // ends its wait early instead of leaving it to a timeout.
    setup.StopRequested = true;
    setup.Event->signal();
    return direction == Direction::Capture ? VoiceUnitBase::stopCapture() : VoiceUnitBase::stopRender();
}

// Appends to `out`. 2 gives the summary of both directions, 0 the details of capture and 1 those
// of render; other values get the base's text alone.
void LinuxAudioUnit::printStatus(qor::string& out, bool verbose, int32_t which)
{
    if (which == 2) {
        // The number is 0 when the stream exists and 1 when it is null.
        qor::format_append(out, "\t mCaptureClient:\t%{}\n", linuxConfig(Direction::Capture).Client ? 0 : 1);
        qor::format_append(out, "\t mRenderClient:\t%{}\n", linuxConfig(Direction::Render).Client ? 0 : 1);
        VoiceUnitBase::printStatus(out, verbose, 2);
        return;
    }
    VoiceUnitBase::printStatus(out, verbose, which);
    if (which != 0 && which != 1)
        return;
    const LinuxDeviceConfig& setup = linuxConfig(which == 0 ? Direction::Capture : Direction::Render);
    qor::format_append(out, "\t Event:\t%{}\n", setup.Event ? "initialized" : "null");
    qor::format_append(out, "\t BufSize:\t%{}\n", setup.BufSize);
    // Kept in units of 100 ns, hence the division: 200000 prints as 20000 us.
    qor::format_append(out, "\t DefaultDevicePeriod:\t%{} us\n", setup.DefaultDevicePeriod / 10);
    qor::format_append(out, "\t MinimumDevicePeriod:\t%{} us\n", setup.MinimumDevicePeriod / 10);
    qor::format_append(out, "\t Calculated Duration:\t%{} us\n", setup.CalculatedDuration);
    qor::format_append(out, "\t DataDiscontinuitySize:\t%{}\n", setup.DataDiscontinuitySize.load());
    qor::format_append(out, "\t DataDiscontinuityCount:\t%{}\n", setup.DataDiscontinuityCount.load());
    qor::format_append(out, "\t BufferTooLargeSize:\t%{}\n", setup.BufferTooLargeSize.load());
    qor::format_append(out, "\t BufferTooLargeCount:\t%{}\n", setup.BufferTooLargeCount.load());
    // The lines that follow describe the stream's format, so without a stream the text ends here.
    if (!setup.Client) {
        out.append(qor::array_const_ref<char>("\t Client:\t null\n"));
        return;
    }
    const StreamFormat& format = setup.Client->format();
    qor::format_append(out, "\t format:\t%{}\n", formatName(format.format));
    qor::format_append(out, "\t channels:\t%{}\n", format.channels);
    qor::format_append(out, "\t rate:\t%{}\n", format.rate);
    qor::format_append(out, "\t bytesPerSec:\t%{}\n", uint64_t(format.rate) * uint32_t(format.frameBytes()));
    qor::format_append(out, "\t frameSize:\t%{}\n", format.frameBytes());
    qor::format_append(out, "\t bitsPerSample:\t%{}\n", format.bitsPerSample());
}

// Adds this platform's raw device track to the base's list. Its figures are the ones the last
// `setAudioDevice` stored, so they describe the device's rate and not the unit's working rate.
qor::array<VoiceUnitBase::TrackInfo> LinuxAudioUnit::captureTracks() const
{
    qor::array<TrackInfo> tracks = VoiceUnitBase::captureTracks();
    const DeviceConfig& capture = config(Direction::Capture);
    insertSorted(tracks, {qor::string("LNX-C0"), capture.ChannelCount, int32_t(capture.DeviceSampleRate),
                          capture.BitsPerSample});
    return tracks;
}

qor::array<VoiceUnitBase::TrackInfo> LinuxAudioUnit::renderTracks() const
{
    qor::array<TrackInfo> tracks = VoiceUnitBase::renderTracks();
    const DeviceConfig& render = config(Direction::Render);
    // The same for render; a base track already called "LNX-R1" would be kept in place of this
    // one.
    insertSorted(tracks,
                 {qor::string("LNX-R1"), render.ChannelCount, int32_t(render.DeviceSampleRate), render.BitsPerSample});
    return tracks;
}
