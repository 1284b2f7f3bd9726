/*
 * Wraps a QMediaPlayer and its QAudioOutput into one tone that knows when it may sound and where.
 * The constructor loads the file and sets loops, volume and device; after that play, stop and
 * restart drive the player, whose own playback state is the one source for isPlaying. A path set
 * during playback is stored at once but loaded by the next stop, with m_toneChangedDuringPlay
 * remembering the debt. The device is looked up from the preferences on each update and not
 * cached.
 */
#include "Ringtone/ToneProxy.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/CallUtils.h"
#include "Utils/QtText.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <utility>

namespace
{
// Has to equal ToneType::ringtone, since the tone manager passes its kinds as plain integers.
constexpr int ringtoneType = 0;

const char* stateName(const QMediaPlayer* player)
{
    if (!player)
        return "null";
    switch (player->playbackState()) {
    case QMediaPlayer::StoppedState:
        return "Stopped";
    case QMediaPlayer::PlayingState:
        return "Playing";
    case QMediaPlayer::PausedState:
        return "Paused";
    }
    // Reached just for a value outside the three enumerators.
    return "Unknown";
}

const char* flagText(bool flag)
{
    return flag ? "true" : "false";
}

// "0x" and 16 hexadecimal digits.
qor::string addressText(const void* object)
{
    // append_pointer puts one character in front of the "0x" text; the copy starts behind it.
    qor::string marked;
    qor::format::append_pointer(marked, object);
    return qor::string(qor::array_const_ref<char>(marked.data() + 1, marked.size() - 1));
}

QUrl sourceOf(const QString& path)
{
    // QUrl::fromLocalFile would turn a resource address into a file path that does not exist,
    // hence the split.
    return path.contains(QLatin1String("qrc:/")) ? QUrl(path) : QUrl::fromLocalFile(path);
}

// Maps the percentage so that equal steps sound about equally large: 50 becomes 0.5 on the
// logarithmic scale and roughly 0.15 linear, while 0 and 100 stay 0 and 1.
float linearVolume(int percent)
{
    return QAudio::convertVolume(float(percent) / 100.0f, QAudio::LogarithmicVolumeScale, QAudio::LinearVolumeScale);
}

// "volumeRingtone" as a number (0 for any other text); 100 while the engine has no such key.
int ringtoneVolume()
{
    if (!PreferenceKeys::findKeyByName("volumeRingtone"))
        return 100;
    return PreferenceStorage().readInt("volumeRingtone");
}
} // namespace

// The type is set in the initializer list because loops and the device preference both depend on
// it. Player and output are children of the proxy and die with it. The starting volume is the
// ringtone volume for each type.
ToneProxy::ToneProxy(int type, QString path, QObject* parent)
    : QObject(parent),
      m_type(type),
      m_tonePath(std::move(path)),
      m_player(new QMediaPlayer(this)),
      m_output(new QAudioOutput(this))
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("ToneProxy created").attribute("type", m_type).attribute("tone path", QtText::toUtf8(m_tonePath));
    m_player->setAudioOutput(m_output);
    m_player->setSource(sourceOf(m_tonePath));
    m_player->setLoops(m_type == ringtoneType ? QMediaPlayer::Infinite : 1);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this] {
        Logging::log(qor::formatted("ToneProxy QMediaPlayer state changed to %{}\n", stateName(m_player)));
    });
    m_output->setVolume(linearVolume(ringtoneVolume()));
    updateOutputDevice();
}

void ToneProxy::play()
{
    logState("ToneProxy::play");
    // A second request during playback must not run the ring rules again or disturb the sound.
    if (isPlaying())
        return;
    if (m_type == ringtoneType) {
        if (!CallUtils::hasIncomingRingingCall()) {
            Logging::log("ToneProxy::play there is no incoming call, will not play the ringtone");
            return;
        }
        // With a call already established, a further incoming call gets no ringtone; the refusal
        // is just logged and the player stays as it was.
        if (CallUtils::hasEstablishedCall()) {
            Logging::log("ToneProxy::play there is already an established call, will not play the ringtone");
            return;
        }
    }
    m_player->play();
}

void ToneProxy::stop()
{
    logState("ToneProxy::stop");
    if (!m_player)
        return;
    m_player->stop();
    // The flag is cleared before setTonePath, which sets it again if the player should still be
    // playing. Normally the player has stopped by now, so the stored path is loaded as the source.
    if (m_toneChangedDuringPlay) {
        m_toneChangedDuringPlay = false;
        setTonePath(m_tonePath);
    }
}

void ToneProxy::restart()
{
    if (!isPlaying())
        return;
    // Pausing instead of stopping keeps the position in the sound and leaves a pending path
    // unloaded.
    m_player->pause();
    logState("ToneProxy::restart");
    updateOutputDevice();
    // If switching the device took the player out of the paused state, there is nothing to resume.
    if (m_player->playbackState() != QMediaPlayer::PausedState)
        return;
    // Goes through play() so the ring rules apply again: if the call was answered or ended
    // meanwhile, the ringtone stays paused.
    play();
}

void ToneProxy::setTonePath(const QString& path)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("ToneProxy::setTonePath")
            .attribute("type", m_type)
            .attribute("current tone path", QtText::toUtf8(m_tonePath))
            .attribute("new tone path", QtText::toUtf8(path))
            .attribute("media player state", stateName(m_player))
            .attribute("tone changed during play", flagText(m_toneChangedDuringPlay));
    // Stored even during playback, so tonePath() already gives the new path while the old file is
    // still heard.
    m_tonePath = path;
    if (isPlaying()) {
        m_toneChangedDuringPlay = true;
        return;
    }
    m_player->setSource(sourceOf(m_tonePath));
}

// Compares the stored identifier byte for byte with the ids of the outputs present now. An empty
// identifier skips the search and gives the default output, as does one whose device is unplugged.
QAudioDevice ToneProxy::preferredOutputDevice() const
{
    const qor::string uid = preferredDeviceUid();
    const QByteArray wanted(uid.data(), qsizetype(uid.size()));
    if (!wanted.isEmpty())
        for (const QAudioDevice& device : QMediaDevices::audioOutputs())
            if (device.id() == wanted)
                return device;
    return QMediaDevices::defaultAudioOutput();
}

qor::string ToneProxy::preferredDeviceUid() const
{
    return PreferenceStorage().readString(m_type == ringtoneType ? "preferredRingtoneDeviceUid"
                                                                 : "preferredOutputDeviceUid");
}

// The wanted device is worked out anew, so with no usable preference a change of the system's
// default output also makes this false.
bool ToneProxy::isOnPreferredDevice() const
{
    return m_output->device() == preferredOutputDevice();
}

void ToneProxy::updateOutputDevice()
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("ToneProxy::updateOutputDevice")
            .attribute("type", m_type)
            .attribute("tone path", QtText::toUtf8(m_tonePath))
            .attribute("device uid", preferredDeviceUid());
    m_output->setDevice(preferredOutputDevice());
}

void ToneProxy::setVolume(int percent)
{
    m_output->setVolume(linearVolume(percent));
}

bool ToneProxy::isPlaying() const
{
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

void ToneProxy::logState(const char* label) const
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(qor::array_const_ref<char>(label))
            .attribute("Type", m_type)
            .attribute("ToneProxy address", addressText(this))
            .attribute("MediaPlayer address", addressText(m_player))
            .attribute("Tone path", QtText::toUtf8(m_tonePath))
            .attribute("Media player state", stateName(m_player))
            .attribute("Tone changed during play", flagText(m_toneChangedDuringPlay));
}
