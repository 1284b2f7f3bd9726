// The maker's token agent against a scripted token service: the request it sends, how each answer sets its state,
// token and expiry, when it asks at all, and how its listeners hear of changes.
#include "WebService/Sso_TessaronAgent.h"

#include "PreferenceKeys_TestContainer.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using qor_test::script_server;
using Softphone::Sso::AgentBase;
using Softphone::Sso::Settings;
using Softphone::Sso::TessaronAgent;
using State = AgentBase::State;

// Each line in headers must end with its own CRLF, because Content-Length is put straight after
// them. The length is counted from the body, so a case can change its JSON freely.
script_server::reply answer(const std::string& status, const std::string& headers, const std::string& body)
{
    return script_server::reply{"HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

// The names are found by the state's numeric value, so the list must follow the order of the
// enumeration from 0. A state added there without a name here would index past the end of the
// array.
const char* stateName(State state)
{
    static const char* const names[] = {"None", "Pending", "Valid", "Unauthorized", "Failed"};
    return names[int32_t(state)];
}

struct TokenAgent : ::testing::Test
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};

    // The quote in the user name makes the request show its escaping. No token is stored, so an
    // agent built with these settings asks at once.
    static Settings settingsFor(const script_server& server)
    {
        Settings settings;
        settings.username = "al\"ice";
        settings.password = "pw";
        settings.host = "h.example";
        settings.cloudId = "c1";
        settings.ssoHost = qor::formatted("http://127.0.0.1:%{}", server.port());
        settings.provisioningParams = "{\"a\":1}";
        return settings;
    }
    static void settle(const TessaronAgent& agent)
    {
        // A failed assertion here ends only this helper and not the calling test. The 10 ms after
        // the state has changed let listener calls that are still queued run.
        ASSERT_TRUE(qor::test::pump_until([&] { return agent.getState() != State::Pending; }));
        qor::message_loop::run_for(10);
    }
};

TEST_F(TokenAgent, EachAnswerGivesItsStateTokenAndLifetime)
{
    const std::string json = "Content-Type: application/json\r\n";
    struct Case
    {
        const char* label;
        script_server::reply reply;
        State state;
        const char* token;
        // In seconds; 0 marks a case that must give no token and skips the expiry checks.
        int64_t lifetime;
    };
    // MAX-AGE=3600 gives 3600 in spite of its capitals, while max-age=0, a missing header and
    // "max-age=60, private" all fall back to 600. A no-store header in front does not hide the
    // max-age=90 after it. A 401 with a JSON body is Unauthorized, but the same status with an
    // HTML page is Failed.
    const Case cases[] = {
        {"an hour", answer("201 Created", json + "cache-control: MAX-AGE=3600\r\n", R"({"token":"t1"})"), State::Valid,
         "t1", 3600},
        {"zero", answer("201 Created", json + "Cache-Control: max-age=0\r\n", R"({"token":"t2"})"), State::Valid, "t2",
         600},
        {"no header", answer("201 Created", json, R"({"token":"t3"})"), State::Valid, "t3", 600},
        {"more directives", answer("201 Created", json + "Cache-Control: max-age=60, private\r\n", R"({"token":"t4"})"),
         State::Valid, "t4", 600},
        {"the first max-age",
         answer("201 Created", json + "Cache-Control: no-store\r\nCache-Control: max-age=90\r\n", R"({"token":"t5"})"),
         State::Valid, "t5", 90},
        {"a numeric token", answer("201 Created", json, R"({"token":42})"), State::Failed, "", 0},
        {"an empty token", answer("201 Created", json, R"({"token":""})"), State::Failed, "", 0},
        {"not JSON", answer("201 Created", json, "{token"), State::Failed, "", 0},
        {"refused", answer("401 Unauthorized", json, R"({"message":"no"})"), State::Unauthorized, "", 0},
        {"refused with a page", answer("401 Unauthorized", "Content-Type: text/html\r\n", "<html><hr></html>"),
         State::Failed, "", 0},
        {"an error", answer("500 Oops", json, "{}"), State::Failed, "", 0},
    };
    for (const Case& c : cases) {
        script_server server({c.reply});
        // Taken before the agent exists, because its constructor already sends the request. The
        // tolerance of 5 seconds below covers the time the exchange takes.
        const double before = qor::time::absolute_time::now();
        TessaronAgent agent(communicator, settingsFor(server));
        EXPECT_EQ(agent.getState(), State::Pending) << c.label << ": no stored token asks at once";
        settle(agent);
        EXPECT_EQ(agent.getState(), c.state) << c.label << ": " << stateName(agent.getState());
        EXPECT_EQ(text(agent.getToken()), c.token) << c.label;
        if (c.lifetime > 0) {
            EXPECT_NEAR(agent.getExpiry() - before, double(c.lifetime), 5.0) << c.label;
            EXPECT_EQ(text(agent.getSettings().token), c.token) << c.label << ": kept for the next settings";
        }
        // This holds for the failing cases too: no second request follows a failure while settle
        // waits.
        ASSERT_EQ(server.requests().size(), 1u) << c.label;
    }
}

TEST_F(TokenAgent, TheRequestCarriesTheCredentialsAsJsonAndNoPasswordOverHttp)
{
    script_server server({answer("201 Created", "Content-Type: application/json\r\n", R"({"token":"t1"})")});
    TessaronAgent agent(communicator, settingsFor(server));
    settle(agent);
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line, "POST /tokens HTTP/1.1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, "{\"cid\" : \"c1\", \"username\" : \"al\\\"ice\", \"password\" : \"*****\" , \"host\" : "
                            "\"h.example\", \"version\" : 2, \"provisioningParams\" : {\"a\":1}}");
}

// The provisioning parameters are the product's JSON as it stands: what reads like a placeholder in them is text.
TEST_F(TokenAgent, ProvisioningParametersGoAsTheyStand)
{
    script_server server({answer("201 Created", "Content-Type: application/json\r\n", R"({"token":"t1"})")});
    Settings settings = settingsFor(server);
    const std::string parameters = R"({"name":"*username* at 100%","note":"%password%","stars":"**","p":"%"})";
    settings.provisioningParams = qor::array_const_ref<char>(parameters.data(), int32_t(parameters.size()));
    TessaronAgent agent(communicator, settings);
    settle(agent);
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string body = server.requests()[0].body;
    EXPECT_EQ(body.substr(body.find("\"provisioningParams\" : ")), "\"provisioningParams\" : " + parameters + "}");
}

TEST_F(TokenAgent, AStoredTokenAndNewSettingsDecideWhetherItAsks)
{
    script_server server({answer("201 Created", "Content-Type: application/json\r\n", R"({"token":"new"})")});
    Settings settings = settingsFor(server);
    settings.token = "stored";
    // A token with 100 seconds left is taken as it is, so the constructor sends nothing and the
    // state is Valid at once.
    settings.tokenExpiry = qor::time::absolute_time::now() + 100;
    TessaronAgent fresh(communicator, settings);
    EXPECT_EQ(fresh.getState(), State::Valid);
    EXPECT_EQ(text(fresh.getToken()), "stored");
    // The result is in whole seconds: floor cuts the fraction before the fixed offset is added, so
    // a stored expiry of 100.9 would give 978307300.
    EXPECT_EQ(fresh.getTokenExpiry(), int64_t(std::floor(settings.tokenExpiry)) + 978307200);

    // A new expiry alone asks nothing; a new password does.
    settings.tokenExpiry += 50;
    fresh.setSettings(settings);
    qor::message_loop::run_for(20);
    EXPECT_EQ(fresh.getState(), State::Valid);
    settings.password = "pw2";
    fresh.setSettings(settings);
    EXPECT_EQ(fresh.getState(), State::Pending);
    settle(fresh);
    EXPECT_EQ(text(fresh.getToken()), "new");
    EXPECT_EQ(server.requests().size(), 1u);

    // The settings still hold the token "stored", now one second past its expiry. The agent goes
    // on giving it out while the new request is pending.
    settings.tokenExpiry = qor::time::absolute_time::now() - 1;
    TessaronAgent expired(communicator, settings);
    EXPECT_EQ(expired.getState(), State::Pending) << "an expired token is asked for again";
    EXPECT_EQ(text(expired.getToken()), "stored");
    settle(expired);
    EXPECT_EQ(server.requests().size(), 2u);

    // Without a host or a user name nothing is asked and the state stays.
    settings.ssoHost.clear();
    // The token in these settings has expired, so with a host the constructor would have asked.
    // None shows that it did not even begin.
    TessaronAgent hostless(communicator, settings);
    EXPECT_FALSE(hostless.requestToken());
    EXPECT_EQ(hostless.getState(), State::None);
    settings.ssoHost = "http://127.0.0.1:1";
    settings.username.clear();
    TessaronAgent nameless(communicator, settings);
    EXPECT_EQ(nameless.getState(), State::None);
}

TEST_F(TokenAgent, OneRequestAtATimeAndListenersRunLaterInOrderReadingTheStateThen)
{
    script_server::reply held = answer("201 Created", "Content-Type: application/json\r\n", R"({"token":"t2"})");
    // Holds the answer back until release, so that the agent stays Pending while the test tries
    // further requests and checks the first round of listener calls.
    held.await_release = true;
    script_server server({held});
    Settings settings = settingsFor(server);
    settings.token = "t1";
    settings.tokenExpiry = qor::time::absolute_time::now() + 100;
    TessaronAgent agent(communicator, settings);

    std::vector<std::string> heard;
    const char owners[3] = {};
    for (int i = 0; i < 3; ++i)
        agent.addStateListener(&owners[i],
                               [&, i] { heard.push_back(std::to_string(i) + stateName(agent.getState())); });
    // The owner is the same as for listener 1, so this one takes its place: later 1' is heard and
    // a plain 1 is not.
    agent.addStateListener(&owners[1], [&] { heard.push_back("1'" + std::string(stateName(agent.getState()))); });
    agent.setTokenListener(&owners[0], [&] { heard.push_back("token " + text(agent.getToken())); });

    // Asks although t1 is valid for another 100 seconds: a direct call does not wait for the
    // expiry.
    EXPECT_TRUE(agent.requestToken());
    EXPECT_FALSE(agent.requestToken()) << "one runs already";
    agent.renewToken();
    EXPECT_TRUE(heard.empty()) << "never from inside the change";
    // The change to Pending has happened but its calls still wait in the loop, so the removal must
    // also stop a notification that is already on its way.
    agent.removeStateListener(&owners[2]);
    ASSERT_TRUE(qor::test::pump_until([&] { return heard.size() == 2 && server.requests().size() == 1; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"0Pending", "1'Pending"})) << "a removed listener is not called";
    server.release();
    settle(agent);
    // The token listener is heard before the state listeners. The renewToken call during the
    // running request added neither a notification nor a second request.
    EXPECT_EQ(heard, (std::vector<std::string>{"0Pending", "1'Pending", "token t2", "0Valid", "1'Valid"}));
    EXPECT_EQ(server.requests().size(), 1u);
}
} // namespace
