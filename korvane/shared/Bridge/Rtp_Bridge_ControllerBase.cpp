/*
 * Turns call state changes into sound: a notice from the repository reaches callStateChanged,
 * which stops and adds tone feeds, steers the ringing component and ends in reevaluate. reevaluate
 * attempts a mode change and reschedules the heart beat, a one-shot timer that reaps feeds, cleans
 * up recordings, saves due settings and schedules itself again. Feeds are found again by the call
 * event they carry and by their kind, so a tone must be added with the same event it is later
 * stopped by. Deferred work is posted under this, and the destructor cancels it. mLock covers the
 * current handle and the telephone event lists.
 */
#include "Bridge/Rtp_Bridge_ControllerBase.h"

#include "Call/Call_Repository.h"
#include "Call/Call_State.h"
#include "Call/Call_WithSecurity.h"
#include "EventHistory/EventHistory_Event.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_Agents.h"
#include "Tones/Ringtone_Base.h"
#include "Tones/ToneGenerator_SimulatedMicrophone.h"
#include "Tones/Tones_Factory.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"

#include <algorithm>
#include <utility>

namespace Rtp::Bridge
{
namespace
{
// The index is also that of mDevices, where setAudioDevice writes 0 for input and 1 for output, so
// the order must not change.
constexpr const char* deviceKeys[3] = {"preferredInputDeviceUid", "preferredOutputDeviceUid",
                                       "preferredRingtoneDeviceUid"};

// Keeps the list sorted by owner address; an owner's newer entry goes before its older ones.
// std::less is used because a plain < on unrelated pointers has no guaranteed order.
template <typename List>
void insertByOwner(List& list, const void* owner, auto callback)
{
    int32_t at = 0;
    while (at < list.size() && std::less<const void*>()(list[at].owner, owner))
        ++at;
    list.insert(at, {owner, std::move(callback)});
}

// Drops every entry of the owner. It walks backwards, so an erase shifts only entries already
// looked at.
template <typename List>
void eraseOwner(List& list, const void* owner)
{
    for (int32_t i = list.size(); i-- > 0;)
        if (list[i].owner == owner)
            list.erase(i);
}
} // namespace

AudioIo::Impl::Handle::~Handle()
{
    // Null when the controller went first: its destructor clears this pointer in the handles that
    // outlive it.
    if (mController)
        mController->removeHandle(this);
}

ControllerBase::ControllerBase(PreferenceKeys::Settings& settings, Call::Repository& repository, Tones::Factory& tones,
                               SubControllerFactory factory)
    : mSettings(settings), mRepository(repository), mTones(tones), mFeeds(repository)
{
    mLastEventEnd = qor::time::performance_counter();
    mLastEventUpdate = mLastEventEnd;
    // The factory may leave a component empty, so each use of one tests it first.
    if (factory)
        factory(*this, mComponents);
    if (mComponents.recording)
        mComponents.recording->initialize();
    if (mComponents.playback)
        mComponents.playback->initialize();
    if (mComponents.ringing)
        mComponents.ringing->initialize();
    mLastCleanUpCheck = qor::time::performance_counter();
    // false fills every field, with a fallback where there is one; later changes pass true and
    // touch only the fields that have a stored value.
    readDeviceSettings(false);
    mRepository.addChangeObserver(this, qor::callback<void()>(this, &ControllerBase::callsChanged));
    mRepository.addStateObserver(this, Call::Repository::StateObserver(this, &ControllerBase::onStateChange));
    readDtmfSettings(false);
    scheduleHeartBeat();
}

ControllerBase::~ControllerBase()
{
    // The observers go first, so no repository notice can reach a controller that is partly taken
    // down.
    mRepository.removeChangeObserver(this);
    mRepository.removeStateObserver(this);
    // Handles belong to whoever called create, so they are only detached here; their destructors
    // then skip removeHandle.
    for (AudioIo::Impl::Handle* handle : mHandles)
        handle->mController = nullptr;
    if (mHeartBeatTimer != 0)
        qor::message_loop::cancel(mHeartBeatTimer);
    stopInjectingSilence();
    qor::message_loop::cancel_all_for(this);
    mSnapshotListeners.clear();
    mDeviceListeners.clear();
    if (mSimulatedMicrophone)
        mSimulatedMicrophone->stop();
    mSimulatedMicrophone.reset();
    mSimulatedSource.reset();
    mComponents.video.reset();
    mComponents.ringing.reset();
    mComponents.playback.reset();
    mComponents.recording.reset();
    const SoleLock hold(mLock);
    mInBand.clear();
    mTelephoneEvents.clear();
}

// The caller owns the handle. mHandles keeps a bare pointer to it, which the handle's destructor
// takes out again.
qor::auto_ptr<AudioIo::Handle> ControllerBase::create(int32_t, IAudioDataSink& sink, IAudioDataSource& source)
{
    auto* handle = new AudioIo::Impl::Handle(*this, sink, source);
    addHandle(handle);
    return qor::auto_ptr<AudioIo::Handle>(handle);
}

void ControllerBase::addHandle(AudioIo::Impl::Handle* handle)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("%{}\n", "Rtp::Bridge::ControllerBase::addHandle"));
    mHandles.push_back(handle);
    {
        // Covers mHandle, which hasHandle reads under the same lock; the mHandles list is changed
        // outside it.
        const SoleLock hold(mLock);
        mHandle = handle;
    }
    qor::message_loop::post_callback(qor::callback<void()>(this, &ControllerBase::reevaluate), this, nullptr);
}

void ControllerBase::removeHandle(AudioIo::Impl::Handle* handle)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("%{}\n", "Rtp::Bridge::ControllerBase::removeHandle"));
    for (int32_t i = mHandles.size(); i-- > 0;)
        if (mHandles[i] == handle)
            mHandles.erase(i);
    const SoleLock hold(mLock);
    mHandle = nullptr;
}

bool ControllerBase::hasHandle()
{
    const SoleLock hold(mLock);
    return mHandle != nullptr;
}

qor::stable_string ControllerBase::preference(qor::array_const_ref<char> name) const
{
    // A name without a key object falls back to the raw text stored in the settings.
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(mSettings, name);
    return key ? key->getString() : mSettings.getValue(name);
}

int32_t ControllerBase::integerPreference(qor::array_const_ref<char> name, int32_t fallback) const
{
    const qor::stable_string text = preference(name);
    // The fallback replaces empty text only: with a fallback of 250, a stored "100" gives 100, a
    // stored "0" gives 0 and no text gives 250.
    return text.empty() ? fallback : int32_t(qor::parse_int64_or_zero(text));
}

bool ControllerBase::isOn(qor::array_const_ref<char> name, bool fallback) const
{
    const qor::stable_string text = preference(name);
    return text.empty() ? fallback : Call::Environment::isOnText(text);
}

void ControllerBase::readDtmfSettings(bool onlyStored)
{
    const auto read = [&](const char* name, int32_t& field, int32_t fallback) {
        // With onlyStored, a field whose setting has no stored value keeps what it last held
        // instead of going back to the fallback.
        if (!onlyStored || !mSettings.getValue(name).empty())
            field = integerPreference(name, fallback);
    };
    read("dtmfDuration", mDtmfDuration, 250);
    read("dtmfGap", mDtmfGap, 125);
    read("rfc2833EventEndFrames", mEventEndFrames, 1);
}

void ControllerBase::readDeviceSettings(bool onlyStored)
{
    for (int32_t i = 0; i < 3; ++i)
        if (!onlyStored || !mSettings.getValue(deviceKeys[i]).empty())
            mDevices[i] = qor::string(preference(deviceKeys[i]));
}

void ControllerBase::addDownlink(qor::auto_ptr<ToneGenerator::Base> tone, const Call::CallEventPointer& event,
                                 qor::array_const_ref<char> tag, int32_t kind, int32_t holdTime)
{
    // Lets callers pass a tone factory's result on without testing it; no tone means no feed.
    if (!tone)
        return;
    qor::auto_ptr<Feed> feed(new Feed(std::move(tone), event, qor::string(tag)));
    feed->type = kind;
    feed->durationMs = holdTime;
    mFeeds.downlink.add(std::move(feed));
}

void ControllerBase::stopDownlink(const Call::Base& call, int32_t kind)
{
    // A call without an event passes null here, which selects the feeds tied to no call, as
    // stopCallLess does.
    mFeeds.downlink.stopCallFeeds(call.event().get(), kind);
}

void ControllerBase::stopCallLess(int32_t kind)
{
    mFeeds.downlink.stopCallFeeds(nullptr, kind);
    mFeeds.uplink.stopCallFeeds(nullptr, kind);
}

void ControllerBase::onStateChange(const Call::CallEventPointer& event, Call::State::Type)
{
    if (!event)
        return;
    // The state argument is not used: callStateChanged asks the call itself, so a late notice acts
    // on the state the call has by then.
    if (Call::Base* call = mRepository.findIncludingMorgue(*event))
        callStateChanged(*call);
}

void ControllerBase::callStateChanged(Call::Base& call)
{
    using namespace Call::State;
    const int32_t rate = getSampleRate(outputRate);
    qor::string groupTag;
    bool earlyMedia = false;
    // The group is looked up only while the repository still finds this very object for the event.
    // Otherwise the tag stays empty and earlyMedia false, so local tones are not held back.
    if (call.event() && mRepository.find(*call.event()) == &call) {
        groupTag = mRepository.groupIdOf(*call.event());
        earlyMedia = !groupTag.empty() && mRepository.groupHasActiveMedia(groupTag);
    }
    mFeeds.takeSelector();
    const Type state = call.state();
    // Comes before the switch, so the ringing it ends cannot be the ringing that the
    // IncomingRinging case is about to start.
    superviseRinging(state, rate);
    switch (state) {
    case Trying:
        // Clears the feeds tied to no call in both directions, where Ringing below clears the
        // downlink feeds of the call itself.
        stopCallLess(FeedSet::anyType);
        // With media already active in the group, the local tone is left out here and in Ringing,
        // as it would sound over that media.
        if (!earlyMedia)
            addDownlink(mTones.tryingTone(call.accountId(), rate), call.event(), groupTag, KindTrying);
        break;
    case Ringing:
        stopDownlink(call, FeedSet::anyType);
        if (!earlyMedia)
            addDownlink(mTones.ringingTone(call.accountId(), rate), call.event(), groupTag, KindRingback);
        break;
    case Busy:
    case Error:
    case Terminated:
        stopInjectingSilence();
        stopDownlink(call, FeedSet::anyType);
        // Only a call not ended locally gets the tone, and only one plays at a time: the flag
        // stays set until errorToneFinished, so a second call that ends meanwhile stays silent.
        if (!call.locallyEnded() && !mErrorTonePlaying.load())
            playErrorTone(call, state, rate);
        updateProximitySensorLock();
        break;
    case IncomingAnswered:
        // Only the waiting tone goes. Injected silence is left running at this point; Established,
        // an ended state or the default case stops it.
        stopDownlink(call, KindCallWaiting);
        updateProximitySensorLock();
        break;
    case IncomingRinging:
        incomingRinging(call, rate);
        break;
    case Established:
        stopInjectingSilence();
        // Must come before the next step, as it stops every kind of downlink feed of this call and
        // would cut the transfer beep just added. Waiting tones that superviseRinging added for
        // other calls carry their own events and stay.
        stopDownlink(call, FeedSet::anyType);
        transferBeepAndRecordingWarning(call, groupTag, rate);
        updateProximitySensorLock();
        break;
    default:
        stopInjectingSilence();
        stopDownlink(call, FeedSet::anyType);
        break;
    }
    // Last of the tone steps, because during a handshake it replaces whatever the switch has just
    // added for this call.
    zrtpHandshakeTone(call, state, rate);
    reevaluate();
}

// Goes through all calls that still ring. When a call becomes established the ringer stops, and
// each remaining ringing call gets a waiting tone instead: with A and B ringing and A established,
// B is announced by the tone alone. A single silenced call also ends the ringer for all.
void ControllerBase::superviseRinging(Call::State::Type state, int32_t rate)
{
    using namespace Call::State;
    RingingControl* ringer = mComponents.ringing.get();
    if (!ringer)
        return;
    const int32_t groups = mRepository.groupCount();
    int32_t ringingCalls = 0;
    for (int32_t group = 0; group < groups; ++group) {
        for (int32_t index = 0; index < mRepository.callCount(group); ++index) {
            Call::Base* ringingCall = mRepository.callAt(group, index);
            if (!ringingCall || ringingCall->state() != IncomingRinging)
                continue;
            ++ringingCalls;
            if (state == Established)
                addDownlink(mTones.callWaitingTone(ringingCall->accountId(), rate), ringingCall->event(), {},
                            KindCallWaiting);
            if (ringingCall->isRingingSilenced())
                ringer->ringingOff();
        }
    }
    // May repeat a stop made in the loop; ringingOff does nothing when neither ringing nor
    // vibrating.
    if (groups == 0 || ringingCalls == 0 || state == IncomingAnswered || state == Established)
        ringer->ringingOff();
}

void ControllerBase::playErrorTone(Call::Base& call, Call::State::Type state, int32_t rate)
{
    const bool busy = state == Call::State::Busy;
    qor::auto_ptr<ToneGenerator::Base> tone =
        busy ? mTones.busyTone(call.accountId(), rate) : mTones.endCallTone(call.accountId(), rate);
    if (!tone)
        return;
    const int32_t limit = busy ? 4000 : 3000;
    // Read before the tone is moved into the feed. A tone without a positive length gets the whole
    // limit, a longer one is cut: for an end tone 0 gives 3000, 5000 gives 3000 and 1200 gives
    // 1200.
    const int32_t total = tone->mDurationMs > 0 ? std::min(limit, tone->mDurationMs) : limit;
    qor::auto_ptr<Feed> feed(new Feed(std::move(tone), call.event(), {}));
    feed->type = KindErrorTone;
    // The fades count towards the total, so they are taken off; with fades longer than the total
    // the result is 0, not negative.
    feed->minimumMs = std::max(0, total - feed->fadeInMs - feed->fadeOutMs);
    mFeeds.downlink.add(std::move(feed));
    mErrorTonePlaying.store(true);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("%{} errorTonePlaying is ON\n", "Rtp::Bridge::ControllerBase::callStateChanged"));
    if (call.event()) {
        call.event()->attributes.setText("endCallToneDuration", qor::formatted("%{}", total));
        call.event()->markModified();
    }
    // Fires after the same total that the feed was given, and so frees the flag for the next error
    // tone.
    qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &ControllerBase::errorToneFinished)), total,
        qor::message::dispatcher::once, this, nullptr);
}

void ControllerBase::errorToneFinished()
{
    mErrorTonePlaying.store(false);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("%{} errorTonePlaying is OFF\n", "Rtp::Bridge::ControllerBase::errorToneFinished"));
    reevaluate();
}

// Rings, or only adds a waiting tone when the user is busy with another call. Fewer than two live
// calls ring, and so does the case where all live calls are unanswered incoming ones: live 2 and
// incoming 2 ring, live 2 and incoming 1 give the waiting tone.
void ControllerBase::incomingRinging(Call::Base& call, int32_t rate)
{
    using namespace Call::State;
    const int32_t live = mRepository.liveCallCount();
    const int32_t incoming = mRepository.countCallsInStates({IncomingTrying, IncomingRinging, IncomingIgnored});
    if (live < 2 || live == incoming) {
        // A non-zero timer means silence is already being injected, as for an earlier incoming
        // call, so it is not started twice.
        if (allowsEarlySession(call.accountId()) && mSilenceTimer == 0)
            startInjectingSilence();
        stopCallLess(KindDtmf);
        checkAndPlayRingtoneForCall(call);
        return;
    }
    addDownlink(mTones.callWaitingTone(call.accountId(), rate), call.event(), {}, KindCallWaiting);
}

void ControllerBase::transferBeepAndRecordingWarning(Call::Base& call, qor::array_const_ref<char> groupTag,
                                                     int32_t rate)
{
    // Only when transfers are not accepted automatically; the beep is held for 2000 ms.
    if (call.hasSwitchedParty() && !isOn("autoAcceptTransfers", true))
        addDownlink(mTones.transferBeepTone(call.accountId(), rate), call.event(), {}, KindCallWaiting, 2000);
    if (call.recordingState().state == 1) {
        if (!isOn("recordWarningBeep", true))
            return;
        // The uplink warning carries the call's event and goes with that call. The downlink one
        // carries none, only the group tag, so stopping this call's feeds leaves it alone.
        qor::auto_ptr<Feed> up(
            new Feed(qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::Phone::RecorderWarning(350, float(rate))),
                     call.event(), {}));
        up->type = KindRecordingWarning;
        mFeeds.uplink.add(std::move(up));
        addDownlink(qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::Phone::RecorderWarning(150, float(rate))), {},
                    groupTag, KindRecordingWarning);
        return;
    }
    mFeeds.uplink.stopCallFeeds(call.event().get(), KindRecordingWarning);
    // With two calls recorded and one of them stopping, only that call's uplink warning ends; the
    // downlink warning goes once no call is recording.
    if (!mRepository.anyCallRecording())
        mFeeds.downlink.stopCallFeeds(nullptr, KindRecordingWarning);
}

void ControllerBase::zrtpHandshakeTone(Call::Base& call, Call::State::Type state, int32_t rate)
{
    const Call::CallWithSecurity* security = call.security();
    const bool handshaking = security && !Call::State::isTerminal(state) && security->securityStatus().audio.state == 1;
    // The stop also runs when no handshake ever took place; it then finds nothing of this kind.
    if (!handshaking) {
        stopDownlink(call, KindZrtpHandshake);
        return;
    }
    stopDownlink(call, FeedSet::anyType);
    const qor::string groupTag = call.event() ? mRepository.groupIdOf(*call.event()) : qor::string();
    addDownlink(mTones.zrtpHandshakeTone(call.accountId(), rate), call.event(), groupTag, KindZrtpHandshake);
}

// Gets a ringtone from the provider and hands it to the ringer, unless a test on the way says no.
// A silenced call also ends ringing already under way.
void ControllerBase::checkAndPlayRingtoneForCall(Call::Base& call)
{
    RingingControl* ringer = mComponents.ringing.get();
    if (!ringer)
        return;
    if (call.isRingingSilenced()) {
        if (ringer->isRinging() || ringer->isVibrating()) {
            if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
                log.message("Set Ringing off from checkAndPlayRingtoneForCall");
            ringer->ringingOff();
        }
        return;
    }
    // A second incoming call must not restart the ringtone that is playing for the first.
    if (ringer->isRinging() || ringer->isVibrating())
        return;
    // In applyRingerSetting only 1 switches a half on, so {2, 2} leaves nothing to start and the
    // provider is not asked. {1, 2} goes on, since it still vibrates.
    if (getRingerSetting() == Softphone::RingerSetting{2, 2} || !ringer->shouldPlayRingtone() || !mRingtoneProvider)
        return;
    qor::auto_ptr<Ringtone::Base> ringtone = mRingtoneProvider(call.event());
    if (!ringtone)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("Set Ringing on from checkAndPlayRingtoneForCall");
    ringer->ringingOn(std::move(ringtone));
}

bool ControllerBase::allowsEarlySession(qor::array_const_ref<char> accountId)
{
    // Without agents, or for an unknown account, the answer is false.
    const Registrator::Account* account = mAgents ? mAgents->findAccount(accountId) : nullptr;
    return account && account->allowEarlySessionForIncomingCalls;
}

void ControllerBase::handleSettingsChanged()
{
    readDtmfSettings(true);
    readDeviceSettings(true);
    // Comes after both reads, so the hook finds the new values in the fields.
    doHandleSettingsChanged();
}

// Fills each half that the override leaves at 0 from the hardware setting: override {1, 0} with
// hardware {2, 1} gives {1, 1}. The hardware is not asked when both halves are set.
Softphone::RingerSetting ControllerBase::getRingerSetting()
{
    Softphone::RingerSetting setting = Softphone::ringerSettingFromText(preference("ringerSettingOverride"));
    if (setting.vibrate() != 0 && setting.sound() != 0)
        return setting;
    const Softphone::RingerSetting hardware = getHardwareRingerSetting();
    if (setting.first == 0)
        setting.first = hardware.first;
    if (setting.second == 0)
        setting.second = hardware.second;
    return setting;
}

void ControllerBase::onMuteChanged(uint32_t mask)
{
    // Deferred, so the callback does not run inside setMicrophone; whether one is set is tested
    // when the message runs.
    qor::message_loop::post_callback(qor::callback<void()>([this, mask] {
                                         if (mMuteChanged)
                                             mMuteChanged(mask);
                                     }),
                                     this, nullptr);
}

bool ControllerBase::setMicrophone(uint32_t mask, bool muted)
{
    Logging::log(
        qor::formatted("setMicrophone: %{} muted: %{}\n", Softphone::Microphone::typeName(mask), muted ? 1 : 0));
    const bool previous = isMuted(mask);
    if (muted == previous)
        return previous;
    const uint32_t current = mMuteMask.load();
    // Changes only the bits in the mask: current 1 with mask 2 becomes 3 when muting, and unmuting
    // mask 2 brings it back to 1.
    mMuteMask.store(muted ? current | mask : current & ~mask);
    onMuteChanged(mask);
    return true;
}

void ControllerBase::callsChanged()
{
    // A recording of the recording component does not go on once there is a call.
    if (mRepository.groupCount() > 0) {
        if (mComponents.recording && mComponents.recording->isRecording())
            mComponents.recording->stopRecording();
    } else {
        // The mute operation of the call handler ends in setMicrophone.
        for (const uint32_t bit :
             {uint32_t(Softphone::Microphone::Simulated), uint32_t(Softphone::Microphone::Physical)})
            if (isMuted(bit))
                setMicrophone(bit, false);
        // Clears whatever other bits are left, without a notice. It must follow the loop: with the
        // mask already 0, isMuted would find nothing and no listener would hear of the unmuting.
        mMuteMask.store(0);
    }
    // Before reevaluate, whose heart beat period depends on whether any feed is left.
    mFeeds.reapAll();
    updateProximitySensorLock();
    reevaluate();
}

void ControllerBase::updateProximitySensorLock()
{
    using namespace Call::State;
    // A call that is only ringing in does not count; it does once established.
    doUpdateProximitySensorLock(mRepository.existsCallInStates({Trying, Ringing, Established}));
}

void ControllerBase::setAudioDevice(qor::array_const_ref<char> identifier, bool output)
{
    Logging::log(
        qor::formatted("ControllerBase: Setting audio %{} device to %{}\n", output ? "output" : "input", identifier));
    // Held in memory only. The next handleSettingsChanged overwrites it if the settings store a
    // device for the same key.
    mDevices[output ? 1 : 0] = qor::string(identifier);
    doHandleSettingsChanged();
    qor::message_loop::post_callback(qor::callback<void()>(this, &ControllerBase::updateProximitySensorLock), this,
                                     nullptr);
}

void ControllerBase::addSnapshotListener(const void* owner, SnapshotListener listener)
{
    insertByOwner(mSnapshotListeners, owner, std::move(listener));
}

void ControllerBase::addDeviceListener(const void* owner, DeviceListener listener)
{
    insertByOwner(mDeviceListeners, owner, std::move(listener));
}

void ControllerBase::removeListeners(const void* owner)
{
    eraseOwner(mSnapshotListeners, owner);
    eraseOwner(mDeviceListeners, owner);
}

void ControllerBase::notifySnapshotListeners(const Softphone::AudioDeviceSnapshot& snapshot)
{
    // Runs over the list itself, so a callback must not add or remove listeners.
    for (const auto& listener : mSnapshotListeners)
        listener.callback(snapshot);
}

void ControllerBase::notifyDeviceListeners(const Softphone::AudioDevice& device, Softphone::AudioDeviceType type)
{
    for (const auto& listener : mDeviceListeners)
        listener.callback(device, type);
}

int32_t ControllerBase::cleanUpRecordings(int64_t, int32_t)
{
    // Nothing to delete at this level; the 0 makes heartBeat wait the long interval before it asks
    // again.
    return 0;
}

void ControllerBase::reevaluate()
{
    doAttemptModeChange();
    scheduleHeartBeat();
}

int32_t ControllerBase::getHeartBeatPeriod()
{
    // A beat each second while feeds wait to be reaped or a clean-up is under way, otherwise one a
    // minute.
    return !mFeeds.isEmpty() || mCleanUpCount > 0 ? 1000 : 60000;
}

void ControllerBase::scheduleHeartBeat()
{
    if (mHeartBeatTimer != 0)
        qor::message_loop::cancel(mHeartBeatTimer);
    mHeartBeatTimer = 0;
    const int64_t now = qor::time::performance_counter();
    int64_t period = qor::time::milliseconds_to_counter(getHeartBeatPeriod());
    // Keeps an earlier beat that is still to come. With a period of 1000 ms and 300 ms left, the
    // new timer gets 300; without this, frequent calls of reevaluate would put the beat off again
    // and again. A beat 40 s away is brought forward to 1 s.
    if (mNextBeat > now && mNextBeat < now + period)
        period = mNextBeat - now;
    mNextBeat = now + period;
    const int32_t delay = int32_t(std::max<int64_t>(0, qor::time::counter_to_milliseconds(period)));
    mHeartBeatTimer = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &ControllerBase::heartBeat)), delay,
        qor::message::dispatcher::once, this, nullptr);
}

void ControllerBase::heartBeat()
{
    // This timer has fired, so scheduleHeartBeat must not cancel its old id.
    mHeartBeatTimer = 0;
    mFeeds.reapAll();
    if (!hasHandle()) {
        // Clean-up waits while there is a handle or a playback is running.
        if (!mComponents.playback || !mComponents.playback->isPlaying()) {
            const int64_t now = qor::time::performance_counter();
            const int64_t since = qor::time::counter_to_milliseconds(now - mLastCleanUpCheck);
            // A negative count is due at once, 0 after ten minutes and a positive count after ten
            // seconds: count 3 with 10400 ms gone is due, count 0 is not.
            const bool due =
                mCleanUpCount < 0 || (mCleanUpCount == 0 && since >= 600000) || (mCleanUpCount > 0 && since >= 10000);
            if (due) {
                mLastCleanUpCheck = now;
                const int32_t weeks = integerPreference("deleteRecordedAudioAfterWeeks", 0);
                // Weeks become seconds, so 2 gives 1209600. The product is 64-bit because from
                // 3551 weeks on it no longer fits in 32. With 0 weeks nothing is deleted and the
                // count stays as it was.
                if (weeks != 0)
                    mCleanUpCount = cleanUpRecordings(int64_t(weeks) * 604800, 10);
            }
        }
        // Queued events are dropped when there is no handle. The lock ends with this block, so the
        // save and doHeartBeat run without it.
        const SoleLock hold(mLock);
        mTelephoneEvents.clear();
    }
    if (mSettings.isSaveDue())
        mSettings.save();
    doHeartBeat();
    scheduleHeartBeat();
}
} // namespace Rtp::Bridge
