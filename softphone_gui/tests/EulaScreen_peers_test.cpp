// The terms screen against nginx on 127.0.0.1, in a child running QtWebEngine offscreen: the access log shows the
// page's request line with the active account's user name filled in and its password masked, as the address is no
// "https:" one.
#include "Interface_TestEngine.h"
#include "SoftphoneGuiTestSupport.h"

#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"

#include "Contacts/EulaScreen.h"
#include "DesktopApplication/DesktopApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The child side: shows the screen over the address until the page has loaded.
TEST(EulaScreenPeerProbe, Run)
{
    const char* address = std::getenv("SOFTPHONE_EULA_PEER");
    if (!address)
        GTEST_SKIP() << "the child of the terms screen's peer test";
    DesktopApplication::prepare();
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    Softphone::test::SdkEngine sdk;
    sdk.addAccount("a1", {{"username", "alice"}, {"password", "s3cret"}});
    sdk.engine.setPreferences({{"eulaUrl", address}});
    EulaScreen screen;
    bool loaded = false;
    QObject::connect(screen.webView(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    screen.show();
    QElapsedTimer clock;
    clock.start();
    while (!loaded && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("loaded %s\n", loaded ? "yes" : "no");
}

TEST(EulaScreenPeers, NginxSeesTheFilledAddressWithThePasswordMaskedOverPlainHttp)
{
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx("    access_log " + log + " lines;\n", {"127.0.0.1"}, false,
                                "  log_format lines '$request';\n");
    nginx.serve("eula.html", "<html><body>the terms</body></html>");
    QOR_START_PEER(nginx.peer());
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    const std::string address =
        "http://127.0.0.1:" + std::to_string(nginx.port()) + "/eula.html?u=%account[username]%&p=%account[password]%";
    const qor::test::child_result child =
        softphone_test::runProbe("EulaScreenPeerProbe", "SOFTPHONE_EULA_PEER", address, session.folder());
    ASSERT_EQ(child.exit_code, 0) << child.output << child.errors;
    EXPECT_NE(child.output.find("loaded yes"), std::string::npos) << child.output << child.errors;
    const std::vector<std::string> lines = qor::test::access_log_lines(log, 1);
    ASSERT_FALSE(lines.empty()) << nginx.peer().output();
    EXPECT_EQ(lines.front(), "GET /eula.html?u=alice&p=***** HTTP/1.1");
}
} // namespace
