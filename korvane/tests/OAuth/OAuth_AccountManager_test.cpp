// The account manager's sign-in rules over a test provider on the manual clock: token lifetimes and refresh times,
// the first sign-in's steps, the listeners, the refresh failures, the e-mail lookups and the PKCE verifier.
#include "OAuth/OAuth_AccountManager.h"

#include "OAuth_TestManager.h"
#include "Registrator_TestEngine.h"
#include "core/qor_error.h"
#include "core/qor_time.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::Contacts::test::answer;
using Softphone::OAuth::AccountManager;
using Softphone::OAuth::test::ManagerStore;
using Softphone::OAuth::test::TestManager;
using namespace std::chrono_literals;

constexpr const char* firstToken =
    R"({"access_token":"at1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt1"})";

Softphone::WebService::Response unreachable()
{
    qor::array<qor::error_stack::entry> errors;
    errors.push_back({qor::network::socket_error::make(qor::network::socket_error::cannot_connect), QOR_LOCATION, {}});
    return Softphone::WebService::Response(qor::error_stack(std::move(errors)));
}

struct Manager : ::testing::Test
{
    Manager()
    {
        store.keys.clientId = "client id+1";
        store.keys.redirectUri = "app.test:/oauth2/callback";
        make();
    }
    ~Manager() override
    {
        manager->removeSettingsListener(this);
        manager->removeLoginStateListener(this);
    }
    void make()
    {
        manager = std::make_unique<TestManager>(
            engine.context, store,
            std::map<std::string, std::string>{{"authorizationUrl", "https://login.test/authorize"},
                                               {"scope", "openid profile"},
                                               {"profileUrl", "https://api.test/me"}});
        manager->addSettingsListener(this, [this] { ++notices; });
        manager->addLoginStateListener(this, [this](AccountManager::LoginState from, AccountManager::LoginState to) {
            states.push_back({from, to});
        });
    }
    double now() const { return qor::time::absolute_time::now(); }
    // The commit's processing, as the engine context does it.
    void commit() { manager->reloadSettings(); }
    // A code redeemed into the first token, committed: signed in with the first lookup sent.
    void signIn()
    {
        store.keys.askForLogin = true;
        store.keys.authCode = "code";
        commit();
        ASSERT_EQ(store.exchanges.size(), 1u);
        store.succeed(firstToken);
        commit();
        ASSERT_EQ(manager->getLoginState(), AccountManager::LoggedIn);
    }
    std::string log() const { return Softphone::Contacts::test::loggedText(recorder); }

    Registrator::test::Engine engine;
    qor::test::manual_clock& clock = engine.sip.clock;
    ManagerStore store;
    std::unique_ptr<TestManager> manager;
    std::vector<std::pair<int32_t, int32_t>> states;
    int32_t notices = 0;
    qor_test::incident_recorder recorder;
};

TEST_F(Manager, ATokenLivesItsLifetimeAndIsRefreshedHalfWay)
{
    store.keys.askForLogin = true;
    store.keys.authCode = "code";
    commit();
    ASSERT_EQ(store.exchanges.size(), 1u);
    EXPECT_EQ(store.exchanges[0].kind, "code");
    EXPECT_EQ(text(store.exchanges[0].params.get("authCode").value), "code");
    const double issued = now();
    store.succeed(firstToken);
    EXPECT_DOUBLE_EQ(store.keys.accessTokenExpiry, issued + 3600);
    EXPECT_EQ(store.keys.refreshPeriod, 1800);
    EXPECT_EQ(text(store.keys.refreshToken), "rt1");
    EXPECT_TRUE(store.keys.authCode.empty()) << "the code is spent";
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedIn);
    EXPECT_EQ(notices, 0) << "the listeners hear of it after the commit";
    commit();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(manager->refreshTimerInterval(), 1800);

    clock.advance(1789s);
    EXPECT_TRUE(manager->ensureAuthentication());
    EXPECT_EQ(store.exchanges.size(), 1u);
    clock.pass(1s);
    EXPECT_FALSE(manager->ensureAuthentication());
    ASSERT_EQ(store.exchanges.size(), 2u);
    EXPECT_EQ(store.exchanges[1].kind, "refresh");
    EXPECT_EQ(text(store.exchanges[1].params.get("refreshToken").value), "rt1");
    EXPECT_EQ(text(store.exchanges[1].params.get("scope").value), "openid profile");
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggingIn);

    // A refresh answer's refresh token is not kept.
    store.succeed(R"({"access_token":"at2","token_type":"Bearer","expires_in":3600,"refresh_token":"other"})");
    EXPECT_EQ(text(store.keys.refreshToken), "rt1");
    commit();
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedIn);
    EXPECT_EQ(text(manager->settings().accessTokenValue), "at2");

    // Signed in, the timer ticks every period: at T + 1800 the new token is not due, at T + 3600 it is.
    clock.advance(1800s);
    EXPECT_EQ(store.exchanges.size(), 2u);
    clock.advance(10s);
    ASSERT_EQ(store.exchanges.size(), 3u);
    EXPECT_EQ(store.exchanges[2].kind, "refresh");
    for (const char* secret : {"at1", "at2", "rt1"})
        EXPECT_EQ(log().find(secret), std::string::npos) << secret;
}

TEST_F(Manager, TheFirstSignInStepByStep)
{
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedOut);
    EXPECT_FALSE(manager->login(false));
    EXPECT_EQ(states, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {2, 1}}));
    EXPECT_TRUE(store.opened.empty()) << "the consent page waits for the commit";
    EXPECT_TRUE(store.keys.askForLogin);

    commit();
    ASSERT_EQ(store.opened.size(), 1u);
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggingIn);
    const std::string page = store.opened[0];
    const std::string verifier = text(manager->settings().codeVerifier);
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(page, "https://login.test/authorize?client_id=client%20id%2B1&scope=openid%20profile"
                    "&redirect_uri=app.test:%2Foauth2%2Fcallback&code_challenge=" +
                        text(Softphone::OAuth::codeChallengeOf(manager->settings().codeVerifier)) +
                        "&code_challenge_method=S256&state=CODERQ&response_type=code");

    // An unrelated commit while the page is open.
    commit();
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedOut);

    // The sign-in view hands over the code; the exchange carries the page's verifier.
    manager->setAuthCode("4/the code");
    commit();
    ASSERT_EQ(store.exchanges.size(), 1u);
    EXPECT_EQ(text(store.exchanges[0].params.get("codeVerifier").value), verifier);
    EXPECT_EQ(text(store.exchanges[0].params.get("redirectUri").value), "app.test:/oauth2/callback");
    store.succeed(firstToken);
    EXPECT_TRUE(manager->settings().codeVerifier.empty()) << "a verifier serves one exchange";
    commit();
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedIn);
    EXPECT_EQ(notices, 1);
    ASSERT_EQ(store.lookups.sent.size(), 1u);
    EXPECT_EQ(store.lookups.sent[0].url, "https://api.test/me");
    EXPECT_EQ(store.lookups.sent[0].headers, "Accept:application/json\nAuthorization:Bearer at1");

    // A second consent page has a verifier of its own.
    manager->startAuthorization();
    ASSERT_EQ(store.opened.size(), 2u);
    EXPECT_NE(text(manager->settings().codeVerifier), verifier);
    EXPECT_EQ(store.opened[1].find(text(Softphone::OAuth::codeChallengeOf(qor::string(verifier.c_str())))),
              std::string::npos);
}

TEST_F(Manager, ACodeIsRedeemedOnlyWhenAskedForOrWithAToken)
{
    store.keys.authCode = "code";
    commit();
    EXPECT_TRUE(store.exchanges.empty());
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedOut);
    store.calls.clear();
    manager->startAuthorization();
    EXPECT_EQ(store.calls, (std::vector<std::string>{"setAuthCode()", "setAccessToken()"}))
        << "no ask-for-login change";
    store.keys.authCode = "code";
    store.keys.askForLogin = true;
    commit();
    ASSERT_EQ(store.exchanges.size(), 1u);
    store.fail("400", "invalid_grant");
    EXPECT_TRUE(store.keys.authCode.empty());
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedOut);
    EXPECT_TRUE(manager->settings().codeVerifier.empty());

    // Settings without a client are ignored; checked, they sign out.
    store.keys.clientId.clear();
    store.keys.authCode = "again";
    commit();
    EXPECT_EQ(store.exchanges.size(), 1u);
}

TEST_F(Manager, ListenersAndLogout)
{
    EXPECT_FALSE(manager->addSettingsListener(this, [] { FAIL() << "the first callback stays"; }));
    EXPECT_FALSE(manager->addLoginStateListener(
        this, [](AccountManager::LoginState, AccountManager::LoginState) { FAIL() << "the first callback stays"; }));
    int32_t other = 0;
    EXPECT_FALSE(manager->removeSettingsListener(&other));
    EXPECT_FALSE(manager->removeLoginStateListener(&other));
    EXPECT_TRUE(manager->addSettingsListener(&other, [&other] { ++other; }));

    signIn();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(other, 1);
    EXPECT_TRUE(manager->removeSettingsListener(&other));
    store.lookups.finish(answer("200", R"({"email":"ann@example.test"})"));
    EXPECT_EQ(text(manager->email()), "ann@example.test");
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(other, 1);
    EXPECT_TRUE(manager->ensureAuthentication());
    store.lookups.finish(answer("200", R"({"email":"ann@example.test"})"));
    EXPECT_EQ(notices, 2) << "an unchanged address notifies nobody";

    store.calls.clear();
    manager->logout();
    EXPECT_EQ(store.calls, (std::vector<std::string>{"setRefreshToken()", "setAuthCode()", "setAccessToken()",
                                                     "setAskForLogin(off)"}));
    EXPECT_TRUE(manager->email().empty());
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedOut);
    commit();
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggedOut);
    // Read back after the commit, the account holds no token at all.
    EXPECT_TRUE(store.keys.refreshToken.empty()) << "no refresh token outlives the sign-out";
    EXPECT_TRUE(store.keys.accessToken.empty());
    EXPECT_TRUE(store.keys.authCode.empty());
    EXPECT_TRUE(manager->settings().refreshToken.empty());
    EXPECT_TRUE(manager->settings().accessToken.empty());
    EXPECT_TRUE(store.exchanges.size() == 1u) << "no refresh without a token";
    EXPECT_TRUE(manager->login(false) == false);
    commit();
    EXPECT_EQ(store.opened.size(), 1u) << "a later sign-in starts from the consent page";
}

TEST_F(Manager, RefreshFailures)
{
    signIn();
    struct Case
    {
        const char* code;
        bool kept;
    };
    for (const Case& c : {Case{"ERROR_CANNOT_CONNECT", true}, Case{"400", false}, Case{"", false}}) {
        SCOPED_TRACE(c.code);
        store.keys.accessToken = firstToken;
        store.keys.accessTokenExpiry = now() - 1;
        commit();
        const size_t before = store.exchanges.size();
        ASSERT_EQ(store.exchanges.back().kind, "refresh");
        store.fail(c.code);
        EXPECT_EQ(store.keys.accessToken.empty(), !c.kept);
        EXPECT_EQ(text(store.keys.refreshToken), "rt1");
        EXPECT_EQ(manager->getLoginState(), c.kept ? AccountManager::LoggingIn : AccountManager::LoggedOut);
        manager->networkStateChanged(0);
        EXPECT_EQ(store.exchanges.size(), before);
        manager->networkStateChanged(2);
        EXPECT_EQ(store.exchanges.size(), before + (c.kept ? 1 : 0)) << "a network change retries";
        if (c.kept)
            store.fail("400");
        commit();
    }
}

TEST_F(Manager, AMissingLifetimeRefreshesAtOnceOnAOneMinuteTimer)
{
    store.keys.askForLogin = true;
    store.keys.authCode = "code";
    commit();
    store.succeed(R"({"access_token":"at1","token_type":"Bearer"})");
    EXPECT_EQ(store.keys.refreshPeriod, 0);
    commit();
    EXPECT_EQ(manager->refreshTimerInterval(), 60);
    ASSERT_EQ(store.exchanges.size(), 2u);
    EXPECT_EQ(store.exchanges[1].kind, "refresh");

    // A stored response that is not JSON is unusable.
    store.keys.accessToken = "not json";
    commit();
    EXPECT_EQ(store.expired, 1);
    EXPECT_EQ(manager->getLoginState(), AccountManager::LoggingIn);
}

TEST_F(Manager, EmailLookups)
{
    signIn();
    ASSERT_EQ(store.lookups.sent.size(), 1u);

    // A second lookup while the first runs is refused; the first still reports.
    EXPECT_FALSE(manager->sendEmailRequest());
    EXPECT_NE(log().find("OAuth::AccountManager::sendEmailRequest, ERROR making request\n"), std::string::npos);
    store.lookups.finish(answer("200", R"({"email":"ann@example.test"})"));
    EXPECT_EQ(text(manager->email()), "ann@example.test");

    // A 401 checks the sign-in once and is not asked again with the same token.
    EXPECT_TRUE(manager->sendEmailRequest());
    store.lookups.finish(answer("401", "{}"));
    EXPECT_EQ(store.lookups.sent.size(), 2u);
    EXPECT_FALSE(manager->sendEmailRequest());
    EXPECT_TRUE(manager->ensureAuthentication());
    EXPECT_EQ(store.lookups.sent.size(), 2u);

    // A new token is looked up; out of reach, it waits for a network change.
    store.keys.accessToken = R"({"access_token":"at3","token_type":"Bearer","expires_in":3600})";
    store.keys.accessTokenExpiry = now() + 3600;
    commit();
    ASSERT_EQ(store.lookups.sent.size(), 3u);
    store.lookups.finish(unreachable());
    EXPECT_EQ(store.lookups.sent.size(), 3u);
    manager->networkStateChanged(0);
    EXPECT_EQ(store.lookups.sent.size(), 3u);
    manager->networkStateChanged(1);
    ASSERT_EQ(store.lookups.sent.size(), 4u);
    EXPECT_EQ(store.lookups.sent[3].headers, "Accept:application/json\nAuthorization:Bearer at3");
    store.lookups.finish(answer("304", ""));
    EXPECT_EQ(text(manager->email()), "ann@example.test");
}
} // namespace
