// The generic push notification reporter against nginx: summaries sent one at a time, their text entries filling
// the request's placeholders, a refused one leaving the queue like a successful one; read back from the access log.
// The processor's summaries over https to nginx with a test CA, and a python stand-in that refuses and stalls.
#include "PushNotificationProcessor_TestProcessor.h"
#include "Registrator_TestEngine.h"

#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::PushNotificationReporter::Agent;
using Softphone::PushNotificationReporter::Agents::GenericAgent;

// nginx answering 404 for the selector "gone" and 200 for the others, each request logged as its URI and status.
class SummaryServer
{
public:
    SummaryServer()
        : mNginx("    access_log " + mLogs.path("access.log") +
                     " plain;\n"
                     "    location /push {\n"
                     "        if ($arg_selector = gone) { return 404; }\n"
                     "        return 200;\n    }\n",
                 {"127.0.0.1"}, false, "  log_format plain '$request_uri $status';\n")
    {
    }

    qor::test::nginx_peer& nginx() { return mNginx; }
    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(mNginx.port()) +
               "/push?type=%type%&selector=%selector%&id=%call_id%&n=%n%";
    }
    std::vector<std::string> log() const { return qor::test::access_log_lines(mLogs / "access.log", 0); }

private:
    qor::test::temp_folder mLogs;
    qor::test::nginx_peer mNginx;
};

qor::json::dict summary(const char* type, const char* selector)
{
    qor::json::dict entry;
    entry["type"] = type;
    entry["selector"] = selector;
    entry["call_id"] = "c1";
    return entry;
}

struct ReporterAgainstNginxPeers : ::testing::Test
{
    void settle(size_t requests)
    {
        EXPECT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return server.log().size() >= requests && reporter->queue().empty();
        }));
    }

    Registrator::test::Engine engine;
    SummaryServer server;
    qor::auto_ptr<Agent> reporter;
};

TEST_F(ReporterAgainstNginxPeers, SummariesAreSentInOrderAndARefusedOneLeavesTheQueue)
{
    QOR_START_PEER(server.nginx().peer());
    reporter =
        GenericAgent::create(engine.context, engine.account("a1", {{"pushNotificationReporterUrl", server.url()}}));
    ASSERT_TRUE(reporter);
    reporter->resume();

    qor::json::dict withNumber = summary("call", "sel1");
    withNumber["n"].as_int64() = 5;
    reporter->report(withNumber);
    reporter->report(summary("missedCall", "gone"));
    reporter->report(summary("pushTest", "sel1"));
    settle(3);
    EXPECT_EQ(server.log(), (std::vector<std::string>{"/push?type=call&selector=sel1&id=c1&n=%n% 200",
                                                      "/push?type=missedCall&selector=gone&id=c1&n=%n% 404",
                                                      "/push?type=pushTest&selector=sel1&id=c1&n=%n% 200"}))
        << "a number is not a parameter; the 404 is not sent again";
}

TEST_F(ReporterAgainstNginxPeers, TheQueueOfTheLastRunIsSentBeforeTheNewSummary)
{
    QOR_START_PEER(server.nginx().peer());
    const Registrator::Account account = engine.account("a1", {{"pushNotificationReporterUrl", server.url()}});
    {
        // Made for an account the settings no longer hold: nothing starts, the queue stays in the file.
        qor::auto_ptr<Agent> last = GenericAgent::create(engine.context, account);
        engine.settings().removeAccount(qor::string("a1"));
        last->report(summary("call", "old1"));
        last->report(summary("call", "old2"));
        EXPECT_EQ(last->queue().size(), 2);
    }
    engine.storeAccount("a1", {{"pushNotificationReporterUrl", server.url()}});
    reporter = GenericAgent::create(engine.context, account);
    reporter->resume();
    reporter->report(summary("call", "new"));
    settle(3);
    EXPECT_EQ(server.log(), (std::vector<std::string>{"/push?type=call&selector=old1&id=c1&n=%n% 200",
                                                      "/push?type=call&selector=old2&id=c1&n=%n% 200",
                                                      "/push?type=call&selector=new&id=c1&n=%n% 200"}));
    EXPECT_TRUE(GenericAgent::create(engine.context, engine.account("c1", {})) == nullptr) << "no URL, no reporter";
}

std::string fileText(const qor::filesystem2::path& file)
{
    std::ifstream in(file.to_native().c_str());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in service: each request logged as "<method> <path> <body>" before its answer, which the last path
// segment picks (a status number, "stall", else 200).
class SummaryService
{
public:
    SummaryService()
        : mPeer({.command = {"python3",
                             std::string(qor::test::repository_root()) + "/korvane/tests/data/push/summary_service.py",
                             "{port}", mWork.path("requests")},
                 .package = "python3"})
    {
    }

    qor::test::peer& peer() { return mPeer; }
    std::string root() { return "http://127.0.0.1:" + std::to_string(mPeer.port()); }
    std::vector<std::string> log() const { return qor::test::access_log_lines(mWork / "requests", 0); }

private:
    qor::test::temp_folder mWork;
    qor::test::peer mPeer;
};

TEST_F(ReporterAgainstNginxPeers, RefusedAndStalledSummariesLeaveTheQueueOnceAndTheNextOneIsSent)
{
    SummaryService service;
    QOR_START_PEER(service.peer());
    reporter = GenericAgent::create(
        engine.context, engine.account("a1", {{"pushNotificationReporterUrl", service.root() + "/push/%selector%"},
                                              {"pushNotificationReporterTimeout", "5"}}));
    ASSERT_TRUE(reporter);
    reporter->resume();
    for (const char* selector : {"404", "500", "stall", "ok"})
        reporter->report(summary("call", selector));
    EXPECT_TRUE(qor::test::pump_until([&] {
        engine.run();
        // The stall ends by the request's time-out on the manual clock, once the service holds the request.
        if (reporter->queue().size() == 2 && service.log().size() == 3)
            engine.advance(std::chrono::seconds(5));
        return service.log().size() == 4 && reporter->queue().empty();
    }));
    EXPECT_EQ(service.log(),
              (std::vector<std::string>{"GET /push/404", "GET /push/500", "GET /push/stall", "GET /push/ok"}))
        << "each one attempt, in order";
    EXPECT_EQ(fileText(reporter->queueFile()), "[]");
}

// The processor's summaries reach nginx over https, its certificate signed by the test's CA; nginx logs each
// body and passes it to the stand-in, whose answer lets the next summary go.
struct ProcessorSummariesOverHttpsPeers : ::testing::Test
{
    ProcessorSummariesOverHttpsPeers() { engine.context.createAgents(); }
    ~ProcessorSummariesOverHttpsPeers() override
    {
        engine.context.getAgents()->removeAccount(qor::string("a1"));
        engine.context.getAgents()->sweepDeadAgents();
    }

    Registrator::test::Engine engine;
    qor::test::temp_folder work;
    SummaryService service;
    std::unique_ptr<qor::test::nginx_peer> nginx;
    Softphone::PushNotificationProcessor::test::TestProcessor processor{engine.context};
};

TEST_F(ProcessorSummariesOverHttpsPeers, EachCallPushIsPostedInOrderAndItsAnswerHandled)
{
    QOR_START_PEER(service.peer());
    nginx = std::make_unique<qor::test::nginx_peer>("    access_log " + work.path("access.log") +
                                                        " bodies;\n"
                                                        "    location /push/ { proxy_pass " +
                                                        service.root() + "; }\n",
                                                    std::vector<std::string>{"127.0.0.1"}, true,
                                                    "  log_format bodies '$request_uri $request_body $status';\n");
    ASSERT_TRUE(nginx->made());
    ASSERT_TRUE(qor::test::sign_with_test_ca(*nginx, work, {"localhost", "IP:127.0.0.1"}));
    engine.sip.communicator.set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
    // The manual clock's wall time was taken before the certificate was made.
    engine.sip.clock.set_wall_time((int64_t(std::time(nullptr)) + 60) * 1000000);
    QOR_START_PEER(nginx->peer());

    engine.storeAccount(
        "a1", {{"selector", "sel1"},
               {"pushNotificationReporterUrl", "https://127.0.0.1:" + std::to_string(nginx->port()) + "/push/%type%"},
               {"pushNotificationReporterMethod", "POST"},
               {"pushNotificationReporterContentType", "application/x-www-form-urlencoded"},
               {"pushNotificationReporterPostData", "selector=%selector%&id=%call_id%&t=%timestamp%"}});
    engine.context.getAgents()->updateAgent(qor::string("a1"));
    processor.callAnswer = true;
    for (const char* id : {"c7", "c8"})
        processor.handlePushNotification(Softphone::PushNotificationProcessor::test::payload(
                                             {{"s", "sel1"}, {"c", "sip:bob@example.com"}, {"id", id}, {"t", "17"}}),
                                         Softphone::PushToken::Usage::Other, {});
    const qor::filesystem2::path queue =
        Softphone::Folders::data(engine.context.getApplicationId()) / qor::wstring::from_utf8("a1.notifdata");
    std::vector<std::string> logged;
    EXPECT_TRUE(qor::test::pump_until([&] {
        engine.run();
        logged = qor::test::access_log_lines(work / "access.log", 0);
        return logged.size() >= 2 && fileText(queue) == "[]";
    })) << fileText(queue);
    EXPECT_EQ(logged, (std::vector<std::string>{"/push/call selector=sel1&id=c7&t=17 200",
                                                "/push/call selector=sel1&id=c8&t=17 200"}))
        << "the second goes once the first one's answer came";
    EXPECT_EQ(service.log(), (std::vector<std::string>{"POST /push/call selector=sel1&id=c7&t=17",
                                                       "POST /push/call selector=sel1&id=c8&t=17"}));
}
} // namespace
