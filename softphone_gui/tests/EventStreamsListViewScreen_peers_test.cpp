// The messages list against nginx on 127.0.0.1, serving the generic messaging service's fetch endpoint to the engine's
// agent of the active account: pulling the list down fetches once, and the two new messages of the reply make two
// conversations with their unread counts in the list. And, in a child with QtWebEngine offscreen, nginx over TLS
// serving the provider's activation page and endpoint: the page reports the activation through its channel, the page
// closes, and the check that follows, answered "active", hides the activation panel.
#include "Registrator_TestEngine.h"
#include "SoftphoneGuiTestSupport.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Generic_Incoming.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_current_instance.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"

#include "MessageServiceTestSupport.h"

#include "Conversations/EventStreamsListViewScreen.h"
#include "DesktopApplication/DesktopApplication.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Widgets/ListViewWithEvents.h"
#include "Widgets/PullDownAndRefreshWidget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Registrator::test::FakeMessagingFactory;

// Every account gets the generic service's incoming transport over the engine's history.
class GenericFactory final : public FakeMessagingFactory
{
public:
    explicit GenericFactory(Softphone::EventHistory::Storage& history) : mHistory(history) {}
    qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base> createIncoming(const Choice& choice,
                                                                                Registrator::AgentBase&) override
    {
        return qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(
            new Softphone::Messaging::IncomingTransport::Generic(&mHistory, choice.account));
    }

private:
    Softphone::EventHistory::Storage& mHistory;
};

// Runs both loops, the application's and the engine's, until the condition holds or the time is up.
bool runUntil(Registrator::test::Engine& engine, const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        qor::message_loop::dispatch_one(5);
        engine.run();
    }
    return done();
}

TEST(EventStreamsListViewScreenPeers, PullingTheMessagesListDownFetchesOnceAndListsBothNewConversations)
{
    softphone_test::OffscreenApplication offscreen;
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx(softphone_test::messageServiceDirectives(log), {"127.0.0.1"}, false,
                                softphone_test::messageServiceLogFormat);
    nginx.serve("replies/.json",
                R"({"date":"2024-03-02T00:00:00Z","received_smss":[)"
                R"({"sms_id":"m1","sender":"sip:bob@example.com","sending_date":"2024-03-01T10:00:00Z",)"
                R"("content_type":"text/plain","sms_text":"hello from bob"},)"
                R"({"sms_id":"m2","sender":"sip:carol@example.com","sending_date":"2024-03-01T10:01:00Z",)"
                R"("content_type":"text/plain","sms_text":"hello from carol"}]})");
    nginx.serve("replies/empty.json", R"({"date":"2024-03-02T00:00:00Z","received_smss":[]})");
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());

    // The engine over a history database, which the lists query.
    Registrator::test::Engine engine([](const std::filesystem::path& folder) {
        return qor::auto_ptr<Softphone::EventHistory::Storage>(new Softphone::EventHistory::SqlStorage(
            PreferenceKeys::test::pathOf(folder / "eventHistory.db"), false, true, {}));
    });
    qor::current_instance<Softphone::EventHistory::Storage>::take(engine.context.getEventHistoryStorage());
    Softphone::EventHistory::Storage& history = *engine.context.getEventHistoryStorage();
    GenericFactory factory(history);
    engine.context.messaging->delegate = &factory;
    engine.storeAccount(
        "a1", {{"genericSmsFetchUrl", root + "/fetch?last=%last_known_sms_id%"}, {"genericSmsFetchMethod", "GET"}});
    engine.settings().setActiveAccount("a1");
    engine.context.getAgents()->updateAll();
    qor::auto_ptr<Softphone::Implementation> sdk(new Softphone::Implementation(
        qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));
    // The history's reports reach the screens as the engine's bridge passes them on.
    int owner = 0;
    history.mChangeListeners.set(&owner, [](Softphone::EventHistory::Storage& changed) {
        SoftphoneDelegate::instance().onEventsChanged(changed.changedEventIds(), changed.changedStreamKeys());
    });

    {
        EventStreamsListViewScreen screen(EventStreamType::Messages);
        ASSERT_TRUE(screen.isPullDownEnabled());
        ASSERT_EQ(screen.model()->rowCount(), 0);
        auto* strip = screen.findChild<PullDownAndRefreshWidget*>("pullDownWidget");
        strip->setState(PullDownAndRefreshWidget::ReleaseToUpdate);
        screen.onPanEnded();
        EXPECT_EQ(strip->state(), PullDownAndRefreshWidget::Updating);
        EXPECT_TRUE(runUntil(
            engine, [&] { return strip->state() == PullDownAndRefreshWidget::Idle && screen.model()->rowCount() == 2; },
            10000))
            << nginx.peer().output();
        EXPECT_TRUE(screen.findChild<ListViewWithEvents*>("eventStreamsListView")->isEnabled());
        ASSERT_EQ(screen.model()->rowCount(), 2);
        for (int row = 0; row < screen.model()->rowCount(); ++row) {
            const EventStream entry = screen.model()->entryAt(row);
            SCOPED_TRACE(entry.streamKey().toStdString());
            EXPECT_EQ(EventStreamUtils::unreadCount(entry.stream, EventStreamType::Messages), 1);
        }
        EXPECT_EQ(screen.model()->entryAt(0).lastEventText(), QStringLiteral("hello from carol")) << "newest first";
        EXPECT_EQ(EventStreamUtils::totalUnreadCount(EventStreamType::Messages), 2);
        EXPECT_EQ(softphone_test::fetchesIn(log), 1u);
    }
    history.mChangeListeners.erase(&owner);
}

// The page that reports the activation on its channel as soon as the application's bridge is there.
const char* const activationPage =
    "<html><head><title>activation</title><script>\n"
    "function report() {\n"
    "  if (window.Tessaron && window.Tessaron.native) { window.Tessaron.messageChannel.port2.postMessage(true); }\n"
    "  else { setTimeout(report, 50); }\n"
    "}\n"
    "report();\n"
    "</script></head><body>activate</body></html>\n";

// The settings' agent of the active account, inactive with the page to activate it.
struct InactiveActivation final : Softphone::Messaging::ActivationAgent
{
    InactiveActivation(Softphone::Context& context, const std::string& page)
        : ActivationAgent(context.getAgentContext(), *context.getPreferenceKeys(), "a1")
    {
        mState = Inactive;
        mActivationPageUrl = page.c_str();
    }
};

// The child side: the application object, the engine with the activation endpoint and page of the servers in the
// variable (the page's address with the active account's user name to fill), and what the messages list shows at
// each step, printed one a line.
TEST(ListActivationProbe, Run)
{
    const char* bases = std::getenv("SOFTPHONE_LIST_ACTIVATION_PROBE");
    if (!bases)
        GTEST_SKIP() << "the child of the list's activation test";
    const std::string both(bases);
    const size_t space = both.find(' ');
    ASSERT_NE(space, std::string::npos);
    const std::string page = both.substr(0, space);
    const std::string endpoint = both.substr(space + 1);
    DesktopApplication::prepare();
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());

    Registrator::test::Engine engine;
    engine.setPreferences(
        {{"msgActivationEndpointUrl", endpoint + "/activation.json"}, {"msgActivationEndpointMethod", "GET"}});
    engine.storeAccount("a1", {{"username", "alice"}});
    engine.settings().setActiveAccount("a1");
    auto* agent = new InactiveActivation(engine.context, page + "/activate.html?user=%account[username]%");
    engine.context.setActivationAgent(qor::auto_ptr<Softphone::Messaging::ActivationAgent>(agent));
    qor::auto_ptr<Softphone::Implementation> sdk(new Softphone::Implementation(
        qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));

    EventStreamsListViewScreen screen(EventStreamType::Messages);
    screen.show();
    auto* panel = screen.findChild<QWidget*>("messageActivationContainerWidget");
    auto* button = screen.findChild<QPushButton*>("messageActivationButton");
    softphone_test::say("panel " + std::string(panel->isHidden() ? "hidden" : "shown") + " " +
                        button->text().toStdString());
    QTest::mouseClick(button, Qt::LeftButton);
    softphone_test::say(std::string("page ") + (screen.activationWidget() ? "open" : "none"));
    const bool closed = runUntil(
        engine, [&] { return !screen.activationWidget(); }, 30000);
    softphone_test::say(std::string("page ") + (closed ? "closed" : "still open"));
    const bool hidden = runUntil(
        engine, [&] { return panel->isHidden(); }, 20000);
    softphone_test::say(std::string("panel ") + (hidden ? "hidden" : "shown") + " state " +
                        std::to_string(int(agent->state())) + " status " + std::to_string(int(agent->status())));
    softphone_test::say("done");
}

TEST(EventStreamsListViewScreenPeers, TheActivationPageReportsThroughItsChannelAndTheNextCheckHidesThePanel)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    session.set("QTWEBENGINE_CHROMIUM_FLAGS", std::string("--disable-gpu --ignore-certificate-errors"));
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer server("    access_log " + log + " calls;\n", {"127.0.0.1"}, true,
                                 "  log_format calls '$request_method $request_uri $status';\n");
    ASSERT_TRUE(server.made());
    server.serve("activate.html", activationPage);
    // The endpoint over plain http: the engine's web service takes no test certificate.
    qor::test::nginx_peer endpoint("    access_log " + log +
                                       " calls;\n"
                                       "    location = /activation.json { default_type application/json; }\n",
                                   {"127.0.0.1"}, false, "  log_format calls '$request_method $uri $status';\n");
    ASSERT_TRUE(endpoint.made());
    endpoint.serve("activation.json", R"({"msgActivationState":"active"})");
    QOR_START_PEER(server.peer());
    QOR_START_PEER(endpoint.peer());
    const std::string bases =
        "https://127.0.0.1:" + std::to_string(server.port()) + " http://127.0.0.1:" + std::to_string(endpoint.port());

    const qor::test::child_result child =
        softphone_test::runProbe("ListActivationProbe", "SOFTPHONE_LIST_ACTIVATION_PROBE", bases, session.folder());
    ASSERT_EQ(child.exit_code, 0) << child.output << child.errors;
    const std::vector<std::string> said = softphone_test::linesStartingWith(child.output, {"panel", "page", "done"});
    EXPECT_EQ(said, (std::vector<std::string>{"panel shown Activate", "page open", "page closed",
                                              "panel hidden state 2 status 2", "done"}))
        << child.output << child.errors << qor::test::read_file(log);
    const std::vector<std::string> served = softphone_test::lines(qor::test::read_file(log));
    EXPECT_NE(std::find(served.begin(), served.end(), "GET /activate.html?user=alice 200"), served.end())
        << "the page's placeholders filled for the active account\n"
        << qor::test::read_file(log);
    EXPECT_NE(std::find(served.begin(), served.end(), "GET /activation.json 200"), served.end());
}
} // namespace
