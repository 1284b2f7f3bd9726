// The display widgets as a person sees them: the progress circle at 0, 40 and 100 % and spinning at one frame, three
// progression dots with the second selected, and a message with a web and a SIP link, the web link hovered; and the
// players with the embedded theme's sheets: the media player docked in its container with the audio and with the
// video layout, and the voice message strip playing at 1:02. Each is shown under Xvfb with the embedded Roboto,
// grabbed, and compared by ImageMagick with the committed reference. "--update-reference" on the command line writes
// the references anew from this run instead, for review by eye.
#include "Audio_TestSoundServer.h"
#include "Interface_TestEngine.h"

#include "Interface/Softphone_Implementation.h"

#include "PlayersTestSupport.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"
#include "Widgets/MediaPlayerWidget.h"
#include "Widgets/MessageLabel.h"
#include "Widgets/ProgressCircle.h"
#include "Widgets/ProgressionWidget.h"
#include "Widgets/VoiceMessagePlayer.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
const int width = 400;
const int height = 200;

// A circle of the test's colours at the value, its animations stopped; maximum 0 spins, frozen at the phase.
ProgressCircle* circle(QWidget* parent, int x, int maximum, int value, double phase)
{
    auto* shown = new ProgressCircle(parent);
    shown->setGeometry(x, 10, 80, 80);
    shown->setColor(QColor(31, 122, 224));
    shown->setBgcolor(QColor(244, 246, 248));
    shown->setMaximum(maximum);
    shown->setValue(value);
    shown->findChild<QPropertyAnimation*>(QStringLiteral("valueAnimation"))->stop();
    shown->findChild<QPropertyAnimation*>(QStringLiteral("infiniteAnimation"))->stop();
    shown->setProperty("visibleValue", value);
    shown->setProperty("infiniteAnimationValue", phase);
    shown->showValue(false);
    return shown;
}

TEST(PlayersScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the display widgets' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    application.setStyleSheet(
        QStringLiteral("QWidget { font-family: \"%1\"; font-size: 13px; color: #1F3A5F; }\n"
                       "QWidget#window { background-color: #F4F6F8; }\n"
                       "ProgressionWidget { "
                       "qproperty-normalImagePath: \"url(:/Images/Resources/Images/Wizard/progression_dot.svg)\"; "
                       "qproperty-selectedImagePath: "
                       "\"url(:/Images/Resources/Images/Wizard/progression_dot_selected.svg)\"; }\n"
                       "MessageLabel { qproperty-linkColor: \"#1F7AE0\"; }\n")
            .arg(probe.fontFamily()));

    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.setAttribute(Qt::WA_StyledBackground, true);
    window.resize(width, height);
    circle(&window, 10, 100, 0, 0);
    circle(&window, 105, 100, 40, 0);
    circle(&window, 200, 100, 100, 0);
    circle(&window, 295, 0, 0, 0.25);
    auto* dots = new ProgressionWidget(&window);
    dots->setDotCount(3);
    dots->setGeometry(160, 100, 80, 20);
    auto* message = new MessageLabel(&window);
    message->move(10, 130);
    message->setAvailableWidth(380);
    message->setText(QStringLiteral("See https://example.test/a or call sip:alice@example.test"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    dots->setCurrentIndex(1);
    QApplication::processEvents();
    // The pointer over the web link's first letters.
    const QTextBlock block = message->document()->begin();
    message->document()->size();
    const QTextLine line = block.layout()->lineAt(0);
    const QPointF over(line.cursorToX(6), line.y() + line.height() / 2);
    QMouseEvent move(QEvent::MouseMove, over, message->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(message, &move);
    QApplication::processEvents();
    ASSERT_TRUE(window.grab().save(QString::fromStdString((probe.folder() / "DisplayWidgets.png").string()), "PNG"));
}

TEST(PlayersScreenshot, TheDisplayWidgetsLookAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences("PlayersScreenshotProbe", {"DisplayWidgets.png"});
}

const std::vector<std::string> playerShots = {"MediaPlayerAudio.png", "MediaPlayerVideo.png", "VoiceMessagePlayer.png"};

// Loads the file into the player without playing it and waits until its duration is known.
::testing::AssertionResult load(MediaPlayerWidget& player, const std::string& file)
{
    auto* media = player.findChild<QMediaPlayer*>();
    player.setMedia(QString::fromStdString(file), false);
    if (!QTest::qWaitFor([&] { return media->duration() > 0; }, 10'000))
        return ::testing::AssertionFailure() << file << " has no duration: " << media->errorString().toStdString();
    return ::testing::AssertionSuccess();
}

// The child side of the players' shots: the media player with a 75 s tone at 0:30 in the audio layout and with the
// committed video's first frame in the video layout, each docked in a container of its own, and the voice strip over
// a scripted engine playback of a 185 s tone at 1:02.
TEST(PlayerStripsScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the players' screenshot test";
    // Qt's media player reads the sound files only with a sound server to play them to.
    Audio::test::SoundServer sound({"load-module module-null-sink sink_name=spk rate=48000 channels=1"});
    QOR_START_PEER(sound.peer());
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    Softphone::test::SdkEngine sdk;
    std::vector<std::string> journal;
    auto* engine = new softphone_test::ScriptedPlayback(journal);
    sdk.root->playback = qor::auto_ptr<Softphone::Instance::Playback>(engine);
    Resources::instance().reload();
    const qor::test::temp_folder tones;

    {
        QWidget container;
        auto* player = new MediaPlayerWidget(false, &container);
        ASSERT_TRUE(load(*player, softphone_test::makeTone(tones, 75)));
        emit player->findChild<QMediaPlayer*>()->positionChanged(30'000);
        ASSERT_TRUE(probe.grab(container, playerShots[0], QSize(500, 45)));
    }
    {
        QWidget container;
        auto* player = new MediaPlayerWidget(true, &container);
        auto* media = player->findChild<QMediaPlayer*>();
        ASSERT_TRUE(load(*player, softphone_test::testVideoPath()));
        container.resize(500, 400);
        container.show();
        bool framed = false;
        QObject::connect(player->findChild<QVideoWidget*>()->videoSink(), &QVideoSink::videoFrameChanged,
                         [&](const QVideoFrame& frame) { framed = framed || frame.isValid(); });
        media->pause();
        ASSERT_TRUE(QTest::qWaitFor([&] { return framed; }, 10'000)) << "no frame of the paused video";
        QTest::qWait(200);
        // The picture is a window of its own, which the display holds and the widget's own grab leaves out.
        ASSERT_TRUE(container.screen()
                        ->grabWindow(container.winId())
                        .save(QString::fromStdString((probe.folder() / playerShots[1]).string()), "PNG"));
    }
    {
        QWidget container;
        auto* player = new VoiceMessagePlayer(&container);
        engine->lengthMs = 185'000;
        player->play(QString::fromStdString(softphone_test::makeTone(tones, 185)));
        engine->positionMs = 62'000;
        QMetaObject::invokeMethod(player, "refreshTimerTicked");
        ASSERT_TRUE(probe.grab(container, playerShots[2], QSize(500, 45)));
    }
}

TEST(PlayersScreenshot, ThePlayersLookAsTheCommittedReferences)
{
    const qor::test::peer sox(softphone_test::soxProgram());
    QOR_REQUIRE_PEER_PROGRAM(sox);
    Audio::test::SoundServer sound({});
    QOR_REQUIRE_PEER_PROGRAM(sound.peer());
    softphone_test::expectShotsLikeReferences("PlayerStripsScreenshotProbe", playerShots);
}
} // namespace
