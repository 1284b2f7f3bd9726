#include "Context/Softphone_SettingsProviders.h"

#include "core/qor_str_utils.h"

#include <algorithm>
#include <utility>

namespace Softphone
{
KeywordMapping keywordMapping(qor::array_const_ref<char> text)
{
    KeywordMapping out;
    qor::array<qor::array_const_ref<char>> parts;
    qor::str::split_to_refs(text, parts, ",", -1, false);
    for (const qor::array_const_ref<char>& part : parts) {
        const qor::array_const_ref<char> piece = part.trim();
        const char* equals = std::find(piece.begin(), piece.end(), '=');
        if (equals == piece.end())
            continue;
        const int32_t at = int32_t(equals - piece.begin());
        const qor::stable_string key = qor::stable_string::intern(piece.slice(0, at));
        const qor::stable_string value = qor::stable_string::intern(piece.slice(at + 1));
        bool replaced = false;
        for (qor::pair<qor::stable_string, qor::stable_string>& pair : out)
            if (pair.first.view() == key.view()) {
                pair.second = value;
                replaced = true;
            }
        if (!replaced)
            out.push_back({key, value});
    }
    return out;
}

qor::string googleRedirectUrl(qor::array_const_ref<char> clientId)
{
    qor::array<qor::array_const_ref<char>> parts;
    qor::str::split_to_refs(clientId, parts, ".", -1, false);
    qor::string out;
    for (int32_t index = parts.size(); index-- > 0;) {
        out.append(parts[index]);
        if (index > 0)
            out.push_back('.');
    }
    out.append(":/oauth2/callback");
    return out;
}

Contacts::Source::CardDavSettings SettingsProviders::cardDavSettings()
{
    const PreferenceKeys::CardDavKeys& keys = mKeys.cardDav;
    return {keys.cardDavUsername.get(), keys.cardDavPassword.get(), keys.cardDavPrincipalUrl.get(),
            keys.cardDavRefresh.get()};
}

Contacts::Source::WebServiceSettings SettingsProviders::webServiceSettings()
{
    const PreferenceKeys::WebServiceContactsKeys& keys = mKeys.webServiceContacts;
    Contacts::Source::WebServiceSettings out;
    WebService::Request& request = out.request;
    request.url = keys.wsContactsUrl.get();
    request.postData = keys.wsContactsPostData.get();
    request.contentType = keys.wsContactsContentType.get();
    request.customHeaders = keys.wsContactsCustomHeaders.get();
    request.authUsername = keys.wsContactsAuthUsername.get();
    request.authPassword = keys.wsContactsAuthPassword.get();
    request.badTokenStatusCode = keys.wsContactsBadTokenStatusCode.get();
    request.method = WebService::methodFromText(keys.wsContactsMethod.getString());
    request.complete();
    out.refresh = keys.wsContactsRefresh.get();
    out.xPath = keys.wsContactsXPath.get();
    out.nodeName = keys.wsContactNodeName.get();
    out.keywordMapping = keywordMapping(keys.wsContactsKeywordMapping.getString());
    out.debugLogging = keys.wsContactsLogging.get();
    return out;
}

Contacts::Source::BroadsoftSettings SettingsProviders::broadsoftSettings()
{
    Contacts::Source::BroadsoftSettings out;
    WebService::Request& request = out.request;
    request.url = "*account[broadsoft.url]*/com.broadsoft.xsi-actions/v2.0/user/%account[broadsoft.username]%/"
                  "directories/Enterprise";
    request.method = WebService::Method::Get;
    request.authUsername = "*account[broadsoft.username]*";
    request.authPassword = "*account[broadsoft.password]*";
    request.valid = true;
    out.refresh = mKeys.broadsoft.bsftContactsRefresh.get();
    out.xPath = "enterpriseDirectory";
    out.nodeName = "directoryDetails";
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"firstName", "fname"},
                                   {"lastName", "lname"},
                                   {"userId", "contactId"},
                                   {"extension", "contactEntries_extension:tel"},
                                   {"number", "contactEntries:tel"}})
        out.keywordMapping.push_back({qor::stable_string::intern(from), qor::stable_string::intern(to)});
    return out;
}

OAuth::AccountSettings SettingsProviders::googleSettings()
{
    PreferenceKeys::GoogleKeys& keys = mKeys.google;
    OAuth::AccountSettings out;
    out.clientId = keys.googleClientId.get();
    out.redirectUri = googleRedirectUrl(out.clientId);
    keys.googleRedirectUrl.set(out.redirectUri);
    out.authCode = keys.googleAuthorizationCode.get();
    out.accessToken = keys.googleAccessToken.get();
    out.refreshToken = keys.googleRefreshToken.get();
    out.codeVerifier = keys.googleCodeVerifier.get();
    out.clientSecret = keys.googleClientSecret.get();
    out.accessTokenExpiry = keys.googleAccessTokenExpiry.get();
    out.refreshPeriod = keys.googleRefresh.get();
    out.askForLogin = keys.googleAskForLogin.get();
    out.parseAccessToken();
    return out;
}

OAuth::AccountSettings SettingsProviders::office365Settings()
{
    const PreferenceKeys::Office365Keys& keys = mKeys.office365;
    OAuth::AccountSettings out;
    out.clientId = keys.office365ClientId.get();
    out.redirectUri = keys.office365RedirectUrl.get();
    out.authCode = keys.office365AuthorizationCode.get();
    out.accessToken = keys.office365AccessToken.get();
    out.refreshToken = keys.office365RefreshToken.get();
    out.accessTokenExpiry = keys.office365AccessTokenExpiry.get();
    out.refreshPeriod = keys.office365Refresh.get();
    out.askForLogin = keys.office365AskForLogin.get();
    out.parseAccessToken();
    return out;
}
} // namespace Softphone
