// The engine context's small services: the reset marker, the SSO settings the engine keeps itself, the push
// relay's protection key, direct call events, the contact-source titles and the installation's JSON files.
#include "Context/Softphone_Context.h"

#include "EventHistory/EventHistory_Event.h"
#include "Rtp/Rtp_Bridge_Zrtp_Platform_Cache.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_base64.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "siphone/Siphone_Shared.h"

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr view resetMarkerText = "reset the app";

// Translation key, then the preference key that gives its text.
constexpr const char* titleStrings[][2] = {
    {"tessaron_contact_source_ab", "addressBookTitle"},
    {"tessaron_contact_source_bsft", "bsftContactsTitle"},
    {"tessaron_contact_source_card_dav", "cardDavTitle"},
    {"tessaron_contact_source_webservice", "wsContactsTitle"},
    {"tessaron_contact_source_office365", "office365ContactsTitle"},
    {"tessaron_contact_source_google", "googleContactsTitle"},
};

// The dial actions that do not place the call from here.
constexpr view indirectDialActions[] = {"callThrough", "gsmCall", "options", "customOptions", "autoCall"};

qor::filesystem2::path resetMarker(view applicationId)
{
    return Folders::data(applicationId) / u"do.reset";
}
} // namespace

Sso::Settings Context::getSsoSettings()
{
    Sso::Settings settings;
    settings.provisioningParams = "{}";
    if (!mSettings)
        return settings;
    settings.token = mSettings->getValue("lastKnownSsoToken");
    settings.ssoHost = mSettings->getValue("ssoHost");
    // Kept as Unix seconds; an unreadable value is no expiry, so a stored token counts as expired.
    const int64_t expiry = qor::parse_int64_or_zero(mSettings->getValue("ssoTokenExpiry"));
    if (expiry > 0 && expiry < (int64_t(1) << 52))
        settings.tokenExpiry = double(expiry - qor::time::unix_seconds_at_absolute_epoch);
    return settings;
}

qor::string Context::getLocalCommProtectionKey()
{
    qor::string key;
    if (!mSettings)
        return key;
    const qor::stable_string text = mSettings->getValue("localNuvelCommProtectionKey");
    // A key that is only partly Base64 would be a different key: none is better.
    if (qor::base64::append_decoded(key, text, qor::base64::standard_alphabet) != text.size())
        key.clear();
    return key;
}

bool Context::isDirectCallEvent(const EventHistory::CallEvent& event)
{
    const view dialAction = event.attributes.text("dialAction");
    for (view indirect : indirectDialActions)
        if (dialAction == indirect)
            return false;
    return true;
}

void Context::requestReset()
{
    // A marker that cannot be written only means that no reset follows.
    qor::file::write_all(resetMarker(mApplicationId).to_native(),
                         qor::array_const_ref<unsigned char>(
                             reinterpret_cast<const unsigned char*>(resetMarkerText.data()), resetMarkerText.size()));
}

bool Context::resetIfRequested()
{
    if (qor::filesystem2::get_entry_type(resetMarker(mApplicationId).to_native()) != qor::filesystem2::entry_type::file)
        return false;
    doPlatformReset();
    resetZrtpCache();
    return true;
}

void Context::resetZrtpCache()
{
    if (Rtp::Bridge::Zrtp::ICache* lent = mPhoneEnvironment ? mPhoneEnvironment->zrtpCache() : nullptr)
        lent->reset();
    else
        Rtp::Bridge::Zrtp::Platform::Cache::instance(Folders::data(mApplicationId)).reset();
}

qor::small_string_map<> Context::contactSourceTitleStrings() const
{
    qor::small_string_map<> titles;
    if (!mPreferenceKeys || !mSettings)
        return titles;
    for (const auto& [translationKey, preferenceKey] : titleStrings)
        if (mSettings->findKey(view(preferenceKey)))
            titles[view(translationKey)] = mSettings->getValue(view(preferenceKey));
    return titles;
}

qor::json::value Context::loadBundledJson(view applicationId, view name)
{
    qor::string text;
    qor::json::value parsed;
    const qor::filesystem2::path file = Folders::bundle(applicationId) / qor::wstring::from_utf8(name);
    if (!qor::file::read_all(file.to_native(), text) || !parsed.parse(text))
        return {};
    return parsed;
}
} // namespace Softphone
