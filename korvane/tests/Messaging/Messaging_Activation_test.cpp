// The messaging activation agent against a scripted endpoint on 127.0.0.1: the request its keys make, which answers
// count as success, the state and page it keeps and writes, and when the periodic check asks again.
#include "Messaging/Messaging_ActivationAgent.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using qor_test::script_server;
using Softphone::Messaging::ActivationAgent;
using Softphone::WebService::Method;
using Keys = std::vector<std::pair<std::string, std::string>>;

// Content-Length is computed from the body, so a row with broken JSON is still a complete HTTP
// answer and tests the JSON reading rather than the transfer.
script_server::reply answer(const std::string& status, const std::string& body,
                            const std::string& type = "application/json")
{
    return script_server::reply{"HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body};
}

// Holds what an agent needs to run: the loop, the communicator and a key container, with counters
// for commits and change notices. A test writes keys, builds an agent with agentFor and drives it
// through exchange. The counters start at zero for each test, because each gets its own fixture.
struct ActivationFixture : ::testing::Test
{
    ActivationFixture()
    {
        container.setSettingsCommit([this] { ++commits; });
    }

    // The key found is used without a check, so a name must exist in the container. Values go
    // through the key's own setter and therefore through its validator.
    void set(const Keys& values)
    {
        for (const auto& [name, value] : values)
            container.findKey(qor::array_const_ref<char>(name.c_str()))
                ->setString(qor::array_const_ref<char>(value.c_str()));
    }
    std::string key(const char* name) { return text(container.findKey(qor::array_const_ref<char>(name))->getString()); }
    // The keys are written before the agent is built, because it takes its initial state from
    // them. The caller's values come after the endpoint URL and can therefore override it.
    std::unique_ptr<ActivationAgent> agentFor(const script_server& server, const Keys& values = {})
    {
        set({{"msgActivationEndpointUrl", "http://127.0.0.1:" + std::to_string(server.port()) + "/activation"}});
        set(values);
        auto agent = std::make_unique<ActivationAgent>(communicator, keys, qor::array_const_ref<char>("a1"));
        // Attached after construction, so the counter sees only the changes that follow. The
        // callback points into the fixture, which outlives the agents the tests hold as locals.
        agent->onChanged = [this] { ++changes; };
        return agent;
    }
    // Starts an exchange and waits for its completion.
    ActivationAgent::RequestStatus exchange(ActivationAgent& agent)
    {
        // The agent is expected to be Requesting once start returns. If it were not, the wait
        // below would end at once and the old status would be returned.
        EXPECT_TRUE(agent.start());
        EXPECT_TRUE(qor::test::pump_until([&] { return agent.status() != ActivationAgent::Requesting; }));
        return agent.status();
    }

    // Members are built in this order and destroyed in reverse: the loop exists before the
    // communicator and goes after it, and the container has to precede the keys made from it.
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    PreferenceKeys::test::TestContainer container;
    PreferenceKeys::KeysBase keys{container};
    int commits = 0;
    int changes = 0;
};

// The request is only built from the keys here, never sent, which is why the URL can be an
// invented one with an account placeholder in it.
TEST_F(ActivationFixture, TheKeysMakeTheRequest)
{
    const struct
    {
        const char* method;
        const char* postData;
        const char* timeout;
        // A method that is given wins, even GET with post data. With none given, the post data
        // decide: "a=1" makes it a Post, and no data make it a Get.
        Method expected;
        // A timeout that is not a number becomes 0, as the "x" row shows.
        int32_t expectedTimeout;
    } cases[] = {
        {"POST", "", "30", Method::Post, 30},
        {"", "a=1", "30", Method::Post, 30},
        {"", "", "12", Method::Get, 12},
        {"GET", "a=1", "x", Method::Get, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + std::string("/") + c.postData);
        set({{"msgActivationEndpointUrl", "https://act.example/%account[username]%"},
             {"msgActivationEndpointMethod", c.method},
             {"msgActivationEndpointPostData", c.postData},
             {"msgActivationEndpointTimeout", c.timeout},
             {"msgActivationEndpointCustomHeaders", "X-A: 1"},
             {"msgActivationEndpointAuthUsername", "al"},
             {"msgActivationEndpointAuthPassword", "pw"}});
        const Softphone::WebService::Request request = ActivationAgent::requestFromSettings(keys);
        EXPECT_EQ(request.method, c.expected);
        EXPECT_EQ(request.timeout, c.expectedTimeout);
        // The fallback while no content type has been set. The keys keep their values from row to
        // row, so the content type may be written only after this loop.
        EXPECT_EQ(text(request.contentType), "application/x-www-form-urlencoded");
        EXPECT_EQ(text(request.customHeaders), "X-A: 1");
        EXPECT_EQ(text(request.authUsername), "al");
        EXPECT_EQ(text(request.authPassword), "pw");
        EXPECT_TRUE(request.valid);
    }
    set({{"msgActivationEndpointUrl", ""},
         {"msgActivationEndpointMethod", ""},
         {"msgActivationEndpointContentType", "application/json"}});
    const Softphone::WebService::Request none = ActivationAgent::requestFromSettings(keys);
    // The post data are still "a=1" from the last row, which with an empty method would mean Post
    // as in the second row. It is the empty URL that makes the request invalid.
    EXPECT_EQ(none.method, Method::Invalid);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(text(none.contentType), "application/json");

    EXPECT_EQ(ActivationAgent::stateFromName("active"), ActivationAgent::Active);
    // State names are matched with their case, and anything else reads as Invalid; an answer
    // further down relies on this.
    EXPECT_EQ(ActivationAgent::stateFromName("Active"), ActivationAgent::Invalid);
    EXPECT_EQ(ActivationAgent::stateFromName(""), ActivationAgent::Invalid);
    EXPECT_EQ(text(ActivationAgent::stateName(ActivationAgent::Inactive)), "inactive");
    EXPECT_EQ(text(ActivationAgent::stateName(3)), "invalid");
}

// Any status of the 200 range shown here succeeds, as does 304, and an empty body is no failure. A
// redirect is not followed and counts as failed, and so does a 200 whose JSON breaks off.
TEST_F(ActivationFixture, WhichAnswersSucceed)
{
    const struct
    {
        script_server::reply reply;
        ActivationAgent::RequestStatus expected;
    } cases[] = {
        {answer("200 OK", R"({"msgActivationState":"active"})"), ActivationAgent::Succeeded},
        {answer("204 No Content", ""), ActivationAgent::Succeeded},
        {answer("304 Not Modified", ""), ActivationAgent::Succeeded},
        {answer("301 Moved", ""), ActivationAgent::Failed},
        {answer("404 Not Found", ""), ActivationAgent::Failed},
        {answer("200 OK", R"({"msgActivationState":)"), ActivationAgent::Failed},
        {script_server::reply{"garbage\r\n\r\n"}, ActivationAgent::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.bytes);
        // Each row gets its own server with a single answer, so the request count below also shows
        // that the agent made no second attempt.
        script_server server({c.reply});
        set({{"msgActivationState", "disabled"}});
        // The state key was set to "disabled" just before, a value none of the answers carries, so
        // a write by the agent shows.
        const auto agent = agentFor(server);
        EXPECT_EQ(exchange(*agent), c.expected);
        // The search is for the value: the key name in the JSON has a capital A and does not match
        // "active". The truncated answer therefore expects "disabled", as do the empty ones.
        EXPECT_EQ(key("msgActivationState"),
                  c.expected == ActivationAgent::Succeeded && c.reply.bytes.find("active") != std::string::npos
                      ? "active"
                      : "disabled");
        // Has to hold before the first request is indexed; with an empty list the test ends here.
        ASSERT_EQ(server.requests().size(), 1u);
        // GET, because this test sets neither a method nor post data.
        EXPECT_EQ(server.requests()[0].line, "GET /activation HTTP/1.1");
    }
}

TEST_F(ActivationFixture, TheStateAndPageAreKeptAndWritten)
{
    // The answers are given out in this order, one per exchange, so each exchange below depends on
    // those before it.
    script_server server({
        answer("200 OK", R"({"msgActivationState":"inactive","activationUrl":"https://act.example/page"})"),
        answer("200 OK", R"({"msgActivationState":"active","activationUrl":"https://other.example/"})"),
        answer("200 OK", R"({"msgActivationState":"Active"})"),
        answer("200 OK", R"({"msgActivationState":7})"),
        answer("500 Oops", R"({"msgActivationState":"disabled"})"),
    });
    const auto agent = agentFor(server, {{"msgActivationState", "active"}, {"msgActivationPageUrl", "stale"}});
    // Taken from the key when the agent was built, before any request.
    EXPECT_EQ(agent->state(), ActivationAgent::Active);
    EXPECT_EQ(text(agent->activationPageUrl()), "") << "the page key is not read";

    EXPECT_EQ(exchange(*agent), ActivationAgent::Succeeded);
    EXPECT_EQ(agent->state(), ActivationAgent::Inactive);
    EXPECT_EQ(text(agent->activationPageUrl()), "https://act.example/page");
    EXPECT_EQ(key("msgActivationState"), "inactive");
    EXPECT_EQ(key("msgActivationPageUrl"), "https://act.example/page");
    // State and page are written together and cost one commit, not one each.
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(changes, 2) << "requesting, then the answer";

    EXPECT_EQ(exchange(*agent), ActivationAgent::Succeeded);
    EXPECT_EQ(agent->state(), ActivationAgent::Active);
    EXPECT_EQ(text(agent->activationPageUrl()), "https://act.example/page") << "only an inactive state takes it";
    EXPECT_EQ(key("msgActivationPageUrl"), "https://act.example/page");

    // A state outside the names: the key's validator keeps what it had.
    EXPECT_EQ(exchange(*agent), ActivationAgent::Succeeded);
    // The agent takes over the unknown state even though the key refuses it, so from here on the
    // two differ.
    EXPECT_EQ(agent->state(), ActivationAgent::Invalid);
    EXPECT_EQ(key("msgActivationState"), "active");

    // A state that is no text changes nothing, but the keys are written all the same.
    set({{"msgActivationPageUrl", "cleared"}});
    EXPECT_EQ(exchange(*agent), ActivationAgent::Succeeded);
    EXPECT_EQ(agent->state(), ActivationAgent::Invalid);
    // The agent writes back the page it remembers from the first answer, although this answer
    // brought none, and so replaces "cleared".
    EXPECT_EQ(key("msgActivationPageUrl"), "https://act.example/page");
    // One commit for each of the four successful exchanges, including the two that left the state
    // key unchanged.
    EXPECT_EQ(commits, 4);

    // The body is well-formed and names a valid state, but under status 500 it is not taken over.
    EXPECT_EQ(exchange(*agent), ActivationAgent::Failed);
    EXPECT_EQ(agent->state(), ActivationAgent::Invalid);
    EXPECT_EQ(commits, 4) << "a failure writes nothing";
}

// The clock comes before the loop that reads it.
struct ManualClock
{
    qor::test::manual_clock clock;
};

// Bases are built in the order listed, so the clock is in place before the loop inside
// ActivationFixture is constructed, and it is removed after it. Swapping the two would turn that
// round.
struct ActivationClockFixture : ManualClock, ActivationFixture
{
    // Moves the time without running the loop, so nothing happens until a test calls checkRefresh
    // itself.
    void advance(int seconds) { clock.advance(std::chrono::seconds(seconds)); }
};

TEST_F(ActivationClockFixture, ThePeriodicCheckRetriesAFailureAfterTwentySecondsAndRefreshesDaily)
{
    script_server server({answer("503 Busy", ""), answer("200 OK", "{}")});
    const auto agent = agentFor(server);
    // More than a day passes, yet no check is due: both intervals are measured from a completed
    // request, and there has been none.
    advance(100000);
    agent->checkRefresh();
    EXPECT_EQ(agent->status(), ActivationAgent::Idle) << "nothing before the first completion";

    EXPECT_EQ(exchange(*agent), ActivationAgent::Failed);
    // Together with the later step of 6 this brackets the 20 seconds: at 15 the check does
    // nothing, at 21 it starts a request.
    advance(15);
    agent->checkRefresh();
    EXPECT_EQ(agent->status(), ActivationAgent::Failed);
    advance(6);
    agent->checkRefresh();
    EXPECT_EQ(agent->status(), ActivationAgent::Requesting);
    // Lets the retry finish, which also sets the moment from which the day below is counted.
    EXPECT_TRUE(qor::test::pump_until([&] { return agent->status() == ActivationAgent::Succeeded; }));
    EXPECT_EQ(server.requests().size(), 2u);

    // A cancelled request never completes; the day counts from the answer before it.
    ASSERT_TRUE(agent->start());
    // Cancelling returns the agent to Idle, not to the Succeeded it had before.
    agent->cancel();
    EXPECT_EQ(agent->status(), ActivationAgent::Idle);
    // The manual clock has not moved since the answer, so this is 86000 seconds after it, short of
    // the 86400 of a day. The next step brings it to 86401.
    advance(86000);
    agent->checkRefresh();
    EXPECT_EQ(agent->status(), ActivationAgent::Idle);
    advance(401);
    agent->checkRefresh();
    // The script holds no third answer; only the start of the request is checked, and the test
    // ends with it under way.
    EXPECT_EQ(agent->status(), ActivationAgent::Requesting);
}
} // namespace
