/*
 * Supplies the Office 365 side of an OAuth account: addresses and scope go out, tokens and delta
 * links come back. Addresses are built from the two configured hosts, while the calendar list
 * address and the end of the calendar view are worked out once, in the constructor. The setters
 * write to the preference keys reached through keysOf and do nothing when the engine has none.
 * Steps that need the user are passed to the application interface, if there is one; its login
 * comes back here through the current AccountManagers.
 */
#include "OAuth/OAuth_Office365AccountManager.h"

#include "OAuth/OAuth_AccountManagers.h"
#include "OAuth/OAuth_ProviderHosts.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_time.h"

#include <utility>

namespace Softphone::OAuth
{
namespace
{
using text = qor::array_const_ref<char>;

// Checks the parent before taking the member's address, since a null parent would not give a null
// member pointer. Callers need to test only this result.
PreferenceKeys::Office365Keys* keysOf(Softphone::Engine& engine)
{
    PreferenceKeys::Keys* keys = engine.getPreferenceKeys();
    return keys ? &keys->office365 : nullptr;
}
} // namespace

Office365Endpoints Office365AccountManager::defaultEndpoints()
{
    return {ProviderHosts::office365Login, ProviderHosts::office365Graph};
}

// Only the year moves, so the month needs no carry: 2024 and 5 give "2026-05-01T00:00:00". The
// month must be 1 to 12.
qor::string Office365AccountManager::calendarViewEnd(int32_t year, int32_t month)
{
    // A fixed end date would leave out every later event.
    return qor::formatted("%{04d}-%{02d}-01T00:00:00", year + 2, month);
}

Office365AccountManager::Office365AccountManager(Softphone::Engine& engine, SettingsProvider settings,
                                                 Contacts::Source::Office365AppInterface* app,
                                                 Office365Endpoints endpoints, qor::callback<bool()> networkAvailable)
    : AccountManager(engine, std::move(settings), std::move(networkAvailable)),
      mApp(app),
      mEndpoints(std::move(endpoints))
{
    // Graph key on the left, contact key on the right. The modification time becomes the checksum,
    // so an edit on the server shows as a different checksum.
    constexpr const char* map[][2] = {
        {"givenName", "fname"},           {"surname", "lname"},     {"middleName", "mname"},
        {"companyName", "company"},       {"id", "contactId"},      {"lastModifiedDateTime", "checksum"},
        {"department", "departmentName"}, {"nickName", "nick"},     {"title", "namePrefix"},
        {"generation", "nameSuffix"},     {"jobTitle", "jobTitle"}, {"personalNotes", "notes"},
    };
    for (const auto& [graphKey, contact] : map)
        mFieldMap.append_absent(qor::stable_string::intern(graphKey), qor::stable_string::intern(contact));
    const qor::time::parts now = qor::time::parts::now_utc();
    mCalendarViewEnd = calendarViewEnd(now.year, now.month);
    // graph() reads mEndpoints, which the initializer list has already filled. The filter is
    // passed as an argument so that its spaces get URL-encoded. The text view refers to a
    // temporary string that lives until the end of this statement.
    mCalendarsLink = qor::formatted(text(graph("/v1.0/me/calendars?$filter=%{encode:url}&$select=id,name,owner")),
                                    "canEdit eq true");
}

Office365AccountManager::~Office365AccountManager() = default;

// The path must begin with a slash, since the host is held without one.
qor::string Office365AccountManager::graph(const char* path) const
{
    return qor::string(mEndpoints.graphHost).append(path);
}

qor::string Office365AccountManager::getContactsLink(text folderId) const
{
    return qor::formatted(text(graph("/v1.0/me/contactfolders/%{}/contacts/delta")), folderId);
}

qor::string Office365AccountManager::getAuthorizationUrl() const
{
    return qor::string(mEndpoints.loginHost).append("/common/oauth2/v2.0/authorize");
}

qor::string Office365AccountManager::getTokenUrl() const
{
    return qor::string(mEndpoints.loginHost).append("/common/oauth2/v2.0/token");
}

qor::string Office365AccountManager::getProfileUrl() const
{
    return graph("/v1.0/me/");
}

// The basic scopes are asked for even without preference keys; offline_access is the one that
// brings a refresh token. With office365 among the contact sources and CHIME as the conferencing
// type, " Contacts.Read" and " Calendars.ReadWrite" follow, each with its own leading space
// because scopes are separated by spaces.
qor::string Office365AccountManager::getScope() const
{
    qor::string out("openid profile offline_access User.Read");
    if (const PreferenceKeys::Keys* keys = engine().getPreferenceKeys()) {
        if (listHas(keys->contactSourceType.get(), "office365"))
            out.append(" Contacts.Read");
        if (keys->conferencingType.get() == text("CHIME"))
            out.append(" Calendars.ReadWrite");
    }
    return out;
}

// The window runs from 1990 to the end fixed at construction, so it does not move while this
// object lives.
qor::string Office365AccountManager::getCalendarEventsLink(text calendarId) const
{
    return qor::formatted(
        text(graph("/v1.0/me/calendars/%{}/calendarView/delta?startDateTime=1990-01-01T00:00:00&endDateTime=%{}")),
        calendarId, mCalendarViewEnd);
}

qor::string Office365AccountManager::getContactFoldersLink() const
{
    return graph("/v1.0/me/contactFolders");
}

qor::string Office365AccountManager::getContactsParentFolderLink() const
{
    return graph("/v1.0/me/contacts?$select=parentFolderId");
}

// Without preference keys the result is an empty map, which is also what resetContactsDeltaLinks
// leaves behind.
qor::small_string_map<qor::default_comparator> Office365AccountManager::getContactsDeltaLinks() const
{
    const PreferenceKeys::Office365Keys* keys = keysOf(engine());
    return keys ? keys->office365ContactsDeltaUpdateToken.get() : qor::small_string_map<qor::default_comparator>{};
}

qor::small_string_map<qor::default_comparator> Office365AccountManager::getCalendarEventsDeltaLinks() const
{
    const PreferenceKeys::Office365Keys* keys = keysOf(engine());
    return keys ? keys->office365CalendarEventsDeltaUpdateToken.get()
                : qor::small_string_map<qor::default_comparator>{};
}

// One preference holds the links of the folders together, so the map is copied, changed and
// written back whole. Setting a map with just this folder would drop the other links.
void Office365AccountManager::storeContactsDeltaLink(text folderId, text link)
{
    if (PreferenceKeys::Office365Keys* keys = keysOf(engine())) {
        qor::small_string_map<qor::default_comparator> links = keys->office365ContactsDeltaUpdateToken.get();
        links.set(folderId, qor::stable_string::intern(link));
        keys->office365ContactsDeltaUpdateToken.set(links);
    }
}

void Office365AccountManager::resetContactsDeltaLinks()
{
    if (PreferenceKeys::Office365Keys* keys = keysOf(engine()))
        keys->office365ContactsDeltaUpdateToken.set({});
}

void Office365AccountManager::createAuthenticator()
{
    setAuthenticator(makeTokenRequests(getTokenUrl()));
}

// The mail field comes first; userPrincipalName stands in when it is empty, as Graph may hold no
// mail address for an account.
void Office365AccountManager::processEmailResponse(const qor::json::dict& profile)
{
    qor::string email = profile.get("mail").get_string();
    if (email.empty())
        email = profile.get("userPrincipalName").get_string();
    updateEmail(email);
}

void Office365AccountManager::onTokenExpired()
{
    if (mApp)
        mApp->onTokenExpired();
}

void Office365AccountManager::onInvalidAccount()
{
    if (mApp)
        mApp->onInvalidAccount();
}

void Office365AccountManager::openBrowserWithUrl(text url, bool askConfirmation)
{
    if (mApp)
        mApp->openBrowserWithUrl(url, askConfirmation);
}

void Office365AccountManager::setAuthCode(text code)
{
    if (PreferenceKeys::Office365Keys* keys = keysOf(engine()))
        keys->office365AuthorizationCode.set(qor::string(code));
}

void Office365AccountManager::setAccessToken(text tokenResponse)
{
    if (PreferenceKeys::Office365Keys* keys = keysOf(engine()))
        keys->office365AccessToken.set(qor::string(tokenResponse));
}

void Office365AccountManager::setRefreshToken(text token)
{
    if (PreferenceKeys::Office365Keys* keys = keysOf(engine()))
        keys->office365RefreshToken.set(qor::string(token));
}

// Takes a point in time, unlike setRefreshPeriod, which keeps a length in seconds.
void Office365AccountManager::setAccessTokenExpiry(double absoluteTime)
{
    if (PreferenceKeys::Office365Keys* keys = keysOf(engine()))
        keys->office365AccessTokenExpiry.set(absoluteTime);
}

void Office365AccountManager::setRefreshPeriod(int32_t seconds)
{
    if (PreferenceKeys::Office365Keys* keys = keysOf(engine()))
        keys->office365Refresh.set(seconds);
}

void Office365AccountManager::setAskForLogin(bool ask)
{
    if (PreferenceKeys::Office365Keys* keys = keysOf(engine()))
        keys->office365AskForLogin.set(ask);
}
} // namespace Softphone::OAuth

namespace Softphone::Contacts::Source
{
// Being static, it has no manager at hand and looks up the current one; if either lookup gives
// null, no sign-in starts.
void Office365AppInterface::login()
{
    OAuth::AccountManagers* managers = OAuth::AccountManagers::current();
    if (OAuth::Office365AccountManager* manager = managers ? managers->office365() : nullptr)
        manager->login(true);
}
} // namespace Softphone::Contacts::Source
