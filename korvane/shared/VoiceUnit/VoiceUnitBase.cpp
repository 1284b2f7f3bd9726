/*
 * Shares one voice unit between several holders and prepares its audio processing for the current
 * mode. A mode change is first stored as pending, then the reset manager is asked for a reset,
 * whose platform override takes the mode over. configure builds resamplers, noise suppressors and
 * the echo canceller for the directions of that mode. start runs an I/O thread per direction and
 * stop joins it. The settings live in one process-wide record, and releasing the last holder
 * deletes the unit.
 */
#include "VoiceUnit/VoiceUnitBase.h"

#include "Call/Call_Base.h"
#include "Call/Call_Repository.h"
#include "Call/Call_State.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_TextForm.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_current_instance.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_time_platform.h"
#include "text/qor_xml_writer.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Initialized at compile time, so other static objects can use it at once. It outlives the units:
// a new one finds the settings the previous one left.
constinit VoiceUnitBase::SystemConfig gSystemConfig;
// The engine's loop thread alone sets and reads it.
using Current = qor::current_instance<VoiceUnitBase>;

qor::array_const_ref<char> yesNo(bool value) noexcept
{
    return value ? qor::array_const_ref<char>("Yes") : qor::array_const_ref<char>("No");
}

void setAttribute(qor::xml::tree& element, const char* key, bool value)
{
    element.attributes[qor::array_const_ref<char>(key)] = yesNo(value);
}

template <typename N>
void setNumber(qor::xml::tree& element, const char* key, N value)
{
    element.attributes[qor::array_const_ref<char>(key)].assign(value);
}

// Capture has to be 0 and Render 1: setupNoiseSuppressor picks its policy with this index, while
// SystemConfig::toXml writes element 0 as the capture value and element 1 as the render value.
int32_t index(VoiceUnitBase::Direction direction) noexcept
{
    return int32_t(direction);
}
} // namespace

qor::xml::tree VoiceUnitBase::SystemConfig::toXml() const
{
    qor::xml::tree element(qor::stable_string::intern("SystemConfig"));
    setNumber(element, "BnaCapture", Bna[0].load());
    setNumber(element, "BnaRender", Bna[1].load());
    setNumber(element, "AecMode", AecMode.load());
    setAttribute(element, "BypassEnhancements", BypassEnhancements);
    setNumber(element, "MsSoundCardI2OLatency", MsSoundCardI2OLatency.load());
    setNumber(element, "InternalSampleRate", InternalSampleRate.load());
    setAttribute(element, "UseSystemSampleRate", UseSystemSampleRate);
    setAttribute(element, "AudioDebug", AudioDebug);
    setAttribute(element, "AudioClient2Features", AudioClient2Features);
    setAttribute(element, "Compare", Compare);
    setNumber(element, "MulIoFrameSize", MulIoFrameSize.load());
    setNumber(element, "AudioBufferTimeoutCapture", AudioBufferTimeout[0].load());
    setNumber(element, "AudioBufferTimeoutRender", AudioBufferTimeout[1].load());
    setAttribute(element, "AbstractMode", AbstractMode);
    setAttribute(element, "RealTiming", RealTiming);
    setAttribute(element, "UseBNAFirst", UseBNAFirst);
    setAttribute(element, "useAudioCategories", useAudioCategories);
    return element;
}

VoiceUnitBase::DeviceConfig::~DeviceConfig() = default;

// Sets the element's name itself, so logConfig can pass an unnamed tree. The statistics are loaded
// one by one, so under a running I/O thread they need not belong to the same pass.
void VoiceUnitBase::DeviceConfig::toXml(qor::xml::tree& element) const
{
    element.name = qor::stable_string::intern("DeviceConfig");
    Device.toXml(element["Device"]);
    setAttribute(element, "IsMute", IsMute);
    setNumber(element, "ChannelCount", ChannelCount);
    setNumber(element, "DeviceSampleRate", DeviceSampleRate);
    setNumber(element, "SampleRate", SampleRate);
    setNumber(element, "BitsPerSample", BitsPerSample);
    setNumber(element, "IoFrameSize", IoFrameSize.load());
    setNumber(element, "PaddedBufferSize", PaddedBufferSize.load());
    setNumber(element, "Gain", Gain.load());
    setAttribute(element, "IsBnaActive", Bna.get() != nullptr);
    setAttribute(element, "IsThreadActive", !Thread.is_null());
    setNumber(element, "ThreadCounter", ThreadCounter.load());
    setAttribute(element, "IsRunning", IsRunning);
    setAttribute(element, "IsIoShallow", IsIoShallow);
    setAttribute(element, "IsResamplerTo16kActive", ResamplerTo16k.get() != nullptr);
    setAttribute(element, "IsResamplerFrom16kActive", ResamplerFrom16k.get() != nullptr);
    qor::xml::tree& stats = element["Stats"];
    setNumber(stats, "TimeTotal", Stats.TimeTotal.load());
    setNumber(stats, "TimeHandler", Stats.TimeHandler.load());
    setNumber(stats, "TimeOutside", Stats.TimeOutside.load());
    setNumber(stats, "Size", Stats.Size.load());
    setNumber(stats, "IoCount", Stats.IoCount.load());
    setNumber(stats, "FakeNews", Stats.FakeNews.load());
    setNumber(stats, "MinSampleSize", Stats.MinSampleSize.load());
    setNumber(stats, "MaxSampleSize", Stats.MaxSampleSize.load());
    setNumber(stats, "AecErrorCount", Stats.AecErrorCount.load());
}

VoiceUnitBase::ProbeBase::~ProbeBase() = default;

// Takes ownership of both configurations. The action is bound to the virtual reset, so the manager
// reaches a platform unit's override. Without an engine or its keys, AudioDebug keeps its
// process-wide value.
VoiceUnitBase::VoiceUnitBase(qor::auto_ptr<DeviceConfig> capture, qor::auto_ptr<DeviceConfig> render)
    : mResetManager(ResetManager::Action(this, &VoiceUnitBase::reset))
{
    if (Softphone::Engine* engine = Softphone::Engine::current())
        if (PreferenceKeys::Keys* keys = engine->getPreferenceKeys()) {
            const qor::stable_string text = keys->audioDebug.getString();
            gSystemConfig.AudioDebug = PreferenceKeys::TextForm<bool>::fromText(text);
        }
    mConfigs[index(Direction::Capture)] = std::move(capture);
    mConfigs[index(Direction::Render)] = std::move(render);
    Current::take(this);
}

// No thread is joined here: both directions have to be stopped before, by a platform unit in its
// own destructor, because its ioLoop override and its members are gone once this body runs.
VoiceUnitBase::~VoiceUnitBase()
{
    for (qor::auto_ptr<DeviceConfig>& config : mConfigs)
        if (config)
            config->Bna.reset();
    mAec.reset();
    Current::leave(this);
    mPendingMode.reset();
    mResetManager.shutDown();
}

// The unit has to come from new, because release deletes it, and the caller has to hold the
// result. In AbstractMode it is this base class itself, whose reset just reports success and whose
// volume, muting and device calls do nothing.
VoiceUnitBase* VoiceUnitBase::instance()
{
    if (VoiceUnitBase* current = Current::get())
        return current;
    if (!gSystemConfig.AbstractMode)
        return createPlatformUnit();
    return new VoiceUnitBase(qor::auto_ptr<DeviceConfig>(new DeviceConfig(Direction::Capture)),
                             qor::auto_ptr<DeviceConfig>(new DeviceConfig(Direction::Render)));
}

VoiceUnitBase* VoiceUnitBase::current() noexcept
{
    return Current::get();
}

// The newest holder goes to the back and is wired at once. The list keeps plain pointers, so a
// holder has to be released before it is destroyed.
void VoiceUnitBase::hold(Holder& holder)
{
    mHolders.push_back(&holder);
    holder.wire();
}

// A holder that is not in the list is ignored. With A, B and C held in that order and C wired,
// releasing C wires B again, while releasing A leaves C wired. Releasing the last one deletes the
// unit, so the caller must not touch it afterwards.
void VoiceUnitBase::release(Holder& holder)
{
    Holder** place = std::find(mHolders.begin(), mHolders.end(), &holder);
    if (place == mHolders.end())
        return;
    // Asked before unwire, because the answer is needed again below to decide whether the newest
    // remaining holder takes over.
    const bool wired = wiredTo(holder);
    if (wired)
        holder.unwire();
    mHolders.erase(int32_t(place - mHolders.begin()));
    if (mHolders.empty())
        delete this;
    else if (wired)
        mHolders.back()->wire();
}

VoiceUnitBase::SystemConfig& VoiceUnitBase::systemConfig() noexcept
{
    return gSystemConfig;
}

const char* VoiceUnitBase::modeName(AudioMode mode) noexcept
{
    static const char* const names[] = {"Idle", "Playback", "Ringtone", "Dtmf", "Record", "Call"};
    const int32_t value = int32_t(mode);
    return value >= 0 && value <= 5 ? names[value] : "!!!";
}

bool VoiceUnitBase::reset()
{
    return true;
}

int32_t VoiceUnitBase::muteOtherApplications(bool)
{
    return 0;
}

int32_t VoiceUnitBase::getVolume(Direction)
{
    return 0;
}

void VoiceUnitBase::setVolume(Direction, int32_t) {}

int32_t VoiceUnitBase::onDevicesChanged(const qor::string&)
{
    return 0;
}

// Leaves mMode alone, so directionsForMode and preferredDeviceUid keep working with the old mode
// until takePendingMode runs. A second change before that replaces the first: Call followed by
// Idle leaves just Idle pending.
void VoiceUnitBase::changeMode(AudioMode mode)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("VoiceUnitBase::changeMode").attribute("New AudioMode", modeName(mode));
    mPendingMode = mode;
    // Going from Dtmf to Idle passes 2, any other change 1; the comparison uses the mode in force,
    // not an earlier pending one.
    mResetManager.reset(mode == AudioMode::Idle && mMode == AudioMode::Dtmf ? 2 : 1);
}

// False means that no change is waiting and mMode stays. Clearing the pending mode makes a change
// count once: a second call answers false.
bool VoiceUnitBase::takePendingMode()
{
    if (!mPendingMode.has_value())
        return false;
    mMode = *mPendingMode;
    mPendingMode.reset();
    return true;
}

// Idle, like any value without a case, gives an empty list, so configure then sets up no
// direction.
qor::array<VoiceUnitBase::Direction> VoiceUnitBase::directionsForMode(AudioMode mode)
{
    qor::array<Direction> directions;
    switch (mode) {
    case AudioMode::Playback:
    case AudioMode::Ringtone:
    case AudioMode::Dtmf:
        directions.push_back(Direction::Render);
        break;
    case AudioMode::Record:
        directions.push_back(Direction::Capture);
        break;
    case AudioMode::Call:
        directions.push_back(Direction::Capture);
        directions.push_back(Direction::Render);
        break;
    default:
        break;
    }
    return directions;
}

qor::array<VoiceUnitBase::Direction> VoiceUnitBase::directionsForMode() const
{
    return directionsForMode(mMode);
}

// The canceller counts for both directions, the suppressor just for its own. The bypass flag comes
// first because applySettings can set it while both objects still exist until the next configure.
bool VoiceUnitBase::enhancementsActive(const DeviceConfig& config) const
{
    if (gSystemConfig.BypassEnhancements)
        return false;
    return mAec.get() != nullptr || config.Bna.get() != nullptr;
}

void VoiceUnitBase::logConfig(const char* attribute, const DeviceConfig& config) const
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        qor::xml::tree element;
        config.toXml(element);
        log.message("VoiceUnitBase::configure")
            .attribute_formatted(qor::array_const_ref<char>(attribute), "%{pretty}", element);
    }
}

// Works from mMode, so a pending mode has to be taken first. Sample rates come before the
// resamplers, which read them, and suppressors before the canceller, which asks whether capture
// has one. Directions outside the mode keep what they had.
void VoiceUnitBase::configure()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("VoiceUnitBase::configure")
            .attribute_formatted("System Config", "%{pretty}", gSystemConfig.toXml());
    const bool bypass = gSystemConfig.BypassEnhancements;
    for (Direction direction : directionsForMode()) {
        DeviceConfig& setup = config(direction);
        // With a 48000 Hz device and an internal rate of 16000, UseSystemSampleRate gives 48000
        // and a real conversion, otherwise 16000 and resamplers between equal rates.
        setup.SampleRate =
            gSystemConfig.UseSystemSampleRate ? setup.DeviceSampleRate : gSystemConfig.InternalSampleRate.load();
        if (bypass) {
            setup.Bna.reset();
        } else {
            setupResamplers(setup);
            setupNoiseSuppressor(setup);
        }
        logConfig(direction == Direction::Capture ? "Capture Device Config" : "Render Device Config", setup);
    }
    mAec.reset();
    // A negative AecMode means no canceller. The old one is already gone here, so this exit leaves
    // mAec null.
    if (bypass || gSystemConfig.AecMode < 0)
        return;
    qor::auto_ptr<EchoCanceller> canceller(new EchoCanceller());
    {
        const qor::thread::mutex::lock hold(canceller->lock);
        canceller->aecm.configureEchoMode(gSystemConfig.AecMode);
    }
    {
        const qor::thread::mutex::lock hold(canceller->lock);
        canceller->aecm.useNoiseSuppression(config(Direction::Capture).Bna.get() != nullptr &&
                                            gSystemConfig.UseBNAFirst);
    }
    mAec = std::move(canceller);
}

// Keeps the current pair when both ratios are unchanged, so a repeated configure does not rebuild
// it; if either differs, both are replaced.
void VoiceUnitBase::setupResamplers(DeviceConfig& config)
{
    const auto internalRate = int32_t(gSystemConfig.InternalSampleRate.load());
    const auto rate = int32_t(config.SampleRate);
    const qor::dsp::resampling_ratio to = qor::dsp::resampling_ratio::of(internalRate, rate);
    const qor::dsp::resampling_ratio from = qor::dsp::resampling_ratio::of(rate, internalRate);
    if (config.ResamplerTo16k && config.ResamplerFrom16k && config.ResamplerTo16k->converter.ratio() == to &&
        config.ResamplerFrom16k->converter.ratio() == from)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("VoiceUnitBase::configure").attribute("setup resamplers, device sample rate", config.SampleRate);
    config.ResamplerTo16k = qor::auto_ptr<Resampler>(new Resampler(to));
    config.ResamplerFrom16k = qor::auto_ptr<Resampler>(new Resampler(from));
}

// Leaves config.Bna either initialized or null, so enhancementsActive and configure can take a
// non-null pointer as a working suppressor. Policy -1 switches suppression off; a value that
// WebRtcNs_set_policy refuses ends like a failed creation.
void VoiceUnitBase::setupNoiseSuppressor(DeviceConfig& config)
{
    const int32_t policy = gSystemConfig.Bna[index(config.direction)];
    if (policy == -1) {
        config.Bna.reset();
        return;
    }
    const uint32_t rate = gSystemConfig.InternalSampleRate;
    qor::auto_ptr<NoiseSuppressor> suppressor(new NoiseSuppressor(rate, config.direction));
    suppressor->instance = WebRtcNs_Create();
    int32_t result = suppressor->instance ? WebRtcNs_Init(suppressor->instance, rate) : -1;
    if (result == 0)
        result = WebRtcNs_set_policy(suppressor->instance, policy);
    if (result != 0) {
        suppressor->errorCode = result;
        if (suppressor->instance)
            WebRtcNs_Free(std::exchange(suppressor->instance, nullptr));
    } else {
        // Ten milliseconds of samples, at most 160: a rate of 8000 gives 80, 16000 gives 160, and
        // 48000 would give 480 but is held at 160.
        suppressor->frameLength = int32_t(std::min<uint32_t>(rate / 100, 160));
    }
    const bool initialized = result == 0;
    // Copied out now, because the move below empties suppressor while the log still needs the
    // code.
    const int32_t errorCode = suppressor->errorCode;
    config.Bna = std::move(suppressor);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        log.message("VoiceUnitBase::configure")
            .attribute(config.direction == Direction::Capture ? qor::array_const_ref<char>("Capture BNA Initialized")
                                                              : qor::array_const_ref<char>("Render BNA Initialized"),
                       yesNo(initialized));
        if (!initialized)
            log.attribute("Error Code", errorCode);
    }
    if (!initialized)
        config.Bna.reset();
}

// Writes the record and both gains but rebuilds nothing: suppressor policy and echo mode take
// effect at the next configure. InternalSampleRate and AbstractMode are not part of it and keep
// their values.
void VoiceUnitBase::applySettings(const AudioSettings& settings)
{
    gSystemConfig.AudioDebug = settings.AudioDebug;
    gSystemConfig.AudioClient2Features = settings.AudioClient2Features;
    gSystemConfig.MsSoundCardI2OLatency = settings.MsSoundCardI2OLatency;
    gSystemConfig.Bna[0] = settings.Bna[0];
    gSystemConfig.Bna[1] = settings.Bna[1];
    gSystemConfig.AecMode = settings.AecMode;
    gSystemConfig.UseSystemSampleRate = settings.UseSystemSampleRate;
    gSystemConfig.UseBNAFirst = settings.UseBNAFirst;
    gSystemConfig.useAudioCategories = settings.useAudioCategories;
    gSystemConfig.BypassEnhancements = settings.BypassEnhancements;
    gSystemConfig.AudioBufferTimeout[0] = settings.AudioBufferTimeout[0];
    gSystemConfig.AudioBufferTimeout[1] = settings.AudioBufferTimeout[1];
    config(Direction::Capture).Gain = settings.captureGain;
    config(Direction::Render).Gain = settings.renderGain;
}

// Compares with the record in force, so it has to be asked before applySettings, which makes both
// sides agree. The gains, the buffer time-outs, UseBNAFirst and BypassEnhancements are not
// compared, so a change in those alone answers false.
bool VoiceUnitBase::needsReset(const AudioSettings& settings) const
{
    const SystemConfig& system = gSystemConfig;
    return settings.AudioDebug != system.AudioDebug || settings.AudioClient2Features != system.AudioClient2Features ||
           settings.useAudioCategories != system.useAudioCategories ||
           settings.MsSoundCardI2OLatency != system.MsSoundCardI2OLatency || settings.Bna[0] != system.Bna[0] ||
           settings.Bna[1] != system.Bna[1] || settings.AecMode != system.AecMode ||
           settings.UseSystemSampleRate != system.UseSystemSampleRate;
}

qor::string VoiceUnitBase::preferredDeviceUid(Direction direction) const
{
    Softphone::Engine* engine = Softphone::Engine::current();
    PreferenceKeys::Keys* keys = engine ? engine->getPreferenceKeys() : nullptr;
    if (!keys)
        return {};
    if (direction == Direction::Capture)
        return qor::string(keys->preferredInputDeviceUid.getString());
    // The ringtone device is chosen while no call is in one of the listed states, or without a
    // repository. With one Established call the count is 1, and a further call rings on the output
    // device instead.
    if (mMode == AudioMode::Ringtone) {
        const Call::Repository* calls = engine->getCallRepository();
        if (!calls || calls->countCallsInStates(
                          {Call::State::IncomingAnswered, Call::State::IncomingTrying, Call::State::Established}) == 0)
            return qor::string(keys->preferredRingtoneDeviceUid.getString());
    }
    return qor::string(keys->preferredOutputDeviceUid.getString());
}

void VoiceUnitBase::setProbe(int32_t index, ProbeCallback callback)
{
    // The replaced callback and what it holds go outside the section.
    replaceProbe(index, std::move(callback));
}

// The swap leaves the old callback in the parameter, which is then returned. index is not checked
// here and has to name an existing probe.
VoiceUnitBase::ProbeCallback VoiceUnitBase::replaceProbe(int32_t index, ProbeCallback callback)
{
    ProbeBase& probe = mProbes[index];
    const std::lock_guard<qor::thread::light_mutex> hold(probe.mLock);
    std::swap(probe.mCallback, callback);
    return callback;
}

// The array stays sorted by address, so a binary search finds the place and an equal pointer there
// makes a second add do nothing. One removal is therefore enough. Monitors are not owned.
void VoiceUnitBase::addMonitor(Call::VoiceUnitMonitor* monitor)
{
    const std::lock_guard<qor::thread::light_mutex> hold(mMonitorLock);
    Call::VoiceUnitMonitor** place = std::lower_bound(mMonitors.begin(), mMonitors.end(), monitor);
    if (place == mMonitors.end() || *place != monitor)
        mMonitors.insert(int32_t(place - mMonitors.begin()), monitor);
}

// Waits for a running notifyMonitors, which holds the same lock during its calls, so once this
// returns the monitor is no longer in use by the unit. An unknown monitor is ignored.
void VoiceUnitBase::removeMonitor(Call::VoiceUnitMonitor* monitor)
{
    const std::lock_guard<qor::thread::light_mutex> hold(mMonitorLock);
    Call::VoiceUnitMonitor** place = std::lower_bound(mMonitors.begin(), mMonitors.end(), monitor);
    if (place != mMonitors.end() && *place == monitor)
        mMonitors.erase(int32_t(place - mMonitors.begin()));
}

int32_t VoiceUnitBase::monitorCount()
{
    const std::lock_guard<qor::thread::light_mutex> hold(mMonitorLock);
    return mMonitors.size();
}

// One answer of 1 makes the result true, yet the loop goes on so that later monitors get the
// samples too. The lock is held throughout, so a slow monitor delays the other direction's
// notification as well.
bool VoiceUnitBase::notifyMonitors(Direction direction, const int16_t* samples, int32_t count)
{
    const auto rate = int32_t(config(direction).SampleRate);
    bool silence = false;
    const std::lock_guard<qor::thread::light_mutex> hold(mMonitorLock);
    for (Call::VoiceUnitMonitor* monitor : mMonitors) {
        const int32_t verdict = direction == Direction::Render ? monitor->monitorStream2(rate, samples, count)
                                                               : monitor->monitorStream1(rate, samples, count);
        silence = silence || verdict == 1;
    }
    return silence;
}

// The conversion cuts the fraction towards zero, and the return value tells the gain really
// stored: 2.9 stores 2 and returns 2.0, -0.7 stores 0.
float VoiceUnitBase::setGain(Direction direction, float gain)
{
    const auto step = int32_t(gain);
    config(direction).Gain = step;
    return float(step);
}

// The last branch takes any other direction value as both: capture goes first, and render is
// started if capture answered true. The calls are virtual, so a platform unit's versions run.
void VoiceUnitBase::start(Direction direction, bool shallow)
{
    if (direction == Direction::Capture)
        startCapture(shallow);
    else if (direction == Direction::Render)
        startRender(shallow);
    else if (startCapture(shallow))
        startRender(shallow);
}

void VoiceUnitBase::stop(Direction direction)
{
    if (direction == Direction::Capture)
        stopCapture();
    else if (direction == Direction::Render)
        stopRender();
    else if (stopCapture())
        stopRender();
}

bool VoiceUnitBase::startCapture(bool shallow)
{
    return startDirection(Direction::Capture, shallow);
}

bool VoiceUnitBase::startRender(bool shallow)
{
    return startDirection(Direction::Render, shallow);
}

bool VoiceUnitBase::stopCapture()
{
    return stopDirection(Direction::Capture);
}

bool VoiceUnitBase::stopRender()
{
    return stopDirection(Direction::Render);
}

// A running direction answers true at once and keeps its shallow setting. The new thread uses this
// unit by plain pointer, so the unit has to live until stopDirection has joined it.
bool VoiceUnitBase::startDirection(Direction direction, bool shallow)
{
    DeviceConfig& setup = config(direction);
    if (setup.IsRunning)
        return true;
    setup.IsIoShallow = shallow;
    // Set before the thread starts, so that a stop that comes first is never undone by the loop.
    setup.IsRunning = true;
    qor::thread::thread_handle started = qor::thread::try_begin([this, direction] {
        nameIoThread(direction);
        ioLoop(direction);
    });
    if (started.is_null())
        setup.IsRunning = false;
    setup.Thread = qor::thread::begin(started, QOR_LOCATION);
    return true;
}

// The flag is cleared before the join, which waits for ioLoop to return. Must not run on the
// direction's own I/O thread, which would wait for itself. A direction without a thread answers
// true.
bool VoiceUnitBase::stopDirection(Direction direction)
{
    DeviceConfig& setup = config(direction);
    if (setup.Thread.is_null())
        return true;
    setup.IsRunning = false;
    qor::thread::thread_handle thread = std::move(setup.Thread);
    thread.join();
    return true;
}
