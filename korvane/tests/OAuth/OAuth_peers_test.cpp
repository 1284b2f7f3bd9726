// The first sign-in of a Google account against the provider stand-in behind nginx over https, step by step: the
// consent page with its challenge, the code handed over as the sign-in view does, the code exchange with its verifier,
// the e-mail lookup, a refresh; a code from another consent page, or redeemed by another manager, refused; and a grant
// without "expires_in" renewed at the next check.
#include "OAuth/OAuth_GoogleAccountManager.h"

#include "OAuth_TestGoogleStandIn.h"
#include "WebService/WebService_Agent.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::OAuth::AccountManager;
using Softphone::OAuth::test::await;

struct App : Softphone::Contacts::Source::GoogleAppInterface
{
    void onTokenExpired() override { ++expired; }
    void onInvalidAccount() override {}
    void openBrowserWithUrl(qor::array_const_ref<char> url, bool) override { opened.push_back(text(url)); }
    std::vector<std::string> opened;
    int32_t expired = 0;
};

struct FirstSignIn : Softphone::OAuth::test::GoogleStandIn, ::testing::Test
{
    FirstSignIn() : GoogleStandIn(Serving::Provider)
    {
        keys().googleClientId.set(qor::string("123-abc.apps.example"));
        keys().googleClientSecret.set(qor::string("s3cret"));
        google = std::make_unique<Softphone::OAuth::GoogleAccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->googleSettings(); }, &app,
            endpoints);
        google->addSettingsListener(this, [this] { ++notices; });
    }
    ~FirstSignIn() override { google->removeSettingsListener(this); }
    void commit() { google->reloadSettings(); }
    // The stand-in up as the provider; false when the test is to stop.
    bool providerStarted()
    {
        startPeers();
        if (HasFatalFailure() || IsSkipped())
            return false;
        script(R"({"email": "ann@example.test"})");
        return true;
    }
    std::string follow(const std::string& page) { return followConsentPage(page); }
    std::string lastBody() const { return text(requests().back().get("body").get_string()); }
    std::string log() const
    {
        std::string out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            out += entry.message;
        return out;
    }

    App app;
    std::unique_ptr<Softphone::OAuth::GoogleAccountManager> google;
    int32_t notices = 0;
    qor_test::incident_recorder recorder;
};

// The suite of its tests that start real programs, which ctest labels peer.
using FirstSignInPeers = FirstSignIn;

TEST_F(FirstSignInPeers, FromTheConsentPageToTheEmailAddress)
{
    if (!providerStarted())
        return;

    EXPECT_FALSE(google->login(false));
    EXPECT_TRUE(app.opened.empty());
    commit();
    ASSERT_EQ(app.opened.size(), 1u);
    EXPECT_EQ(google->getLoginState(), AccountManager::LoggingIn);
    EXPECT_NE(app.opened[0].find("&code_challenge_method=S256&state=CODERQ&response_type=code"), std::string::npos);
    const std::string firstCode = follow(app.opened[0]);
    ASSERT_FALSE(firstCode.empty());

    // Another consent page opened since: the first page's code does not match its verifier.
    google->startAuthorization();
    ASSERT_EQ(app.opened.size(), 2u);
    google->setAuthCode(qor::string(firstCode.c_str()));
    commit();
    ASSERT_TRUE(await([&] { return google->getLoginState() == AccountManager::LoggedOut; }));
    EXPECT_NE(log().find("onAuthCodeValidationFailed with error code 400"), std::string::npos);
    EXPECT_TRUE(text(keys().googleCodeVerifier.get()).empty());

    // The code cleared, the reload opens a fresh page; its code goes through.
    commit();
    ASSERT_EQ(app.opened.size(), 3u);
    const std::string verifier = text(keys().googleCodeVerifier.get());
    EXPECT_EQ(verifier.size(), 43u);
    const std::string code = follow(app.opened[2]);
    google->setAuthCode(qor::string(code.c_str()));
    commit();
    ASSERT_TRUE(await([&] { return google->getLoginState() == AccountManager::LoggedIn; }));
    EXPECT_EQ(lastBody(), "grant_type=authorization_code&code=" + code +
                              "&client_id=123-abc.apps.example&redirect_uri=example.apps.123-abc:%2Foauth2%2Fcallback"
                              "&client_secret=s3cret&access_type=offline&code_verifier=" +
                              verifier);
    EXPECT_FALSE(text(keys().googleRefreshToken.get()).empty());
    EXPECT_TRUE(text(keys().googleCodeVerifier.get()).empty());
    EXPECT_EQ(keys().googleRefresh.get(), 1800);

    // After the commit the token is found valid and the address looked up.
    commit();
    EXPECT_EQ(notices, 1);
    ASSERT_TRUE(await([&] { return text(google->email()) == "ann@example.test"; }));
    EXPECT_EQ(notices, 2);

    // Due: the refresh token and the secret renew it.
    const std::string refresh = text(keys().googleRefreshToken.get());
    const std::string before = text(google->settings().accessTokenValue);
    keys().googleAccessTokenExpiry.set(1.0);
    commit();
    ASSERT_TRUE(await([&] { return google->getLoginState() == AccountManager::LoggedIn; }));
    EXPECT_EQ(lastBody(), "grant_type=refresh_token&client_id=123-abc.apps.example&refresh_token=" + refresh +
                              "&scope=contacts%20email&client_secret=s3cret");
    commit();
    EXPECT_NE(text(google->settings().accessTokenValue), before);
    EXPECT_EQ(text(keys().googleRefreshToken.get()), refresh);
    for (const std::string& secret : {before, refresh, code, verifier, std::string("s3cret")})
        EXPECT_EQ(log().find(secret), std::string::npos) << secret;
}

TEST_F(FirstSignInPeers, ACodeRedeemedByAnotherManagerIsRefused)
{
    if (!providerStarted())
        return;
    EXPECT_FALSE(google->login(false));
    commit();
    ASSERT_EQ(app.opened.size(), 1u);
    const std::string verifier = text(keys().googleCodeVerifier.get());
    const std::string code = follow(app.opened[0]);
    ASSERT_FALSE(code.empty());

    // Another installation of the same client, with its engine, keys and consent page of its own.
    Registrator::test::PeerEngine elsewhere;
    elsewhere.context.createSettingsProviders();
    elsewhere.side.communicator.set_certificate_store(qor::test::store_trusting(authority.read("ca.pem")));
    PreferenceKeys::GoogleKeys& otherKeys = elsewhere.context.getPreferenceKeys()->google;
    otherKeys.googleClientId.set(qor::string("123-abc.apps.example"));
    otherKeys.googleClientSecret.set(qor::string("s3cret"));
    App otherApp;
    Softphone::OAuth::GoogleAccountManager other(
        elsewhere.context, [&elsewhere] { return elsewhere.context.getSettingsProviders()->googleSettings(); },
        &otherApp, endpoints);
    EXPECT_FALSE(other.login(false));
    other.reloadSettings();
    ASSERT_EQ(otherApp.opened.size(), 1u);
    const std::string otherVerifier = text(otherKeys.googleCodeVerifier.get());
    EXPECT_EQ(otherVerifier.size(), 43u);
    EXPECT_NE(otherVerifier, verifier);
    EXPECT_EQ(text(keys().googleCodeVerifier.get()), verifier) << "each manager keeps its own verifier";

    // The code taken from the first redirect goes with the other's verifier, which its challenge does not match.
    other.setAuthCode(qor::string(code.c_str()));
    other.reloadSettings();
    ASSERT_TRUE(await([&] { return other.getLoginState() == AccountManager::LoggedOut; }));
    EXPECT_NE(log().find("onAuthCodeValidationFailed with error code 400"), std::string::npos);
    EXPECT_EQ(lastBody(), "grant_type=authorization_code&code=" + code +
                              "&client_id=123-abc.apps.example&redirect_uri=example.apps.123-abc:%2Foauth2%2Fcallback"
                              "&client_secret=s3cret&access_type=offline&code_verifier=" +
                              otherVerifier);
    EXPECT_TRUE(text(otherKeys.googleRefreshToken.get()).empty());
    EXPECT_TRUE(text(otherKeys.googleAccessToken.get()).empty());
    EXPECT_EQ(text(keys().googleCodeVerifier.get()), verifier);
}

TEST_F(FirstSignInPeers, AGrantWithoutALifetimeIsRenewedAtTheNextCheck)
{
    if (!providerStarted())
        return;
    script(R"({"email": "ann@example.test", "expiresIn": false})");
    EXPECT_FALSE(google->login(false));
    commit();
    ASSERT_EQ(app.opened.size(), 1u);
    const std::string code = follow(app.opened[0]);
    google->setAuthCode(qor::string(code.c_str()));
    commit();
    ASSERT_TRUE(await([&] { return google->getLoginState() == AccountManager::LoggedIn; }));
    EXPECT_EQ(text(keys().googleAccessToken.get()).find("expires_in"), std::string::npos);
    EXPECT_EQ(keys().googleRefresh.get(), 0);

    // Already due: the commit's check renews it with the refresh token.
    commit();
    const std::string before = text(google->settings().accessTokenValue);
    const std::string refresh = text(keys().googleRefreshToken.get());
    ASSERT_TRUE(await([&] { return lastBody().rfind("grant_type=refresh_token&", 0) == 0; }));
    EXPECT_EQ(lastBody(), "grant_type=refresh_token&client_id=123-abc.apps.example&refresh_token=" + refresh +
                              "&scope=contacts%20email&client_secret=s3cret");
    ASSERT_TRUE(
        await([&] { return text(keys().googleAccessToken.get()).find('"' + before + '"') == std::string::npos; }));
    EXPECT_EQ(google->getLoginState(), AccountManager::LoggedIn);
}
} // namespace
