// A player of a local sound file, and the text of its length.
#pragma once

#include <QMediaPlayer>
#include <QString>

#include <cstdint>

// A media player of a local file; its duration is known once the player reports `durationChanged`. Main thread; owned
// by its Qt parent.
class AudioPlayer : public QMediaPlayer
{
public:
    explicit AudioPlayer(QObject* parent = nullptr);

    void setLocalFile(const QString& path);
    // The duration as `formatDuration` gives it, in whole seconds.
    QString durationText() const;

    // "00:ss" below a minute, "mm:ss" below an hour, "hh:mm:ss" from an hour on, each number of two digits at least.
    static QString formatDuration(int32_t seconds);
    static QString formatDurationMs(uint64_t milliseconds);
};
