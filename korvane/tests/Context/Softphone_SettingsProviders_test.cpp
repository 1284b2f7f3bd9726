/*
 * Checks how stored settings text becomes the records that the rest of the engine reads: OAuth
 * accounts, the web service source, CardDAV, Broadsoft and the global provisioning request. A test
 * writes keys through the fixture, asks the provider for a record and compares its fields, so the
 * settings object inside the engine is the shared state. A record taken earlier is compared as it
 * was, so a test asks again after changing a key. Reading the Google record also writes a key
 * back, which makes the order of calls matter there.
 */
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "Context/Softphone_SettingsProviders.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::ref;
using Registrator::test::text;
using Softphone::WebService::Method;

struct ProvidersFixture : ::testing::Test
{
    ProvidersFixture()
    {
        // The providers are created first and the pointer is fetched afterwards; the tests use it
        // without creating anything themselves.
        engine.context.createSettingsProviders();
        providers = engine.context.getSettingsProviders();
    }
    void set(const char* name, const std::string& value)
    {
        // A fatal assertion in a helper leaves only the helper, so a refused value fails the test
        // but the lines after the call still run.
        ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), name, ref(value))) << name;
    }
    std::string value(const char* name) { return text(PreferenceKeys::keyValue(engine.settings(), name)); }

    Engine engine;
    Softphone::SettingsProviders* providers = nullptr;
};

TEST_F(ProvidersFixture, TheGoogleRedirectIsTheReversedClientIdAndIsWrittenBack)
{
    ASSERT_NE(providers, nullptr);
    // Read before the first call for the Google record, so the comparison covers what the key gave
    // before that call could write to it.
    const std::string defaultRedirect = value("googleRedirectUrl");
    EXPECT_EQ(text(providers->googleSettings().redirectUri), defaultRedirect) << "the built-in id";

    set("googleClientId", "731402958116-q8v2m5k1c9x7z3b6n4h0j2l5p8r1t7w3.apps.example.com");
    Softphone::OAuth::AccountSettings google = providers->googleSettings();
    // The dot-separated parts of the id are put in reverse order and the path is appended:
    // "X.apps.example.com" gives "com.example.apps.X:/oauth2/callback".
    EXPECT_EQ(text(google.redirectUri),
              "com.example.apps.731402958116-q8v2m5k1c9x7z3b6n4h0j2l5p8r1t7w3:/oauth2/callback");
    // The derived redirect is also stored under its key, so this check has to follow the call that
    // builds the record.
    EXPECT_EQ(value("googleRedirectUrl"), text(google.redirectUri));

    set("googleClientId", "plainid");
    // An id without dots is a single part, so reversing leaves it as it is. The redirect written
    // back for the previous id does not stick.
    EXPECT_EQ(text(providers->googleSettings().redirectUri), "plainid:/oauth2/callback");
}

TEST_F(ProvidersFixture, TheOAuthRecordsReadTheirKeysAndATokenResponse)
{
    set("googleAccessToken", R"({"token_type":"Bearer","access_token":"ya29.tok","expires_in":3599})");
    set("googleRefreshToken", "r1");
    set("googleAskForLogin", "on");
    set("googleAccessTokenExpiry", "1234.5");
    const Softphone::OAuth::AccountSettings google = providers->googleSettings();
    // The record keeps the stored response whole, and the token and its type are parsed out of it
    // into fields of their own.
    EXPECT_EQ(text(google.accessToken), R"({"token_type":"Bearer","access_token":"ya29.tok","expires_in":3599})");
    EXPECT_EQ(text(google.accessTokenValue), "ya29.tok");
    EXPECT_EQ(text(google.tokenType), "Bearer");
    EXPECT_EQ(text(google.refreshToken), "r1");
    EXPECT_TRUE(google.askForLogin);
    EXPECT_DOUBLE_EQ(google.accessTokenExpiry, 1234.5);
    // The period does not come from the response, whose expires_in is 3599.
    EXPECT_EQ(google.refreshPeriod, 3600);

    set("office365AccessToken", "opaque");
    set("office365RedirectUrl", "app://back");
    const Softphone::OAuth::AccountSettings office = providers->office365Settings();
    EXPECT_EQ(text(office.accessToken), "opaque");
    // Text that is no token response still reaches accessToken unchanged, while the parsed fields
    // stay empty.
    EXPECT_EQ(text(office.tokenType), "") << "not a token response";
    EXPECT_EQ(text(office.accessTokenValue), "");
    EXPECT_EQ(text(office.redirectUri), "app://back");
    EXPECT_EQ(text(office.codeVerifier), "");
    EXPECT_EQ(text(office.clientSecret), "");
}

TEST_F(ProvidersFixture, TheWebServiceRequestIsCompletedFromItsKeys)
{
    // stored method text, URL, body, method, enabled
    const std::vector<std::tuple<const char*, const char*, const char*, Method, bool>> cases = {
        {"Put", "https://ws.example.com/c", "", Method::Put, true},
        {"sometimes", "https://ws.example.com/c", "q=1", Method::Post, true},
        {"", "https://ws.example.com/c", "", Method::Get, true},
        {"", "", "q=1", Method::Invalid, false},
        {"pAtCh", "", "", Method::Patch, false},
    };
    // A known method name wins in any letter case, even without a URL ("pAtCh" gives Patch). An
    // unknown or empty name is decided by the rest: with a URL, a body gives Post and no body
    // gives Get; without a URL the result is Invalid. In these rows the request is valid exactly
    // when it has a URL.
    for (const auto& [method, url, body, expected, enabled] : cases) {
        // Stored as an older document may hold it, past the key's own validation.
        engine.settings().setValue("wsContactsMethod", method);
        set("wsContactsUrl", url);
        set("wsContactsPostData", body);
        const Softphone::Contacts::Source::WebServiceSettings settings = providers->webServiceSettings();
        EXPECT_EQ(settings.request.method, expected) << method << " " << url;
        EXPECT_EQ(settings.request.valid, enabled) << method << " " << url;
        // The content type key is not set until after the loop, so each row sees the default.
        EXPECT_EQ(text(settings.request.contentType), "application/x-www-form-urlencoded");
    }
    set("wsContactsContentType", "text/xml");
    set("wsContactsKeywordMapping", "a=1, b=2=3 ,c,a=4");
    set("wsContactsRefresh", "60");
    set("wsContactsLogging", "on");
    const Softphone::Contacts::Source::WebServiceSettings settings = providers->webServiceSettings();
    EXPECT_EQ(text(settings.request.contentType), "text/xml");
    // The text splits at commas, and each entry at its first "=", so "b=2=3" gives b and "2=3".
    // The entry "c" has no "=" and is dropped. The second "a" replaces the value 1 with 4 but
    // keeps the first place, which leaves two pairs.
    ASSERT_EQ(settings.keywordMapping.size(), 2);
    EXPECT_EQ(text(settings.keywordMapping[0].first), "a");
    EXPECT_EQ(text(settings.keywordMapping[0].second), "4");
    EXPECT_EQ(text(settings.keywordMapping[1].first), "b");
    EXPECT_EQ(text(settings.keywordMapping[1].second), "2=3");
    EXPECT_EQ(settings.refresh, 60);
    EXPECT_TRUE(settings.debugLogging);
    EXPECT_EQ(settings.request.timeout, 0);

    // Spaces beside the "=" belong to the key and the value.
    set("wsContactsKeywordMapping", " first = fname ,last=lname");
    const Softphone::KeywordMapping spaced = providers->webServiceSettings().keywordMapping;
    ASSERT_EQ(spaced.size(), 2);
    // Only the outer spaces of an entry are trimmed: " first = fname " loses its first and last
    // space, then splits at the "=".
    EXPECT_EQ(text(spaced[0].first), "first ");
    EXPECT_EQ(text(spaced[0].second), " fname");

    // A refresh that is no whole number reads 0; the sign is kept.
    for (const auto& [stored, seconds] :
         std::vector<std::pair<const char*, int32_t>>{{"abc", 0}, {"60s", 0}, {"-5", -5}, {"0", 0}, {"3600", 3600}}) {
        engine.settings().setValue("wsContactsRefresh", stored);
        EXPECT_EQ(providers->webServiceSettings().refresh, seconds) << stored;
    }
    // This record was taken before the loop above changed the keys; the node name has its default
    // because the test sets no key for it.
    EXPECT_EQ(text(settings.nodeName), "contact");
}

TEST_F(ProvidersFixture, CardDavBroadsoftAndTheGlobalRequestReadTheirKeys)
{
    set("cardDavUsername", "carol");
    set("cardDavPrincipalUrl", "https://dav.example.com/p/");
    const Softphone::Contacts::Source::CardDavSettings dav = providers->cardDavSettings();
    EXPECT_EQ(text(dav.username), "carol");
    EXPECT_EQ(text(dav.principalUrl), "https://dav.example.com/p/");
    // The default, as no refresh key is set for CardDAV here.
    EXPECT_EQ(dav.refreshSeconds, 180);
    set("bsftContactsRefresh", "900");
    EXPECT_EQ(providers->broadsoftSettings().refresh, 900);

    Softphone::WebService::Request global = engine.context.getGlobalExtProvRequest();
    EXPECT_FALSE(global.valid);
    // With neither a URL nor a body there is nothing to derive a method from.
    EXPECT_EQ(global.method, Method::Invalid);
    EXPECT_EQ(global.timeout, 30);
    EXPECT_EQ(text(global.contentType), "application/x-www-form-urlencoded");
    set("globalExtProvUrl", "https://prov.example.com/%user%");
    set("globalExtProvPostData", "a=1");
    set("globalExtProvTimeout", "5");
    global = engine.context.getGlobalExtProvRequest();
    EXPECT_TRUE(global.valid);
    // No method is stored; the body "a=1" together with the URL selects Post, as for the web
    // service request.
    EXPECT_EQ(global.method, Method::Post);
    EXPECT_EQ(global.timeout, 5);
    // The placeholder is still unexpanded in the request at this point.
    EXPECT_EQ(text(global.url), "https://prov.example.com/%user%");
}
} // namespace
