#include "PreferenceKeys/PreferenceKeys_KeysBase.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_StringMap.h"
#include "Softphone/Softphone_Region.h"
#include "Softphone/Softphone_UniqueId.h"
#include "net/qor_net_interfaces.h"
#include "net/qor_net_nat64_detector.h"
#include "tls/qor_security_list_defaults.h"
#include "tls/qor_tls_settings.h"

#include <initializer_list>

namespace PreferenceKeys
{
namespace
{
template <typename... Texts>
qor::auto_ptr<KeyValidator> oneOf(Texts... texts)
{
    return makeSetValidator({qor::array_const_ref<char>(texts)...});
}

// Every list-valued key accepts the empty list.
template <typename... Texts>
qor::auto_ptr<KeyValidator> commaList(Texts... texts)
{
    return makeCollectionValidator(true, {qor::array_const_ref<char>(texts)...});
}

Softphone::DialAction::Id dialAction(const char* text)
{
    return {qor::stable_string::intern(text)};
}

qor::xml::tree emptyElement(const char* name)
{
    return qor::xml::tree(qor::stable_string::intern(name));
}

qor::string resetStrategyName(qor::network::reset_strategy::value strategy)
{
    return qor::string(qor::network::reset_strategy::name(strategy));
}

qor::string interfaceKindName(qor::network::interface_kind kind)
{
    return qor::string(qor::network::interface_kind_settings_name(kind));
}

// The protocol layers' enabled or disabled names for the key, as the security lists pair them with keys.
qor::string securityListDefault(qor::array_const_ref<char> name)
{
    for (const SecurityListKeys& keys : securityListKeys()) {
        if (name == qor::array_const_ref<char>(keys.enabledKey))
            return defaultEnabledNames(keys.list);
        if (name == qor::array_const_ref<char>(keys.disabledKey))
            return defaultDisabledNames(keys.list, {});
    }
    return {};
}

// The built-in OAuth client of an installed application, in the form its issuer gives such clients.
constexpr const char* googleClientName = "405193826071-vq2mxk8sd7hw3tnc6jb0pzrl4efgy5au";

qor::string defaultGoogleClientId()
{
    qor::string id(googleClientName);
    id.append(".apps.googleusercontent.com");
    return id;
}

qor::string defaultGoogleRedirectUrl()
{
    qor::string url("com.googleusercontent.apps.");
    url.append(googleClientName);
    url.append(":/oauth2/callback");
    return url;
}
} // namespace

#define PREFERENCE_KEY(T, name, value, validator) , name(container, #name, value, validator)
#define PREFERENCE_RO_KEY(T, name, value) , name(container, #name, value)
#define PREFERENCE_GROUP_BEGIN(Group, member) Group::Group(Container& container) : KeyGroup()
#define PREFERENCE_GROUP_END                                                                                           \
    {                                                                                                                  \
    }
#include "PreferenceKeys/PreferenceKeys_Keys_Groups.inc"
#undef PREFERENCE_GROUP_BEGIN
#undef PREFERENCE_GROUP_END

#define PREFERENCE_SECURITY_LIST_KEY(name) , name(container, #name, securityListDefault(#name))
#define PREFERENCE_GROUP_BEGIN(Group, member) , member(container)
#define PREFERENCE_GROUP_END
KeysBase::KeysBase(Container& container) : mContainer(&container)
#include "PreferenceKeys/PreferenceKeys_Keys_Single.inc"
#undef PREFERENCE_KEY
#undef PREFERENCE_RO_KEY
#define PREFERENCE_KEY(T, name, value, validator)
#define PREFERENCE_RO_KEY(T, name, value)
#include "PreferenceKeys/PreferenceKeys_Keys_Groups.inc"
{
}
#undef PREFERENCE_KEY
#undef PREFERENCE_RO_KEY
#undef PREFERENCE_SECURITY_LIST_KEY
#undef PREFERENCE_GROUP_BEGIN
#undef PREFERENCE_GROUP_END

KeysBase::~KeysBase() = default;

void KeysBase::rollTalkTimeMonth()
{
    PreferenceKeys::rollTalkTimeMonth(*mContainer);
}
} // namespace PreferenceKeys
