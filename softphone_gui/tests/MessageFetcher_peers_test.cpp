// The message fetcher against nginx on 127.0.0.1, serving the generic messaging service's fetch endpoint to the
// engine's agent of an account whose configuration sets a 300 ms period: fetches follow about every 300 ms while
// the application is active and stop once it is suspended, and the message of the first reply reaches the history.
// And, in a child drawing on Xvfb, a real window's activation and deactivation set the fetcher's period.
#include "Interface_TestEngine.h"
#include "Registrator_TestEngine.h"
#include "ScreenshotTestSupport.h"
#include "SoftphoneGuiTestSupport.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Generic_Incoming.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"

#include "MessageServiceTestSupport.h"

#include "Conversations/MessageFetcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using Registrator::test::FakeMessagingFactory;

// Every account gets the generic service's incoming transport over the engine's history.
class GenericFactory final : public FakeMessagingFactory
{
public:
    // The storage is kept by reference and handed on by pointer to each transport made, so it has
    // to outlive both the factory and the transports.
    explicit GenericFactory(Softphone::EventHistory::Storage& history) : mHistory(history) {}
    // Only the incoming transport is replaced; whatever else the factory is asked for stays with
    // the fake base class.
    qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base> createIncoming(const Choice& choice,
                                                                                Registrator::AgentBase&) override
    {
        return qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(
            new Softphone::Messaging::IncomingTransport::Generic(&mHistory, choice.account));
    }

private:
    Softphone::EventHistory::Storage& mHistory;
};

// Runs both loops, the application's and the engine's, for the time.
void runFor(Registrator::test::Engine& engine, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // The fetcher's timer belongs to Qt's loop and the requests to the engine's, so both get short
    // turns and neither holds up the other. The time is a minimum, since the last turn is
    // completed.
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        qor::message_loop::dispatch_one(5);
        engine.run();
    }
}

TEST(MessageFetcherPeers, NginxSeesFetchesAtTheConfiguredPeriodWhileActiveAndNoneWhileSuspended)
{
    // Comes first, because the timers and processEvents() need an application object.
    softphone_test::OffscreenApplication offscreen;
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx(softphone_test::messageServiceDirectives(log), {"127.0.0.1"}, false,
                                softphone_test::messageServiceLogFormat);
    // One reply carries the message m1 and the other an empty list, so the history gains a message
    // from the first and nothing from the second.
    nginx.serve("replies/.json", R"({"date":"2024-03-02T00:00:00Z","received_smss":[{"sms_id":"m1",)"
                                 R"("sender":"sip:bob@example.com","sending_date":"2024-03-01T10:00:00Z",)"
                                 R"("content_type":"text/plain","sms_text":"fetched hello"}]})");
    nginx.serve("replies/empty.json", R"({"date":"2024-03-02T00:00:00Z","received_smss":[]})");
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());

    Registrator::test::Engine engine;
    Softphone::EventHistory::test::TestStorage& history = *engine.context.history;
    GenericFactory factory(history);
    // Set before updateAll(), so that the account's agent gets its incoming transport from this
    // factory.
    engine.context.messaging->delegate = &factory;
    // The placeholder in the address is filled in for each fetch, as the log lines below show. The
    // interval is in milliseconds: "300" becomes the timer's 300.
    engine.storeAccount("a1", {{"genericSmsFetchUrl", root + "/fetch?last=%last_known_sms_id%"},
                               {"genericSmsFetchMethod", "GET"},
                               {"genericSmsFetchInterval", "300"}});
    engine.settings().setActiveAccount("a1");
    engine.context.getAgents()->updateAll();
    qor::auto_ptr<Softphone::Implementation> sdk(new Softphone::Implementation(
        qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));

    MessageFetcher fetcher;
    // The state is passed in directly, as this test has no window whose activation could cause it.
    fetcher.onApplicationStateChanged(Qt::ApplicationActive);
    ASSERT_EQ(fetcher.fetchTimer().interval(), 300);
    runFor(engine, 3000);
    const size_t active = softphone_test::fetchesIn(log);
    // Ten periods; a loaded machine may serve fewer.
    EXPECT_GE(active, 5u) << nginx.peer().output();
    // 3000 ms hold ten periods of 300 ms, and one more fetch is allowed for the start.
    EXPECT_LE(active, 11u);
    const std::vector<std::string> first = qor::test::access_log_lines(log, 2);
    ASSERT_GE(first.size(), 2u);
    // No message is known yet, so the placeholder is replaced by nothing.
    EXPECT_EQ(first[0], "GET /fetch?last= 200");
    EXPECT_EQ(first[1], "GET /fetch?last=m1 200") << "the second fetch knows the message of the first";
    // The service's sms_id is kept as the event's transportId, which is also the id sent with the
    // second fetch.
    const bool stored = std::any_of(history.events.begin(), history.events.end(), [](const auto& entry) {
        return entry.second.attributes.text("transportId") == qor::array_const_ref<char>("m1");
    });
    EXPECT_TRUE(stored) << "the fetched message is in the history";

    fetcher.onApplicationStateChanged(Qt::ApplicationSuspended);
    // A fetch under way at the suspension may still reach the log, so it gets 500 ms before the
    // count is taken. The 1500 ms after that would hold five more periods.
    runFor(engine, 500);
    const size_t suspended = softphone_test::fetchesIn(log);
    runFor(engine, 1500);
    EXPECT_EQ(softphone_test::fetchesIn(log), suspended) << "no fetch while suspended";
}

// The child side: the application state follows a real window on the display, and the fetcher's timer the state.
TEST(MessageFetcherWindowProbe, Run)
{
    // In an ordinary run of the test program this one is skipped; it does its work when the test
    // below starts it as a child.
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the fetcher's window test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    Softphone::test::SdkEngine sdk;
    // Made before the window is shown, so it is there when the application becomes active. Nothing
    // calls its handler here: it has to notice the state by itself.
    MessageFetcher fetcher;
    QWidget window;
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The window being active and the application's state are separate things, so each is waited
    // for.
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    EXPECT_TRUE(fetcher.fetchTimer().isActive());
    // No account sets an interval here, so these are the fetcher's own periods: 8 s in front and
    // 30 s in the background.
    EXPECT_EQ(fetcher.fetchTimer().interval(), 8000);
    // Hiding the application's one window leaves it without an active one. The state becomes
    // inactive, not suspended, so the timer goes on at the longer period.
    window.hide();
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationInactive; }));
    EXPECT_TRUE(fetcher.fetchTimer().isActive());
    EXPECT_EQ(fetcher.fetchTimer().interval(), 30000);
    // The parent looks for this line, because a skipped test also ends with exit code 0.
    std::printf("fetcher window probe done\n");
}

TEST(MessageFetcherWindowPeers, ARealWindowsActivationSetsTheForegroundAndBackgroundPeriods)
{
    // The child needs a real display, as an offscreen window would not show how the application
    // state follows a window system.
    const qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    softphone_test::Session session;
    softphone_test::allowDisplayLibraries(session);
    const qor::test::temp_folder folder;
    // Runs the probe above in a process of its own, with the folder passed in an environment
    // variable.
    const qor::test::child_result child = softphone_test::runProbe(
        "MessageFetcherWindowProbe", softphone_test::screenshotFolderVariable, folder.root().string(), folder);
    EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
    // Exit code 0 alone would also come from a child that skipped the probe; the line is printed
    // after its last check.
    EXPECT_NE(child.output.find("fetcher window probe done"), std::string::npos) << child.output << child.errors;
}
} // namespace
