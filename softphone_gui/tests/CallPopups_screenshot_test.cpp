// The call screen's two pop-ups as a person sees them, under Xvfb with the application's style sheet over the
// embedded theme: the call information window for an established call with a picture and for one with initials, and
// the keypad showing "12#", with a hovered key and with a key held down, at the sizes of a 1080 and of a 700 pixel
// screen; each grabbed and compared by ImageMagick with its committed reference ("--update-reference" writes them
// anew).
#include "CallScreensTestSupport.h"
#include "ScreenshotTestSupport.h"

#include "CallScreens/CallInfoDialog.h"
#include "CallScreens/DtmfKeypad.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;

const std::vector<std::string> shots = {
    "CallInfoDialog_picture.png",  "CallInfoDialog_initials.png", "DtmfKeypad_digits_1080.png",
    "DtmfKeypad_hovered_1080.png", "DtmfKeypad_pressed_1080.png", "DtmfKeypad_digits_700.png",
    "DtmfKeypad_hovered_700.png",  "DtmfKeypad_pressed_700.png",
};

bool grabInto(QWidget& widget, const std::filesystem::path& folder, const std::string& name)
{
    QApplication::processEvents();
    return widget.grab().save(QString::fromStdString((folder / name).string()), "PNG");
}

// The child side: the windows on a display of Xvfb, grabbed into the folder the variable names.
TEST(CallPopupsScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the call pop-ups' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    const std::filesystem::path folder = probe.folder();
    softphone_test::CallScreenEngine engine;
    Resources::instance().reload();

    softphone_test::ScreenCall& pictured = engine.hold("sip:12345@example.com", "g1", State::Established, "12345", 65);
    pictured.stats.networkJitter = 20000;
    pictured.stats.lastRoundTrip = 45;
    pictured.codecs.audio.sending = true;
    pictured.codecs.audio.codecs[0] = pictured.codecs.audio.codecs[1] = "9";
    pictured.codecs.audio.displayNames[0] = pictured.codecs.audio.displayNames[1] = "G.722";
    pictured.network.interfaceName = "eth0";
    softphone_test::ScreenCall& named = engine.hold("sip:jane@example.com", "g2", State::Established, "Jane Roe", 3725);
    named.stats.packetLoss = 5;
    named.stats.networkJitter = 200000;
    QTimer timer;
    {
        CallInfoDialog dialog(&timer, nullptr);
        dialog.configureForCallGroup("g1");
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(grabInto(dialog, folder, shots[0]));
        dialog.configureForCallGroup("g2");
        ASSERT_TRUE(grabInto(dialog, folder, shots[1]));
    }

    ASSERT_TRUE(engine.sdk.calls().setActiveGroup("g1"));
    for (const char digit : {'1', '2', '#'})
        engine.sdk.root->audio->sendDtmf(digit, true);
    size_t next = 2;
    for (const int screen : {1080, 700}) {
        DtmfKeypad keypad;
        keypad.applyScreenHeight(screen);
        keypad.loadCallGroupDigits("g1");
        keypad.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&keypad));
        ASSERT_TRUE(grabInto(keypad, folder, shots[next++]));
        auto* five = keypad.findChild<QPushButton*>("button_5");
        // The pointer over the key: the display's cursor moves, and the hover look follows once its events are in.
        QTest::mouseMove(five);
        for (int wait = 0; wait < 40 && !five->underMouse(); ++wait)
            QTest::qWait(50);
        ASSERT_TRUE(five->underMouse());
        QTest::qWait(50);
        ASSERT_TRUE(grabInto(keypad, folder, shots[next++]));
        // Held down for the grab; the keypad records the digit as it would.
        QTest::mousePress(five, Qt::LeftButton);
        ASSERT_TRUE(grabInto(keypad, folder, shots[next++]));
        QTest::mouseRelease(five, Qt::LeftButton);
        engine.sdk.root->calls->clearDtmfDigits(pictured.event());
        for (const char digit : {'1', '2', '#'})
            engine.sdk.root->audio->sendDtmf(digit, true);
    }
}

TEST(CallPopupsScreenshot, TheCallInformationAndTheKeypadLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("CallPopupsScreenshotProbe", shots);
}
} // namespace
