// The screen-share sources of a real X11 desktop, in a child on Xvfb (three screens asked, one seen by Qt) and x11-apps
// programs as the other applications: their windows with their titles and not ours, the window manager's stacking list
// and the fallback without one, minimised windows left out, a window that goes while selected, other clients' hostile
// icon properties and a long title, and a picture per screen of its size.
#include "Interface_TestEngine.h"

#include "Linux/DesktopSources.h"
#include "ScreenShare/DesktopPicker.h"
#include "ScreenShare/DesktopPickerTabView.h"
#include "ScreenShare/ScreenShare.h"
#include "ScreenshotTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using softphone_test::say;
using softphone_test::waitFor;

// The titles of one fresh listing in the order it gives them, each cut to 40 characters, so the
// 2000-character title set later shows up as forty "t". The test that starts the child compares
// whole lines built from this, so order and cut both matter.
std::string titles()
{
    std::string joined;
    for (const DesktopSources::Window& window : DesktopSources::listWindows())
        joined += (joined.empty() ? "" : " ") + window.title.left(40).toStdString();
    return joined;
}

// Compares the whole title and returns the first match; 0 stands for no such window. When two
// windows share a title, the one listed first wins.
uint64_t idOf(const QString& title)
{
    for (const DesktopSources::Window& window : DesktopSources::listWindows())
        if (window.title == title)
            return window.id;
    return 0;
}

// A null image comes back both for a window without a usable icon and for one that is not listed.
QImage iconOf(uint64_t id)
{
    for (const DesktopSources::Window& window : DesktopSources::listWindows())
        if (window.id == id)
            return window.icon;
    return {};
}

// Polls for up to 10 seconds, since a started program maps its window some time later; false when
// the time runs out.
bool listed(const char* title)
{
    return waitFor([title] { return idOf(QString::fromLatin1(title)) != 0; }, 10000);
}

std::string hex(uint64_t id)
{
    return "0x" + QString::number(id, 16).toStdString();
}

// Returns the program's exit status. Each run names the same two output files, so an error text
// has to be read before the next call.
int tool(const qor::test::temp_folder& folder, std::vector<std::string> command)
{
    return qor::test::run_program(std::move(command), folder / "tool.out", folder / "tool.err");
}

// Counts as ready as soon as it runs, which says nothing about its window; callers wait with
// listed() for that.
qor::test::peer::settings program(const char* name)
{
    return {.command = {name}, .package = "x11-apps", .ready = [](const qor::test::peer&) { return true; }};
}
} // namespace

// Runs only as the child, where the variable is set. It expects almost nothing itself: it reports
// each finding as a line, and the test below compares those lines literally, so a changed wording
// here needs the same change there.
TEST(DesktopPickerX11Probe, Run)
{
    if (!std::getenv("SOFTPHONE_X11_PROBE"))
        GTEST_SKIP() << "the child of the X11 source tests";
    qor::test::temp_folder folder;
    // QApplication keeps referring to argc and argv, so they are declared before it and outlive
    // it.
    int argc = 1;
    std::string name = "x11probe";
    std::vector<char*> argv = {name.data(), nullptr};
    QApplication application(argc, argv.data());
    Softphone::test::SdkEngine sdk;
    // Shown so that it could turn up in the listing; the exact "bare" line expected below has no
    // room for its title.
    QWidget own;
    own.setWindowTitle(QStringLiteral("our own window"));
    own.resize(200, 100);
    own.show();
    say(std::string("own ") + (QTest::qWaitForWindowExposed(&own) ? "shown" : "hidden"));

    // Screens: one picture each, of the screen's size.
    QList<ScreenShare::DesktopSource> screens;
    ScreenShare::enumerateSources(0, &screens);
    say("screens " + std::to_string(screens.size()));
    for (const ScreenShare::DesktopSource& screen : screens) {
        // The source's id is used as the index into Qt's own screen list, which supplies the size
        // to compare with.
        const QSize size = QGuiApplication::screens()[int(screen.id)]->geometry().size();
        say("screen " + screen.name.toStdString() + " " + (screen.thumbnail.size() == size ? "whole" : "other"));
    }

    // Without a window manager: the root window's children.
    qor::test::peer clock(program("xclock"));
    qor::test::peer eyes(program("xeyes"));
    if (!clock.start() || !eyes.start())
        GTEST_FAIL() << "x11-apps";
    // The results are ignored: a window that never comes is missing from the "bare" line, and the
    // comparison of that line fails.
    listed("xclock");
    listed("xeyes");
    say("bare " + titles());

    // Other clients' icons: hostile sizes give none, two whole ones the 32-pixel one; a long title is listed.
    const uint64_t eyesId = idOf(QStringLiteral("xeyes"));
    // Writes the values as 32-bit numbers and reads the icon back from a new listing. A failed
    // xprop answers "unset ...", which matches no expected line, so it can't pass for a refused
    // icon.
    const auto setIcon = [&](const std::string& values) {
        const int set =
            tool(folder, {"xprop", "-id", hex(eyesId), "-f", "_NET_WM_ICON", "32c", "-set", "_NET_WM_ICON", values});
        QTest::qWait(100);
        if (set != 0)
            return "unset " + std::to_string(set) + " " + folder.read("tool.err");
        const QImage icon = iconOf(eyesId);
        return icon.isNull() ? std::string("none") : std::to_string(icon.width()) + "x" + std::to_string(icon.height());
    };
    // Claims 1,000,000 pixels and supplies four.
    say("icon huge " + setIcon("1000,1000,1,2,3,4"));
    say("icon zero " + setIcon("0,0,1,2"));
    // 65536 times 65536 is 2^32, which wraps to 0 in 32-bit arithmetic, so a length check done in
    // that width would let it through.
    say("icon wide " + setIcon("65536,65536,1,2"));
    // xprop sets at most 64 values: sizes 4 and 6, of which 6 is nearer 32.
    std::string two = "4,4";
    for (int i = 0; i < 16; ++i)
        two += ",4278255360";
    two += ",6,6";
    for (int i = 0; i < 36; ++i)
        two += ",4294901760";
    // The list holds 2 + 16 + 2 + 36 = 56 values, within the limit of 64.
    say("icon two " + setIcon(two));
    const std::string longTitle(2000, 't');
    tool(folder, {"xprop", "-id", hex(eyesId), "-f", "WM_NAME", "8s", "-set", "WM_NAME", longTitle});
    tool(folder, {"xdotool", "set_window", "--name", longTitle, std::to_string(eyesId)});
    QTest::qWait(200);
    // idOf() compares all 2000 characters, so a listing that shortened the title would report
    // "missing".
    say("long title " + std::string(idOf(QString::fromStdString(longTitle)) == eyesId ? "listed" : "missing"));

    // With a window manager: its stacking list, topmost first; a minimised window is left out.
    qor::test::peer manager({.command = {"openbox", "--sm-disable"},
                             .package = "openbox",
                             .ready = [](const qor::test::peer&) { return true; }});
    if (manager.start()) {
        waitFor(
            [&] {
                return tool(folder, {"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}) == 0 &&
                       titles().find("xclock") != std::string::npos;
            },
            10000);
        QTest::qWait(500);
        // Brings xclock to the top, so that the order of the "managed" line is settled and not
        // left to the order of starting.
        tool(folder, {"xdotool", "windowactivate", "--sync", std::to_string(idOf(QStringLiteral("xclock")))});
        QTest::qWait(300);
        say("managed " + titles());
        // The id is looked up while the window is still listed; once it is minimised its title
        // can't be found.
        tool(folder, {"xdotool", "windowminimize", "--sync", std::to_string(idOf(QStringLiteral("xclock")))});
        QTest::qWait(300);
        say("minimised " + titles());
        manager.stop();
        QTest::qWait(500);
    } else {
        say("managed without openbox");
    }

    // The window goes while it is selected: Share is disabled by the next refresh.
    qor::test::peer again(program("xclock"));
    const bool started = again.start();
    const bool relisted = listed("xclock");
    say(std::string("again ") + (started ? "started " : "not started ") + (relisted ? "listed" : "missing"));
    if (started) {
        auto* picker = new DesktopPicker(nullptr);
        picker->show();
        auto* tabs = picker->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        tabs->setCurrentIndex(1);
        DesktopPickerTabView& windows = *picker->tabView(1);
        waitFor([&] { return windows.model()->rowCount() > 0; }, 2000);
        const qulonglong clockId = idOf(QStringLiteral("xclock"));
        // The row is found by the window id in its user data. Without a match nothing gets
        // selected here and the next line reports the button as it is.
        for (int row = 0; row < windows.model()->rowCount(); ++row)
            if (windows.model()->index(row, 0).data(Qt::UserRole).toULongLong() == clockId)
                windows.selectionModel()->setCurrentIndex(windows.model()->index(row, 0),
                                                          QItemSelectionModel::ClearAndSelect);
        auto* share = picker->findChild<QPushButton*>(QStringLiteral("btnShare"));
        say(std::string("selected ") + (share->isEnabled() ? "enabled" : "disabled"));
        // A refresh with the window still open must keep the selection; otherwise the later "gone"
        // line would prove nothing about the window's end.
        windows.refresh();
        say(std::string("refreshed ") + (share->isEnabled() ? "enabled" : "disabled"));
        again.stop();
        // Both clocks have the same title and idOf() takes the first, so both are ended to be sure
        // that the selected one goes.
        clock.stop();
        // No refresh is called here: the picker has to notice by itself within 1.5 seconds.
        say(std::string("gone ") + (waitFor([share] { return !share->isEnabled(); }, 1500) ? "disabled" : "enabled"));
        delete picker;
    }
    say("done");
}

TEST(DesktopPickerX11Peers, TheOtherApplicationsWindowsAreListedAsTheDesktopShowsThem)
{
    softphone_test::Session session;
    softphone_test::allowDisplayLibraries(session);
    // With -displayfd 1 the server prints its display number to its output once it accepts
    // clients, and that line of digits is the sign of readiness.
    qor::test::peer display(
        {.command = {"Xvfb", "-displayfd", "1", "+xinerama", "-screen", "0", "1024x768x24", "-screen", "1",
                     "800x600x24", "-screen", "2", "640x480x24", "-nolisten", "tcp"},
         .package = "xvfb",
         .ready = qor::test::peer::prints("^[0-9]+$")});
    QOR_START_PEER(display);
    // These peers are only asked whether they are installed. A missing program fails the test
    // where CI is set and skips it elsewhere; xeyes needs no entry, as it comes from the same
    // package as xclock.
    for (const char* needed : {"xclock", "xprop", "xdotool", "openbox"}) {
        qor::test::peer probe({.command = {needed}, .package = needed});
        if (!probe.installed()) {
            if (std::getenv("CI"))
                FAIL() << probe.missing();
            GTEST_SKIP() << probe.missing();
        }
    }
    softphone_test::drawOn(display);
    // The two variables are removed right after the run, so that later tests in this process don't
    // inherit them.
    const qor::test::child_result child =
        softphone_test::runProbe("DesktopPickerX11Probe", "SOFTPHONE_X11_PROBE", "1", session.folder());
    ::unsetenv("DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    const std::vector<std::string> lines = softphone_test::lines(child.output);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string all = child.output + "\n--- errors ---\n" + child.errors.substr(0, 20000);
    // Printed last by the child, so its absence means the child ended early; stopping here avoids
    // a row of follow-on failures.
    ASSERT_TRUE(has("done")) << all;
    EXPECT_EQ(child.exit_code, 0) << all;
    // Either order passes, as the two programs start side by side.
    EXPECT_TRUE(has("bare xeyes xclock") || has("bare xclock xeyes")) << all;
    EXPECT_TRUE(has("managed xclock " + std::string(40, 't'))) << "the activated window first: " << all;
    EXPECT_TRUE(has("minimised " + std::string(40, 't'))) << all;
    EXPECT_TRUE(has("icon huge none")) << all;
    EXPECT_TRUE(has("icon zero none")) << all;
    EXPECT_TRUE(has("icon wide none")) << all;
    EXPECT_TRUE(has("icon two 6x6")) << all;
    EXPECT_TRUE(has("long title listed")) << all;
    EXPECT_TRUE(has("again started listed")) << "the ended manager's stale list is not read: " << all;
    EXPECT_TRUE(has("screen Screen 1 whole")) << all;
    EXPECT_FALSE(has("screen Screen 1 other")) << all;
    EXPECT_TRUE(has("selected enabled")) << all;
    EXPECT_TRUE(has("refreshed enabled")) << all;
    EXPECT_TRUE(has("gone disabled")) << all;
}
