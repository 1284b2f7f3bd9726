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
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the active calls' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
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
        ASSERT_TRUE(screen.grab().save(QString::fromStdString((probe.folder() / "ActiveCalls.png").string()), "PNG"));
    }
    Resources::instance().clear();
    application.setStyleSheet(QString());
}

TEST(ActiveCallsScreenshot, TheSectionsRowsAndButtonsLookAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences("ActiveCallsScreenshotProbe", {"ActiveCalls.png"});
}
} // namespace
