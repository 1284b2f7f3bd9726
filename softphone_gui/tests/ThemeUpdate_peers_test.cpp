// The program's first start with a provisioning document and no theme, against nginx over TLS with a self-signed
// certificate serving the provider's theme archive: the theme window asks about the certificate, a trusted one and a
// retry download and unpack the theme, and the main window comes up in the theme's main background; the next start
// downloads without asking.
#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/ThemeUpdateProgressScreen.h"
#include "ProgramChildTestSupport.h"
#include "Provisioning_TestHosts.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "Utils/GuiTranslate.h"
#include "core/qor_message_loop.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using softphone_test::say;

// The user of the child: answers a certificate question with "trust", then retries the download once; tells the
// theme window and the main window's background, and closes the main window.
void actAsUser(bool& retried, bool& themeWindowSeen)
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        say("question " + box->windowTitle().toStdString());
        for (QAbstractButton* button : box->buttons())
            if (button->text() == GuiTranslate::translate("trust"))
                return button->click();
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (auto* screen = qobject_cast<ThemeUpdateProgressScreen*>(window)) {
            if (!themeWindowSeen)
                say("theme window");
            themeWindowSeen = true;
            auto* button = screen->findChild<QPushButton*>(QStringLiteral("cancelOrRetryButton"));
            if (!retried && button && button->text() == GuiTranslate::translate("retry")) {
                retried = true;
                say("retry");
                button->click();
            }
            return;
        }
        if (auto* main = qobject_cast<MainApplicationScreen*>(window)) {
            main->resize(400, 300);
            const QImage grab = main->grab().toImage();
            say("main window " + grab.pixelColor(grab.width() / 2, grab.height() - 4).name().toStdString());
            main->close();
            return;
        }
    }
}

// The child side: the portal's theme hosts at the nginx of SOFTPHONE_THEME_PROBE ("localhost:<port>"), then the
// program's main with the user beside it.
TEST(ThemeUpdatePeersProbe, Run)
{
    const char* host = std::getenv("SOFTPHONE_THEME_PROBE");
    if (!host)
        GTEST_SKIP() << "the child of the theme update's peer test";
    Product::test::HostsScope hosts(Product::test::distinctHosts());
    hosts.table().productionTheme = qor::string(qor::array_const_ref<char>(host));
    hosts.table().betaTheme = qor::string(qor::array_const_ref<char>(host));
    bool retried = false;
    bool themeWindowSeen = false;
    softphone_test::runProgramWithUser(200, [&] { actAsUser(retried, themeWindowSeen); });
}

// The child's lines that the test reads.
std::vector<std::string> userLines(const std::string& output)
{
    return softphone_test::linesStartingWith(output, {"question ", "theme window", "retry", "main window ", "result "});
}

TEST(ThemeUpdatePeers, AFirstStartAsksAboutTheCertificateDownloadsTheThemeAndTheNextStartAsksNothing)
{
    softphone_test::Session session;
    qor::test::nginx_peer nginx({}, {"127.0.0.1"}, true);
    ASSERT_TRUE(nginx.made());
    nginx.serve("export/assets-store/desktop_theme/ACME",
                qor::test::read_file(softphone_test::themeTestData() / "retheme.zip"));
    QOR_START_PEER(nginx.peer());
    session.provision();
    qor::test::write_file(session.data() / "provisioning.xml", "<settings id='ACME'><accounts/></settings>\n");
    const std::string host = "localhost:" + std::to_string(nginx.port());
    // The program's English title of the question (this process has no string tables loaded).
    const std::string security = "Security Warning";
    const std::filesystem::path theme = session.data() / "theme";

    qor::test::child_result first =
        softphone_test::runProbe("ThemeUpdatePeersProbe", "SOFTPHONE_THEME_PROBE", host, session.folder());
    EXPECT_EQ(first.exit_code, 0) << first.output << first.errors;
    std::vector<std::string> seen = userLines(first.output);
    EXPECT_EQ(std::erase(seen, "theme window"), 1u) << first.output;
    EXPECT_EQ(seen, (std::vector<std::string>{"question " + security, "retry", "main window #204060", "result 0"}))
        << first.output << first.errors;
    EXPECT_TRUE(std::filesystem::is_regular_file(theme / "meta.json")) << "at the theme folder's top";

    // Without the theme again, the next start downloads it at once: the certificate is trusted now.
    std::filesystem::remove_all(theme);
    qor::test::child_result second =
        softphone_test::runProbe("ThemeUpdatePeersProbe", "SOFTPHONE_THEME_PROBE", host, session.folder());
    EXPECT_EQ(second.exit_code, 0) << second.output << second.errors;
    seen = userLines(second.output);
    // The window may be gone before the user looks.
    std::erase(seen, "theme window");
    EXPECT_EQ(seen, (std::vector<std::string>{"main window #204060", "result 0"})) << second.output << second.errors;
    EXPECT_TRUE(std::filesystem::is_regular_file(theme / "meta.json"));
}
} // namespace
