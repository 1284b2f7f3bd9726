// This platform's media bridge controller: construction and wiring of the voice unit, the mode choice and the
// answers of the base's platform questions.
#include "Bridge/Rtp_Bridge_Controller_Linux.h"

#include "Bridge/Rtp_Bridge_BridgeControllerWithPlayback_Linux.h"
#include "Bridge/Rtp_Bridge_BridgeControllerWithRecording_Linux.h"
#include "Bridge/Rtp_Bridge_BridgeControllerWithRinging_Linux.h"
#include "Call/Call_Repository.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Tones/ToneGenerator_Base.h"
#include "VoiceUnit/LinuxAudioUnit.h"
#include "core/qor_format.h"

#include <algorithm>

namespace Rtp::Bridge
{
namespace
{
void logName(const char* name)
{
    Logging::log(qor::formatted("%{}\n", name));
}

VoiceUnitBase::Direction unitDirection(Softphone::AudioDeviceType type) noexcept
{
    return type == Softphone::AudioDeviceType::Input ? VoiceUnitBase::Direction::Capture
                                                     : VoiceUnitBase::Direction::Render;
}
} // namespace

Controller::Controller(PreferenceKeys::Settings& settings, Call::Repository& repository, Tones::Factory& tones,
                       HostFactory factory)
    : ControllerBase(
          settings, repository, tones,
          SubControllerFactory([this, made = std::move(factory)](ControllerBase&, ControllerComponents& parts) {
              if (made)
                  made(*this, parts);
          })),
      mUnit(VoiceUnitBase::instance())
{
    mUnit->hold(*this);
    mUnit->addMonitor(&repository);
}

Controller::~Controller()
{
    if (RecordingControl* recorder = recording(); recorder && recorder->isRecording())
        recorder->stopRecording();
    if (PlaybackControl* player = playback(); player && player->isPlaying())
        if (auto* files = dynamic_cast<ControllerWithPlayback*>(player))
            files->stop();
    // The sub-controllers go with the base, after this part: nothing of theirs may reach it then.
    if (RingingControl* ringer = ringing())
        ringer->ringingOff();
    mUnit->removeMonitor(&repository());
    mUnit->release(*this);
    mUnit = nullptr;
}

void Controller::wire()
{
    mUnit->setProbe(VoiceUnitBase::SendSink, [this](int16_t* samples, int32_t count, int32_t) {
        if (isMuted(Softphone::Microphone::Physical))
            std::fill(samples, samples + count, int16_t(0));
        return processMicrophoneSamples(samples, count);
    });
    mUnit->setDevicesChangedListener(
        [this](const qor::array<Softphone::AudioDevice>&) { notifySnapshotListeners(getAvailableAudioDevices()); });
    mUnit->setDefaultDeviceChangedListener(
        [this](const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) {
            notifyDeviceListeners(device, type);
        });
    setBeforeStart();
    ControllerBase::updateFeeds();
}

void Controller::unwire()
{
    mUnit->setDevicesChangedListener({});
    mUnit->setDefaultDeviceChangedListener({});
    mUnit->setProbe(VoiceUnitBase::SendSink, {});
    mUnit->setProbe(VoiceUnitBase::RenderFeed, {});
    if (auto* unit = dynamic_cast<LinuxAudioUnit*>(mUnit))
        unit->setBeforeStartCallback({});
}

void Controller::setBeforeStart()
{
    if (auto* unit = dynamic_cast<LinuxAudioUnit*>(mUnit); unit && unit->wiredTo(*this))
        unit->setBeforeStartCallback([this] {
            ControllerBase::updateFeeds();
            // The players and the tones heard here were made for the rate known before the device opened; they
            // convert to the device's, or generate at it.
            const float rate = float(mUnit->config(VoiceUnitBase::Direction::Render).SampleRate);
            feeds().downlink.setSampleRate(rate);
            RingingControl* ringer = ringing();
            if (ToneGenerator::Base* player = ringer ? ringer->player() : nullptr)
                player->setSampleRate(rate);
            PlaybackControl* files = playback();
            if (ToneGenerator::Base* player = files ? files->player() : nullptr)
                player->setSampleRate(rate);
        });
}

void Controller::makeSubControllers(SubControllerHost& host, ControllerComponents& parts)
{
    parts.ringing.reset(new BridgeControllerWithRinging_Linux(host));
    parts.playback.reset(new BridgeControllerWithPlayback_Linux(host));
    parts.recording.reset(new BridgeControllerWithRecording_Linux(host));
}

const PreferenceKeys::Container& Controller::settings()
{
    return ControllerBase::settings();
}

Softphone::AudioDevice Controller::getCurrentAudioDevice(Softphone::AudioDeviceType direction)
{
    logName("Rtp::Bridge::Controller::getCurrentAudioDevice");
    return mUnit->config(unitDirection(direction)).Device;
}

Softphone::AudioDeviceSnapshot Controller::getAvailableAudioDevices()
{
    logName("Rtp::Bridge::Controller::getAvailableAudioDevices");
    return mUnit->knownDevices();
}

int32_t Controller::getCurrentHardwareVolumeInPercents()
{
    logName("Rtp::Bridge::Controller::getCurrentHardwareVolumeInPercents");
    return 100;
}

int32_t Controller::getSampleRate(int32_t direction)
{
    if (direction == outputRate)
        return int32_t(mUnit->config(VoiceUnitBase::Direction::Render).SampleRate);
    const VoiceUnitBase::DeviceConfig& capture = mUnit->config(VoiceUnitBase::Direction::Capture);
    return mUnit->enhancementsActive(capture) ? int32_t(VoiceUnitBase::systemConfig().InternalSampleRate.load())
                                              : int32_t(capture.SampleRate);
}

Softphone::RingerSetting Controller::getHardwareRingerSetting()
{
    logName("Rtp::Bridge::Controller::getHardwareRingerSetting");
    return Softphone::RingerSetting{2, 1};
}

bool Controller::existsCallInActiveState()
{
    logName("Rtp::Bridge::Controller::existsCallInActiveState");
    using namespace Call::State;
    return repository().existsCallInStates({Trying, Ringing, Busy, IncomingAnswered, IncomingTrying, Established});
}

bool Controller::existsCallInRingingState()
{
    logName("Rtp::Bridge::Controller::existsCallInRingingState");
    return repository().existsCallInStates({Call::State::Ringing, Call::State::IncomingRinging});
}

VoiceUnitBase::AudioMode Controller::calculateDesiredMode()
{
    using Mode = VoiceUnitBase::AudioMode;
    logName("Rtp::Bridge::Controller::calculateDesiredMode");
    if (existsCallInActiveState())
        return Mode::Call;
    if (existsCallInRingingState())
        return Mode::Idle;
    if (isErrorTonePlaying())
        return Mode::Call;
    if (RecordingControl* recorder = recording(); recorder && recorder->isRecording())
        return Mode::Call;
    if (PlaybackControl* player = playback(); player && player->isPlaying())
        return Mode::Playback;
    if (lastDtmfFlags() != 0 || keyReleasedWithin(0.5) || mKeypadActive)
        return Mode::Dtmf;
    return Mode::Idle;
}

void Controller::doAttemptModeChange()
{
    if (!mUnit)
        return;
    const VoiceUnitBase::AudioMode current = mUnit->mode();
    const VoiceUnitBase::AudioMode desired = calculateDesiredMode();
    Logging::log(qor::formatted("%{} %{}->%{}\n", "Rtp::Bridge::Controller::doAttemptModeChange",
                                VoiceUnitBase::modeName(current), VoiceUnitBase::modeName(desired)));
    if (desired == current)
        return;
    setBeforeStart();
    mUnit->changeMode(desired);
}

void Controller::doUpdateFeeds(Feeder feeder)
{
    logName("Rtp::Bridge::Controller::doUpdateFeeds");
    if (mUnit && mUnit->wiredTo(*this))
        mUnit->setProbe(VoiceUnitBase::RenderFeed, std::move(feeder));
}

void Controller::doUpdateProximitySensorLock(bool)
{
    logName("Rtp::Bridge::Controller::doUpdateProximitySensorLock");
}

void Controller::doHandleSettingsChanged()
{
    logName("Rtp::Bridge::Controller::doHandleSettingsChanged");
    if (auto* unit = dynamic_cast<LinuxAudioUnit*>(mUnit))
        unit->onSettingsChanged();
}

void Controller::doHeartBeat()
{
    logName("Rtp::Bridge::Controller::doHeartBeat");
}

void Controller::applicationDidBecomeActive()
{
    logName("Rtp::Bridge::Controller::applicationDidBecomeActive");
}

void Controller::applicationDidEnterBackground()
{
    logName("Rtp::Bridge::Controller::applicationDidEnterBackground");
}

void Controller::applicationWillEnterForeground()
{
    logName("Rtp::Bridge::Controller::applicationWillEnterForeground");
}

void Controller::applicationWillResignActive()
{
    logName("Rtp::Bridge::Controller::applicationWillResignActive");
}

void Controller::setKeypadActive(bool active)
{
    const VoiceUnitBase::AudioMode current = mUnit->mode();
    if (current != VoiceUnitBase::AudioMode::Idle && current != VoiceUnitBase::AudioMode::Dtmf)
        return;
    mKeypadActive = active;
    ControllerBase::reevaluate();
}
} // namespace Rtp::Bridge
