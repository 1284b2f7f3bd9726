// The Office 365 account's sign-in, the Graph addresses it serves the contact source and the Graph communicator,
// the delta links it keeps for them, and the application interface through which it asks the user.
#pragma once

#include "OAuth/OAuth_AccountManager.h"
#include "core/qor_small_string_map.h"

namespace Softphone::Contacts::Source
{
// What the application does for an Office 365 sign-in; the Office 365 account manager calls it.
class Office365AppInterface : public OAuth::AppInterface
{
public:
    // Starts a sign-in through the engine's Office 365 account manager.
    static void login();
};
} // namespace Softphone::Contacts::Source

namespace Softphone::OAuth
{
// The Office 365 hosts (scheme and host, no path); the tests point them elsewhere.
struct Office365Endpoints
{
    qor::string loginHost;
    qor::string graphHost;
};

// The Office 365 account: the tokens in the "office365..." preference keys, the scope the settings ask for, the
// field map of its contacts, the Graph addresses and the per-folder delta links of the contacts communicator.
// Made by AccountManagers::office365 and owned by it; main thread.
class Office365AccountManager : public AccountManager
{
public:
    static Office365Endpoints defaultEndpoints();
    // The end of the calendar view: the first day of the month two years after `now` (UTC), at midnight.
    static qor::string calendarViewEnd(int32_t year, int32_t month);

    // The application interface may be null: no interaction then.
    Office365AccountManager(Softphone::Engine& engine, SettingsProvider settings,
                            Contacts::Source::Office365AppInterface* app,
                            Office365Endpoints endpoints = defaultEndpoints(),
                            qor::callback<bool()> networkAvailable = {});
    ~Office365AccountManager() override;

    // Graph contact key to contact key.
    const qor::small_string_map<>& fieldMap() const noexcept { return mFieldMap; }
    Contacts::Source::Office365AppInterface* appInterface() const noexcept { return mApp; }
    // The Graph host that every Graph address and every followed link must name.
    const qor::string& graphHost() const noexcept { return mEndpoints.graphHost; }

    void onTokenExpired() override;
    void onInvalidAccount() override;
    void openBrowserWithUrl(qor::array_const_ref<char> url, bool askConfirmation) override;
    void setAuthCode(qor::array_const_ref<char> code) override;
    void setAccessToken(qor::array_const_ref<char> tokenResponse) override;
    void setRefreshToken(qor::array_const_ref<char> token) override;
    void setAccessTokenExpiry(double absoluteTime) override;
    void setRefreshPeriod(int32_t seconds) override;
    void setAskForLogin(bool ask) override;
    // The folder's contacts delta address.
    qor::string getContactsLink(qor::array_const_ref<char> folderId) const override;
    qor::string getAuthorizationUrl() const override;
    qor::string getScope() const override;
    qor::string getTokenUrl() const override;
    qor::string getProfileUrl() const override;
    qor::string getCalendarEventsLink(qor::array_const_ref<char> calendarId) const override;
    qor::string getCalendarsLink() const override { return mCalendarsLink; }
    qor::string getContactFoldersLink() const;
    qor::string getContactsParentFolderLink() const;
    // Folder or calendar identifier to delta link, as the keys hold them.
    qor::small_string_map<qor::default_comparator> getContactsDeltaLinks() const;
    qor::small_string_map<qor::default_comparator> getCalendarEventsDeltaLinks() const;
    // Replaces the folder's link; the other folders' links stay.
    void storeContactsDeltaLink(qor::array_const_ref<char> folderId, qor::array_const_ref<char> link);
    void resetContactsDeltaLinks();

protected:
    void createAuthenticator() override;
    void processEmailResponse(const qor::json::dict& profile) override;

private:
    qor::string graph(const char* path) const;

    Contacts::Source::Office365AppInterface* mApp;
    Office365Endpoints mEndpoints;
    qor::small_string_map<> mFieldMap;
    // Formed once at start-up.
    qor::string mCalendarViewEnd;
    qor::string mCalendarsLink;
};
} // namespace Softphone::OAuth
