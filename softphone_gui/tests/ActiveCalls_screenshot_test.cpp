// The active calls list as a person sees it: three sections (a call being placed, showing the custom avatar, a held
// call with initials, a ringing call with its answer, forward and reject buttons), the held row selected, under the
// theme's defaults and the embedded Roboto, shown under Xvfb, grabbed and compared by ImageMagick with the committed
// reference (at most 0.5 % of the pixels may differ by more than 5 %). "--update-reference" writes it anew.
#include "Interface_TestEngine.h"

#include "CallScreens/ActiveCallsScreen.h"
#include "ScreenshotTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QListView>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
const int width = 320;
// Three headers and three calls.
const int height = 3 * 40 + 3 * 64;

TEST(ActiveCallsScreenshotProbe, Run)
{
    const char* target = std::getenv("SOFTPHONE_SCREENSHOT_FILE");
    if (!target)
        GTEST_SKIP() << "the child of the active calls' screenshot test";
    qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_START_PEER(display);
    softphone_test::drawOn(display);
    int argc = 1;
    char name[] = "screenshot";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_NE(QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf")), -1);
    {
        Softphone::test::SdkEngine sdk;
        sdk.addAccount("a1");
        PreferenceStorage().writeString("adhocForwarding", "on");
        struct Row
        {
            const char* group;
            Call::State::Type state;
            const char* name;
            bool held;
            double time;
        };
        for (const Row& row : {Row{"g1", Call::State::Trying, "5550100", false, 10},
                               Row{"g2", Call::State::Established, "Bob Marsh", true, 20},
                               Row{"g3", Call::State::IncomingRinging, "Carol Lee", false, 30}}) {
            Call::CallEventPointer event = Softphone::test::callEvent("sip:party@example.com", row.group);
            event->remoteUsers[0].displayName = row.name;
            event->timestamp = row.time;
            auto* call = sdk.hold(new Call::test::ScriptedCall(event, "a1", row.state));
            if (row.held)
                call->holdState.local = Call::HoldStates::held;
        }
        Resources::instance().reload();
        QTimer refreshTimer;
        ActiveCallsScreen screen(refreshTimer);
        screen.resize(width, height);
        screen.reload();
        screen.selectCallGroup("g2");
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        QApplication::processEvents();
        screen.listView()->viewport()->repaint();
        QApplication::processEvents();
        ASSERT_TRUE(screen.grab().save(QString::fromUtf8(target), "PNG"));
    }
    Resources::instance().clear();
    application.setStyleSheet(QString());
}

TEST(ActiveCallsScreenshot, TheSectionsRowsAndButtonsLookAsTheCommittedReference)
{
    const qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    const qor::test::peer compare({.command = {"compare", "-version"}, .package = "imagemagick"});
    QOR_REQUIRE_PEER_PROGRAM(compare);

    softphone_test::Session session;
    softphone_test::allowDisplayLibraries(session);
    const qor::test::temp_folder folder;
    const std::string shot = (folder / "ActiveCalls.png").string();
    const qor::test::child_result grabbed =
        softphone_test::runProbe("ActiveCallsScreenshotProbe", "SOFTPHONE_SCREENSHOT_FILE", shot, folder);
    ASSERT_EQ(grabbed.exit_code, 0) << grabbed.output << grabbed.errors;
    ASSERT_TRUE(std::filesystem::is_regular_file(shot)) << grabbed.output;
    bool updated = false;
    EXPECT_TRUE(softphone_test::looksLikeReference(shot, "ActiveCalls.png", width * height, folder, updated));
    if (updated)
        GTEST_SKIP() << "the reference was written anew";
}
} // namespace
