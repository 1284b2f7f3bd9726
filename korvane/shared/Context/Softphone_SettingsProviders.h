// The settings of the provider's services as the engine's parts read them from the preference keys.
#pragma once

#include "Contacts/Contacts_SourceSettings.h"
#include "OAuth/OAuth_AccountSettings.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "WebService/WebService_Request.h"

namespace Softphone
{
// Each getter reads the keys at the call and returns a fresh record, so that a changed key counts at the next call.
// Made by the engine context's createSettingsProviders over its preference keys and owned by the context, which
// outlives nothing it hands the getters to; used on the main thread.
class SettingsProviders
{
public:
    explicit SettingsProviders(PreferenceKeys::KeysBase& keys) noexcept : mKeys(keys) {}
    virtual ~SettingsProviders() = default;

    virtual Contacts::Source::CardDavSettings cardDavSettings();
    virtual Contacts::Source::WebServiceSettings webServiceSettings();
    virtual Contacts::Source::BroadsoftSettings broadsoftSettings();
    // The redirect URL is the client id's dot-separated parts reversed, then ":/oauth2/callback"; it is written to
    // "googleRedirectUrl" too.
    OAuth::AccountSettings googleSettings();
    OAuth::AccountSettings office365Settings();

private:
    PreferenceKeys::KeysBase& mKeys;
};

using KeywordMapping = qor::array<qor::pair<qor::stable_string, qor::stable_string>>;
// "a=1, b=2=3 ,c": each trimmed part's text before its first "=" the key, the rest its value (spaces beside the "="
// kept); a repeated key takes the later value in its first place, and parts without "=" are passed over.
KeywordMapping keywordMapping(qor::array_const_ref<char> text);
// The client id's parts at "." joined in reverse order, then ":/oauth2/callback".
qor::string googleRedirectUrl(qor::array_const_ref<char> clientId);
} // namespace Softphone
