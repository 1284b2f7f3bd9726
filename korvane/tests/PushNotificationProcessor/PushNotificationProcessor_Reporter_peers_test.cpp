// The generic push notification reporter against nginx: summaries sent one at a time, their text entries filling
// the request's placeholders, a refused one leaving the queue like a successful one; read back from the access log.
#include "Registrator_TestEngine.h"

#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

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

struct ReporterAgainstNginx : ::testing::Test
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

TEST_F(ReporterAgainstNginx, SummariesAreSentInOrderAndARefusedOneLeavesTheQueue)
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

TEST_F(ReporterAgainstNginx, TheQueueOfTheLastRunIsSentBeforeTheNewSummary)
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
} // namespace
