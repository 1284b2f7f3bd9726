/*
 * Drives the XCAP client against a scripted HTTP server and checks both ends: the request bytes
 * the server recorded, and the states and response the client hands back. Most tests script the
 * answers, build a Client on the server's root, run a request until Done is notified and then read
 * the response. A Client takes the finished exchange once and keeps it, so a second request on it
 * needs the exchange dropped, the client set idle and the states cleared. The last two tests call
 * start themselves: one expects the end within start, the other moves a manual clock to the
 * timeout.
 */
#include "presence/ResourceLists_XcapStorage.h"

#include "ResourceLists_TestXcap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace ResourceListsTest;
using XcapStorage = ResourceLists::Storage::XcapStorage;
using Request = ResourceLists::Storage::XcapRequest;

// One client on a scripted server; `states` records each state notification as it runs.
struct Client
{
    explicit Client(const std::string& root, const char* userAgent = "")
        : settings(withAgent(xcapSettings(root), userAgent)), client(net.communicator, accountId, settings, "Test")
    {
        // Armed before any start, so that the first Busy is recorded as well.
        arm();
    }

    static ResourceLists::Storage::XcapSettings withAgent(ResourceLists::Storage::XcapSettings s, const char* agent)
    {
        s.userAgent = agent;
        return s;
    }

    // The handler arms itself again after each notification, so the next change is recorded even
    // if the notifier lets go of a handler once it has run. It captures this, so a Client must
    // stay where it was built.
    void arm()
    {
        client.stateNotifier().set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                             states.push_back(
                                                                 text(XcapStorage::stateText(client.state())));
                                                             arm();
                                                         })));
    }

    // Runs the request until its end has been notified.
    void run(const Request& request)
    {
        client.start(request);
        // The states are not cleared here: a Done left from an earlier run could end this wait too
        // early, so clear them before a second run. A failed ASSERT leaves only run(); the calling
        // test goes on.
        ASSERT_TRUE(qor::test::pump_until([&] { return !states.empty() && states.back() == "Done"; }));
    }

    const XcapStorage::Response* response()
    {
        // Taken on the first call and kept, so later calls return the same response, which lives
        // as long as the exchange. Null means either no exchange or one without a response.
        if (!exchange)
            exchange = client.takeExchange();
        return exchange ? exchange->response.get() : nullptr;
    }

    // The client is constructed from the three members before it, so they must stay declared ahead
    // of it; they are then also destroyed after it.
    Network net;
    qor::string accountId = "acc-1";
    ResourceLists::Storage::XcapSettings settings;
    XcapStorage client;
    std::vector<std::string> states;
    qor::auto_ptr<XcapStorage::Exchange> exchange;
};

// The names of the headers the client writes itself, in their order, with their values.
std::vector<std::string> ownHeaders(const script_server::request& r)
{
    // The outer loop follows the request, so the result has the order on the wire, not that of the
    // name list. Authorization is listed by name alone, because its value changes with the
    // challenge.
    std::vector<std::string> out;
    for (const auto& [name, value] : r.headers)
        for (const char* own : {"User-Agent", "Authorization", "Content-Type", "Content-Length"})
            if (strcasecmp(name.c_str(), own) == 0)
                out.push_back(name + (std::string(own) == "Authorization" ? "" : ": " + value));
    return out;
}

TEST(XcapClient, BuildsTheDocumentAndNodeUrls)
{
    struct Case
    {
        const char* rootPath;
        // In the path a "+" of the user becomes "%2B", while ":" and "@" stay as they are.
        const char* xui;
        int32_t kind;
        // Already escaped by the caller: it follows "/~~" unchanged, so "%5b" must not turn into
        // "%255b".
        const char* selector;
        const char* query;
        const char* line;
    };
    const Case cases[] = {
        {"/xcap-root", "sip:alice@example.com", Request::Get, "", "",
         "GET /xcap-root/resource-lists/users/sip:alice@example.com/index HTTP/1.1"},
        // A root that ends in "/" gets no second one.
        {"/xcap-root/", "sip:alice@example.com", Request::Get, "", "",
         "GET /xcap-root/resource-lists/users/sip:alice@example.com/index HTTP/1.1"},
        {"/xcap-root", "sip:+4930123@example.com", Request::Get, "", "",
         "GET /xcap-root/resource-lists/users/sip:%2B4930123@example.com/index HTTP/1.1"},
        {"/xcap-root", "sip:alice@example.com", Request::Put, "/resource-lists/list%5b@name=%22a%22%5d",
         "xmlns(x=urn:a)",
         "PUT /xcap-root/resource-lists/users/sip:alice@example.com/index/~~/resource-lists/"
         "list%5b@name=%22a%22%5d?xmlns(x=urn:a) HTTP/1.1"},
        // A query without a node selector is not sent.
        {"/xcap-root", "sip:alice@example.com", Request::Delete, "", "xmlns(x=urn:a)",
         "DELETE /xcap-root/resource-lists/users/sip:alice@example.com/index HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        script_server server({answer("200 OK")});
        Client f(rootOf(server, c.rootPath));
        // Set after construction, so the expected line holds only if the client looks at this
        // settings object when the request starts.
        f.settings.xui = c.xui;
        // A GET ignores the selector and query columns; only remove and put take them.
        qor::auto_ptr<Request> request =
            c.kind == Request::Get ? Request::get()
            : c.kind == Request::Delete
                ? Request::remove(c.selector, c.query)
                : Request::put(c.selector, "application/xcap-el+xml", "<list name=\"a\"/>", c.query);
        f.run(*request);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].line, c.line);
        ASSERT_NE(f.response(), nullptr);
        EXPECT_EQ(text(f.response()->status_code), "200");
    }
}

TEST(XcapClient, WritesItsHeadersInOrderAndALengthAlways)
{
    // The two runs follow each other, so the first answer and the first recorded request belong to
    // the plain client, the second to the one with an agent.
    script_server server({answer("200 OK"), answer("201 Created")});
    Client plain(rootOf(server));
    plain.run(*Request::get());
    Client agent(rootOf(server), "Softphone/2.1");
    agent.run(*Request::put("", "application/resource-lists+xml", "<resource-lists/>", ""));

    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // An empty agent leaves User-Agent out altogether, while a request without a body still
    // announces its length as 0.
    EXPECT_EQ(ownHeaders(seen[0]), (std::vector<std::string>{"Content-Length: 0"}));
    EXPECT_EQ(ownHeaders(seen[1]),
              (std::vector<std::string>{"User-Agent: Softphone/2.1", "Content-Type: application/resource-lists+xml",
                                        "Content-Length: 17"}));
    EXPECT_EQ(seen[1].body, "<resource-lists/>");
    // A body without a content type is not sent.
    script_server third({answer("200 OK")});
    Client bare(rootOf(third));
    bare.run(*Request::put("/resource-lists", "", "<dropped/>", ""));
    // The length falls to 0 together with the 10 bytes of the body, so the server does not wait
    // for content that will not come.
    EXPECT_EQ(ownHeaders(third.requests().at(0)), (std::vector<std::string>{"Content-Length: 0"}));
}

TEST(XcapClient, ReadsTheWholeResponseOrDropsAnIncompleteOne)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        // When false, the response must be null and the status and body columns are not read.
        bool complete;
        const char* status;
        std::string body;
    };
    const Case cases[] = {
        {"interim 100 skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true,
         "200", "ok"},
        {"no length, closed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<resource-lists/>", true, "200",
         "<resource-lists/>"},
        {"announced length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<resource", false, "", ""},
        {"long body in many reads", "HTTP/1.1 409 Conflict\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'x'),
         true, "409", std::string(3000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes go out as written, status line included, so a case can announce 100 bytes and
        // send only the 9 of "<resource".
        script_server server({reply{c.bytes}});
        Client f(rootOf(server));
        f.run(*Request::get());
        // A dropped response ends in Done like a complete one; only the null response tells them
        // apart.
        EXPECT_EQ(f.states, (std::vector<std::string>{"Busy", "Done"}));
        if (!c.complete) {
            EXPECT_EQ(f.response(), nullptr);
            continue;
        }
        ASSERT_NE(f.response(), nullptr);
        EXPECT_EQ(text(f.response()->status_code), c.status);
        EXPECT_EQ(bodyText(f.response()->body), c.body);
    }
}

TEST(XcapClient, AnswersADigestChallengeWithTheSameRequestAndNeverLogsThePassword)
{
    qor_test::incident_recorder recorder;
    script_server server({answer("401 Unauthorized", "", challenge), answer("200 OK", "done")});
    Client f(rootOf(server));
    f.run(*Request::put("", "application/resource-lists+xml", "<resource-lists/>", ""));

    // The restart after the challenge keeps the state Busy.
    EXPECT_EQ(f.states, (std::vector<std::string>{"Busy", "Done"}));
    ASSERT_NE(f.response(), nullptr);
    EXPECT_EQ(text(f.response()->status_code), "200");
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "<none>");
    // The repeated request must equal the first in line and body, so the client has to keep the
    // body until the challenge is settled.
    EXPECT_EQ(seen[1].line, seen[0].line);
    EXPECT_EQ(seen[1].body, "<resource-lists/>");
    const std::string authorization = seen[1].header("Authorization");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(authorization.rfind("Digest ", 0), 0u) << authorization;
    EXPECT_NE(authorization.find("username=\"alice\""), std::string::npos);
    // The digest covers the path of the request line, without scheme and host.
    EXPECT_NE(authorization.find("uri=\"/xcap-root/resource-lists/users/sip:alice@example.com/index\""),
              std::string::npos)
        << authorization;
    EXPECT_EQ(recorder.count("ResourceLists::Storage::XcapStorage::unauthorizedTryAuthenticate\n"
                             "Going to authenticate XCAP request."),
              1);
    for (const qor_test::logged_entry& e : recorder.entries()) {
        EXPECT_EQ(e.message.find("s3cret"), std::string::npos);
        for (const auto& [key, value] : e.attributes)
            EXPECT_EQ(value.find("s3cret"), std::string::npos) << key;
    }
}

TEST(XcapClient, EndsWithThe401WhenItCannotOrMayNoLongerAuthenticate)
{
    struct Case
    {
        const char* name;
        // Each script holds this one answer, yet the second case expects four requests, so the
        // server has to repeat its last answer.
        reply unauthorized;
        // 1 means no second try without a challenge; 4 is the first request plus three with
        // credentials.
        size_t requests;
        const char* logged;
    };
    const Case cases[] = {
        {"no challenge", answer("401 Unauthorized"), 1, "XCAP request authentication failed."},
        // A server that calls every answer stale gets three answers, then its 401 back.
        {"challenged for ever",
         answer("401 Unauthorized", "",
                "WWW-Authenticate: Digest realm=\"xcap\", nonce=\"77ab\", qop=\"auth\", stale=true\r\n"),
         4, "Going to authenticate XCAP request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor_test::incident_recorder recorder;
        script_server server({c.unauthorized});
        Client f(rootOf(server));
        f.run(*Request::get());
        EXPECT_EQ(f.states, (std::vector<std::string>{"Busy", "Done"}));
        EXPECT_EQ(server.requests().size(), c.requests);
        ASSERT_NE(f.response(), nullptr);
        // Giving up is not a lost response: the caller receives the last 401 and can read its
        // status.
        EXPECT_EQ(text(f.response()->status_code), "401");
        // At least one, because the second case logs the message for more than one attempt.
        EXPECT_GE(recorder.count(std::string("ResourceLists::Storage::XcapStorage::unauthorizedTryAuthenticate\n") +
                                 c.logged),
                  1);
    }
}

TEST(XcapClient, AnAttemptWithoutResponseForgetsTheChallenge)
{
    // The first run uses up two answers, the challenge and a 200 that announces 50 bytes and
    // delivers 3; the third is left for the second run.
    script_server server({answer("401 Unauthorized", "", challenge),
                          reply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\ncut"}, answer("200 OK")});
    Client f(rootOf(server));
    f.run(*Request::get());
    EXPECT_EQ(f.response(), nullptr);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[1].header("Authorization"), "<none>");

    // Without these three steps response() could return the old exchange and run() could stop at
    // the old Done.
    f.exchange.reset();
    f.client.setIdle();
    f.states.clear();
    f.run(*Request::get());
    ASSERT_EQ(server.requests().size(), 3u);
    // Had the challenge been kept, this request would already carry credentials.
    EXPECT_EQ(server.requests()[2].header("Authorization"), "<none>");
    ASSERT_NE(f.response(), nullptr);
    EXPECT_EQ(text(f.response()->status_code), "200");
}

TEST(XcapClient, DropsABodyPastTheLimit)
{
    qor_test::incident_recorder recorder;
    const std::string body(5 * 1024 * 1024, 'a');
    script_server server(
        {reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}});
    Client f(rootOf(server));
    f.run(*Request::get());
    // Taken directly rather than through response(), because the exchange itself must exist here
    // to carry the oversized flag.
    ASSERT_TRUE(f.exchange = f.client.takeExchange());
    EXPECT_TRUE(f.exchange->oversized);
    EXPECT_EQ(f.exchange->response.get(), nullptr);
    EXPECT_EQ(recorder.count("ResourceLists::Storage::XcapStorage::canReadBody\nXCAP response body too large."), 1);
}

TEST(XcapClient, AnUnparsableUrlEndsAtOnceWithoutResponse)
{
    Network net;
    qor::string id = "acc";
    ResourceLists::Storage::XcapSettings settings = xcapSettings("not a url");
    XcapStorage client(net.communicator, id, settings, "Test");
    client.start(*Request::get());
    // Nothing is pumped between start and this check, so Done must be reached inside start.
    EXPECT_EQ(client.state(), XcapStorage::Done);
    qor::auto_ptr<XcapStorage::Exchange> exchange = client.takeExchange();
    EXPECT_TRUE(!exchange || !exchange->response);
}

TEST(XcapClient, AServerThatNeverAnswersEndsAfterTheRequestTimeout)
{
    qor::test::manual_clock clock;
    reply silent{""};
    silent.hold = true;
    script_server server({silent});
    Client f(rootOf(server));
    // Not run(), which would wait for a Done that comes only once the clock is moved.
    f.client.start(*Request::get());
    // The request must have reached the server before the clock moves, so that the time counts
    // against the missing answer.
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1; }));
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(f.client.state(), XcapStorage::Busy);
    // Still Busy at 29 seconds and Done at 31, so the limit lies between the two.
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(f.client.state(), XcapStorage::Done);
    EXPECT_EQ(f.response(), nullptr);
}
} // namespace
