// The root's audio sub-interface: DTMF, the microphone's mute, the audio devices and the ringer through the media
// bridge controller, and the controller's callbacks as the observer's.
#include "Interface/Softphone_Implementation.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_DtmfDispatch.h"
#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "Tones/Ringtone_Base.h"

namespace Softphone
{
// Everything is registered with this object as the key, which is how the destructor finds it
// again. With no bridge controller at this point nothing is registered here, and the device, mute
// and ringtone callbacks below are not hooked up by this constructor.
Implementation::Audio::Audio(Implementation& root) : SubInterface(root, "audio")
{
    using Controller = Rtp::Bridge::ControllerBase;
    if (Controller* controller = context().getBridgeController()) {
        controller->addSnapshotListener(this, Controller::SnapshotListener(this, &Audio::onDevicesChanged));
        controller->addDeviceListener(this, Controller::DeviceListener(this, &Audio::onCurrentDeviceChanged));
        controller->setMuteChangedCallback(Controller::MuteChanged(this, &Audio::onMuteChanged));
        controller->setRingtoneProvider(Controller::RingtoneProvider(this, &Audio::ringtoneFor));
    }
}

Implementation::Audio::~Audio()
{
    // The controller is asked for again, not kept from the constructor. The two keyed listeners go
    // with one removeListeners call, while the mute callback and the ringtone provider are single
    // slots that must be emptied one by one, or the controller would keep calling into a destroyed
    // object.
    if (Rtp::Bridge::ControllerBase* controller = context().getBridgeController()) {
        controller->removeListeners(this);
        controller->setMuteChangedCallback({});
        controller->setRingtoneProvider({});
    }
}

void Implementation::Audio::sendDtmf(char key, bool record)
{
    Call::Repository* calls = context().getCallRepository();
    if (!calls) {
        // Without a repository there is no call to carry the digit, so the key only sounds through
        // the bridge and nothing is recorded.
        startDtmfTone(key);
        return;
    }
    // The id is copied before the dispatch, so the digit is dispatched and recorded under the same
    // group even if the active group changes in between.
    const qor::string group = calls->activeGroup();
    Call::dispatchDtmf(*calls, group, key, record);
    // With no active group the digit is still dispatched but leaves no record, since there is no
    // id to file it under.
    if (record && !group.empty())
        static_cast<Implementation::Calls&>(*root().calls).recordDtmfDigit(group, key);
}

void Implementation::Audio::startDtmfTone(char key)
{
    if (Rtp::Bridge::ControllerBase* controller = context().getBridgeController())
        controller->playDtmf(Call::DtmfKeyTone, key, {});
}

uint32_t Implementation::Audio::stopDtmfTone()
{
    Rtp::Bridge::ControllerBase* controller = context().getBridgeController();
    return controller ? controller->stopDtmf() : 0;
}

// The change goes through the call handler, while isMuted reads the bridge controller. The result
// tells whether the handler took the request, not the new mute state; without a handler it is
// false.
bool Implementation::Audio::setMute(Microphone::Type type, bool mute)
{
    CallHandler* handler = context().getCallHandler();
    return handler && handler->setMicrophoneMuted(int32_t(type), mute);
}

bool Implementation::Audio::isMuted(Microphone::Type type)
{
    const Rtp::Bridge::ControllerBase* controller = context().getBridgeController();
    return controller && controller->isMuted(type);
}

void Implementation::Audio::setAudioDevice(qor::array_const_ref<char> name, bool output)
{
    if (Rtp::Bridge::ControllerBase* controller = context().getBridgeController())
        controller->setAudioDevice(name, output);
}

AudioDevice Implementation::Audio::currentAudioDevice(bool output)
{
    Rtp::Bridge::ControllerBase* controller = context().getBridgeController();
    return controller ? controller->getCurrentAudioDevice(output ? AudioDeviceType::Output : AudioDeviceType::Input)
                      : AudioDevice();
}

AudioDeviceSnapshot Implementation::Audio::availableAudioDevices()
{
    Rtp::Bridge::ControllerBase* controller = context().getBridgeController();
    return controller ? controller->getAvailableAudioDevices() : AudioDeviceSnapshot();
}

// A missing controller counts as not silent.
bool Implementation::Audio::isRingerSilent()
{
    Rtp::Bridge::ControllerBase* controller = context().getBridgeController();
    return controller && controller->getRingerSetting().sound() == 2;
}

// The lambda holds the snapshot by reference, so it may only run before this method returns.
void Implementation::Audio::onDevicesChanged(const AudioDeviceSnapshot& devices)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onAudioDevicesChanged(devices); }, [] {},
        "handling audio device change");
}

void Implementation::Audio::onCurrentDeviceChanged(const AudioDevice& device, AudioDeviceType type)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onCurrentAudioDeviceChanged(device, type); }, [] {},
        "handling audio device change");
}

void Implementation::Audio::onMuteChanged(uint32_t type)
{
    const Rtp::Bridge::ControllerBase* controller = context().getBridgeController();
    // The notification carries just the microphone type, so the state is read back from the
    // controller; without one, the observer is told false.
    const bool muted = controller && controller->isMuted(type);
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onMuteChanged(Microphone::Type(type), muted); }, [] {},
        "handling mute change");
}

// The observer makes the ringtone and ownership passes to the caller. The fallback yields a null
// pointer, so a caller has to expect one.
qor::auto_ptr<Ringtone::Base> Implementation::Audio::ringtoneFor(const Call::CallEventPointer& event)
{
    return root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { return observer.createRingtone(event); },
        [] { return qor::auto_ptr<Ringtone::Base>(); }, "handling a ringtone request");
}
} // namespace Softphone
