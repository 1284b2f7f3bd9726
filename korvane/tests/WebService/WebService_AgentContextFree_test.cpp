// The request logic's client keeping, its log lines and its second, secure fill, against the scripted server.
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"

#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::WebService;
using PreferenceKeys::test::text;
using qor_test::script_server;

// The reply is spelled out by hand so that Content-Length is the body's own length: "ok" gives 2.
// With keep_open the server leaves the connection up, so whether a second request comes over the
// same connection depends on the client side alone.
script_server::reply kept(const char* status, const char* body)
{
    script_server::reply r;
    r.bytes = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
              std::to_string(std::char_traits<char>::length(body)) + "\r\n\r\n" + body;
    r.keep_open = true;
    return r;
}

// Notes the client that each finished request ran on.
struct TrackedAgent : Agent
{
    using Agent::Agent;
    std::vector<const qor::network::http::client*> clients;

protected:
    void processResponse(qor::network::http::client& client, bool& resetClient) override
    {
        // The address is noted before the base class runs, because the base is handed resetClient
        // and decides there about the client's future. The pointers serve for comparison and are
        // not dereferenced later, when the client may be gone.
        clients.push_back(&client);
        Agent::processResponse(client, resetClient);
    }
};

// The clock is declared first, so it exists before the loop and the communicator and outlives
// both. The tests move time by hand and count the agent's log lines to see what its timer did.
struct WebServiceClientKeeping : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor_test::incident_recorder incidents;
    int reports = 0;

    Request requestOf(const script_server& server, const std::string& path)
    {
        Request r;
        // The path follows the port directly, so it has to bring its own leading slash.
        r.url = qor::formatted("http://127.0.0.1:%{}%{}", server.port(), qor::array_const_ref<char>(path.c_str()));
        r.logging = LogLevel::Basic;
        r.complete();
        return r;
    }
    // One request to its report, the clock standing still.
    void request(AgentContextFree& agent)
    {
        // Reading the count first makes each call wait for its own report, also on the second and
        // later use of an agent. A failed ASSERT here leaves just this helper; the calling test
        // goes on.
        const int before = reports;
        ASSERT_TRUE(agent.start(Agent::Completion([this](Response&) { ++reports; })));
        ASSERT_TRUE(qor::test::pump_until([&] { return reports > before; }));
    }
    // The agent's log lines that hold the text.
    int logged(const std::string& part) const
    {
        // Both the origin and the message must match, so lines from other sources with the same
        // words are not counted. The result is a number, and EXPECT_TRUE on it means at least one
        // such line.
        int n = 0;
        for (const qor_test::logged_entry& e : incidents.entries())
            if (e.origin.find("WebService_AgentContextFree") != std::string::npos &&
                e.message.find(part) != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(WebServiceClientKeeping, TheClientIsDroppedAfterEachRequestUnlessKept)
{
    // Each pass has its own server and agent, so requests()[1] is the second request of that pass.
    for (const bool resetAfter : {true, false}) {
        script_server server({kept("200 OK", "ok")});
        TrackedAgent agent(communicator, requestOf(server, "/k"), qor::array_const_ref<char>());
        agent.mResetClientAfterRequest = resetAfter;
        request(agent);
        clock.advance(std::chrono::hours(1));
        request(agent);
        ASSERT_EQ(agent.clients.size(), 2u);
        // Addresses are compared in the kept case alone: a new client may be given the address of
        // a freed one, so unequal pointers would prove nothing for the dropped case. There the
        // server's view of the connection decides.
        if (!resetAfter) {
            EXPECT_EQ(agent.clients[0], agent.clients[1]) << "kept, however long the wait";
        }
        EXPECT_EQ(server.requests()[1].kept, !resetAfter)
            << "a kept client keeps its connection, a dropped one takes it along";
        EXPECT_EQ(logged("Armed autoreset"), 0);
    }
}

TEST_F(WebServiceClientKeeping, AnAutoResetTimeoutKeepsTheClientThatLongAndANewRequestRestartsIt)
{
    script_server server({kept("200 OK", "ok")});
    TrackedAgent agent(communicator, requestOf(server, "/auto"), qor::array_const_ref<char>());
    // The value is in seconds, as the steps below show: the client goes at 30,000 ms and still
    // stands at 29,999.
    agent.mAutoResetTimeout = 30;
    request(agent);
    // Two waits of 29 s make 58 s since the first request. Without a restart by the second request
    // the client would have been reset at 30 s, before the third.
    clock.advance(std::chrono::seconds(29));
    request(agent);
    // Armed again by the second request: 29 s after it the client still stands.
    clock.advance(std::chrono::seconds(29));
    request(agent);
    ASSERT_EQ(agent.clients.size(), 3u);
    EXPECT_EQ(agent.clients[0], agent.clients[1]);
    EXPECT_EQ(agent.clients[1], agent.clients[2]);
    // The second and third requests each found a timer armed; the first had none to cancel.
    EXPECT_EQ(logged("Cancelling autoreset because of a new request"), 2);
    EXPECT_EQ(logged("Autoresetting http_client because of a timeout"), 0);
    // One millisecond short of the timeout counted from the third request; the next step reaches
    // it exactly.
    clock.advance(std::chrono::milliseconds(29'999));
    EXPECT_EQ(logged("Autoresetting http_client because of a timeout"), 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(logged("Autoresetting http_client because of a timeout"), 1);
    EXPECT_EQ(logged("Armed autoreset"), 3);
    // A fresh client serves the next request.
    request(agent);
    // Still two: the timer had fired before the fourth request, so that one had nothing to cancel.
    EXPECT_EQ(logged("Cancelling autoreset"), 2);
    EXPECT_EQ(reports, 4);
}

TEST_F(WebServiceClientKeeping, BasicLoggingWritesAFailedBodyButNotASuccessfulOne)
{
    script_server server({kept("404 Not Found", "no such profile"), kept("200 OK", "the profile body")});
    Request r = requestOf(server, "/log");
    r.logging = LogLevel::Basic;
    Agent agent(communicator, r, qor::array_const_ref<char>());
    request(agent);
    request(agent);
    EXPECT_TRUE(logged("Request response body: no such profile"));
    EXPECT_TRUE(logged("Request response 200"));
    EXPECT_FALSE(logged("the profile body"));

    // At Debug the agent writes none of its own lines.
    incidents.clear();
    r.logging = LogLevel::Debug;
    // The same agent goes on with the changed logging level, so the difference in the log comes
    // from the request and not from a new agent.
    agent.setRequest(r, qor::array_const_ref<char>());
    request(agent);
    EXPECT_FALSE(logged("Request response"));
}

TEST_F(WebServiceClientKeeping, TheFillOfSecretsFollowsTheSchemeTheTemplateEndsWith)
{
    script_server server({kept("200 OK", "ok")});
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case
    {
        std::string server;
        std::string url;
    };
    // Nothing listens for TLS on port 1: the start goes ahead and only the URL it was given matters.
    const Case cases[] = {
        {"https://127.0.0.1:1", "https://127.0.0.1:1/p?pin=p%2B1&t=tk"},
        {plain, plain + "/p?pin=*****&t=tk"},
    };
    for (const Case& c : cases) {
        qor::xml::tree account;
        ASSERT_TRUE(account.parse(qor::array_const_ref<char>(
            ("<account><server>" + c.server + "</server><password>p+1</password></account>").c_str())));
        Request request;
        // The template starts with a placeholder, so its scheme is unknown until the server is
        // filled in, and the password has to wait for that. Over https p+1 becomes p%2B1; over
        // http it becomes *****, while the token is sent as tk in both cases.
        request.url = "%account[server]%/p?pin=%account[password]%&t=%ssoToken%";
        request.logging = LogLevel::Basic;
        request.complete();
        Agent agent(communicator, request, account);
        std::string seen;
        agent.mUrlObserver = [&seen](qor::string& url) { seen = text(url); };
        Parameters parameters;
        parameters["ssoToken"] = qor::array_const_ref<char>("tk");
        // Cleared for each case, so the single expected line belongs to this case.
        incidents.clear();
        bool done = false;
        ASSERT_TRUE(agent.start(Agent::Completion([&done](Response&) { done = true; }), &parameters));
        // Checked before the loop is pumped: the URL is filled and observed inside start itself.
        EXPECT_EQ(seen.substr(seen.find("/p?")), c.url.substr(c.url.find("/p?")));
        // The log shows neither the password nor the token.
        EXPECT_EQ(logged("/p?pin=*****&t=*****"), 1) << c.server;
        EXPECT_FALSE(logged("tk")) << c.server;
        // The completion writes to done, so the pass waits for the report before that variable
        // goes out of scope. The refused https connection reports too.
        ASSERT_TRUE(qor::test::pump_until([&] { return done; }));
    }
}

TEST_F(WebServiceClientKeeping, APercentSignAloneIsPlainText)
{
    script_server server({kept("200 OK", "ok")});
    struct Case
    {
        const char* body;
        const char* sent;
    };
    // A doubled sign collapses to one and a sign without a partner stays. In "%x% 5%" the name x
    // is unknown, so its placeholder comes back as written, and the last sign stands alone.
    const Case cases[] = {{"%", "%"}, {"%%", "%"}, {"a % b", "a % b"}, {"100%", "100%"}, {"%x% 5%", "%x% 5%"}};
    Request r = requestOf(server, "/pct");
    r.method = Method::Post;
    r.contentType = "text/plain";
    for (const Case& c : cases) {
        r.postData = c.body;
        Agent agent(communicator, r, qor::array_const_ref<char>());
        request(agent);
        // The server collects the requests of all cases, so the newest entry is the one just sent.
        EXPECT_EQ(server.requests().back().body, c.sent) << c.body;
    }
}
} // namespace
