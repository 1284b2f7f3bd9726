/*
 * Keeps a map from tone kind to ToneProxy and turns requests and engine notifications into calls
 * on those proxies. Lookups give null for a kind that has no proxy, and the callers test for that.
 * Theme and settings notifications compare the current sound files with those of the proxies,
 * while device notifications move the proxies to another output. The ringtone is treated apart: it
 * has its own device preference, is restarted when its device changes during a ring, and gets a
 * new proxy on each stop.
 */
#include "Ringtone/DesktopToneManager.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"

#include "Ringtone/ToneProxy.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/CallUtils.h"
#include "Utils/QtText.h"

namespace
{
const char* const messagePopPath = "qrc:/Sounds/Resources/Sounds/messagePop.wav";
const char* const doNotDisturbPath = "qrc:/Sounds/Resources/Sounds/dnd_notification.wav";

QString ringtonePath()
{
    return QtText::fromPath(Resources::instance().ringtonePath());
}

QString textTonePath()
{
    return QtText::fromPath(Resources::instance().textTonePath());
}

// A name the engine has no key for counts as unchanged, so the setting behind it is left alone.
bool keyChanged(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(name);
    return key && key->isChanged();
}

const char* flagText(bool flag)
{
    return flag ? "true" : "false";
}
} // namespace

// Each proxy reads its device and volume from the preferences while it is constructed, so these
// have to be readable by now.
void DesktopToneManager::start()
{
    addTone(ToneType::textTone, textTonePath());
    addTone(ToneType::ringtone, ringtonePath());
    addTone(ToneType::messagePop, QString::fromLatin1(messagePopPath));
    addTone(ToneType::doNotDisturb, QString::fromLatin1(doNotDisturbPath));
}

void DesktopToneManager::addTone(int type, const QString& path)
{
    // The proxy being replaced is silenced first: once the map points at the new one, stop(type)
    // can no longer reach it, and a ringtone loops without end.
    if (ToneProxy* earlier = tone(type); earlier && earlier->isPlaying()) {
        Logging::log("DesktopToneManager::addTone stopping playback befor updating tone");
        earlier->stop();
    }
    m_tones.insert(type, new ToneProxy(type, path, this));
}

void DesktopToneManager::play(int type)
{
    if (ToneProxy* proxy = tone(type))
        proxy->play();
}

void DesktopToneManager::stop(int type)
{
    if (ToneProxy* proxy = tone(type))
        proxy->stop();
    if (type != ToneType::ringtone)
        return;
    // take() removes the entry before the deletion, so addTone finds no earlier proxy and does not
    // touch a deleted one. The new proxy reads path, device and volume afresh.
    delete m_tones.take(ToneType::ringtone);
    addTone(ToneType::ringtone, ringtonePath());
}

bool DesktopToneManager::isPlaying(int type) const
{
    const ToneProxy* proxy = tone(type);
    return proxy && proxy->isPlaying();
}

// A proxy reports a new path at once, even while the old sound plays on, so a repeated
// notification with the same path does not set it again.
void DesktopToneManager::checkTonePath(int type, const QString& path)
{
    ToneProxy* proxy = tone(type);
    if (proxy && proxy->tonePath() != path)
        proxy->setTonePath(path);
}

void DesktopToneManager::onApplicationThemeUpdated()
{
    if (tone(ToneType::ringtone))
        checkTonePath(ToneType::ringtone, ringtonePath());
}

void DesktopToneManager::followRingtoneDevice(const char* label)
{
    ToneProxy* ringtone = tone(ToneType::ringtone);
    if (!ringtone)
        return;
    const bool playing = ringtone->isPlaying();
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(qor::array_const_ref<char>(label)).attribute("is playing", flagText(playing));
    // A sounding ring has to be paused, moved and resumed; an idle proxy just needs the device for
    // its next play.
    if (playing)
        ringtone->restart();
    else
        ringtone->updateOutputDevice();
}

void DesktopToneManager::onSettingsChanged()
{
    PreferenceStorage preferences;
    if (ToneProxy* ringtone = tone(ToneType::ringtone); ringtone && keyChanged("volumeRingtone"))
        ringtone->setVolume(preferences.readInt("volumeRingtone"));
    if (keyChanged("preferredRingtoneDeviceUid")) {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("DesktopToneManager::onSettingsChanged ringtone device changed")
                .attribute("new output device", preferences.readString("preferredRingtoneDeviceUid"));
        followRingtoneDevice("DesktopToneManager::onSettingsChanged will update ringtone proxy");
    }
    if (keyChanged("preferredOutputDeviceUid")) {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("DesktopToneManager::onSettingsChanged output device changed")
                .attribute("new output device", preferences.readString("preferredOutputDeviceUid"));
        // The ringtone follows its own preference, handled above. The other tones are short and
        // are not restarted, their output is simply switched.
        for (ToneProxy* proxy : std::as_const(m_tones))
            if (proxy->type() != ToneType::ringtone)
                proxy->updateOutputDevice();
    }
    // The sound files are checked without asking for a changed key, as checkTonePath does nothing
    // when the path is the same.
    onApplicationThemeUpdated();
    checkTonePath(ToneType::textTone, textTonePath());
}

void DesktopToneManager::onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot&)
{
    ToneProxy* ringtone = tone(ToneType::ringtone);
    if (!ringtone)
        return;
    ringtone->logState("DesktopToneManager::onAudioDevicesChanged List of devices changed, handle the ringtone");
    if (CallUtils::hasIncomingRingingCall()) {
        // The sound server reports its devices' state changes too, the ring's own start and pause among them: a
        // ring already on its device goes on, or each restart would report another change.
        if (!ringtone->isOnPreferredDevice())
            ringtone->restart();
    } else {
        // Without a ringing call a leftover ring ends here. The proxy is stopped directly, not
        // through stop(int), so the same player remains and needs its device set.
        ringtone->stop();
        ringtone->updateOutputDevice();
    }
}

void DesktopToneManager::onCurrentAudioDeviceChanged(const Softphone::AudioDevice&, Softphone::AudioDeviceType type)
{
    const bool input = type == Softphone::AudioDeviceType::Input;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("DesktopToneManager::onCurrentAudioDeviceChanged")
            .attribute("deviceType is input", flagText(input));
    if (!input)
        followRingtoneDevice("DesktopToneManager::onCurrentAudioDeviceChanged will update ringtone proxy");
}
