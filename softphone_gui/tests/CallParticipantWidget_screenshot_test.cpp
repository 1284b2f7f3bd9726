// The call panel as a person sees it, under Xvfb with the application's style sheet over the embedded theme: a
// ringing call with initials, an established call with a picture and its energy bars, and a held one (the unhold
// picture on the selected hold button), each on a screen 1080 and 700 pixels high, grabbed and compared by
// ImageMagick with the committed references ("--update-reference" writes them anew). The panel picks its picture's
// size from the screen it is made on, so each screen height is a display of its own, 720 pixels included.
#include "CallScreensTestSupport.h"
#include "ScreenshotTestSupport.h"

#include "CallScreens/CallParticipantWidget.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;

const int width = 456;
const int height = 420;
const std::vector<std::string> states = {"ringing", "established", "held"};

// Xvfb of the screen size ("1280x700"), telling its display number.
qor::test::peer::settings displayOf(const std::string& size)
{
    return {.command = {"Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"},
            .package = "xvfb",
            .ready = qor::test::peer::prints("^[0-9]+$")};
}

std::string shotName(const std::string& state, const std::string& screen)
{
    return "CallParticipant_" + state + "_" + screen.substr(screen.find('x') + 1) + ".png";
}

// The child side: the panels on a display of the size the variable names, grabbed into the folder, with the picture
// size each one chose at construction written to "sizes.txt".
TEST(CallParticipantScreenshotProbe, Run)
{
    const char* target = std::getenv("SOFTPHONE_SCREENSHOT_FOLDER");
    const char* screen = std::getenv("SOFTPHONE_SCREEN_SIZE");
    if (!target || !screen)
        GTEST_SKIP() << "the child of the call panel's screenshot test";
    const std::filesystem::path folder(target);
    qor::test::peer display(displayOf(screen));
    QOR_START_PEER(display);
    softphone_test::drawOn(display);
    int argc = 1;
    char name[] = "screenshot";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_NE(QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf")), -1);
    softphone_test::CallScreenEngine engine;
    Resources::instance().reload();

    softphone_test::ScreenCall& ringing =
        engine.hold("sip:anna@example.com", "g1", State::IncomingRinging, "Anna Bell");
    softphone_test::ScreenCall& established =
        engine.hold("sip:12345@example.com", "g2", State::Established, "12345", 65);
    established.incoming = 0.5;
    established.outgoing = 0.00005;
    softphone_test::ScreenCall& held = engine.hold("sip:bob@example.com", "g3", State::Established, "Bob Stone", 3725);
    held.holdState.local = Call::HoldStates::held;
    std::ofstream sizes(folder / "sizes.txt");
    for (const auto& [state, call] : std::vector<std::pair<std::string, softphone_test::ScreenCall*>>{
             {states[0], &ringing}, {states[1], &established}, {states[2], &held}}) {
        CallParticipantWidget panel(call->event());
        panel.resize(width, height);
        const QSize picture = panel.findChild<QWidget*>("frame")->minimumSize();
        sizes << state << " " << picture.width() << "x" << picture.height() << "\n";
        panel.refresh();
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QApplication::processEvents();
        ASSERT_TRUE(panel.grab().save(QString::fromStdString((folder / shotName(state, screen)).string()), "PNG"));
    }
}

TEST(CallParticipantWidgetScreenshot, ThePanelLooksAsTheCommittedReferencesOnLargeAndSmallScreens)
{
    const qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    const qor::test::peer compare({.command = {"compare", "-version"}, .package = "imagemagick"});
    QOR_REQUIRE_PEER_PROGRAM(compare);

    bool updated = false;
    struct Row
    {
        const char* screen;
        const char* picture;
        bool compared;
    };
    for (const Row& row :
         {Row{"1920x1080", "192x192", true}, Row{"1280x720", "192x192", false}, Row{"1280x700", "128x128", true}}) {
        SCOPED_TRACE(row.screen);
        softphone_test::Session session;
        softphone_test::allowDisplayLibraries(session);
        session.set("SOFTPHONE_SCREEN_SIZE", std::string(row.screen));
        const qor::test::temp_folder folder;
        const qor::test::child_result grabbed = softphone_test::runProbe(
            "CallParticipantScreenshotProbe", "SOFTPHONE_SCREENSHOT_FOLDER", folder.root().string(), folder);
        ASSERT_EQ(grabbed.exit_code, 0) << grabbed.output << grabbed.errors;
        const std::string picture(row.picture);
        EXPECT_EQ(qor::test::read_file(folder / "sizes.txt"),
                  "ringing " + picture + "\nestablished " + picture + "\nheld " + picture + "\n");
        if (!row.compared)
            continue;
        for (const std::string& state : states) {
            const std::string name = shotName(state, row.screen);
            SCOPED_TRACE(name);
            const std::string shot = (folder / name).string();
            ASSERT_TRUE(std::filesystem::is_regular_file(shot)) << grabbed.output;
            EXPECT_TRUE(softphone_test::looksLikeReference(shot, name, width * height, folder, updated));
        }
    }
    if (updated)
        GTEST_SKIP() << "the references were written anew";
}
} // namespace
