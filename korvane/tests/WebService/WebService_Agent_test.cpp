#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"

#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::WebService;
using PreferenceKeys::test::text;
using qor_test::script_server;

// Children are added in the order of the list, so a test can reach one by its position.
qor::xml::tree accountOf(const std::vector<std::pair<std::string, std::string>>& values)
{
    qor::xml::tree out(qor::stable_string::intern("account"));
    for (const auto& [key, value] : values)
        out.children.add(qor::stable_string::intern(qor::array_const_ref<char>(key.c_str())),
                         qor::stable_string::intern(qor::array_const_ref<char>(value.c_str())));
    return out;
}

TEST(WebServiceTemplates, PlaceholdersSecretsAndEncodings)
{
    qor::xml::tree account = accountOf({{"username", "al ice"}, {"password", "p&w"}, {"pin", "12"}});
    // Index 2 is the pin, the third pair above. Its name does not make it a secret; the secure
    // attribute does. The password needs no such mark.
    account.children[2].attributes["secure"] = qor::stable_string::intern("1");
    Parameters parameters;
    parameters["deviceProfile"] = qor::array_const_ref<char>("Desk/1");
    parameters["authPassword"] = qor::array_const_ref<char>("s3");
    struct Case
    {
        const char* input;
        // When false, secrets are replaced by five asterisks, from the account and from the
        // parameters alike; other values are filled either way.
        bool secure;
        Encoding encoding;
        const char* expected;
    };
    // The same value p&w shows each encoding: p%26w in a URL, p&amp;w in XML, and unchanged in
    // JSON, where an ampersand needs no escape. In the long row the doubled sign becomes one, an
    // unknown parameter stays as written, and a missing account property becomes nothing, which
    // the square brackets make visible.
    const Case cases[] = {
        {"%account[username]%", false, Encoding::None, "al ice"},
        {"u=%account[username]%&p=%account[password]%", false, Encoding::Url, "u=al%20ice&p=*****"},
        {"p=%account[password]%", true, Encoding::Url, "p=p%26w"},
        {"<p>%account[password]%</p>", true, Encoding::Xml, "<p>p&amp;w</p>"},
        {"{\"p\":\"%account[password]%\"}", true, Encoding::Json, "{\"p\":\"p&w\"}"},
        {"%account[pin]%", false, Encoding::None, "*****"},
        {"%deviceProfile%/%authPassword%", false, Encoding::Url, "Desk%2F1/*****"},
        {"100%% %unknown% [%account[missing]%] 50%", false, Encoding::None, "100% %unknown% [] 50%"},
        {"", false, Encoding::Url, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(replaceUrlParameters(c.input, c.secure, c.encoding, account, &parameters)), c.expected)
            << c.input;
    // Letter case is ignored but the whole string has to match: with a charset behind it the type
    // is no longer taken as JSON, and values are filled without escaping.
    EXPECT_EQ(postDataKind("APPLICATION/JSON"), Encoding::Json);
    EXPECT_EQ(postDataKind("application/json; charset=utf-8"), Encoding::None);
}

// Each report becomes one string in outcomes, the status code and the body, so the size of the
// list is also the number of reports. Agents are locals of the test body and are destroyed before
// this list, which their completions write to.
struct WebServiceAgentFixture : ::testing::Test
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    std::vector<std::string> outcomes;

    Request requestOf(const script_server& server, const char* path, Method method = Method::Invalid,
                      const char* postData = "")
    {
        Request r;
        // The path is joined straight to the port. It therefore starts with a slash, except where
        // a test wants a URL that cannot be used.
        r.url = qor::formatted("http://127.0.0.1:%{}%{}", server.port(), path);
        r.method = method;
        r.postData = postData;
        r.complete();
        return r;
    }
    Agent::Completion record()
    {
        return Agent::Completion([this](Response& response) {
            outcomes.push_back(text(response.getStatusCode()) + " " + text(response.getBody()));
        });
    }
};

// Counts the exchanges that ended, so that a test can stop between an exchange's end and its posted report.
struct FinishedAgent : Agent
{
    using Agent::Agent;
    int finished = 0;

protected:
    void processResponse(qor::network::http::client& client, bool& resetClient) override
    {
        // The base class runs first, so once the count has changed the exchange is finished and
        // its report is queued but not yet delivered.
        Agent::processResponse(client, resetClient);
        ++finished;
    }
};

TEST_F(WebServiceAgentFixture, SendsTheFilledRequestAndReportsOnce)
{
    // Content-Length 9 is the length of <a>ok</a>: three, two and four characters.
    script_server server({script_server::reply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                                               "<a>ok</a>"}});
    Request request = requestOf(server, "/prov?user=%account[username]%&p=%profile%", Method::Post,
                                "name=%account[username]%&pw=%account[password]%");
    // The text is split into lines, and each is judged by itself: one good, one without a colon,
    // one with a carriage return in its value, and one that replaces the default User-Agent. The
    // line end after the last one is not part of its value.
    request.customHeaders = "X-One: 1\nno colon here\nX-Bad: a\rb\nUser-Agent: Mine/2\r\n";
    request.authUsername = "alice";
    request.authPassword = "secret";
    Agent agent(communicator, request, accountOf({{"username", "al ice"}, {"password", "pw"}}));
    // Seconds since the Unix epoch; the agent has to turn them into the HTTP date format expected
    // below.
    agent.mIfModifiedSince = 784111777;
    Parameters parameters;
    parameters["profile"] = qor::array_const_ref<char>("a b");
    ASSERT_TRUE(agent.start(record(), &parameters));
    EXPECT_TRUE(agent.isRunning());
    // The refused start must leave the running request and its completion alone. Both completions
    // write to outcomes, so the single entry expected below shows that the refused one did not
    // run.
    EXPECT_FALSE(agent.start(record())) << "one request at a time";
    ASSERT_TRUE(qor::test::pump_until([&] { return !outcomes.empty(); }));
    EXPECT_FALSE(agent.isRunning());
    EXPECT_EQ(outcomes, std::vector<std::string>({"200 <a>ok</a>"}));
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line, "POST /prov?user=al%20ice&p=a%20b HTTP/1.1");
    // The user name is filled and encoded, while the password is masked because the URL is plain
    // http.
    EXPECT_EQ(seen[0].body, "name=al%20ice&pw=*****") << "no secret over plain http";
    EXPECT_EQ(seen[0].header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(seen[0].header("X-One"), "1");
    EXPECT_EQ(seen[0].header("User-Agent"), "Mine/2");
    EXPECT_EQ(seen[0].header("X-Bad"), "<none>") << "a break inside a line would split the head";
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].header("Expect"), "<none>");
    EXPECT_EQ(seen[0].header("Authorization"), "<none>") << "Basic goes over https only";
}

TEST_F(WebServiceAgentFixture, MethodsFailuresAndDestruction)
{
    // The script's one reply answers all five requests; the last entry is used again when the
    // script runs out.
    script_server server({script_server::status("404 Not Found")});
    for (Method method : {Method::Get, Method::Head, Method::Delete, Method::Put, Method::Patch}) {
        Agent agent(communicator, requestOf(server, "/m", method), qor::array_const_ref<char>("a1"));
        ASSERT_TRUE(agent.start(record())) << int(method);
        ASSERT_TRUE(qor::test::pump_until([&] { return !outcomes.empty(); }));
        // Only the status code is compared, since a HEAD answer has no body.
        EXPECT_EQ(outcomes.back().substr(0, 3), "404");
        // Without this the next pass would find the old entry and stop waiting before its own
        // report.
        outcomes.clear();
    }
    std::vector<std::string> lines;
    for (const script_server::request& r : server.requests())
        lines.push_back(r.line.substr(0, r.line.find(' ')));
    EXPECT_EQ(lines, std::vector<std::string>({"GET", "HEAD", "DELETE", "PUT", "PATCH"}));

    // Nothing to send, or nobody listening.
    Request none;
    Agent idle(communicator, none, qor::array_const_ref<char>("a1"));
    EXPECT_FALSE(idle.start(record()));
    Request empty = requestOf(server, "");
    // The property exists but is empty, so the filled URL is empty and the start fails at once,
    // without a report.
    empty.url = "%account[url]%";
    Agent unfilled(communicator, empty, accountOf({{"url", ""}}));
    EXPECT_FALSE(unfilled.start(record()));
    Request closed;
    // A refused connection is different from a refused start: the start succeeds, and the failure
    // arrives through the completion.
    closed.url = "http://127.0.0.1:1/x";
    closed.complete();
    Agent refused(communicator, closed, qor::array_const_ref<char>("a1"));
    ASSERT_TRUE(refused.start(Agent::Completion([this](Response& response) {
        // The completion adds two entries, so a size of 2 stands for one report.
        outcomes.push_back(response.isReceived() ? "received" : "none");
        outcomes.push_back(response.getErrors().entries.empty() ? "no errors" : "errors");
    })));
    ASSERT_TRUE(qor::test::pump_until([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, std::vector<std::string>({"none", "errors"}));

    // An agent destroyed with its request in flight reports nothing.
    script_server::reply held = script_server::status("200 OK");
    // The reply is held back and this test does not release it, so the request is still open when
    // the agent goes.
    held.await_release = true;
    script_server slow({held});
    outcomes.clear();
    {
        Agent gone(communicator, requestOf(slow, "/slow"), qor::array_const_ref<char>("a1"));
        ASSERT_TRUE(gone.start(record()));
        // Waiting until the server has the request makes sure that the agent is destroyed in the
        // middle of an exchange and not before it began.
        ASSERT_TRUE(qor::test::pump_until([&] { return slow.requests().size() == 1; }));
    }
    // That nothing happens can only be seen by giving the loop time in which a late report could
    // arrive.
    qor::message_loop::run_for(50);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(WebServiceAgentFixture, FileBodiesAndTheUnreadableFile)
{
    const std::string folder = ::testing::TempDir();
    const std::string path = folder + "/ws_upload.png";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("PNGDATA", file);
        std::fclose(file);
    }
    script_server server({script_server::status("200 OK"), script_server::status("200 OK")});
    Files files;
    FileInfo& info = files[qor::string("pic")];
    info.contentType.parse("image/png");
    info.path.parse_utf8(path.c_str());
    info.fileName = "me.png";

    Request put = requestOf(server, "/put", Method::Put);
    // The type given here must lose to the file's own, image/png, since the file becomes the whole
    // body.
    put.contentType = "application/json";
    Agent single(communicator, put, qor::array_const_ref<char>());
    ASSERT_TRUE(single.start(record(), nullptr, nullptr, &files));
    ASSERT_TRUE(qor::test::pump_until([&] { return outcomes.size() == 1; }));

    // The spaces around the ampersand belong to neither pair: the value is 100% and the second
    // name is avatar. The lone percent sign must also not swallow the text up to the sign that
    // opens %pic%.
    Request multi = requestOf(server, "/multi", Method::Post, "note=100% & avatar=%pic%");
    // The agent writes its own boundary, because an old one would not match the separators in the
    // body. Other parameters, here the charset, are kept.
    multi.contentType = "multipart/form-data; charset=utf-8; boundary=old";
    Agent multipart(communicator, multi, qor::array_const_ref<char>());
    ASSERT_TRUE(multipart.start(record(), nullptr, nullptr, &files));
    ASSERT_TRUE(qor::test::pump_until([&] { return outcomes.size() == 2; }));

    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Content-Type"), "image/png");
    EXPECT_EQ(seen[0].body, "PNGDATA");
    const std::string type = seen[1].header("Content-Type");
    // The new boundary is not predictable, so the check ends where it begins, and the next line
    // makes sure the old one is gone.
    EXPECT_EQ(type.find("multipart/form-data;charset=utf-8;boundary="), 0u) << type;
    EXPECT_EQ(type.find("old"), std::string::npos) << type;
    const std::string& body = seen[1].body;
    // The blank line ends the part's headers, so this match covers the name, the absence of
    // further headers and the exact value.
    EXPECT_NE(body.find("Content-Disposition: form-data;name=note\r\n\r\n100%\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("name=avatar;filename=me.png"), std::string::npos) << body;
    EXPECT_NE(body.find("Content-Type: image/png\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("PNGDATA"), std::string::npos) << body;

    // An unreadable file is a failed start, not an empty upload.
    files[qor::string("pic")].path.parse_utf8("/nonexistent/ws.png");
    bool called = false;
    // The agent that has just uploaded well is used again, so the failure is due to the path
    // alone.
    EXPECT_FALSE(single.start(Agent::Completion([&](Response&) { called = true; }), nullptr, nullptr, &files));
    // So is a multipart part's, which the start reports in the log without throwing.
    qor_test::incident_recorder incidents;
    EXPECT_FALSE(multipart.start(Agent::Completion([&](Response&) { called = true; }), nullptr, nullptr, &files));
    int failures = 0;
    for (const qor_test::logged_entry& entry : incidents.entries())
        failures += entry.message.find(":start\nFailed synchronously in commonStart.") != std::string::npos;
    // The recorder was created after the first failed start, so this one line is the multipart
    // agent's.
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(multipart.isRunning());
    // Running what is queued would bring out a report posted by mistake. The request count of 2
    // then shows that neither failed start reached the server.
    qor::test::run_ready();
    EXPECT_FALSE(called);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(WebServiceAgentFixture, BusyStartAndDestructionReportNothingExtra)
{
    script_server server({script_server::status("200 OK")});
    // Here the account has no properties at all, unlike the empty property tested earlier, and the
    // start is refused although the host and port are already in the URL.
    Agent unfilled(communicator, requestOf(server, "%account[url]%"), accountOf({}));
    EXPECT_FALSE(unfilled.start(record())) << "no account properties to fill the placeholder";

    {
        Agent agent(communicator, requestOf(server, "/once"), qor::array_const_ref<char>());
        ASSERT_TRUE(agent.start(record()));
        bool second = false;
        EXPECT_FALSE(agent.start(Agent::Completion([&](Response&) { second = true; })));
        EXPECT_TRUE(agent.isRunning()) << "the running request stays";
        ASSERT_TRUE(qor::test::pump_until([&] { return !outcomes.empty(); }));
        EXPECT_FALSE(second);
        // The body {} is the one that script_server::status puts in its replies.
        EXPECT_EQ(outcomes, std::vector<std::string>({"200 {}"}));
    }
    outcomes.clear();
    script_server late({script_server::status("200 OK")});
    {
        FinishedAgent agent(communicator, requestOf(late, "/late"), qor::array_const_ref<char>());
        ASSERT_TRUE(agent.start(record()));
        // The wait ends with the exchange, before the report is delivered. The closing brace then
        // destroys the agent with that report still in the loop's queue.
        ASSERT_TRUE(qor::test::pump_until([&] { return agent.finished > 0; }));
    }
    // Runs the queued report, which has to notice that its agent is gone.
    qor::test::run_ready();
    EXPECT_TRUE(outcomes.empty()) << "destroyed with its result queued";
}

TEST_F(WebServiceAgentFixture, ItRunsUntilItsCompletionHasRun)
{
    script_server server({script_server::status("200 OK"), script_server::status("201 Created")});
    FinishedAgent agent(communicator, requestOf(server, "/twice"), qor::array_const_ref<char>());
    std::vector<std::string> seen;
    // Starts as true so that the later check fails if the completion did not run at all.
    bool runningInside = true;
    ASSERT_TRUE(agent.start(Agent::Completion([&](Response& r) {
        seen.push_back(text(r.getStatusCode()));
        runningInside = agent.isRunning();
        // The next request may start from the completion itself.
        EXPECT_TRUE(
            agent.start(Agent::Completion([&](Response& next) { seen.push_back(text(next.getStatusCode())); })));
    })));
    // The exchange is over and its report still queued: the agent runs, and a start is refused.
    ASSERT_TRUE(qor::test::pump_until([&] { return agent.finished == 1; }));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(agent.isRunning());
    // Becomes false if the refused start's completion runs, so it has to be checked at the end,
    // when every report has been delivered.
    bool refused = true;
    EXPECT_FALSE(agent.start(Agent::Completion([&](Response&) { refused = false; })));
    ASSERT_TRUE(qor::test::pump_until([&] { return seen.size() == 2; }));
    EXPECT_FALSE(runningInside);
    EXPECT_EQ(seen, std::vector<std::string>({"200", "201"}));
    EXPECT_FALSE(agent.isRunning());
    EXPECT_TRUE(refused);

    // A reset in the window drops the report, and the agent is idle at once.
    script_server again({script_server::status("200 OK")});
    agent.setRequest(requestOf(again, "/reset"), qor::array_const_ref<char>());
    ASSERT_TRUE(agent.start(record()));
    // The count runs over the agent's whole life: two exchanges above and this one make 3.
    ASSERT_TRUE(qor::test::pump_until([&] { return agent.finished == 3; }));
    EXPECT_TRUE(agent.isRunning());
    // Unlike destruction, a reset leaves an agent that could be used again, so the queued report
    // has to be dropped even though the object still exists.
    agent.reset();
    EXPECT_FALSE(agent.isRunning());
    qor::message_loop::run_for(50);
    EXPECT_TRUE(outcomes.empty());
}
} // namespace
