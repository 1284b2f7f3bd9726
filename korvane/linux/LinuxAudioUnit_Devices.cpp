// The Linux voice unit's devices: the server's notifications folded into one listing, the known list and its
// defaults, the reset decision, and the reset that opens each direction's device.
#include "VoiceUnit/LinuxAudioUnit.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_PlatformKeys.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace
{
using Direction = VoiceUnitBase::Direction;

// A burst of notifications is listed once, this long after its first.
constexpr int32_t debounceMs = 100;

// Byte-wise order of identifiers; a prefix comes first.
bool uidBefore(const Softphone::AudioDevice& a, const Softphone::AudioDevice& b)
{
    // Unsigned comparison keeps UTF-8 bytes from 0x80 up behind ASCII, whatever the sign of
    // `char`.
    return std::lexicographical_compare(a.uid.begin(), a.uid.end(), b.uid.begin(), b.uid.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

// Inserts the record at its sorted place unless one of its identifier is there.
void insertSorted(qor::array<Softphone::AudioDevice>& devices, Softphone::AudioDevice device)
{
    // The list has to be in this order already, which holds when it was filled by this function
    // alone.
    Softphone::AudioDevice* place = std::lower_bound(devices.begin(), devices.end(), device, uidBefore);
    if (place != devices.end() && place->uid == device.uid)
        return;
    devices.insert(int32_t(place - devices.begin()), std::move(device));
}

// Gives -1 when nothing matches. The index is good for this list as it stands, since an insertion
// before it moves it.
int32_t indexOf(const qor::array<Softphone::AudioDevice>& devices, const qor::string& uid)
{
    for (int32_t i = 0; i < devices.size(); ++i)
        if (devices[i].uid == uid)
            return i;
    return -1;
}

// Changes the ASCII letters alone, so the result does not depend on the process locale.
qor::string upperCased(const qor::string& text)
{
    qor::string upper = text;
    for (int32_t i = 0; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z')
            upper[i] = char(upper[i] - 'a' + 'A');
    return upper;
}

// The text after the prefix up to the next "&" or the end; empty without the prefix.
qor::string valueAfter(qor::array_const_ref<char> text, qor::array_const_ref<char> prefix)
{
    // The prefix is found in any case and at any place: with "VID_", "USB\VID_12AB&PID_0034" gives
    // "12AB", and with "PID_", where no "&" follows, "0034".
    const int32_t at = qor::array_const_ref<char>::index_of_nocase(text, prefix);
    if (at < 0)
        return {};
    const qor::array_const_ref<char> rest = text.slice(at + prefix.size());
    const char* end = std::find(rest.begin(), rest.end(), '&');
    return qor::string(rest.slice(0, int32_t(end - rest.begin())));
}

const char* eventName(LinuxAudioUnit::DeviceEvent event) noexcept
{
    switch (event) {
    case LinuxAudioUnit::DeviceEvent::Added:
        return "LinuxAudioUnit::NotificationClient::OnDeviceAdded";
    case LinuxAudioUnit::DeviceEvent::Removed:
        return "LinuxAudioUnit::NotificationClient::OnDeviceRemoved";
    case LinuxAudioUnit::DeviceEvent::StateChanged:
        return "LinuxAudioUnit::NotificationClient::OnDeviceStateChanged";
    default:
        return "LinuxAudioUnit::NotificationClient::OnDefaultDeviceChanged";
    }
}

// The identifiers are the ones `setAudioDevice` tests for, so choosing this record leads to no
// call to the server.
Softphone::AudioDevice nullDevice(Direction direction)
{
    Softphone::AudioDevice device;
    const bool capture = direction == Direction::Capture;
    device.capability = capture ? Softphone::AudioDevice::CanRecord : Softphone::AudioDevice::CanPlay;
    device.uid = capture ? "NullInput" : "NullOutput";
    device.displayName = "Null";
    device.isHandsFree = true;
    return device;
}
} // namespace

// The server's notifications on its thread: log, disarm, and one message to the loop per burst. Shared by the
// unit, the server's callback and the messages in flight; `unit` is the loop thread's and null once the unit went.
class LinuxAudioUnit::NotificationClient
{
public:
    // The dispatcher is fetched at construction, because notifications arrive on the server's
    // thread and have to reach this loop from there.
    explicit NotificationClient(LinuxAudioUnit& owner) : dispatcher(qor::message_loop::dispatcher()), unit(&owner) {}

    // Static and given the shared pointer, so that the posted message can hold a reference of its
    // own.
    static void notify(const qor::shared_ptr<NotificationClient>& client, DeviceEvent event, const qor::string& device)
    {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message(qor::array_const_ref<char>(eventName(event)))
                .attribute(event == DeviceEvent::DefaultChanged ? "New Default Device Id" : "Device Id", device);
        postDevicesChanged(client);
    }

    static void postDevicesChanged(const qor::shared_ptr<NotificationClient>& client)
    {
        // The exchange from 1 to 0 succeeds for one caller. Of five notifications in a burst the
        // first posts and the other four return, until the listing arms it again.
        int32_t expected = 1;
        if (!client->armed.compare_exchange_strong(expected, 0) || !client->dispatcher)
            return;
        // The message keeps `client` alive, not the unit. `unit` is tested when the message runs,
        // on the loop thread that also clears it, so no lock is needed.
        client->dispatcher->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([client] {
                                                           if (LinuxAudioUnit* owner = client->unit)
                                                               owner->mDevicesNotifier.notify_after(debounceMs);
                                                       })));
    }

    // 1 while a notification will post, 0 while a listing is pending.
    std::atomic<int32_t> armed{0};
    const qor::shared_ptr<qor::message::dispatcher::multi_thread_context> dispatcher;
    // Not to be read in `notify` or `postDevicesChanged` themselves, which can run on the server's
    // thread.
    LinuxAudioUnit* unit;
};

// Subscribes before arming. A notification that comes in between posts nothing, and the request at
// the end brings the first listing, which covers it.
void LinuxAudioUnit::watchDevices()
{
    mNotifications = qor::make_shared<NotificationClient>(*this);
    // A local copy for the callback, so the client lives on in the server after the unit has let
    // go of its own.
    qor::shared_ptr<NotificationClient> client = mNotifications;
    mServer->subscribe(SoundServer::Notify(
        [client](DeviceEvent event, const qor::string& device) { NotificationClient::notify(client, event, device); }));
    armNotifications();
    mDevicesNotifier.notify();
}

// Has to run on the loop thread. The subscription stays: a later notification may still post a
// message, which then finds `unit` null and ends.
void LinuxAudioUnit::stopWatchingDevices() noexcept
{
    if (mNotifications)
        mNotifications->unit = nullptr;
    mDevicesNotifier.cancel();
}

void LinuxAudioUnit::armNotifications()
{
    // The message is set before `armed` becomes 1, so a notification that arrives at once has
    // something to trigger.
    mDevicesNotifier.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &LinuxAudioUnit::onDevicesChanged0)));
    mNotifications->armed.store(1);
}

void LinuxAudioUnit::onDevicesChanged0()
{
    // Armed before the listing and not after it: a change during the enumeration then asks for
    // another listing instead of being lost.
    armNotifications();
    onDevicesChanged(qor::string("void LinuxAudioUnit::onDevicesChanged0()"));
}

// The match is exact and in lower case. No text counts as a speaker, 0, while a text not in the
// table gives 5: "headset" is 3, "webcam" is 5.
int32_t LinuxAudioUnit::formFactorOf(qor::array_const_ref<char> text) noexcept
{
    struct Code
    {
        const char* name;
        int32_t code;
    };
    static constexpr Code codes[] = {
        {"speaker", 0}, {"headphone", 1}, {"microphone", 2}, {"headset", 3}, {"handset", 4}};
    if (text.empty())
        return 0;
    for (const Code& code : codes)
        if (text == qor::array_const_ref<char>(code.name))
            return code.code;
    return 5;
}

// Either result is empty when its prefix is missing.
void LinuxAudioUnit::parseHardwareId(qor::array_const_ref<char> text, qor::string& vendor, qor::string& product)
{
    vendor = valueAfter(text, "VID_");
    product = valueAfter(text, "PID_");
}

void LinuxAudioUnit::findVendorAndProductId(Softphone::AudioDevice& device, const Endpoint& endpoint)
{
    // Stays 0 for a device that is not on USB or gives no vendor; both identifiers are then left
    // untouched.
    device.manufacturer = 0;
    if (endpoint.bus != "usb" || endpoint.vendorId.empty())
        return;
    // The hardware identifier the USB device would give; udev writes the identifiers in lower case.
    qor::string hardwareId("USB\\VID_");
    // Vendor "12ab" and product "00cd" become "USB\VID_12AB&PID_00CD", which the parser splits
    // into "12AB" and "00CD".
    hardwareId.append(upperCased(endpoint.vendorId)).append("&PID_").append(upperCased(endpoint.productId));
    parseHardwareId(hardwareId, device.vendorId, device.productId);
    device.manufacturer = int32_t(PreferenceKeys::headsetMakerOf(device.vendorId));
}

// The server's endpoint name becomes the identifier, the same text that `setAudioDevice` later
// hands back to the server to open the device.
Softphone::AudioDevice LinuxAudioUnit::deviceRecord(const Endpoint& endpoint)
{
    Softphone::AudioDevice device;
    device.capability =
        endpoint.direction == Direction::Capture ? Softphone::AudioDevice::CanRecord : Softphone::AudioDevice::CanPlay;
    device.uid = endpoint.name;
    device.displayName = endpoint.description;
    device.formFactor = formFactorOf(endpoint.formFactor);
    device.isHandsFree = true;
    findVendorAndProductId(device, endpoint);
    return device;
}

// The pointer leads into `mDevices` and is void once a new listing replaces that list, so it must
// not be kept.
const Softphone::AudioDevice* LinuxAudioUnit::knownDevice(const qor::string& uid) const
{
    const int32_t index = indexOf(mDevices, uid);
    return index < 0 ? nullptr : &mDevices[index];
}

const Softphone::AudioDevice* LinuxAudioUnit::defaultDevice(Direction direction) const
{
    const int32_t index = direction == Direction::Capture ? mDefaultCaptureDevice : mDefaultRenderDevice;
    // The range check covers the time before the first listing and a default that was not found.
    return index >= 0 && index < mDevices.size() ? &mDevices[index] : nullptr;
}

// Takes the preferred device, or the default when no preference is set. A preferred device that is
// not listed gives null and not the default, unlike `reconfigure`, which falls back.
const Softphone::AudioDevice* LinuxAudioUnit::selectedDevice(Direction direction) const
{
    qor::string preferred;
    if (Softphone::Engine* engine = Softphone::Engine::current())
        if (PreferenceKeys::Keys* keys = engine->getPreferenceKeys())
            preferred = qor::string(direction == Direction::Capture ? keys->preferredInputDeviceUid.getString()
                                                                    : keys->preferredOutputDeviceUid.getString());
    if (preferred.empty()) {
        const Softphone::AudioDevice* fallback = defaultDevice(direction);
        if (!fallback)
            return nullptr;
        preferred = fallback->uid;
    }
    return knownDevice(preferred);
}

// Tells whether a reset would bring a better device than the one in use.
bool LinuxAudioUnit::needsDevice(Direction direction) const
{
    const LinuxDeviceConfig& setup = static_cast<const LinuxDeviceConfig&>(config(direction));
    // Covers a device that went away, none chosen yet, and the null device once a real default has
    // taken its place in the list.
    if (!knownDevice(setup.Device.uid))
        return true;
    // A desired device counts when it is listed and not yet in use. With "usb" desired but
    // unplugged and "builtin" in use, the answer is false until "usb" appears; a new default
    // changes nothing.
    if (!setup.DesiredDeviceId.empty())
        return !(setup.DesiredDeviceId == setup.Device.uid) && knownDevice(setup.DesiredDeviceId);
    const Softphone::AudioDevice* fallback = defaultDevice(direction);
    return fallback && !(fallback->uid == setup.Device.uid);
}

// Lists the server's devices, replaces the known list and its defaults, asks for a reset if a
// direction needs another device, and then tells the listeners. A failed enumeration leaves all of
// that as it was. The result is 0 either way.
int32_t LinuxAudioUnit::onDevicesChanged(const qor::string& reason)
{
    static const char* const signature = "int32_t LinuxAudioUnit::onDevicesChanged(const qor::string&)";
    std::printf("%s, reason: %s\n", signature, reason.c_str());
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::array_const_ref<char>(signature)).attribute("reason", reason);
    Endpoints found;
    if (!mServer->enumerate(found))
        return 0;
    Softphone::AudioDeviceSnapshot fresh;
    // Monitors, which record what an output plays, are left out and so cannot be chosen.
    for (const Endpoint& endpoint : found.endpoints)
        if (!endpoint.monitor)
            insertSorted(fresh.devices, deviceRecord(endpoint));
    // Indexed by the direction's value below, so capture has to be 0 and render 1.
    qor::string defaults[2] = {found.defaultSource, found.defaultSink};
    for (const Direction direction : {Direction::Capture, Direction::Render}) {
        qor::string& uid = defaults[int32_t(direction)];
        // A default that is not listed (none, or a monitor) is the null device: choosing it opens nothing.
        if (indexOf(fresh.devices, uid) < 0) {
            uid = direction == Direction::Capture ? "NullInput" : "NullOutput";
            insertSorted(fresh.devices, nullDevice(direction));
        }
    }
    // Once both null devices are in, so that an insertion moves no index.
    fresh.defaultInput = indexOf(fresh.devices, defaults[0]);
    fresh.defaultOutput = indexOf(fresh.devices, defaults[1]);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        qor::string before, after;
        knownDevices().dump(before);
        fresh.dump(after);
        log.message("LinuxAudioUnit::onDevicesChanged updating known devices")
            .attribute("Old known devices", before)
            .attribute("New known devices", after);
    }
    // Read before the flag is set further down. The first listing has no earlier defaults to
    // compare with and is announced for both directions.
    const bool first = !mDevicesKnown;
    // Defaults are compared by identifier, because a new device sorted in ahead of one shifts its
    // index although the default is the same.
    const auto defaultUid = [](const Softphone::AudioDeviceSnapshot& snapshot, bool capture) {
        const int32_t index = capture ? snapshot.defaultInput : snapshot.defaultOutput;
        return index >= 0 && index < snapshot.devices.size() ? snapshot.devices[index].uid : qor::string();
    };
    // Taken before the members are overwritten, or the comparison would see the new list twice.
    const Softphone::AudioDeviceSnapshot old = knownDevices();
    const bool captureChanged = !first && !(defaultUid(old, true) == defaultUid(fresh, true));
    const bool renderChanged = !first && !(defaultUid(old, false) == defaultUid(fresh, false));
    // The indices belong to this very list, so they and `mDevices` are replaced together, before
    // `needsDevice` reads them.
    mDefaultCaptureDevice = fresh.defaultInput;
    mDefaultRenderDevice = fresh.defaultOutput;
    mDevices = std::move(fresh.devices);
    if (needsDevice(Direction::Capture) || needsDevice(Direction::Render))
        mResetManager.reset(0);
    mDevicesKnown = true;
    if (mDevicesChanged)
        mDevicesChanged(mDevices);
    // Announces the device in effect, not the default itself: with a preferred device set and
    // listed, a changed default reports the preferred one again.
    if (mDefaultDeviceChanged) {
        if (first || captureChanged)
            if (const Softphone::AudioDevice* device = selectedDevice(Direction::Capture))
                mDefaultDeviceChanged(*device, Softphone::AudioDeviceType::Input);
        if (first || renderChanged)
            if (const Softphone::AudioDevice* device = selectedDevice(Direction::Render))
                mDefaultDeviceChanged(*device, Softphone::AudioDeviceType::Output);
    }
    return 0;
}

// Applies the pending mode and the settings: stops what runs, opens the devices for the mode,
// adjusts the muting and starts again. False means that no listing has come in yet or that a
// device could not be opened.
bool LinuxAudioUnit::reset()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("LinuxAudioUnit::reset")
            .attribute("Current Mode", modeName(mode()))
            .attribute("Pending Mode", mPendingMode ? modeName(*mPendingMode) : "none");
    if (!mDevicesKnown)
        return false;
    // Kept before the pending mode is taken, to see below whether a call begins or ends.
    const AudioMode before = mode();
    takePendingMode();
    const LinuxSettings settings = readAudioSettings();
    // Asked after the mode is taken, as the directions follow from it.
    const qor::array<Direction> directions = directionsForMode();
    // A direction whose stream failed has ended its loop but still holds its thread.
    for (const Direction direction : {Direction::Capture, Direction::Render})
        if (config(direction).IsRunning || !config(direction).Thread.is_null())
            stop(direction);
    // A failure returns with both directions stopped and the muting as it was.
    if (!reconfigure(settings))
        return false;
    // Acts on entering or leaving a call alone: ringtone to call mutes, call to another mode
    // unmutes, and a reset within a call does neither, so the nesting does not grow.
    if ((before == AudioMode::Call) != (mode() == AudioMode::Call) && settings.muteEveryoneElse)
        muteOtherApplications(mode() == AudioMode::Call);
    // Runs after the devices are open and before the first stream starts, and is skipped when the
    // mode uses no direction.
    if (!directions.empty() && mBeforeStart)
        mBeforeStart();
    for (const Direction direction : directions)
        start(direction, false);
    return true;
}

bool LinuxAudioUnit::reconfigure(const LinuxSettings& settings)
{
    updateSettings(settings);
    // The first direction that fails ends the work; one opened before it keeps its new stream, and
    // `configure` is not reached.
    for (const Direction direction : directionsForMode()) {
        const bool capture = direction == Direction::Capture;
        const char* name = capture ? "input" : "output";
        LinuxDeviceConfig& setup = linuxConfig(direction);
        // Noted for the log, since `setAudioDevice` overwrites `Device`.
        const qor::string old = setup.Device.uid;
        setup.DesiredDeviceId = capture ? settings.captureDeviceUid : settings.renderDeviceUid;
        const Softphone::AudioDevice* fallback = defaultDevice(direction);
        const Softphone::AudioDevice* device = knownDevice(setup.DesiredDeviceId);
        // A desired device that is not listed is logged and replaced by the default; with none
        // desired the default is taken silently. `DesiredDeviceId` keeps the wish, so
        // `needsDevice` can ask for a reset when the device appears.
        if (!device) {
            if (!setup.DesiredDeviceId.empty())
                if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                    log.message(qor::formatted("LinuxAudioUnit::reconfigure cannot find device for %{}", name))
                        .attribute("DesiredDeviceId", setup.DesiredDeviceId);
            device = fallback;
        }
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message(qor::formatted("LinuxAudioUnit::reconfigure about to set audio device for %{}", name))
                .attribute("Desired device", setup.DesiredDeviceId)
                .attribute("Default device", fallback ? fallback->uid : qor::string())
                .attribute("Old device", old)
                .attribute("New device", device ? device->uid : qor::string());
        // Passes a copy, so the callee does not depend on an entry of `mDevices`.
        if (!device || !setAudioDevice(direction, Softphone::AudioDevice(*device))) {
            if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                log.message(qor::formatted("LinuxAudioUnit::reconfigure setAudioDevice unsucessful for %{}", name))
                    .attribute("DesiredDeviceId", setup.DesiredDeviceId);
            return false;
        }
    }
    // Reached once each direction of the mode has its device, so the configurations hold the final
    // rates and channel counts.
    configure();
    updateDiagnostic();
    return true;
}
