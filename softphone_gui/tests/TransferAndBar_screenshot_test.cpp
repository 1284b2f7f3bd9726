// The transferred screen and the notification bar as a person sees them, with the embedded theme's sheets under
// Xvfb: the screen with a contact's picture and with initials at 800 and at 500 pixels, and the bar with its icon and
// two buttons and as text alone over the main window; each grabbed and compared by ImageMagick with its committed
// reference ("--update-reference" writes them anew).
#include "ContactPictureTestSupport.h"
#include "Interface_TestEngine.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"

#include "CallScreens/CallTransferredScreen.h"
#include "MainWindow/MainApplicationScreen.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
struct Shot
{
    std::string name;
    int width;
    int height;
};
const std::vector<Shot> shots = {{"TransferredScreen800.png", 800, 450},
                                 {"TransferredScreen500.png", 500, 450},
                                 {"NotificationBarButtons.png", 900, 300},
                                 {"NotificationBarText.png", 900, 300}};

void grab(QWidget& widget, const std::filesystem::path& folder, const Shot& shot)
{
    widget.resize(shot.width, shot.height);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QTest::qWait(100);
    QApplication::processEvents();
    ASSERT_TRUE(widget.grab().save(QString::fromStdString((folder / shot.name).string()), "PNG"));
}

// The child side: a display of Xvfb and, on it, the four shots grabbed into the folder the variable names.
TEST(TransferAndBarScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the transfer and bar screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    const std::filesystem::path folder = probe.folder();
    Softphone::test::SdkEngine sdk;
    sdk.addAccount("a1");
    Resources::instance().reload();

    // The party on the left is a contact with a picture, the one on the right shows initials.
    const softphone_test::ContactWithPicture jane(sdk, "Jane Roe", softphone_test::contactPicture());
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    redirection.attach(&sdk.calls());
    Call::CallEventPointer source = Softphone::test::callEvent("sip:jane@example.com");
    source->remoteUsers[0].displayName = "Jane Roe";
    source->remoteUsers[0].contactId = "c1";
    source->remoteUsers[0].contactSource = "a";
    Call::CallEventPointer target = Softphone::test::callEvent("sip:+15551234@example.com");
    target->remoteUsers[0].displayName = "Bob Lee";
    target->remoteUsers[0].genericUri = "+1 555 1234";
    sdk.hold(new Call::test::ScriptedCall(source, "a1", Call::State::Established));
    sdk.hold(new Call::test::ScriptedCall(target, "a1", Call::State::Established));
    redirection.setBlindTransferSource(source);
    redirection.completeBlindTransfer(target);
    for (size_t index : {0u, 1u}) {
        CallTransferredScreen screen;
        screen.loadTransferParties();
        grab(screen, folder, shots[index]);
    }
    redirection.attach(nullptr);

    MainApplicationScreen window;
    NotificationBar::Request buttons(QStringLiteral("A new version is available"));
    buttons.setAction(QStringLiteral("Download"), QStringLiteral("Download"));
    buttons.setSkipAction(QStringLiteral("Skip"), QStringLiteral("Skip"));
    buttons.showDuringCall = true;
    ASSERT_TRUE(window.showNotificationBar(buttons));
    grab(window, folder, shots[2]);
    NotificationBar::Request text(QStringLiteral("Pick a contact or use dialpad"));
    text.showIcon = false;
    text.atBottom = false;
    text.showDuringCall = true;
    ASSERT_TRUE(window.showNotificationBar(text));
    grab(window, folder, shots[3]);
}

TEST(TransferAndBarScreenshot, TheTransferredScreenAndTheBarsLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("TransferAndBarScreenshotProbe", softphone_test::namesOf(shots));
}
} // namespace
