// The Google account manager against the token stand-in on 127.0.0.1: a code becomes a token, an expired token is
// renewed, a refused renewal signs out; and the sign-in page's address, the listeners and the sign-out.
#include "OAuth/OAuth_AccountManager.h"

#include "OAuth_TestGoogleStandIn.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Registrator::test::text;
using Softphone::OAuth::AccountManager;
using Softphone::OAuth::test::await;

struct GoogleManager : Softphone::OAuth::test::GoogleStandIn, ::testing::Test
{
    GoogleManager()
    {
        manager->addSettingsListener(this, [this] { ++notices; });
    }
    ~GoogleManager() override { manager->removeSettingsListener(this); }
    std::string log() const
    {
        std::string out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            out += entry.message;
        return out;
    }

    int32_t notices = 0;
    qor_test::incident_recorder recorder;
};

TEST_F(GoogleManager, ACodeBecomesATokenAndAnExpiredOneIsRenewed)
{
    QOR_START_PEER(service);
    script(R"({"token": {"status": 200, "body": "{\"access_token\":\"ya29.first\",\"token_type\":\"Bearer\",)"
           R"(\"expires_in\":3599,\"refresh_token\":\"1//refresh&=\"}"}})");
    manager->setAuthorizationCode("4/code+/=");
    manager->authenticate();
    EXPECT_EQ(manager->loginState(), AccountManager::signingIn);
    ASSERT_TRUE(await([&] { return notices == 1; }));
    EXPECT_EQ(manager->loginState(), AccountManager::signedIn);
    EXPECT_EQ(notices, 1);
    const Softphone::OAuth::AccountSettings settings = manager->settings();
    EXPECT_EQ(text(settings.tokenType), "Bearer");
    EXPECT_EQ(text(settings.accessToken), "ya29.first");
    EXPECT_EQ(text(settings.refreshToken), "1//refresh&=");
    EXPECT_TRUE(settings.authorizationCode.empty()) << "a code serves once";
    EXPECT_GT(settings.accessTokenExpiry, 0);
    ASSERT_EQ(requests().size(), 1u);
    const std::string form = text(requests()[0].get("body").get_string());
    EXPECT_EQ(text(requests()[0].get("method").get_string()), "POST");
    EXPECT_NE(form.find("grant_type=authorization_code&code=4%2Fcode%2B%2F%3D&client_id="), std::string::npos) << form;
    EXPECT_NE(form.find("&redirect_uri="), std::string::npos);

    // Expired: the refresh token is sent.
    keys().googleAccessTokenExpiry.set(1.0);
    script(R"({"token": {"status": 200, "body": "{\"access_token\":\"ya29.second\",\"token_type\":\"Bearer\"}"}})");
    manager->authenticate();
    ASSERT_TRUE(await([&] { return notices == 2; }));
    EXPECT_EQ(manager->loginState(), AccountManager::signedIn);
    EXPECT_EQ(text(manager->settings().accessToken), "ya29.second");
    EXPECT_EQ(text(manager->settings().refreshToken), "1//refresh&=") << "kept when none comes";
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_NE(text(requests()[1].get("body").get_string())
                  .find("grant_type=refresh_token&refresh_token=1%2F%2Frefresh%26%3D"),
              std::string::npos);

    // Signed in, the token refused by the API: renewal; the provider refuses it too: signed out, tokens gone.
    script(R"({"token": {"status": 400, "body": "{\"error\":\"invalid_grant\"}"}})");
    manager->ensureAuthentication();
    ASSERT_TRUE(await([&] { return notices == 3; }));
    EXPECT_EQ(manager->loginState(), AccountManager::signedOut);
    EXPECT_TRUE(manager->settings().accessToken.empty());
    EXPECT_TRUE(manager->settings().refreshToken.empty());
    EXPECT_EQ(notices, 3);
    for (const char* secret : {"ya29", "refresh&", "4/code"})
        EXPECT_EQ(log().find(secret), std::string::npos) << secret;
}

TEST_F(GoogleManager, SignInPageListenersAndSignOut)
{
    struct App : Softphone::Contacts::Source::GoogleAppInterface
    {
        void onTokenExpired() override {}
        void showInvalidAccountWarning() override {}
        void openLoginUrl(qor::array_const_ref<char> url, bool inBrowser) override
        {
            opened = text(url);
            browser = inBrowser;
        }
        std::string opened;
        bool browser = true;
    } app;
    Softphone::OAuth::GoogleAccountManager own(
        engine.context, [this] { return engine.context.getSettingsProviders()->googleSettings(); }, &app,
        manager->endpoints());
    keys().googleClientId.set(qor::string("id.apps.example"));
    keys().googleAuthorizationCode.set(qor::string("old"));
    keys().googleAccessToken.set(qor::string("{\"access_token\":\"t\"}"));
    own.login();
    EXPECT_EQ(app.opened, url("/auth") + "?client_id=id.apps.example&redirect_uri=example.apps.id:%2Foauth2%2Fcallback"
                                         "&response_type=code&scope=contacts&access_type=offline");
    EXPECT_FALSE(app.browser);
    EXPECT_TRUE(own.settings().authorizationCode.empty());
    EXPECT_TRUE(own.settings().accessToken.empty());

    // Neither a code nor a token: signed out at once, the listeners told; a removed listener is not.
    own.addSettingsListener(this, [this] { notices += 10; });
    own.authenticate();
    EXPECT_EQ(own.loginState(), AccountManager::signedOut);
    EXPECT_EQ(notices, 10);
    own.removeSettingsListener(this);
    keys().googleRefreshToken.set(qor::string("r"));
    own.logout();
    EXPECT_EQ(notices, 10);
    EXPECT_TRUE(own.settings().refreshToken.empty());
    EXPECT_EQ(text(own.contactsUrl()), url("/v1/people/me/connections"));
}
} // namespace
