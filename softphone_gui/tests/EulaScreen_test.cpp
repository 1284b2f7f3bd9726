// The terms screen in QtWebEngine offscreen, in a child, over the SDK's test engine with account a1 and a page
// served on 127.0.0.1: the address filled for the active account (secrets only into an "https:" address), the
// address as it stands without an account, an empty address, the acceptance and its four steps, and the close that
// waits for it.
#include "Interface_TestEngine.h"
#include "SoftphoneGuiTestSupport.h"

#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "Contacts/EulaScreen.h"
#include "DesktopApplication/DesktopApplication.h"
#include "EngineBridge/ApplicationInterface.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Storage/PreferenceStorage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
using softphone_test::say;
using softphone_test::waitFor;

// Answers every request with a short page and keeps the request lines.
class PageServer : public QTcpServer
{
public:
    // Once constructed the server is listening, so address() can be used straight away.
    PageServer()
    {
        // No port is given, so the system picks a free one and address() reads it back through
        // serverPort().
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The request line ends at the first carriage return, so the headers are
                    // dropped and an entry reads like "GET /eula HTTP/1.1".
                    const QByteArray request = socket->readAll();
                    requests.push_back(request.left(request.indexOf('\r')).toStdString());
                    // Content-Length must match the body: 6 for the opening tag, 9 for "the terms"
                    // and 7 for the closing tag make 22. Change them together.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 22\r\n"
                                  "Connection: close\r\n\r\n<html>the terms</html>");
                    // Qt sends what is still waiting to be written before it closes the socket, so
                    // the page is not cut off.
                    socket->disconnectFromHost();
                });
        });
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(serverPort()); }
    std::vector<std::string> requests;
};

// The child side: each case's facts printed one a line.
TEST(EulaScreenProbe, Run)
{
    // Only the child started by the test below has this variable set; a plain run of the test
    // program skips the case.
    if (!std::getenv("SOFTPHONE_EULA_PROBE"))
        GTEST_SKIP() << "the child of the terms screen's tests";
    DesktopApplication::prepare();
    // QApplication keeps referring to argc and argv, so these locals are declared before the
    // application and outlive it.
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    Softphone::test::SdkEngine sdk;
    sdk.addAccount("a1", {{"username", "alice"}, {"password", "s3cret"}});
    MainApplicationScreen window;
    PageServer server;

    // The address's placeholders for the active account; the password in the clear only over "https:".
    const auto requested = [&](const std::string& url) {
        // Set before the screen is built, with a new screen for each address. The screen is never
        // shown and only the requested address is read, so the host need not exist. After 5 s
        // without one the result is an empty string.
        sdk.engine.setPreferences({{"eulaUrl", url}});
        EulaScreen screen;
        QWebEnginePage* page = screen.webView()->page();
        waitFor([&] { return !page->requestedUrl().isEmpty(); }, 5000);
        return page->requestedUrl().toString().toStdString();
    };
    say("https " + requested("https://t.test/eula?u=%account[username]%&p=%account[password]%"));
    {
        sdk.engine.setPreferences(
            {{"eulaUrl", server.address() + "/eula?u=%account[username]%&p=%account[password]%"}});
        EulaScreen screen;
        bool finished = false;
        QObject::connect(screen.webView(), &QWebEngineView::loadFinished, [&](bool) { finished = true; });
        screen.show();
        // Waits for both the request and the end of the load, whether or not the load succeeded;
        // without a request the line says "none".
        waitFor([&] { return !server.requests.empty() && finished; });
        say("http request " + (server.requests.empty() ? std::string("none") : server.requests.front()));
        say(std::string("context menu ") +
            (screen.webView()->contextMenuPolicy() == Qt::NoContextMenu ? "none" : "some"));
        say("title " + screen.windowTitle().toStdString());
        say("size " + std::to_string(screen.width()) + "x" + std::to_string(screen.height()));

        // Closing waits for the acceptance.
        screen.close();
        say(std::string("closed before acceptance ") + (screen.isVisible() ? "no" : "yes"));
        // Created after the refused close and kept for both rounds, so its count runs on: 1, then
        // 2. Updates and requests are counted afresh in each round.
        QSignalSpy next(&screen, &EulaScreen::moveToNextPage);
        // The second round shows that pressing again repeats every step although the agreement is
        // already stored.
        for (int round = 1; round <= 2; ++round) {
            const int updates = sdk.agents.updates;
            window.requests.clear();
            // A pending accounts-lost notice makes the forced account check open the account settings.
            Softphone::ApplicationInterface::instance()->setAccountsLostNotice("lost");
            // Invoked by name on the same thread, the slot runs to its end before this returns, so
            // the next line can read its results without waiting.
            QMetaObject::invokeMethod(&screen, "on_iagreeButton_clicked");
            say("accepted " + std::to_string(round) + " agreed " +
                (PreferenceStorage().readBool("eulaAgreed") ? "on" : "off") + " updates " +
                std::to_string(sdk.agents.updates - updates) + " requests " +
                window.requests.join(QLatin1Char(',')).toStdString() + " next " + std::to_string(next.count()));
        }
        screen.close();
        say(std::string("closed after acceptance ") + (screen.isVisible() ? "no" : "yes"));
    }
    // Leaves no active account from here on, so the cases that need a1 must stay above.
    sdk.root->registration->setActiveAccountId({});
    const std::string unchanged = "https://t.test/eula?u=%account[username]%";
    const std::string loaded = requested(unchanged);
    // The expected text goes through QUrl as well, since parsing may rewrite it: "%ac" in
    // "%account" reads as an escape, while the last "%" does not. On a mismatch the line shows
    // what was requested instead.
    say("no account " + (loaded == QUrl(QString::fromStdString(unchanged)).toString().toStdString()
                             ? std::string("unchanged")
                             : loaded));
    {
        sdk.engine.setPreferences({{"eulaUrl", ""}});
        EulaScreen screen;
        screen.show();
        // The condition never holds, so the full second passes, giving an unwanted load or dialog
        // time to appear.
        waitFor([] { return false; }, 1000);
        say("empty [" + screen.webView()->page()->requestedUrl().toString().toStdString() + "] modal " +
            (QApplication::activeModalWidget() ? "yes" : "no"));
    }
    say("done");
}

TEST(EulaScreen, FillsTheAddressForTheActiveAccountAndClosesOnlyAfterTheAcceptance)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    const qor::test::child_result child =
        softphone_test::runProbe("EulaScreenProbe", "SOFTPHONE_EULA_PROBE", "1", session.folder());
    ASSERT_EQ(child.exit_code, 0) << child.output << child.errors;
    const std::vector<std::string> lines = softphone_test::lines(child.output);
    // Each text must equal a whole output line of the child; order and extra lines do not matter.
    // Rewording a line printed above means changing it here too.
    for (const char* line :
         {"https https://t.test/eula?u=alice&p=s3cret", "http request GET /eula?u=alice&p=***** HTTP/1.1",
          "context menu none", "title Terms & Conditions", "size 750x450", "closed before acceptance no",
          "accepted 1 agreed on updates 1 requests showSettingsScreen Account 1 next 1",
          "accepted 2 agreed on updates 1 requests showSettingsScreen Account 1 next 2", "closed after acceptance yes",
          "no account unchanged", "empty [] modal no", "done"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                            << child.output << child.errors;
}
} // namespace
