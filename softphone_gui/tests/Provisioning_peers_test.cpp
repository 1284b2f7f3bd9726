// The program's first start without a provisioning document, against nginx over TLS with a self-signed certificate
// serving the provider's features export and theme archive: the classic screen signs in, asks about the
// certificate, and a trusted one and a second sign-in provision the application, install the theme and bring up the
// main window in the same process.
#include "MainWindow/MainApplicationScreen.h"
#include "ProgramChildTestSupport.h"
#include "Provisioning/ClassicProvisioningScreen.h"
#include "Provisioning_TestHosts.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/IconLineEdit.h"
#include "core/qor_message_loop.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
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

// The user of the child: answers a certificate question with "trust", signs in on the classic screen whenever it
// offers to (at most twice), tells the error that the second sign-in ends with and closes the screen then, and closes
// the main window.
void actAsUser(int& signIns)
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
        if (auto* screen = qobject_cast<ClassicProvisioningScreen*>(window)) {
            auto* button = screen->findChild<QPushButton*>(QStringLiteral("is_classic_signin"));
            auto* status = screen->findChild<QLabel*>(QStringLiteral("progressStatusLabel"));
            if (signIns >= 2 && status && status->isVisible() && status->property("IsErrorLabel").toBool()) {
                say("error " + status->text().toStdString());
                screen->close();
                return;
            }
            if (signIns < 2 && button && button->text() == GuiTranslate::translate("initial_screen_sign_in")) {
                ++signIns;
                screen->findChild<IconLineEdit*>(QStringLiteral("classic_cloud_id"))->setText(QStringLiteral("bob"));
                screen->findChild<IconLineEdit*>(QStringLiteral("classic_password"))->setText(QStringLiteral("pw"));
                say("sign in");
                button->click();
            }
            return;
        }
        if (auto* main = qobject_cast<MainApplicationScreen*>(window)) {
            say("main window");
            main->close();
            return;
        }
    }
}

// The child side: the portal's hosts at the nginx of SOFTPHONE_PROVISIONING_PROBE ("localhost:<port>"), then the
// program's main with the user beside it.
TEST(ProvisioningPeersProbe, Run)
{
    const char* host = std::getenv("SOFTPHONE_PROVISIONING_PROBE");
    if (!host)
        GTEST_SKIP() << "the child of the provisioning screens' peer test";
    Product::test::HostsScope hosts(Product::test::distinctHosts());
    for (qor::string* entry : {&hosts.table().productionExport, &hosts.table().betaExport,
                               &hosts.table().productionTheme, &hosts.table().betaTheme})
        *entry = qor::string(qor::array_const_ref<char>(host));
    int signIns = 0;
    softphone_test::runProgramWithUser(200, [&] { actAsUser(signIns); });
}

// The child's lines that the test reads.
std::vector<std::string> userLines(const std::string& output)
{
    return softphone_test::linesStartingWith(output, {"question ", "sign in", "error ", "main window", "result "});
}

TEST(ProvisioningPeers, ASignInTrustingTheServerProvisionsInstallsTheThemeAndOpensTheMainWindow)
{
    softphone_test::Session session;
    qor::test::nginx_peer nginx({}, {"127.0.0.1"}, true);
    ASSERT_TRUE(nginx.made());
    nginx.serve("export/features/production/QOLMA_NORD/desktop",
                "<provisioning><modifications><prefKeys><desktopEnabled>1</desktopEnabled></prefKeys>"
                "</modifications></provisioning>");
    nginx.serve("export/assets-store/desktop_theme/QOLMA_NORD",
                qor::test::read_file(softphone_test::themeTestData() / "retheme.zip"));
    QOR_START_PEER(nginx.peer());
    const std::string host = "localhost:" + std::to_string(nginx.port());

    const qor::test::child_result run =
        softphone_test::runProbe("ProvisioningPeersProbe", "SOFTPHONE_PROVISIONING_PROBE", host, session.folder());
    EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_EQ(userLines(run.output),
              (std::vector<std::string>{"sign in", "question Security Warning", "sign in", "main window", "result 0"}))
        << run.output << run.errors;
    EXPECT_TRUE(std::filesystem::is_regular_file(session.data() / "provisioning.xml"));
    EXPECT_TRUE(std::filesystem::is_regular_file(session.data() / "theme" / "meta.json"));
}
TEST(ProvisioningPeers, ALockedCloudIdOrAStoppedServerEndsInItsErrorAndLeavesTheApplicationUnprovisioned)
{
    softphone_test::Session session;
    qor::test::nginx_peer nginx({}, {"127.0.0.1"}, true);
    ASSERT_TRUE(nginx.made());
    nginx.serve("export/features/production/QOLMA_NORD/desktop",
                "<provisioning versionLockState='LOCKED'><modifications><prefKeys><desktopEnabled>1</desktopEnabled>"
                "</prefKeys></modifications></provisioning>");
    QOR_START_PEER(nginx.peer());
    const struct
    {
        std::string host;
        std::vector<std::string> lines;
    } rows[] = {
        {"localhost:" + std::to_string(nginx.port()),
         {"sign in", "question Security Warning", "sign in", "error Cloud ID locked", "result 0"}},
        // Nothing listens on the port: the server is stopped.
        {"localhost:1", {"sign in", "sign in", "error No network connection", "result 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        const qor::test::child_result run = softphone_test::runProbe(
            "ProvisioningPeersProbe", "SOFTPHONE_PROVISIONING_PROBE", row.host, session.folder());
        EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
        EXPECT_EQ(userLines(run.output), row.lines) << run.output << run.errors;
        EXPECT_FALSE(std::filesystem::exists(session.data() / "provisioning.xml"));
    }
}
} // namespace
