// The compact call window and the attended-transfer menu as a person sees them, under Xvfb with the application's
// style sheet over the embedded theme: the window of an established call whose party shows initials, the window of a
// ringing call from a contact with a picture, and the menu of the two other calls that the attended-transfer button
// opens among three established calls; each grabbed and compared by ImageMagick with its committed reference
// ("--update-reference" writes them anew).
#include "CallScreensTestSupport.h"
#include "ContactPictureTestSupport.h"
#include "ScreenshotTestSupport.h"

#include "CallScreens/CallProgressDialog.h"
#include "CallScreens/CallProgressScreen.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTimer>

#include <string>
#include <vector>

namespace
{
namespace State = Call::State;

struct Shot
{
    std::string name;
};
const std::vector<Shot> shots = {
    {"CallProgressDialog_initials.png"}, {"CallProgressDialog_picture.png"}, {"AttendedTransferMenu.png"}};

// The child side: a display of Xvfb and, on it, the two windows and the menu grabbed into the folder the variable
// names.
TEST(CallProgressDialogScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the compact window's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    softphone_test::CallScreenEngine engine;
    // A microphone, so that no warning of its absence shows.
    const Softphone::AudioDevice microphone =
        softphone_test::soundDevice("source.m", "Microphone", Softphone::AudioDevice::CanRecord);
    engine.controller->devices.devices = {microphone};
    engine.controller->input = microphone;
    // The ringing party is a contact with a picture; the established one shows initials.
    const softphone_test::ContactWithPicture jane(engine.sdk, "Jane Roe", softphone_test::contactPicture());
    QTimer timer;

    engine.hold("sip:anna@example.com", "g1", State::Established, "Anna Bell", 65).event()->remoteUsers[0].genericUri =
        "+1 555 0100";
    softphone_test::ScreenCall& ringing = engine.hold("sip:jane@example.com", "g2", State::IncomingRinging, "Jane Roe");
    ringing.event()->remoteUsers[0].contactId = "c1";
    ringing.event()->remoteUsers[0].contactSource = "a";
    ringing.event()->remoteUsers[0].genericUri = "+1 555 0199";
    for (const auto& [group, shot] :
         std::vector<std::pair<const char*, const Shot*>>{{"g1", &shots[0]}, {"g2", &shots[1]}}) {
        CallProgressDialog dialog(&engine.mainWindow, &timer);
        dialog.configureForCallGroup(group);
        dialog.refreshTimerTicked();
        ASSERT_TRUE(probe.grab(dialog, shot->name));
    }

    // Three established calls, the redirect flow walking only them: the menu offers the two others.
    ringing.current = State::Terminated;
    softphone_test::ScreenCall& first = engine.hold("sip:carl@example.com", "p1", State::Established, "Carl Berg");
    softphone_test::ScreenCall& second = engine.hold("sip:dora@example.com", "p2", State::Established, "Dora Lind");
    softphone_test::ScreenCall& third = engine.hold("sip:erik@example.com", "p3", State::Established, "Erik Holm");
    engine.sdk.calls().groups = {{&first}, {&second}, {&third}};
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    redirection.attach(&engine.sdk.calls());
    CallProgressScreen screen(&timer);
    screen.configureForCallGroup("p1");
    ASSERT_TRUE(probe.grab(screen, "screen.png", QSize(456, 700)));
    ASSERT_TRUE(QMetaObject::invokeMethod(&screen, "onAttendedTransferCallButtonClicked", Qt::DirectConnection));
    QMenu* menu = screen.findChild<QWidget*>("attendedTransferCallButton")->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    ASSERT_TRUE(probe.grab(*menu, shots[2].name));
    redirection.attach(nullptr);
}

TEST(CallProgressDialogScreenshot, TheCompactWindowsAndTheTransferMenuLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("CallProgressDialogScreenshotProbe", softphone_test::namesOf(shots));
}
} // namespace
