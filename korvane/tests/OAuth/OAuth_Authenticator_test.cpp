// The authenticator's exchanges against the token stand-in on 127.0.0.1 (the bodies sent, what each answer gives,
// an exchange replaced, no network, an unreachable endpoint), the consent-page address and the PKCE values.
#include "OAuth/OAuth_Authenticator.h"

#include "OAuth_TestGoogleStandIn.h"
#include "WebService/WebService_AgentContextFree.h"
#include "core/qor_exception.h"
#include "qor_test_allocations.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::OAuth::Authenticator;
using Softphone::OAuth::Parameters;
using Softphone::OAuth::test::await;

// What one exchange's callbacks received.
struct Outcome
{
    int32_t calls = 0;
    bool succeeded = false;
    std::string code;
    std::string message;
    std::string accessToken;
    int32_t members = -1;

    Authenticator::Succeeded success()
    {
        return [this](const qor::json::dict& body) {
            ++calls;
            succeeded = true;
            members = body.size();
            accessToken = text(body.get("access_token").get_string());
        };
    }
    Authenticator::Failed failure()
    {
        return [this](qor::array_const_ref<char> failedCode, qor::array_const_ref<char> text) {
            ++calls;
            code = std::string(failedCode.data(), size_t(failedCode.size()));
            message = std::string(text.data(), size_t(text.size()));
        };
    }
};

Parameters parameters(std::initializer_list<std::pair<const char*, const char*>> values)
{
    Parameters out;
    for (const auto& [name, value] : values)
        out[name] = value;
    return out;
}

const Parameters refresh =
    parameters({{"clientId", "id+1"}, {"refreshToken", "1//r&t"}, {"scope", "a b"}, {"authCode", "unused"}});
const Parameters code = parameters({{"clientId", "id+1"}, {"authCode", "4/c de"}, {"redirectUri", "app:/cb"}});

struct AuthenticatorPeer : Softphone::OAuth::test::GoogleStandIn, ::testing::Test
{
    std::unique_ptr<Authenticator> make(const std::string& tokenUrl)
    {
        return std::make_unique<Authenticator>(engine.context.getAgentContext(),
                                               Softphone::OAuth::makeTokenRequests(qor::string(tokenUrl.c_str())),
                                               [this] { return network; });
    }
    bool network = true;
};

TEST_F(AuthenticatorPeer, WhatEachAnswerGives)
{
    {
        // Nothing listens yet.
        auto authenticator = make(url("/token"));
        Outcome outcome;
        authenticator->refreshAccessToken(refresh, outcome.success(), outcome.failure());
        ASSERT_TRUE(await([&] { return outcome.calls == 1; }));
        EXPECT_EQ(outcome.code, "ERROR_CANNOT_CONNECT");
    }
    startPeers();
    if (HasFatalFailure() || IsSkipped())
        return;
    struct Case
    {
        const char* status;
        const char* body;
        bool succeeded;
        int32_t members;
    };
    const std::vector<Case> cases = {
        {"200", R"({\"access_token\":\"at\",\"expires_in\":3600})", true, 2},
        {"304", "", true, 0},
        {"400", R"({\"error\":\"invalid_grant\"})", false, -1},
        {"401", "{}", false, -1},
    };
    auto authenticator = make(url("/token"));
    for (const Case& c : cases) {
        for (const bool refreshing : {true, false}) {
            SCOPED_TRACE(std::string(c.status) + (refreshing ? " refresh" : " code"));
            script(std::string(R"({"token": {"status": )") + c.status + R"(, "body": ")" + c.body + "\"}}");
            Outcome outcome;
            if (refreshing)
                authenticator->refreshAccessToken(refresh, outcome.success(), outcome.failure());
            else
                authenticator->validateAuthCode(code, outcome.success(), outcome.failure());
            ASSERT_TRUE(await([&] { return outcome.calls == 1; }));
            EXPECT_EQ(outcome.succeeded, c.succeeded);
            EXPECT_EQ(outcome.members, c.members);
            EXPECT_EQ(outcome.code, c.succeeded ? "" : c.status);
            EXPECT_EQ(outcome.message.empty(), c.succeeded) << outcome.message;
        }
    }
    const std::vector<qor::json::dict> sent = requests();
    ASSERT_EQ(sent.size(), 2 * cases.size());
    EXPECT_EQ(text(sent[0].get("body").get_string()),
              "grant_type=refresh_token&client_id=id%2B1&refresh_token=1%2F%2Fr%26t&scope=a%20b");
    EXPECT_EQ(text(sent[1].get("body").get_string()),
              "grant_type=authorization_code&code=4%2Fc%20de&client_id=id%2B1&redirect_uri=app:%2Fcb")
        << "no verifier: nothing more";
    EXPECT_EQ(text(sent[0].get("headers").get_dict().get("Content-Type").get_string()),
              "application/x-www-form-urlencoded");
}

TEST_F(AuthenticatorPeer, OneExchangeAtATime)
{
    startPeers();
    if (HasFatalFailure() || IsSkipped())
        return;
    script(R"({"token": {"status": 200, "body": "{\"access_token\":\"at\"}"}})");
    auto authenticator = make(url("/token"));

    // A code exchange replaces a running refresh, whose callbacks never run.
    Outcome refreshing;
    Outcome redeeming;
    authenticator->refreshAccessToken(refresh, refreshing.success(), refreshing.failure());
    Parameters withVerifier = code;
    withVerifier["codeVerifier"] = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    authenticator->validateAuthCode(withVerifier, redeeming.success(), redeeming.failure());
    ASSERT_TRUE(await([&] { return redeeming.calls == 1; }));
    EXPECT_TRUE(redeeming.succeeded);
    EXPECT_EQ(redeeming.accessToken, "at");

    // Without network a refresh fails before it returns and leaves the running exchange alone.
    Outcome again;
    authenticator->validateAuthCode(code, again.success(), again.failure());
    network = false;
    Outcome offline;
    authenticator->refreshAccessToken(refresh, offline.success(), offline.failure());
    EXPECT_EQ(offline.calls, 1);
    EXPECT_EQ(offline.code, "ERROR_CANNOT_CONNECT");
    EXPECT_EQ(offline.message, "No available network.");
    ASSERT_TRUE(await([&] { return again.calls == 1; }));
    EXPECT_TRUE(again.succeeded);
    EXPECT_EQ(refreshing.calls, 0);

    const std::vector<qor::json::dict> sent = requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(text(sent.back().get("body").get_string()).find("code_verifier"), std::string::npos);
    bool verified = false;
    for (const qor::json::dict& request : sent)
        verified = verified || text(request.get("body").get_string()) ==
                                   "grant_type=authorization_code&code=4%2Fc%20de&client_id=id%2B1"
                                   "&redirect_uri=app:%2Fcb&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    EXPECT_TRUE(verified);

    // Destroyed while an exchange runs: no callback afterwards.
    Outcome dropped;
    network = true;
    authenticator->refreshAccessToken(refresh, dropped.success(), dropped.failure());
    authenticator.reset();
    await([] { return false; }, 1);
    EXPECT_EQ(dropped.calls, 0);
}

// The token endpoint answered by a scripted server on 127.0.0.1, no engine needed.
struct ScriptedTokenEndpoint : ::testing::Test
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};

    static std::string urlOf(const qor_test::script_server& server, const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    Authenticator make(const std::string& tokenUrl)
    {
        return Authenticator(communicator, Softphone::OAuth::makeTokenRequests(qor::string(tokenUrl.c_str())), {});
    }
};

// A redirect to another origin would carry the code and the verifier there: the exchange fails with the redirect's
// status, and the other server hears nothing. One within the endpoint's origin is followed.
TEST_F(ScriptedTokenEndpoint, ARedirectToAnotherOriginEndsTheExchangeWithItsStatus)
{
    qor_test::script_server elsewhere({qor_test::script_server::status("200 OK")});
    const std::string token = R"({"access_token":"at"})";
    qor_test::script_server endpoint({
        qor_test::script_server::reply{"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + urlOf(elsewhere, "/token") +
                                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        qor_test::script_server::reply{"HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n"},
        qor_test::script_server::reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(token.size()) + "\r\nConnection: close\r\n\r\n" + token},
    });
    Parameters withVerifier = code;
    withVerifier["codeVerifier"] = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    Authenticator authenticator = make(urlOf(endpoint, "/token"));
    Outcome away;
    authenticator.validateAuthCode(withVerifier, away.success(), away.failure());
    ASSERT_TRUE(qor::test::pump_until([&] { return away.calls == 1; }));
    EXPECT_FALSE(away.succeeded);
    EXPECT_EQ(away.code, "307");
    EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests()[0].body;

    Outcome home;
    authenticator.validateAuthCode(withVerifier, home.success(), home.failure());
    ASSERT_TRUE(qor::test::pump_until([&] { return home.calls == 1; }));
    EXPECT_TRUE(home.succeeded) << home.code;
    EXPECT_EQ(home.accessToken, "at");
    ASSERT_EQ(endpoint.requests().size(), 3u);
    EXPECT_EQ(endpoint.requests()[2].line, "POST /again HTTP/1.1");
    EXPECT_NE(endpoint.requests()[2].body.find("code_verifier="), std::string::npos);
}

// A 200 MB token answer (a sound one is a few hundred bytes) is refused at the agent's bound of a few MiB, and the
// exchange fails without the answer ever being held: the heap never takes three times the bound.
TEST_F(ScriptedTokenEndpoint, A200MbAnswerIsRefusedAtTheBound)
{
    REQUIRE_ALLOCATION_HOOKS();
    constexpr int64_t size = int64_t(200) << 20;
    const std::string start = R"({"access_token":")";
    qor_test::script_server::reply huge{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(size) + "\r\nConnection: close\r\n\r\n" + start};
    huge.repeated = std::string(65536, 'a');
    huge.repeated_bytes = size - int64_t(start.size());
    qor_test::script_server server({huge});
    Authenticator authenticator = make(urlOf(server, "/token"));
    Outcome outcome;
    qor::test::allocations::peak_meter meter;
    authenticator.validateAuthCode(code, outcome.success(), outcome.failure());
    ASSERT_TRUE(qor::test::pump_until([&] { return outcome.calls == 1; }));
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_LT(meter.peak(), 3 * Softphone::WebService::AgentContextFree::defaultMaxBodySize);
}

TEST(OAuthConsentPage, TheAddressAndItsChallenge)
{
    Parameters params = parameters({{"authorizationUrl", "https://login.test/o/auth"},
                                    {"clientId", "id with/slash"},
                                    {"scope", "openid profile email"},
                                    {"redirectUri", "com.example.app:/oauth2/callback"},
                                    {"authCode", "ignored"}});
    EXPECT_EQ(text(Softphone::OAuth::buildAuthorizationUrl(params)),
              "https://login.test/o/auth?client_id=id%20with%2Fslash&scope=openid%20profile%20email"
              "&redirect_uri=com.example.app:%2Foauth2%2Fcallback&state=CODERQ&response_type=code");

    // RFC 7636 appendix B.
    const qor::string verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(text(Softphone::OAuth::codeChallengeOf(verifier)), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    params["codeChallenge"] = Softphone::OAuth::codeChallengeOf(verifier);
    const std::string withChallenge = text(Softphone::OAuth::buildAuthorizationUrl(params));
    EXPECT_NE(withChallenge.find("&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
                                 "&code_challenge_method=S256&state=CODERQ&response_type=code"),
              std::string::npos);

    const std::string first = text(Softphone::OAuth::makeCodeVerifier());
    const std::string second = text(Softphone::OAuth::makeCodeVerifier());
    EXPECT_EQ(first.size(), 43u);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    const Parameters missing = parameters({{"clientId", "id"}});
    EXPECT_THROW(Softphone::OAuth::buildAuthorizationUrl(missing), qor::exception);
}
} // namespace
