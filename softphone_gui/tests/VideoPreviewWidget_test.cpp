// The video preview window over Qt Multimedia offscreen, playing the committed WebM video in a child whose leak
// check leaves out the blocks the media libraries keep to the end: Pause from each state, Stop, closing while playing
// and while paused, and the button bar's fixed height.
#include "Interface_TestEngine.h"
#include "PlayersTestSupport.h"
#include "SoftphoneGuiTestSupport.h"

#include "Conversations/VideoPreviewWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTest>
#include <QVideoWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
TEST(VideoPreviewWidgetProbe, Run)
{
    const char* video = std::getenv("SOFTPHONE_VIDEO_PREVIEW");
    if (!video)
        GTEST_SKIP() << "the child of the video preview's test";
    int argc = 1;
    std::string program = softphone_test::self();
    char* argv[] = {program.data(), nullptr};
    QApplication application(argc, argv);
    // The engine's string tables, for the button texts.
    Softphone::test::SdkEngine sdk;

    VideoPreviewWidget window;
    QMediaPlayer* player = window.videoPlayer();
    auto* stop = window.findChild<QPushButton*>(QStringLiteral("pushButtonStop"));
    auto* pause = window.findChild<QPushButton*>(QStringLiteral("pushButtonPause"));
    ASSERT_TRUE(player && stop && pause);
    EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
    EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Video Preview"));
    EXPECT_TRUE(window.filePath().isEmpty());
    auto* output = window.findChild<QVideoWidget*>();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->parentWidget(), window.findChild<QWidget*>(QStringLiteral("videoContainer")));

    // The window stays hidden: the video window that Qt makes for a shown video widget keeps its backing store to the
    // end of the process, which the leak check would report. Its layout still places the bar.
    QWidget* bar = window.findChild<QWidget*>(QStringLiteral("actionButtonsContainer"));
    ASSERT_NE(bar, nullptr);
    for (const int height : {300, 900}) {
        window.resize(500, height);
        window.layout()->invalidate();
        window.layout()->activate();
        EXPECT_EQ(bar->height(), 50) << height;
        EXPECT_GT(window.findChild<QWidget*>(QStringLiteral("videoContainer"))->height(), height - 50 - 40)
            << "the video area takes the rest";
    }

    window.setFilePath(QString::fromLatin1(video));
    EXPECT_EQ(window.filePath(), QString::fromLatin1(video));
    // Each click reaches the expected state; the player settles on its own thread of the media framework.
    const auto reaches = [&](QPushButton* button, QMediaPlayer::PlaybackState state) {
        button->click();
        return QTest::qWaitFor([&] { return player->playbackState() == state; }, 5000);
    };
    EXPECT_TRUE(reaches(pause, QMediaPlayer::PlayingState)) << "from stopped";
    EXPECT_TRUE(reaches(pause, QMediaPlayer::PausedState)) << "from playing";
    EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
    EXPECT_TRUE(reaches(pause, QMediaPlayer::PlayingState)) << "from paused";
    EXPECT_TRUE(reaches(pause, QMediaPlayer::PausedState));
    EXPECT_TRUE(reaches(stop, QMediaPlayer::StoppedState)) << "stopped while paused";

    EXPECT_TRUE(reaches(pause, QMediaPlayer::PlayingState));
    window.close();
    EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState) << "closed while playing";

    EXPECT_TRUE(reaches(pause, QMediaPlayer::PlayingState));
    EXPECT_TRUE(reaches(pause, QMediaPlayer::PausedState));
    window.close();
    QTest::qWait(200);
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PausedState) << "closed while paused";
    std::printf("video preview probe done\n");
}

TEST(VideoPreviewWidget, PauseStopAndCloseDriveThePlayerOverTheCommittedVideo)
{
    softphone_test::Session session;
    session.set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
    const qor::test::temp_folder folder;
    const qor::test::child_result played = softphone_test::runProbe(
        "VideoPreviewWidgetProbe", "SOFTPHONE_VIDEO_PREVIEW", softphone_test::testVideoPath(), folder);
    EXPECT_EQ(played.exit_code, 0) << played.output << played.errors;
    EXPECT_NE(played.output.find("video preview probe done"), std::string::npos) << played.output << played.errors;
}
} // namespace
