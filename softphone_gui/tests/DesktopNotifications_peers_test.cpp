// Toasts as desktop notifications against a notification server on a private session bus: what each toast sends
// (texts, icon, buttons, hints, the id it replaces), the removals, and the server's results reaching the records'
// callbacks; and a bus without a server.
#include "CoreApplicationTestSupport.h"
#include "Linux/DesktopNotifications.h"
#include "NotificationBusTestSupport.h"

#include "EngineBridge/SoftphoneSDKAppInterface.h"

#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace notification_test;
using Notification::ToastResult;

// The application object belongs to the fixture, so it is there before a test builds its bus and
// is still there when that local bus is destroyed.
class DesktopNotificationsPeers : public ::testing::Test
{
protected:
    softphone_test::CoreApplication mQt;
};

TEST_F(DesktopNotificationsPeers, EachToastSendsItsTextsIconButtonsAndHints)
{
    NotificationBus bus;
    START_BUS(bus);
    // Twice the length at which the summary and the body are cut.
    const QString longLine(2000, u'x');
    struct Case
    {
        const char* name;
        // Prepares the toast before it is shown.
        std::function<void(Toast&)> fill;
        // Reads what the server received for that toast.
        std::function<void(const Notified&)> check;
    };
    const std::vector<Case> cases = {
        {"silent, no actions, the logo",
         [](Toast& t) {
             t.title = "Title";
             t.text = "second";
             t.silent = true;
         },
         [](const Notified& n) {
             EXPECT_EQ(n.appName, "Softphone");
             // Zero is the protocol's way to ask for a new notification; a toast without an
             // identity has no earlier one to name.
             EXPECT_EQ(n.replaces, 0u);
             // With no image path set, the logo stands in, and it is sent as a file URL just as a
             // toast's own image is.
             EXPECT_EQ(n.icon, "file:///opt/app/Images/Logo@64x64.png");
             EXPECT_EQ(n.summary, "Title");
             EXPECT_EQ(n.body, "second");
             // The list holds pairs of key and label. The pair "default" stands for a click on the
             // notification's body and is sent even when the toast has no button.
             EXPECT_EQ(n.actions, (QStringList{"default", ""}));
             EXPECT_EQ(n.hints.value("desktop-entry").toString(), "test.app");
             EXPECT_TRUE(n.hints.value("suppress-sound").toBool());
             EXPECT_FALSE(n.hints.contains("category"));
             // Minus one leaves the time on screen to the server.
             EXPECT_EQ(n.timeout, -1);
         }},
        {"not silent, three lines, an image, a chat",
         [](Toast& t) {
             t.title = "Title";
             t.text = "second";
             t.detail = "third";
             t.imagePath = "/tmp/pic.png";
             t.category = "OPEN_CHAT_DISMISS";
         },
         [](const Notified& n) {
             EXPECT_EQ(n.icon, "file:///tmp/pic.png");
             // The second and third lines travel in one body, joined by a line break.
             EXPECT_EQ(n.body, "second\nthird");
             EXPECT_FALSE(n.hints.contains("suppress-sound"));
             EXPECT_EQ(n.hints.value("category").toString(), "im.received");
         }},
        {"three buttons, a fourth dropped, an empty second line",
         [](Toast& t) {
             t.category = "MISSED_CALL";
             t.detail = "third";
             // Buttons are keyed by position, not by the name given to addAction: the keys "6",
             // "7" and "8" are the numbers of the three button results. The dismiss button takes
             // the last place, so the action added after it is dropped.
             t.addAction(true, "A", "Accept", {}).addAction(false, "R", "Reject", {}).addDismissAction();
             t.addAction(false, "X", "Fourth", {});
         },
         [](const Notified& n) {
             EXPECT_EQ(n.actions, (QStringList{"default", "", "6", "Accept", "7", "Reject", "8", "dismiss"}));
             // An empty second line must not leave a line break in front of the third.
             EXPECT_EQ(n.body, "third");
             EXPECT_EQ(n.hints.value("category").toString(), "call.missed");
         }},
        {"long lines and labels are cut",
         [&](Toast& t) {
             t.title = longLine;
             t.text = longLine;
             t.addAction(false, "L", QString(300, u'b'), {});
         },
         [](const Notified& n) {
             // Each text is cut on its own: 2000 characters become 1000, and a label of 300
             // becomes 100.
             EXPECT_EQ(n.summary.size(), 1000);
             EXPECT_EQ(n.body.size(), 1000);
             // Index 3 is the first button's label, after the default pair at 0 and 1 and the
             // button's key at 2.
             EXPECT_EQ(n.actions.value(3).size(), 100);
         }},
        {"markup in the body is escaped for a server that reads it",
         [](Toast& t) {
             t.title = "<b>&";
             t.text = "<b>&";
         },
         [](const Notified& n) {
             // Only the body may carry markup, so the summary goes out unchanged; escaping it too
             // would show the entities to the user.
             EXPECT_EQ(n.summary, "<b>&");
             EXPECT_EQ(n.body, "&lt;b&gt;&amp;");
         }},
    };
    // All cases share one server, whose record keeps growing: case i waits for i + 1 notifications
    // and checks the last. The toasts carry no identity, so none replaces another.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Toast toast;
        cases[i].fill(toast);
        EXPECT_NE(bus.show(toast), 0u);
        const std::vector<Notified> made = bus.notified(i + 1);
        // Must hold before back() is called, which needs a non-empty list.
        ASSERT_EQ(made.size(), i + 1);
        cases[i].check(made.back());
    }
}

TEST_F(DesktopNotificationsPeers, AnIdentityReplacesItsToastAndRemovalsCloseByIdentityOrAll)
{
    NotificationBus bus;
    START_BUS(bus);
    Toast first;
    first.identity = 0x42;
    const uint firstId = bus.show(first);
    // The same identity again: the request has to name the first id as the one it replaces. Later
    // removals are expected under the id returned here, whether or not the server used the first
    // one again.
    const uint secondId = bus.show(first);
    Toast other;
    other.identity = 0x43;
    const uint otherId = bus.show(other);
    // Without an identity a toast can neither replace another nor be dismissed alone, yet
    // dismissing all must still reach it.
    Toast anonymous;
    const uint anonymousId = bus.show(anonymous);
    const std::vector<Notified> made = bus.notified(4);
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0].replaces, 0u);
    EXPECT_EQ(made[1].replaces, firstId);
    EXPECT_EQ(made[2].replaces, 0u);
    EXPECT_EQ(made[3].replaces, 0u);

    EXPECT_TRUE(bus.service->dismissToast(0x43));
    EXPECT_EQ(bus.closed(1), (std::vector<uint>{otherId}));
    // An identity that was not shown counts as success but closes nothing; the total of three
    // closed ids further down would reveal a stray request.
    EXPECT_TRUE(bus.service->dismissToast(0x99));
    // Zero means every toast still open, here the replaced one and the anonymous one.
    EXPECT_TRUE(bus.service->dismissToast(0));
    std::vector<uint> all = bus.closed(3);
    // The first entry is fixed, because that toast was dismissed on its own earlier. The order
    // within the dismissal of all is left open, so only the rest is sorted on both sides.
    std::sort(all.begin() + 1, all.end());
    std::vector<uint> expected{otherId, secondId, anonymousId};
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(all, expected);
    // Nothing is left to close, and a new toast of a removed identity replaces nothing.
    EXPECT_TRUE(bus.service->dismissToast(0));
    bus.show(first);
    EXPECT_EQ(bus.notified(5).back().replaces, 0u);
    // Still three: the second dismissal of all found no toast on record and sent no request.
    EXPECT_EQ(bus.closed(3).size(), 3u);
}

TEST_F(DesktopNotificationsPeers, TheServersResultsReachTheActionsAndTheResultCallbackOnce)
{
    NotificationBus bus;
    START_BUS(bus);
    struct Case
    {
        const char* name;
        QString signal;
        QString signature;
        // Builds the signal's arguments once the notification's id is known, which is only after
        // the toast has been shown.
        std::function<QVariantList(uint)> values;
        std::vector<std::string> expected;
    };
    // The key is captured by value, since the returned function is used long after this call has
    // ended.
    const auto action = [](const char* key) { return [key](uint id) { return QVariantList{id, QString(key)}; }; };
    const auto closedFor = [](uint reason) { return [reason](uint id) { return QVariantList{id, reason}; }; };
    // An invoked action yields its button's callback and then the result, a close only the result.
    // A click on the body runs the action that was added with true and reports 5 with no text,
    // while button "7" reports its own number as text. Close reason 1 (expired) becomes 4, reasons
    // 2 and 3 keep their numbers, and reason 4, which has no meaning of its own here, counts as
    // closed by the user.
    const std::vector<Case> cases = {
        {"body", "ActionInvoked", "us", action("default"), {"accept", "result 5 ''"}},
        {"second button", "ActionInvoked", "us", action("7"), {"reject", "result 7 '7'"}},
        {"timed out", "NotificationClosed", "uu", closedFor(1), {"result 4 'Dismissed'"}},
        {"closed by the user", "NotificationClosed", "uu", closedFor(2), {"result 2 'Dismissed'"}},
        {"closed by the server", "NotificationClosed", "uu", closedFor(3), {"result 3 'Dismissed'"}},
        {"another reason", "NotificationClosed", "uu", closedFor(4), {"result 2 'Dismissed'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ran;
        Toast toast([&ran](ToastResult result, const QString& text) {
            ran.push_back("result " + std::to_string(result) + " '" + text.toStdString() + "'");
        });
        toast.identity = 0x51;
        toast.addAction(true, "ACCEPT", "Accept", [&ran] { ran.push_back("accept"); });
        toast.addAction(false, "REJECT", "Reject", [&ran] { ran.push_back("reject"); });
        const uint id = bus.show(toast);
        bus.emitSignal(c.signal, c.signature, c.values(id));
        // Waits only for as many entries as are expected; surplus ones are caught by the exact
        // comparison after settle().
        turnUntil([&] { return ran.size() >= c.expected.size(); });
        // The server's close after an action, or a repeat, reaches nobody.
        bus.emitSignal("NotificationClosed", "uu", {id, 2u});
        bus.emitSignal("ActionInvoked", "us", {id, QString("6")});
        settle();
        // The record is compared as a whole, so a callback that ran twice or in the wrong order
        // fails.
        EXPECT_EQ(ran, c.expected);
    }
}

TEST_F(DesktopNotificationsPeers, AToastWithoutCallbackWaitsForItsResultAndARefusalIsAFailure)
{
    NotificationBus bus;
    START_BUS(bus);
    // Without a callback doShowToast does not return before the result is there, so the button has
    // to be pressed from inside that wait, as soon as the toast's id is announced.
    QObject::connect(bus.service.get(), &DesktopNotifications::toastPosted, [&](quint64, uint id) {
        bus.emitSignal("ActionInvoked", "us", {id, QString("8")});
    });
    // The signal's key "8" comes back as the return value Button3.
    EXPECT_EQ(bus.service->doShowToast("false", {}, "t", {}, {}, "a", "b", "c", {}, 0), Notification::Button3);

    // Replaces the mock's Notify with one that raises an error, so toasts shown from here on are
    // refused by the server.
    bus.mock("AddMethod", {server, "Notify", "susssasa{sv}i", "u",
                           "raise dbus.exceptions.DBusException('refused', name='org.example.Refused')"});
    std::vector<std::string> ran;
    // With a callback the call returns Posted before the server has answered. The refusal can
    // therefore arrive only through the callback, as -1 with the D-Bus error's name as text.
    EXPECT_EQ(bus.service->doShowToast(
                  "false", {}, "t", {}, {}, {}, {}, {},
                  [&ran](ToastResult result, const QString& text) {
                      ran.push_back(std::to_string(result) + " " + text.toStdString());
                  },
                  0x61),
              Notification::Posted);
    turnUntil([&] { return !ran.empty(); });
    EXPECT_EQ(ran, (std::vector<std::string>{"-1 org.example.Refused"}));
}

TEST_F(DesktopNotificationsPeers, TheWebCallbacksResultLeavesOneToastEvenWhenTheProgressIsStillOnItsWay)
{
    NotificationBus bus;
    START_BUS(bus);
    // The requests object is given no service, so the one on the test's bus is installed as the
    // one its toasts go to.
    Notification::ToastService::install(bus.service.get());
    SoftphoneSDKAppInterface requests;
    // The result follows at once: the progress toast's id is not known yet when it is to go.
    requests.showWebCallbackStarted();
    requests.showWebCallbackResult("a1", true, "");
    const std::vector<Notified> made = bus.notified(2);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].summary, "Callback initialising");
    EXPECT_EQ(made[1].summary, "Callback placed successfully");
    // The result could not name the progress toast as replaced, because the id was still
    // outstanding. It is shown as a new one, and the progress toast is closed once its id arrives.
    EXPECT_EQ(made[1].replaces, 0u);
    const std::vector<uint> closed = bus.closed(1);
    ASSERT_EQ(closed.size(), 1u);
    // Gives a second close request time to turn up before the count is repeated.
    settle();
    EXPECT_EQ(bus.closed(1).size(), 1u);
    EXPECT_TRUE(requests.hideWebCallbackNotification());
    // Hiding closes the result toast. Two different ids show that the progress toast was not
    // merely closed twice.
    std::vector<uint> both = bus.closed(2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NE(both[0], both[1]);
    // Taken out while the bus still lives, because install() was given a bare pointer to a service
    // that the bus owns.
    Notification::ToastService::install(nullptr);
}

TEST_F(DesktopNotificationsPeers, TheConsoleSendsTestToastsAndWaitsInBlockingMode)
{
    NotificationBus bus;
    START_BUS(bus);
    // Answers a toast without an identity with the first button, which ends the wait of blocking
    // mode; the console runs in this same thread and could not go on otherwise.
    QObject::connect(bus.service.get(), &DesktopNotifications::toastPosted, [&](quint64 identity, uint id) {
        if (identity == 0)
            bus.emitSignal("ActionInvoked", "us", {id, QString("6")});
    });
    // One command per line: the help, two toasts at once, blocking mode on, a word that is no
    // command and therefore sends the plain test toast, and the return. The last line must stay
    // unread, so three toasts are made in all: two by the flood and one by the word.
    std::istringstream in("?\nflood 2\nbm\nanything\nreturn\nnot read\n");
    std::ostringstream out;
    EXPECT_EQ(bus.service->toastConsole(in, out), 0);
    const std::string printed = out.str();
    EXPECT_NE(printed.find("Available toast commands:\n\treturn\tto parent menu\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("blocing_mode is on.\n"), std::string::npos);
    EXPECT_NE(printed.find("Toast[null] returned reason: 0(Posted)\n"), std::string::npos);
    EXPECT_NE(printed.find("Toast[null] returned reason: 6(btn1)\n"), std::string::npos);
    const std::vector<Notified> made = bus.notified(3);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].summary, "Toast test 1");
    EXPECT_EQ(made[1].summary, "Toast test 2");
    EXPECT_EQ(made[2].summary, "Toast test");
    // In blocking mode the third line names the mode, joined to the second as in other toasts.
    EXPECT_EQ(made[2].body, "Line2\nblocking mode");
    EXPECT_EQ(made[2].actions, (QStringList{"default", "", "6", "Accept", "7", "Reject", "8", "Cancel"}));
}

TEST_F(DesktopNotificationsPeers, DunstShowsThreeButtonsAndItsActionAndCloseComeBack)
{
    NotificationBus bus(Server::dunst);
    // Both programs are looked for before the bus starts: dunst draws its notifications on an X
    // display, which Xvfb provides. A machine without them skips the test, but under CI that would
    // hide a lost check, so there it fails.
    if (!qor::test::peer({.command = {"dunst"}, .package = "dunst"}).installed() ||
        !qor::test::peer({.command = {"Xvfb"}, .package = "xvfb"}).installed()) {
        if (qor::test::under_ci())
            FAIL() << "dunst and xvfb are needed (CI is set: a missing peer program fails)";
        GTEST_SKIP() << "dunst and xvfb are needed (scripts/install-deps)";
    }
    ASSERT_TRUE(bus.start());
    EXPECT_TRUE(bus.service->initToastSupport());
    // Asks the real server what it supports: "body-markup" is the reason why the body has to be
    // escaped, and "actions" is needed for the buttons to come back.
    const QDBusMessage capabilities = bus.connection->call(
        QDBusMessage::createMethodCall(server, serverPath, server, QStringLiteral("GetCapabilities")));
    const QStringList listed = capabilities.arguments().value(0).toStringList();
    EXPECT_TRUE(listed.contains("body-markup") && listed.contains("actions")) << listed.join(',').toStdString();
    std::vector<std::string> ran;
    Toast toast([&ran](ToastResult result, const QString& text) {
        ran.push_back("result " + std::to_string(result) + " '" + text.toStdString() + "'");
    });
    toast.title = "Call from Bob";
    toast.text = "<b>&";
    toast.identity = 0x71;
    toast.addAction(true, "ANSWER", "Answer", [&ran] { ran.push_back("answer"); });
    toast.addAction(false, "REJECT", "Reject", {}).addDismissAction();
    EXPECT_NE(bus.show(toast), 0u);
    EXPECT_NE(bus.dunstctl({"count", "displayed"}).find('1'), std::string::npos);
    // The 0 is the notification's position on the screen, not a button's key; dunst then runs its
    // default action, as a click on the body would.
    bus.dunstctl({"action", "0"});
    turnUntil([&] { return ran.size() >= 2; });
    EXPECT_EQ(ran, (std::vector<std::string>{"answer", "result 5 ''"}));

    // The toast's callbacks write into this same list, so it has to be emptied before the toast is
    // shown again.
    ran.clear();
    // A new identity makes the second showing a notification of its own.
    toast.identity = 0x72;
    EXPECT_NE(bus.show(toast), 0u);
    // Dunst reports this as closed by the user, hence result 2.
    bus.dunstctl({"close-all"});
    turnUntil([&] { return !ran.empty(); });
    EXPECT_EQ(ran, (std::vector<std::string>{"result 2 'Dismissed'"}));
}

TEST_F(DesktopNotificationsPeers, WithoutAServerNothingIsShownAndTheCallbackIsDropped)
{
    NotificationBus bus(Server::none);
    START_BUS(bus);
    bool called = false;
    // The bus itself works here, only nobody owns the notification service's name, so support is
    // denied without a connection failure.
    EXPECT_FALSE(bus.service->initToastSupport());
    EXPECT_EQ(bus.service->doShowToast(
                  "false", {}, "t", {}, {}, {}, {}, {}, [&called](ToastResult, const QString&) { called = true; }, 1),
              Notification::NotSupported);
    EXPECT_FALSE(bus.service->dismissToast(0));
    // A callback that was queued instead of dropped would run during this wait.
    settle();
    EXPECT_FALSE(called);
    EXPECT_FALSE(bus.service->toastsAvailable());
}
} // namespace
