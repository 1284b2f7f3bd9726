// The two provider managers on the engine's keys: the scopes the settings ask for, the e-mail field of each
// profile, the Office 365 addresses and the per-folder delta links kept across reads.
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "OAuth/OAuth_Office365AccountManager.h"

#include "Context/Softphone_SettingsProviders.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator_TestEngine.h"
#include "core/qor_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using Registrator::test::text;
using Softphone::OAuth::GoogleAccountManager;
using Softphone::OAuth::Office365AccountManager;

// The profile answer handed straight to the manager, as the e-mail lookup would.
template <typename Base>
struct Profiled : Base
{
    using Base::Base;
    std::string emailOf(const char* profile)
    {
        qor::json::dict json;
        EXPECT_TRUE(json.parse(profile)) << profile;
        this->processEmailResponse(json);
        return text(this->email());
    }
};

struct Providers : ::testing::Test
{
    Providers()
    {
        engine.context.createSettingsProviders();
        office365 = std::make_unique<Profiled<Office365AccountManager>>(
            engine.context, [this] { return engine.context.getSettingsProviders()->office365Settings(); }, nullptr,
            Softphone::OAuth::Office365Endpoints{"https://login.test", "https://graph.test"});
        google = std::make_unique<Profiled<GoogleAccountManager>>(
            engine.context, [this] { return engine.context.getSettingsProviders()->googleSettings(); }, nullptr);
    }
    PreferenceKeys::Keys& keys() { return *engine.context.getPreferenceKeys(); }

    Registrator::test::Engine engine;
    std::unique_ptr<Profiled<Office365AccountManager>> office365;
    std::unique_ptr<Profiled<GoogleAccountManager>> google;
};

TEST_F(Providers, ScopesFollowTheContactSourcesAndTheConferencing)
{
    const std::string base365 = "openid profile offline_access User.Read";
    const std::string email = "https://www.googleapis.com/auth/userinfo.email";
    const std::string contacts = " https://www.googleapis.com/auth/contacts.readonly";
    const std::string calendar = " https://www.googleapis.com/auth/calendar.calendarlist.readonly"
                                 " https://www.googleapis.com/auth/contacts.other.readonly"
                                 " https://www.googleapis.com/auth/calendar.events";
    struct Case
    {
        const char* sources;
        const char* conferencing;
        std::string office365;
        std::string google;
    };
    const Case cases[] = {
        {"ab, office365", "CHIME", base365 + " Contacts.Read Calendars.ReadWrite", email + calendar},
        {"ab, office365", "chime", base365 + " Contacts.Read", email},
        {"ab, office365", "", base365 + " Contacts.Read", email},
        {" office365 ,google", "", base365 + " Contacts.Read", email + contacts},
        {"google", "CHIME", base365 + " Calendars.ReadWrite", email + contacts + calendar},
        {"ab", "", base365, email},
    };
    for (const Case& c : cases) {
        keys().contactSourceType.set(qor::string(c.sources));
        keys().conferencingType.set(qor::string(c.conferencing));
        EXPECT_EQ(text(office365->getScope()), c.office365) << c.sources << " / " << c.conferencing;
        EXPECT_EQ(text(google->getScope()), c.google) << c.sources << " / " << c.conferencing;
    }
}

TEST_F(Providers, TheEmailFieldOfEachProfile)
{
    EXPECT_EQ(office365->emailOf(R"({"mail":"ann@corp.test","userPrincipalName":"ann@tenant.test"})"), "ann@corp.test");
    EXPECT_EQ(office365->emailOf(R"({"mail":null,"userPrincipalName":"bob@tenant.test"})"), "bob@tenant.test");
    EXPECT_EQ(office365->emailOf(R"({"mail":"","userPrincipalName":7})"), "");
    EXPECT_EQ(google->emailOf(R"({"email":"cy@mail.test","mail":"other@mail.test"})"), "cy@mail.test");
    EXPECT_EQ(google->emailOf(R"({"name":"Cy"})"), "");
}

TEST_F(Providers, TheOffice365AddressesAndTheGoogleParameters)
{
    EXPECT_EQ(text(office365->getContactsLink("AQMk=")),
              "https://graph.test/v1.0/me/contactfolders/AQMk=/contacts/delta");
    EXPECT_EQ(text(office365->getAuthorizationUrl()), "https://login.test/common/oauth2/v2.0/authorize");
    EXPECT_EQ(text(office365->getTokenUrl()), "https://login.test/common/oauth2/v2.0/token");
    EXPECT_EQ(text(office365->getProfileUrl()), "https://graph.test/v1.0/me/");
    EXPECT_EQ(text(office365->getContactFoldersLink()), "https://graph.test/v1.0/me/contactFolders");
    EXPECT_EQ(text(office365->getContactsParentFolderLink()),
              "https://graph.test/v1.0/me/contacts?$select=parentFolderId");
    EXPECT_EQ(text(office365->getCalendarsLink()),
              "https://graph.test/v1.0/me/calendars?$filter=canEdit%20eq%20true&$select=id,name,owner");
    // The calendar view reaches two years past this month instead of a fixed date.
    const qor::time::parts now = qor::time::parts::now_utc();
    EXPECT_EQ(text(office365->getCalendarEventsLink("cal1")),
              "https://graph.test/v1.0/me/calendars/cal1/calendarView/delta?startDateTime=1990-01-01T00:00:00"
              "&endDateTime=" +
                  text(Office365AccountManager::calendarViewEnd(now.year, now.month)));
    EXPECT_EQ(text(Office365AccountManager::calendarViewEnd(2026, 12)), "2028-12-01T00:00:00");
    EXPECT_EQ(text(Office365AccountManager::calendarViewEnd(2027, 1)), "2029-01-01T00:00:00");
    EXPECT_EQ(text(office365->fieldMap().get("surname").value), "lname");
    EXPECT_EQ(text(google->fieldMap().get("familyName").value), "lname");

    EXPECT_EQ(text(Office365AccountManager::defaultEndpoints().graphHost), "https://graph.microsoft.com");
    EXPECT_EQ(text(GoogleAccountManager::defaultEndpoints().tokenUrl), "https://oauth2.googleapis.com/token");
    keys().google.googleClientSecret.set(qor::string("s3cret"));
    google->reloadSettings();
    EXPECT_EQ(text(google->getRefreshParameters().get("clientSecret").value), "s3cret");
    EXPECT_EQ(text(google->getAuthCodeParameters().get("clientSecret").value), "s3cret");
    const Softphone::OAuth::Parameters plain = office365->getRefreshParameters();
    EXPECT_EQ(plain.find_index("clientSecret"), plain.size());
}

// Signed out, each provider's stored settings hold no token of any kind: the long-lived refresh token goes too.
TEST_F(Providers, SignOutLeavesNoStoredToken)
{
    PreferenceKeys::GoogleKeys& g = keys().google;
    g.googleAuthorizationCode.set(qor::string("g-code"));
    g.googleAccessToken.set(qor::string(R"({"access_token":"g-access","expires_in":3600})"));
    g.googleRefreshToken.set(qor::string("g-refresh"));
    g.googleCodeVerifier.set(qor::string("g-verifier"));
    PreferenceKeys::Office365Keys& o = keys().office365;
    o.office365AuthorizationCode.set(qor::string("o-code"));
    o.office365AccessToken.set(qor::string(R"({"access_token":"o-access","expires_in":3600})"));
    o.office365RefreshToken.set(qor::string("o-refresh"));
    google->logout();
    office365->logout();
    for (const char* key : {"googleAuthorizationCode", "googleAccessToken", "googleRefreshToken", "googleCodeVerifier",
                            "office365AuthorizationCode", "office365AccessToken", "office365RefreshToken"})
        EXPECT_EQ(text(engine.settings().getValue(key)), "") << key;
    for (const Softphone::OAuth::AccountSettings& stored :
         {engine.context.getSettingsProviders()->googleSettings(),
          engine.context.getSettingsProviders()->office365Settings()}) {
        EXPECT_TRUE(stored.refreshToken.empty());
        EXPECT_TRUE(stored.accessToken.empty());
        EXPECT_TRUE(stored.authCode.empty());
        EXPECT_TRUE(stored.codeVerifier.empty());
    }
}

TEST_F(Providers, DeltaLinksArePerFolderAndSurviveANewManager)
{
    office365->storeContactsDeltaLink("A", "https://graph.test/a?$deltatoken=1");
    office365->storeContactsDeltaLink("B;=x", "https://graph.test/b?$deltatoken=2&x=%3D");
    office365->storeContactsDeltaLink("A", "https://graph.test/a?$deltatoken=3");
    Office365AccountManager again(
        engine.context, [this] { return engine.context.getSettingsProviders()->office365Settings(); }, nullptr);
    const auto links = again.getContactsDeltaLinks();
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(text(links.get("A").value), "https://graph.test/a?$deltatoken=3");
    EXPECT_EQ(text(links.get("B;=x").value), "https://graph.test/b?$deltatoken=2&x=%3D");
    EXPECT_EQ(again.getCalendarEventsDeltaLinks().size(), 0);
    again.resetContactsDeltaLinks();
    EXPECT_EQ(office365->getContactsDeltaLinks().size(), 0);
}
} // namespace
