// The main window with the active calls column beside the call screen as a person sees it: two calls being placed,
// one held and one ringing in its pulse at a chosen opacity, the first group on the call screen, under the theme's
// defaults and the embedded Roboto, shown under Xvfb, grabbed and compared by ImageMagick with the committed reference
// (at most 0.5 % of the pixels may differ by more than 5 %). "--update-reference" writes it anew.
#include "Interface_TestEngine.h"

#include "CallScreens/ActiveCallsScreen.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "ScreenshotTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QListView>
#include <QPixmap>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
const int width = 900;
const int height = 600;

TEST(ActiveCallsColumnScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the active calls column's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    {
        Softphone::test::SdkEngine sdk;
        sdk.addAccount("a1");
        Resources::instance().reload();
        MainApplicationScreen window;
        window.resize(width, height);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        struct Row
        {
            const char* group;
            Call::State::Type state;
            const char* name;
            bool held;
            double time;
        };
        for (const Row& row : {Row{"g1", Call::State::Trying, "Alice Brown", false, 10},
                               Row{"g2", Call::State::Trying, "5550199", false, 20},
                               Row{"g3", Call::State::Established, "Bob Marsh", true, 30},
                               Row{"g4", Call::State::IncomingRinging, "Carol Lee", false, 40}}) {
            Call::CallEventPointer event = Softphone::test::callEvent("sip:party@example.com", row.group);
            event->remoteUsers[0].displayName = row.name;
            event->timestamp = row.time;
            auto* call = sdk.hold(new Call::test::ScriptedCall(event, "a1", row.state));
            if (row.held)
                call->holdState.local = Call::HoldStates::held;
        }
        window.onCallRepositoryChanged();
        window.dialPadTabView()->onCallRepositoryChanged();
        window.showCallProgressForCallGroup(QStringLiteral("g1"));
        ActiveCallsScreen* list = window.dialPadTabView()->activeCallsScreen();
        // The pulse at a chosen point of its sweep: five steps down from the top.
        for (int i = 0; i < 5; ++i)
            list->pulseStep();
        // The window's layout settles before the grab.
        QTest::qWait(200);
        list->listView()->viewport()->repaint();
        QApplication::processEvents();
        ASSERT_TRUE(
            window.grab().save(QString::fromStdString((probe.folder() / "ActiveCallsColumn.png").string()), "PNG"));
    }
    Resources::instance().clear();
    application.setStyleSheet(QString());
}

TEST(ActiveCallsColumnScreenshot, TheColumnBesideTheCallScreenLooksAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences("ActiveCallsColumnScreenshotProbe", {"ActiveCallsColumn.png"});
}
} // namespace
