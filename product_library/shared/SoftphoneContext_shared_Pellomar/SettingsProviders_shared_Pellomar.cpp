#include "SoftphoneContext_shared_Pellomar/SettingsProviders_shared_Pellomar.h"

#include "Context/Softphone_Context.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_integer_text.h"

namespace Softphone::Pellomar
{
namespace
{
qor::string property(const qor::xml::tree& account, qor::array_const_ref<char> name,
                     qor::array_const_ref<char> fallback)
{
    qor::string value(account.children.get(name).text);
    if (value.empty())
        value = qor::string(account.children.get(fallback).text);
    return value;
}
} // namespace

Contacts::Source::CardDavSettings SettingsProviders_shared_Pellomar::cardDavSettings()
{
    Contacts::Source::CardDavSettings out;
    const qor::xml::tree* account = mSettings.getActiveAccount();
    if (!account)
        return out;
    out.username = property(*account, "cardDavUsername", "username");
    out.password = property(*account, "cardDavPassword", "password");
    WebService::Parameters store;
    out.principalUrl = Context::replaceUrlParametersStatic(
        true, WebService::Encoding::Url, account->children.get("cardDavPrincipalUrl").text, *account, nullptr, store);
    // The stored text as a whole 64-bit number, its low 32 bits kept; anything else is 0.
    out.refreshSeconds =
        int32_t(uint32_t(uint64_t(qor::parse_int64_or_zero(mKeys.cardDav.cardDavRefresh.getString()))));
    return out;
}
} // namespace Softphone::Pellomar
