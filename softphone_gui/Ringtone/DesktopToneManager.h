// The owner of the application's tone players, one per tone kind.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif

#include <QMap>
#include <QObject>
#include <QString>

class ToneProxy;

// The tone kinds: the call ringtone, the text tone after a message, the do-not-disturb notification and the message
// pop of a message that shows no notification.
namespace ToneType
{
constexpr int ringtone = 0;
constexpr int textTone = 1;
constexpr int doNotDisturb = 2;
constexpr int messagePop = 3;
} // namespace ToneType

// Makes the tone players once the engine has started, plays and stops them on request, and follows the theme's
// ringtone and text tone, the ringtone volume and the preferred output devices. Every ring ends with a fresh ringtone
// player on the current ringtone file. GUI thread; the application object owns it and it owns the players.
class DesktopToneManager : public QObject, public ThemeDelegate, public SettingsDelegate, public AudioRouteDelegate
{
    Q_OBJECT

public:
    DesktopToneManager() = default;

    // Makes the four players: the text tone, the ringtone, the message pop, the do-not-disturb notification.
    void start();
    // A new player for the kind, in place of an earlier one (stopped when it plays).
    void addTone(int type, const QString& path);
    // A kind without a player is ignored.
    void play(int type);
    // Stopping the ringtone also replaces its player, even when there was none.
    void stop(int type);
    bool isPlaying(int type) const;

    // The players by kind.
    const QMap<int, ToneProxy*>& tones() const { return m_tones; }

    void onApplicationThemeUpdated() override;
    void onSettingsChanged() override;
    void onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot& devices) override;
    void onCurrentAudioDeviceChanged(const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) override;

private:
    ToneProxy* tone(int type) const { return m_tones.value(type, nullptr); }
    // Gives the player of the kind the path when it differs from its own.
    void checkTonePath(int type, const QString& path);
    // Logs the label, then restarts a playing ringtone or points an idle one at the current device.
    void followRingtoneDevice(const char* label);

    QMap<int, ToneProxy*> m_tones;
};
