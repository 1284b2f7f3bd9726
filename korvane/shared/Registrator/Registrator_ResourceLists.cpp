#include "Registrator/Registrator_ResourceLists.h"

#include "core/qor_convert_platform.h"

namespace Registrator
{
namespace
{
using view = qor::array_const_ref<char>;

qor::string orDefault(const qor::string& value, view fallback)
{
    return value.empty() ? qor::string(fallback) : value;
}

qor::auto_ptr<ResourceLists::Storage::XcapSettings> xcapSettings(const Account& account, const qor::string& userAgent,
                                                                 const qor::string& auid, view defaultAuid,
                                                                 const qor::string& document, const qor::string& xui)
{
    qor::auto_ptr<ResourceLists::Storage::XcapSettings> s(new ResourceLists::Storage::XcapSettings);
    if (account.xcapUsesSipAuth) {
        s->userName = orDefault(account.authUsername, account.username);
        s->password = account.password;
    } else {
        s->userName = account.xcapUsername;
        s->password = account.xcapPassword;
    }
    s->root = account.xcapUrl;
    s->auid = orDefault(auid, defaultAuid);
    s->xui = xui;
    s->documentName = orDefault(document, "index");
    s->userAgent = userAgent;
    return s;
}
} // namespace

qor::auto_ptr<ResourceLists::Storage::Config> resourceListsConfig(const Account& account, const qor::string& userAgent,
                                                                  const qor::filesystem2::path& dataFolder,
                                                                  const PresenceUriMaker& toUri)
{
    const view mode = account.contactListStorage;
    const bool local = mode == view("local") || mode == view("both");
    const bool xcap = mode == view("xcap") || mode == view("both");
    qor::auto_ptr<ResourceLists::Storage::Config> config(new ResourceLists::Storage::Config);
    config->accountId = qor::string(account.id);
    config->variantKind = account.xcapRlsVariantRcs ? 1 : 0;
    if (local) {
        const qor::string name = ResourceLists::Storage::localFileName(account.id);
        qor::wstring wide;
        qor::convert::append_utf8_as_utf16(wide, name);
        config->localFile = dataFolder / wide;
    }
    const qor::string ownUri = toUri(qor::dialable_address::parse(account.username));
    const qor::string xui = account.xcapUserIdentifier.empty() ? ownUri : account.xcapUserIdentifier;
    if (xcap) {
        config->resourceListsXcap = xcapSettings(account, userAgent, account.xcapResourceListAuid, "resource-lists",
                                                 account.xcapResourceListDoc, xui);
        config->presenceRulesXcap = xcapSettings(account, userAgent, account.xcapPresenceRulesAuid, "pres-rules",
                                                 account.xcapPresenceRulesDoc, xui);
        config->rlsServicesXcap = xcapSettings(account, userAgent, account.xcapRlsServicesAuid, "rls-services",
                                               account.xcapRlsServicesDoc, xui);
    }
    config->buddyListName = orDefault(account.xcapDefaultSubscribeListName, "oma_buddylist");
    if (!account.xcapDefaultSubscribeListUri.empty()) {
        config->rlsUri = account.xcapDefaultSubscribeListUri;
    } else if (account.xcapRlsVariantRcs) {
        config->rlsUri = xui;
        config->rlsUri.append(";pres-list=rcs");
    } else {
        config->rlsUri = ownUri;
        config->rlsUri.append("_buddies");
    }
    return config;
}
} // namespace Registrator
