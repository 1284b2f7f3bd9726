// The active calls list as a person sees it: three sections (a call being placed, showing the custom avatar, a held
// call with initials, a ringing call with its answer, forward and reject buttons), the held row selected, under the
// theme's defaults and the embedded Roboto; the same with the pointer over the first row; and that again under a
// custom theme that changes the main background. Shown under Xvfb, grabbed and compared by ImageMagick with the
// committed references (at most 0.5 % of the pixels may differ by more than 5 %). "--update-reference" writes them
// anew.
#include "Interface_TestEngine.h"

#include "CallScreens/ActiveCallsScreen.h"
#include "ScreenshotTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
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
        // Each shot over a list of its own, so that the rows take up the theme they are made under.
        auto shoot = [&](const char* name, bool hovered) {
            Resources::instance().reload();
            QTimer refreshTimer;
            ActiveCallsScreen screen(refreshTimer);
            screen.resize(width, height);
            screen.reload();
            screen.selectCallGroup("g2");
            screen.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
            QApplication::processEvents();
            QWidget* viewport = screen.listView()->viewport();
            // The pointer rests over the middle of the first call's row, below the first header.
            if (hovered)
                QTest::mouseMove(viewport, QPoint(width / 2, 40 + 32));
            QApplication::processEvents();
            viewport->repaint();
            QApplication::processEvents();
            ASSERT_TRUE(screen.grab().save(QString::fromStdString((probe.folder() / name).string()), "PNG"));
        };
        shoot("ActiveCalls.png", false);
        shoot("ActiveCalls_hovered.png", true);
        const QDir theme(QtText::fromPath(Resources::instance().themeFolder()));
        QFile meta(theme.filePath(QStringLiteral("meta.json")));
        ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
        meta.write(R"({"values": {"desktopth_color_bg_main": "#D9F2E6"}})");
        meta.close();
        shoot("ActiveCalls_customTheme.png", true);
        meta.remove();
    }
    Resources::instance().clear();
    application.setStyleSheet(QString());
}

TEST(ActiveCallsScreenshot, TheSectionsRowsAndButtonsLookAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences(
        "ActiveCallsScreenshotProbe", {"ActiveCalls.png", "ActiveCalls_hovered.png", "ActiveCalls_customTheme.png"});
}
} // namespace
