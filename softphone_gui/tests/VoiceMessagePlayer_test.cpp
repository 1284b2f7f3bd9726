// The voice message strip over a scripted engine playback offscreen: the file's duration texts, a file that does not
// open, pausing and resuming, seeking while stopped and while playing, the end of the file, closing, and an engine
// that tells no length. The engine's position and rate are the script's; each command it gets is journalled.
#include "Interface_TestEngine.h"

#include "Interface/Softphone_Implementation.h"

#include "PlayersTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ClickSlider.h"
#include "Widgets/VoiceMessagePlayer.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using softphone_test::makeTone;
using softphone_test::ScriptedPlayback;
using softphone_test::soxProgram;

// Drives a VoiceMessagePlayer through its child widgets while a scripted playback stands behind it
// in the engine. The constructor puts that playback into sdk.root before it makes the player, then
// finds the labels, the button and the seek bar by object name. A test sets lengthMs, positionMs
// or active on the script, calls play, clicks or ticks, and then compares the widgets and the
// journal. Played time moves when a test changes positionMs, and the player shows it after a tick.
// The journal is cleared before a step whose commands are compared exactly.
struct PlayerFixture
{
    // Members are built in this order and destroyed in reverse, so the application exists before
    // the container widget and outlives it.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    std::vector<std::string> journal;
    // The constructor body hands this object to the auto_ptr in sdk.root; the plain pointer stays
    // here for scripting and must not be deleted.
    ScriptedPlayback* engine = new ScriptedPlayback(journal);
    QWidget container;
    // A child of container and deleted with it, as are the widgets found inside it.
    VoiceMessagePlayer* player;
    QLabel* time;
    QLabel* duration;
    QPushButton* play;
    ClickSlider* slider;
    qor::test::temp_folder folder;

    PlayerFixture()
    {
        sdk.root->playback = qor::auto_ptr<Softphone::Instance::Playback>(engine);
        container.resize(600, 45);
        new QVBoxLayout(&container);
        player = new VoiceMessagePlayer(&container);
        time = player->findChild<QLabel*>(QStringLiteral("time_label"));
        duration = player->findChild<QLabel*>(QStringLiteral("dur_label"));
        play = player->findChild<QPushButton*>(QStringLiteral("play_button"));
        slider = player->findChild<ClickSlider*>(QStringLiteral("time_slider"));
    }
    // Calls the slot by name, which also works if it is not public. On the same thread the call is
    // direct, so its effects can be checked on return.
    void tick() { QMetaObject::invokeMethod(player, "refreshTimerTicked"); }
    // A left click on the seek bar at the x position.
    void clickSlider(int x)
    {
        // On release Qt reports the buttons still held, hence NoButton. The event goes straight to
        // the slider, so x may even lie outside it.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(x, 5), slider->mapToGlobal(QPointF(x, 5)), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(slider, &event);
        }
    }
    // The value for a linear bar, cut to a whole number: maximum 9000, width 300 and x 100 give
    // 3000. The double avoids int overflow, which 3,725,000 times 600 would cause.
    int valueAt(int x) const { return static_cast<int>(double(slider->maximum()) * x / slider->width()); }
};

TEST(VoiceMessagePlayer, ShowsTheFilesDurationAndPlaysItThroughTheEngineInItsContainer)
{
    const qor::test::peer sox(soxProgram());
    QOR_REQUIRE_PEER_PROGRAM(sox);
    PlayerFixture f;
    ASSERT_TRUE(f.time && f.duration && f.play && f.slider);
    EXPECT_EQ(f.player->height(), 45);
    // Before a file is played the text is 00:00 and afterwards 0:00, so the later check shows that
    // play rewrote the label.
    EXPECT_EQ(f.time->text(), QStringLiteral("00:00"));
    EXPECT_FALSE(WidgetUtils::isSelected(f.play));
    // 185 s is 3 min 5 s; 3725 s is 1 h 2 min 5 s. Minutes get a leading zero once hours are
    // shown.
    const std::pair<int, const char*> rows[] = {{185, "3:05"}, {3725, "1:02:05"}};
    for (const auto& [seconds, text] : rows) {
        const std::string wav = makeTone(f.folder, seconds);
        f.engine->lengthMs = seconds * 1000;
        f.journal.clear();
        f.player->play(QString::fromStdString(wav));
        EXPECT_EQ(f.duration->text(), QString::fromLatin1(text)) << seconds;
        EXPECT_EQ(f.time->text(), QStringLiteral("0:00"));
        // In the second round the first file is still playing, so this also shows that a new file
        // is started without a stop before it.
        EXPECT_EQ(f.journal, std::vector<std::string>{"playFile"});
        EXPECT_EQ(f.slider->maximum(), seconds * 1000);
        EXPECT_TRUE(WidgetUtils::isSelected(f.play)) << "the pause picture";
        // The container has no parent and is therefore a window, so the check comes down to
        // visibility: play has to show it.
        EXPECT_TRUE(f.container.isVisible() || !f.container.isWindow());
        EXPECT_EQ(f.player->parentWidget(), &f.container);
        EXPECT_EQ(f.container.maximumHeight(), 45);
        std::filesystem::remove(wav);
    }
    f.engine->positionMs = 62'000;
    f.tick();
    EXPECT_EQ(f.slider->value(), 62'000);
    EXPECT_EQ(f.time->text(), QStringLiteral("1:02"));
}

TEST(VoiceMessagePlayer, AFileThatDoesNotOpenShowsMissingDisablesTheControlsAndSendsNothing)
{
    PlayerFixture f;
    const std::string text = (f.folder / "notes.txt").string();
    qor::test::write_file(text, "not a sound\n");
    // Two ways to fail: a file that exists but holds no sound, and a path with no file.
    for (const std::string& path : {text, (f.folder / "absent.wav").string()}) {
        f.player->play(QString::fromStdString(path));
        EXPECT_EQ(f.duration->text(), GuiTranslate::translate("missing"));
        EXPECT_EQ(f.time->text(), QStringLiteral("0:00"));
        EXPECT_FALSE(f.play->isEnabled());
        EXPECT_FALSE(f.slider->isEnabled());
        EXPECT_FALSE(WidgetUtils::isSelected(f.play));
        EXPECT_EQ(f.slider->maximum(), 0);
    }
    // The journal is not cleared in this test, so this covers both paths.
    EXPECT_TRUE(f.journal.empty());
}

TEST(VoiceMessagePlayer, PlayPausesAndResumesAndTheSeekBarSeeksOnlyWhilePlaying)
{
    const qor::test::peer sox(soxProgram());
    QOR_REQUIRE_PEER_PROGRAM(sox);
    PlayerFixture f;
    const std::string wav = makeTone(f.folder, 9);
    f.engine->lengthMs = 9000;
    f.container.show();
    f.player->play(QString::fromStdString(wav));
    f.engine->positionMs = 3000;
    f.tick();
    f.journal.clear();

    f.play->click();
    // Pausing sets the rate to 0 and sends no stop, which lets the position survive until rate 1
    // resumes it.
    EXPECT_EQ(f.journal, std::vector<std::string>{"rate 0"});
    EXPECT_FALSE(WidgetUtils::isSelected(f.play));
    f.play->click();
    EXPECT_EQ(f.journal, (std::vector<std::string>{"rate 0", "rate 1"}));
    EXPECT_TRUE(WidgetUtils::isSelected(f.play));
    f.tick();
    EXPECT_EQ(f.slider->value(), 3000) << "resumed from the same position";

    // While playing a release seeks; the handle follows at the next tick.
    f.journal.clear();
    const int x = f.slider->width() / 3;
    f.clickSlider(x);
    ASSERT_EQ(f.journal, std::vector<std::string>{"seek " + std::to_string(f.valueAt(x))});
    EXPECT_EQ(f.slider->value(), 3000);
    f.tick();
    EXPECT_EQ(f.slider->value(), f.valueAt(x));

    // The end: the engine is stopped at the length, and the next tick shows the play picture and 0:00.
    f.engine->positionMs = 9000;
    f.journal.clear();
    // Position equals length, so this tick sends the stop. The widgets are reset by the following
    // tick, which finds the engine no longer playing.
    f.tick();
    EXPECT_EQ(f.journal, std::vector<std::string>{"stop"});
    f.tick();
    EXPECT_FALSE(WidgetUtils::isSelected(f.play));
    EXPECT_EQ(f.time->text(), QStringLiteral("0:00"));
    EXPECT_EQ(f.slider->value(), 0);

    // Stopped, a release moves the handle and the time and plays nothing.
    f.journal.clear();
    const int y = (2 * f.slider->width()) / 3;
    f.clickSlider(y);
    EXPECT_TRUE(f.journal.empty());
    EXPECT_EQ(f.slider->value(), f.valueAt(y));
    // The file lasts 9 s, so the seconds are one digit. With a width of 400, y is 266, the value
    // 5985 and the text 0:05.
    EXPECT_EQ(f.time->text(), QStringLiteral("0:0%1").arg(f.valueAt(y) / 1000));
    // Far left of the bar the position is a negative time: the handle and the time stay at the start.
    f.clickSlider(-f.slider->width());
    EXPECT_EQ(f.slider->value(), 0);
    EXPECT_EQ(f.time->text(), QStringLiteral("0:00"));

    // Play again while nothing plays: the file anew.
    f.play->click();
    // After the end there is nothing to resume, so the click sends playFile and not rate 1.
    EXPECT_EQ(f.journal, std::vector<std::string>{"playFile"});
    EXPECT_TRUE(WidgetUtils::isSelected(f.play));
}

TEST(VoiceMessagePlayer, ClosingStopsOnlyAPlayingEngineAndHidesTheContainer)
{
    const qor::test::peer sox(soxProgram());
    QOR_REQUIRE_PEER_PROGRAM(sox);
    PlayerFixture f;
    const std::string wav = makeTone(f.folder, 9);
    f.container.show();
    f.player->play(QString::fromStdString(wav));
    // The script now reports that nothing plays, though the player itself was never told to stop.
    f.engine->active = false;
    f.journal.clear();
    f.player->findChild<QPushButton*>(QStringLiteral("close_button"))->click();
    EXPECT_TRUE(f.journal.empty()) << "nothing plays";
    EXPECT_FALSE(f.container.isVisible());

    // Playing again shows the hidden container and makes the script active, so this time closing
    // has something to stop.
    f.player->play(QString::fromStdString(wav));
    EXPECT_TRUE(f.container.isVisible());
    f.journal.clear();
    f.player->findChild<QPushButton*>(QStringLiteral("close_button"))->click();
    EXPECT_EQ(f.journal, std::vector<std::string>{"stop"});
    EXPECT_FALSE(f.container.isVisible());
}

TEST(VoiceMessagePlayer, AnEngineWithoutALengthShowsNoElapsedTime)
{
    const qor::test::peer sox(soxProgram());
    QOR_REQUIRE_PEER_PROGRAM(sox);
    PlayerFixture f;
    const std::string wav = makeTone(f.folder, 9);
    // With length 0 the position of 4000 ms below is not turned into an elapsed time.
    f.engine->lengthMs = 0;
    f.player->play(QString::fromStdString(wav));
    f.engine->positionMs = 4000;
    f.tick();
    EXPECT_EQ(f.time->text(), QStringLiteral("0:00"));
}
} // namespace
