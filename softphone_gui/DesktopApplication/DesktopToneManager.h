// The notification tones' manager, as far as the application object and the notifications ask it.
#pragma once

#include <QList>
#include <QObject>

// Keeps what it is asked until the tone players exist: the tone loads and the tones to play by kind (0 ringtone,
// 1 text tone, 2 do-not-disturb notification, 3 message pop). Main thread; the application object owns it.
class DesktopToneManager : public QObject
{
    Q_OBJECT

public:
    DesktopToneManager() = default;

    // Asked once the engine has started.
    void loadTones();
    void play(int toneType);

    // How often the tones were loaded, and the kinds asked to play, oldest first.
    int loadCount() const { return m_loadCount; }
    const QList<int>& playedTones() const { return m_playedTones; }

private:
    int m_loadCount = 0;
    QList<int> m_playedTones;
};
