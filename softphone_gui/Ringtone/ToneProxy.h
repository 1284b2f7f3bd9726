// One notification tone's player: the sound file, the output device it plays on and the ring rules.
#pragma once

#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#endif

#include <QAudioDevice>
#include <QObject>
#include <QString>

class QAudioOutput;
class QMediaPlayer;

// Plays one tone kind (0 ringtone, 1 text tone, 2 do-not-disturb notification, 3 message pop) through its own media
// player and audio output: the ringtone loops while a call rings in and none is established, the others play once.
// Follows the preferred output device, falling back to the system's default, and logs each step. GUI thread; the tone
// manager owns it as a Qt child.
class ToneProxy : public QObject
{
    Q_OBJECT

public:
    // A path holding "qrc:/" is a resource URL, any other a local file.
    ToneProxy(int type, QString path, QObject* parent);

    // Plays unless it already plays; the ringtone only while a call rings in and none is established.
    void play();
    // Stops; a path that arrived while it played is loaded now.
    void stop();
    // After a device change while it plays: pauses, moves to the current device and plays again by `play`'s rules.
    void restart();
    // While it plays the new path waits for the next stop; otherwise it is loaded at once.
    void setTonePath(const QString& path);
    // The device of "preferredRingtoneDeviceUid" for the ringtone, "preferredOutputDeviceUid" for the others, or
    // the default output when no present device has that identifier.
    void updateOutputDevice();
    // Whether it plays on the device that `updateOutputDevice` would choose now.
    bool isOnPreferredDevice() const;
    // A volume in percent on the logarithmic scale.
    void setVolume(int percent);
    bool isPlaying() const;
    // One Info entry with the label and the proxy's state.
    void logState(const char* label) const;

    int type() const { return m_type; }
    const QString& tonePath() const { return m_tonePath; }
    bool toneChangedDuringPlay() const { return m_toneChangedDuringPlay; }
    QMediaPlayer* player() const { return m_player; }
    QAudioOutput* output() const { return m_output; }

private:
    QAudioDevice preferredOutputDevice() const;
    qor::string preferredDeviceUid() const;

    int m_type;
    QString m_tonePath;
    QMediaPlayer* m_player;
    QAudioOutput* m_output;
    bool m_toneChangedDuringPlay = false;
};
