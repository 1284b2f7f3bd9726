// The inline media player over Qt Multimedia offscreen, on a headless sound server with two null sinks and the
// engine's current output device scripted: the duration texts of sox tones, position and stop updates, the sink it
// chooses (or none) and its mute, pinning and docking, closing, and the hidden menu button. The player runs in a
// child, whose leak check leaves out the blocks the sound libraries keep to the end.
#include "Interface_TestEngine.h"
#include "TestPaths.h"

#include "Audio_TestSoundServer.h"
#include "Interface/Softphone_Implementation.h"

#include "SoftphoneGuiTestSupport.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ClickSlider.h"
#include "Widgets/MediaPlayerWidget.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <cstdlib>
#include <string>

namespace
{
// The engine's audio as the test scripts it: only the current output device is asked for.
class ScriptedAudio final : public Softphone::Instance::Audio
{
public:
    void sendDtmf(char, bool) override {}
    void startDtmfTone(char) override {}
    uint32_t stopDtmfTone() override { return 0; }
    bool setMute(Softphone::Microphone::Type, bool mute) override { return mute; }
    bool isMuted(Softphone::Microphone::Type) override { return false; }
    void setAudioDevice(qor::array_const_ref<char>, bool) override {}
    Softphone::AudioDevice currentAudioDevice(bool output) override
    {
        Softphone::AudioDevice device;
        if (output)
            device.uid = uid;
        return device;
    }
    Softphone::AudioDeviceSnapshot availableAudioDevices() override { return {}; }
    bool isRingerSilent() override { return false; }

    qor::string uid;
};

struct ChildFixture
{
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    ScriptedAudio* audio = new ScriptedAudio;
    QWidget container;
    MediaPlayerWidget* player;
    QMediaPlayer* media;
    QLabel* time;
    QLabel* duration;
    ClickSlider* slider;

    explicit ChildFixture(const char* uid)
    {
        audio->uid = uid;
        sdk.root->audio = qor::auto_ptr<Softphone::Instance::Audio>(audio);
        new QVBoxLayout(&container);
        container.resize(500, 45);
        player = new MediaPlayerWidget(false, &container);
        media = player->findChild<QMediaPlayer*>();
        time = player->findChild<QLabel*>(QStringLiteral("time_label"));
        duration = player->findChild<QLabel*>(QStringLiteral("dur_label"));
        slider = player->findChild<ClickSlider*>(QStringLiteral("time_slider"));
    }
    QPushButton* button(const char* name) const { return player->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Loads the file without playing and waits for its duration.
    bool load(const std::string& file)
    {
        QSignalSpy known(media, &QMediaPlayer::durationChanged);
        player->setMedia(QString::fromStdString(file), false);
        return QTest::qWaitFor([&] { return media->duration() > 0; }, 10'000);
    }
};

// The child side: the folder of the tones in the variable.
TEST(MediaPlayerWidgetProbe, Run)
{
    const char* folder = std::getenv("SOFTPHONE_MEDIA_PLAYER_TONES");
    if (!folder)
        GTEST_SKIP() << "the child of the media player's test";
    const std::string tones(folder);
    {
        // The engine's device key is the part after the last "}.": the second sink.
        ChildFixture f("{0.0.0.00000000}.{a1b2}.second");
        ASSERT_TRUE(f.media && f.time && f.duration && f.slider);
        EXPECT_TRUE(f.button("menu_button")->isHidden());
        EXPECT_EQ(f.time->text(), QStringLiteral("00:00"));
        EXPECT_EQ(f.container.maximumHeight(), 45);
        EXPECT_EQ(f.player->parentWidget(), &f.container);
        const std::pair<const char*, const char*> rows[] = {
            {"/tone75.wav", "01:15"}, {"/tone3725.wav", "01:02:05"}, {"/tone9.wav", "00:09"}};
        for (const auto& [file, text] : rows) {
            ASSERT_TRUE(f.load(tones + file)) << file;
            EXPECT_EQ(f.duration->text(), QString::fromLatin1(text)) << file;
        }
        QAudioOutput* output = f.media->audioOutput();
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->device().id(), QByteArray("second"));
        EXPECT_EQ(f.player->findChildren<QAudioOutput*>().size(), 1) << "one output however many files were set";

        // Positions within the 9 s, one past it, and a stop.
        emit f.media->positionChanged(4500);
        EXPECT_EQ(f.slider->value(), 50);
        EXPECT_EQ(f.time->text(), QStringLiteral("00:04"));
        emit f.media->positionChanged(20'000);
        EXPECT_EQ(f.slider->value(), 50);
        EXPECT_EQ(f.time->text(), QStringLiteral("00:04"));
        emit f.media->playbackStateChanged(QMediaPlayer::StoppedState);
        EXPECT_EQ(f.slider->value(), 0);
        EXPECT_EQ(f.time->text(), QStringLiteral("00:00"));
        EXPECT_EQ(f.duration->text(), QStringLiteral("00:09"));

        // Mute follows the output's own signal.
        f.button("mute_button")->click();
        EXPECT_TRUE(output->isMuted());
        EXPECT_TRUE(WidgetUtils::isSelected(f.button("mute_button")));
        // A next file keeps the mute.
        ASSERT_TRUE(f.load(tones + "/tone75.wav"));
        output = f.media->audioOutput();
        EXPECT_TRUE(output->isMuted());
        EXPECT_TRUE(WidgetUtils::isSelected(f.button("mute_button")));
        f.button("mute_button")->click();
        EXPECT_FALSE(WidgetUtils::isSelected(f.button("mute_button")));
        ASSERT_TRUE(f.load(tones + "/tone9.wav"));

        // The video layout: the picture above the controls, 400 pixels high, and back.
        auto* video = f.player->findChild<QVideoWidget*>();
        ASSERT_NE(video, nullptr);
        EXPECT_FALSE(video->isVisibleTo(f.player));
        f.player->setVideoMode(true);
        EXPECT_TRUE(video->isVisibleTo(f.player));
        EXPECT_EQ(f.player->height(), 400);
        EXPECT_EQ(f.container.maximumHeight(), 400);
        f.player->setVideoMode(false);
        EXPECT_EQ(f.player->height(), 45);
        EXPECT_EQ(f.container.maximumHeight(), 45);

        // Pinned it floats and drags; unpinned it is back, the container as high as it.
        f.container.show();
        for (int round = 0; round < 2; ++round) {
            f.button("pin_button")->click();
            EXPECT_EQ(f.player->parentWidget(), nullptr);
            EXPECT_TRUE(f.player->isWindow());
            EXPECT_TRUE(f.player->windowFlags().testFlag(Qt::FramelessWindowHint));
            EXPECT_TRUE(f.player->isDragEnabled());
            EXPECT_FALSE(f.container.isVisible());
            EXPECT_TRUE(WidgetUtils::isSelected(f.button("pin_button")));
            f.button("pin_button")->click();
            EXPECT_EQ(f.player->parentWidget(), &f.container);
            EXPECT_FALSE(f.player->isWindow());
            EXPECT_FALSE(f.player->isDragEnabled());
            EXPECT_TRUE(f.container.isVisible());
            EXPECT_EQ(f.container.maximumHeight(), f.player->height());
            EXPECT_EQ(f.container.layout()->indexOf(f.player), 0) << "round " << round;
        }

        // Closing: stopped, the container hidden, one signal.
        QSignalSpy closed(f.player, &MediaPlayerWidget::playerClosed);
        f.media->play();
        f.button("close_button")->click();
        EXPECT_EQ(f.media->playbackState(), QMediaPlayer::StoppedState);
        EXPECT_FALSE(f.container.isVisible());
        EXPECT_EQ(closed.count(), 1);
    }
    {
        // No sink holds the engine's key: no sound, and mute does nothing.
        ChildFixture f("{0.0.0.00000000}.nowhere");
        f.player->setMedia(QString::fromStdString(tones + "/tone9.wav"), false);
        EXPECT_EQ(f.media->audioOutput(), nullptr);
        f.button("mute_button")->click();
        EXPECT_FALSE(WidgetUtils::isSelected(f.button("mute_button")));
    }
    std::printf("media player probe done\n");
}

TEST(MediaPlayerWidgetPeers, PlaysOnTheEnginesSinkShowsItsTimesAndDocksPinsAndCloses)
{
    const qor::test::peer sox({.command = {"sox", "--version"}, .package = "sox"});
    QOR_REQUIRE_PEER_PROGRAM(sox);
    softphone_test::Session session;
    session.set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
    Audio::test::SoundServer server({"load-module module-null-sink sink_name=first rate=48000 channels=2",
                                     "load-module module-null-sink sink_name=second rate=48000 channels=2"});
    QOR_START_PEER(server.peer());
    const qor::test::temp_folder folder;
    for (const int seconds : {9, 75, 3725}) {
        const qor::test::child_result made =
            qor::test::run_child({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16",
                                  (folder / ("tone" + std::to_string(seconds) + ".wav")).string(), "synth",
                                  std::to_string(seconds), "sine", "300", "vol", "0.05"},
                                 folder);
        ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    }
    const qor::test::child_result played = softphone_test::runProbe(
        "MediaPlayerWidgetProbe", "SOFTPHONE_MEDIA_PLAYER_TONES", folder.root().string(), folder);
    std::filesystem::remove(folder / "tone3725.wav");
    EXPECT_EQ(played.exit_code, 0) << played.output << played.errors;
    EXPECT_NE(played.output.find("media player probe done"), std::string::npos) << played.output;
}
} // namespace
