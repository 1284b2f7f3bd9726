#include "Utils/AudioPlayer.h"

#include <QUrl>

namespace
{
QString twoDigits(int32_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}
} // namespace

AudioPlayer::AudioPlayer(QObject* parent) : QMediaPlayer(parent) {}

void AudioPlayer::setLocalFile(const QString& path)
{
    setSource(QUrl::fromLocalFile(path));
}

QString AudioPlayer::durationText() const
{
    return formatDuration(int32_t(duration() / 1000));
}

QString AudioPlayer::formatDuration(int32_t seconds)
{
    if (seconds < 60)
        return QStringLiteral("00:%1").arg(twoDigits(seconds));
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(twoDigits(seconds / 60), twoDigits(seconds % 60));
    return QStringLiteral("%1:%2:%3")
        .arg(twoDigits(seconds / 3600), twoDigits(seconds / 60 % 60), twoDigits(seconds % 60));
}

QString AudioPlayer::formatDurationMs(uint64_t milliseconds)
{
    return formatDuration(int32_t(milliseconds / 1000));
}
