// The voice message player and the media player over the engine as the program assembles it (`Softphone::init`, the
// platform's voice unit and media bridge controller) on a headless sound server: the voice player plays a sox tone of
// 1 kHz through the engine's own playback to its end, and pauses and resumes it there; the media player takes the
// server's default sink while the engine names no output, then plays the same tone on the sink the engine names and on
// no other, and shows the frames of the committed test video. What the sinks played is recorded from their monitors by
// parecord.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Interface_TestEngine.h"
#include "PreferenceKeys_TestSettings.h"
#include "Rtp_TestTone.h"

#include "PlayersTestSupport.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"

#include "EventLoopJoin.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ClickSlider.h"
#include "Widgets/MediaPlayerWidget.h"
#include "Widgets/VoiceMessagePlayer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace
{
// The sound server's sinks run at this rate; the tone is 1 kHz.
constexpr int32_t kDeviceRate = 48000;
constexpr int32_t kToneHz = 1000;
// The media player's row: the engine is sent to the second of three sinks, the third is the server's default and
// the first is the one Qt lists first.
constexpr char kEngineSink[] = "second";
constexpr char kDefaultSink[] = "third";

using softphone_test::soxProgram;

// Two seconds of the tone at half scale, 16 kHz mono.
std::string makeTone(const qor::test::temp_folder& folder)
{
    return softphone_test::makeTone(folder, 2, kToneHz, "0.5", 16000);
}

// parecord on the sink's monitor, writing raw 16-bit mono samples at the device rate into the server's folder.
pid_t recordSink(const Audio::test::SoundServer& sound, const std::string& sink)
{
    return sound.spawn("parecord", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", sink + ".monitor",
                                    sound.folder().path(sink + ".raw")});
}

// Whether the recording holds the tone for 1.5 s from its onset: in each quarter second the strongest frequency
// within 5 Hz of 1 kHz and the tone above -30 dBFS.
::testing::AssertionResult holdsTone(const std::vector<int16_t>& recorded)
{
    const std::vector<int16_t> stretch =
        Audio::test::toneAfterOnset(recorded, size_t(kDeviceRate) * 3 / 2, uint32_t(kDeviceRate));
    if (stretch.empty())
        return ::testing::AssertionFailure() << "no 1.5 s of sound in " << recorded.size() << " samples";
    const size_t window = size_t(kDeviceRate) / 4;
    for (size_t start = 0; start + window <= stretch.size(); start += window) {
        const int32_t peak = rtp_test::peakFrequency(stretch.data() + start, window, kDeviceRate, 200, 1500);
        const double level =
            Audio::test::dbfs(rtp_test::toneAmplitude(stretch.data() + start, window, kDeviceRate, kToneHz));
        if (std::abs(peak - kToneHz) > 5 || level < -30)
            return ::testing::AssertionFailure()
                   << "at " << double(start) / kDeviceRate << " s the strongest frequency is " << peak
                   << " Hz and the tone is at " << level << " dBFS";
    }
    return Audio::test::carriesTone(stretch, kDeviceRate, kToneHz, -30);
}

// The loudest sample's magnitude.
int32_t loudest(const std::vector<int16_t>& samples)
{
    int32_t most = 0;
    for (const int16_t sample : samples)
        most = std::max(most, std::abs(int32_t(sample)));
    return most;
}

// The engine as the program assembles it, its message loop run inside Qt's event loop as the program runs it.
struct AssembledGui
{
    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    EventLoopJoin join;
    softphone_test::AssembledEngine engine;
};

struct PlayersPeers : ::testing::Test
{
    void SetUp() override
    {
        QOR_REQUIRE_PEER_PROGRAM(sox);
        QOR_START_PEER(sound.peer());
        ASSERT_TRUE(gui.engine.start());
    }

    const qor::test::peer sox{soxProgram()};
    // The server outlives the engine, which ends first.
    Audio::test::SoundServer sound{
        {"load-module module-null-sink sink_name=spk rate=48000 channels=1", "set-default-sink spk"}};
    AssembledGui gui;
    const qor::test::temp_folder folder;
};

TEST_F(PlayersPeers, TheVoicePlayerPlaysAToneThroughTheEnginesPlaybackToItsEnd)
{
    const std::string tone = makeTone(folder);
    Softphone::Instance::Playback& engine = *gui.engine.root->playback;
    QWidget container;
    new QVBoxLayout(&container);
    container.resize(600, 45);
    container.show();
    auto* player = new VoiceMessagePlayer(&container);
    auto* time = player->findChild<QLabel*>(QStringLiteral("time_label"));
    auto* duration = player->findChild<QLabel*>(QStringLiteral("dur_label"));
    auto* play = player->findChild<QPushButton*>(QStringLiteral("play_button"));
    auto* slider = player->findChild<ClickSlider*>(QStringLiteral("time_slider"));
    ASSERT_TRUE(time && duration && play && slider);

    const pid_t recorder = recordSink(sound, "spk");
    ASSERT_GT(recorder, 0);
    player->play(QString::fromStdString(tone));
    EXPECT_EQ(duration->text(), QStringLiteral("0:02"));
    ASSERT_TRUE(engine.isActive()) << "the engine plays the file";
    EXPECT_EQ(engine.rate(), 1);
    EXPECT_NEAR(engine.duration(), 2000, 20);
    EXPECT_EQ(slider->maximum(), engine.duration());
    EXPECT_TRUE(WidgetUtils::isSelected(play)) << "the pause picture";

    // The handle follows the engine's position until the end, where the strip shows the play picture and 0:00.
    std::set<QString> times;
    int furthest = 0;
    const bool ended = QTest::qWaitFor(
        [&] {
            times.insert(time->text());
            furthest = std::max(furthest, slider->value());
            return !engine.isActive() && !WidgetUtils::isSelected(play);
        },
        10'000);
    Audio::test::SoundServer::finish(recorder);
    ASSERT_TRUE(ended) << "position " << engine.position();
    EXPECT_TRUE(times.count(QStringLiteral("0:01"))) << "the elapsed time passed one second";
    EXPECT_GT(furthest, 1500);
    EXPECT_EQ(time->text(), QStringLiteral("0:00"));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_TRUE(holdsTone(Audio::test::readRaw(sound.folder() / "spk.raw")));
}

TEST_F(PlayersPeers, PlayDuringPlaybackPausesTheEngineAndAgainResumesItFromTheSamePosition)
{
    const std::string tone = makeTone(folder);
    Softphone::Instance::Playback& engine = *gui.engine.root->playback;
    QWidget container;
    new QVBoxLayout(&container);
    container.show();
    auto* player = new VoiceMessagePlayer(&container);
    auto* play = player->findChild<QPushButton*>(QStringLiteral("play_button"));
    ASSERT_NE(play, nullptr);
    player->play(QString::fromStdString(tone));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.position() >= 500; }, 5000)) << engine.position();

    play->click();
    EXPECT_EQ(engine.rate(), 0);
    EXPECT_FALSE(WidgetUtils::isSelected(play)) << "the play picture";
    QTest::qWait(100);
    const int32_t paused = engine.position();
    QTest::qWait(500);
    EXPECT_EQ(engine.position(), paused) << "a paused engine stays where it is";
    EXPECT_TRUE(engine.isActive());

    play->click();
    EXPECT_EQ(engine.rate(), 1);
    EXPECT_TRUE(WidgetUtils::isSelected(play)) << "the pause picture";
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.position() > paused + 200; }, 5000)) << engine.position();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !engine.isActive() && !WidgetUtils::isSelected(play); }, 10'000))
        << "the rest plays to the end";
}

// The child side of the media player's row: before the engine has opened an output the media player takes the
// default sink; once the engine plays on the sink chosen for it, the media player plays the tone file of the variable
// there, then the committed video.
TEST(PlayersMediaPeerProbe, Run)
{
    const char* tone = std::getenv("SOFTPHONE_PLAYERS_TONE");
    const char* silence = std::getenv("SOFTPHONE_PLAYERS_SILENCE");
    if (!tone || !silence)
        GTEST_SKIP() << "the child of the media player's peer test";
    AssembledGui gui;
    ASSERT_TRUE(gui.engine.start());
    Softphone::Instance::Audio& audio = *gui.engine.root->audio;
    {
        // Before the engine has opened its output it names none: the player takes the server's default sink, not
        // the one listed first.
        ASSERT_EQ(Softphone::test::text(audio.currentAudioDevice(true).uid), "");
        QWidget container;
        auto* player = new MediaPlayerWidget(false, &container);
        player->setMedia(QString::fromLatin1(tone), false);
        QAudioOutput* output = player->findChild<QMediaPlayer*>()->audioOutput();
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->device().id(), QByteArray(kDefaultSink));
    }
    // The sink chosen as the call panel's route menu chooses it.
    QAction choice;
    choice.setData(QVariantMap{{QStringLiteral("MENU_ACTION_TYPE"), QStringLiteral("AUDIO_OUTPUT")},
                               {QStringLiteral("DEVICE_UID"), QString::fromLatin1(kEngineSink)},
                               {QStringLiteral("DEVICE_NAME"), QString::fromLatin1(kEngineSink)}});
    AudioDeviceUtils::onAudioRouteMenuTriggered(&choice);
    // The engine names its output once it has opened it: here for a second of silence through its own playback.
    Softphone::Instance::Playback& playback = *gui.engine.root->playback;
    ASSERT_TRUE(playback.playFile(PreferenceKeys::test::pathOf(silence), false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.position() >= playback.duration(); }, 10'000));
    playback.stop();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Softphone::test::text(audio.currentAudioDevice(true).uid) == kEngineSink; }, 10'000))
        << "the engine names " << Softphone::test::text(audio.currentAudioDevice(true).uid);

    QWidget container;
    new QVBoxLayout(&container);
    container.resize(500, 45);
    container.show();
    auto* player = new MediaPlayerWidget(false, &container);
    auto* media = player->findChild<QMediaPlayer*>();
    auto* duration = player->findChild<QLabel*>(QStringLiteral("dur_label"));
    ASSERT_TRUE(media && duration);
    player->setMedia(QString::fromLatin1(tone), true);
    ASSERT_NE(media->audioOutput(), nullptr);
    EXPECT_EQ(media->audioOutput()->device().id(), QByteArray(kEngineSink));
    EXPECT_TRUE(QTest::qWaitFor([&] { return media->playbackState() == QMediaPlayer::PlayingState; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return media->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10'000))
        << media->errorString().toStdString();
    EXPECT_EQ(duration->text(), QStringLiteral("00:02"));

    // The committed video decodes into the player's video output, 64x48 frame by frame. The layout stays the
    // audio one: the video window that Qt makes for a shown video layout keeps its backing store to the end of the
    // process, which the leak check would report (the screenshot test shows that layout).
    auto* video = player->findChild<QVideoWidget*>();
    ASSERT_NE(video, nullptr);
    int frames = 0;
    QSize frameSize;
    QObject::connect(video->videoSink(), &QVideoSink::videoFrameChanged, [&](const QVideoFrame& frame) {
        if (frame.isValid()) {
            ++frames;
            frameSize = frame.size();
        }
    });
    player->setMedia(QString::fromStdString(softphone_test::testVideoPath()), true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return media->mediaStatus() == QMediaPlayer::EndOfMedia; }, 10'000))
        << media->errorString().toStdString();
    EXPECT_GE(frames, 10);
    EXPECT_EQ(frameSize, QSize(64, 48));
    EXPECT_EQ(duration->text(), QStringLiteral("00:02"));
    std::printf("media player peer probe done\n");
}

TEST(PlayersMediaPeers, TheMediaPlayerPlaysOnTheSinkTheEngineNamesAndShowsTheVideo)
{
    const qor::test::peer sox(soxProgram());
    QOR_REQUIRE_PEER_PROGRAM(sox);
    softphone_test::Session session;
    session.set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
    Audio::test::SoundServer sound({"load-module module-null-sink sink_name=first rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=second rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=third rate=48000 channels=1",
                                    std::string("set-default-sink ") + kDefaultSink});
    QOR_START_PEER(sound.peer());
    const qor::test::temp_folder folder;
    const std::string tone = makeTone(folder);
    const pid_t first = recordSink(sound, "first");
    const pid_t second = recordSink(sound, "second");
    const pid_t third = recordSink(sound, "third");
    ASSERT_TRUE(first > 0 && second > 0 && third > 0);
    session.set("SOFTPHONE_PLAYERS_SILENCE", softphone_test::makeTone(folder, 1, kToneHz, "0", 16000));
    const qor::test::child_result played =
        softphone_test::runProbe("PlayersMediaPeerProbe", "SOFTPHONE_PLAYERS_TONE", tone, folder);
    Audio::test::SoundServer::finish(first);
    Audio::test::SoundServer::finish(second);
    Audio::test::SoundServer::finish(third);
    EXPECT_EQ(played.exit_code, 0) << played.output << played.errors;
    EXPECT_NE(played.output.find("media player peer probe done"), std::string::npos) << played.output;
    EXPECT_TRUE(holdsTone(Audio::test::readRaw(sound.folder() / "second.raw"))) << "the engine's sink";
    EXPECT_LT(loudest(Audio::test::readRaw(sound.folder() / "first.raw")), 100) << "the first sink stays silent";
    EXPECT_LT(loudest(Audio::test::readRaw(sound.folder() / "third.raw")), 100) << "the default sink stays silent";
}
} // namespace
