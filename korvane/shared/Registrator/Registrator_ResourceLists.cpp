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
                                                                 const qor::string& document)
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
    if (!account.xcapUserIdentifier.empty()) {
        s->xui = account.xcapUserIdentifier;
    } else {
        s->xui = "sip:";
        s->xui.append(account.username);
        const qor::string domain = account.host.host_text();
        if (!domain.empty())
            s->xui.append("@").append(domain);
    }
    s->documentName = orDefault(document, "index");
    s->userAgent = userAgent;
    return s;
}
} // namespace

qor::auto_ptr<ResourceLists::Storage::Config> resourceListsConfig(const Account& account, const qor::string& userAgent,
                                                                  const qor::filesystem2::path& dataFolder)
{
    const view mode = account.contactListStorage;
    const bool local = mode == view("local") || mode == view("both");
    const bool xcap = mode == view("xcap") || mode == view("both");
    if (!local && !xcap)
        return {};
    qor::auto_ptr<ResourceLists::Storage::Config> config(new ResourceLists::Storage::Config);
    config->accountId = qor::string(account.id);
    config->variantKind = account.xcapRlsVariantRcs ? 1 : 0;
    if (local) {
        const qor::string name = ResourceLists::Storage::localFileName(account.id);
        qor::wstring wide;
        qor::convert::append_utf8_as_utf16(wide, name);
        config->localFile = dataFolder / wide;
    }
    if (xcap) {
        config->resourceListsXcap = xcapSettings(account, userAgent, account.xcapResourceListAuid, "resource-lists",
                                                 account.xcapResourceListDoc);
        config->presenceRulesXcap =
            xcapSettings(account, userAgent, account.xcapPresenceRulesAuid, "pres-rules", account.xcapPresenceRulesDoc);
        config->rlsServicesXcap =
            xcapSettings(account, userAgent, account.xcapRlsServicesAuid, "rls-services", account.xcapRlsServicesDoc);
    }
    config->buddyListName = orDefault(account.xcapDefaultSubscribeListName, "oma_buddylist");
    if (!account.xcapDefaultSubscribeListUri.empty()) {
        config->rlsUri = account.xcapDefaultSubscribeListUri;
    } else if (account.xcapRlsVariantRcs) {
        config->rlsUri = config->rlsServicesXcap ? config->rlsServicesXcap->xui
                                                 : xcapSettings(account, userAgent, {}, "rls-services", {})->xui;
        config->rlsUri.append(";pres-list=rcs");
    } else {
        config->rlsUri = account.username;
        config->rlsUri.append("_buddies");
    }
    return config;
}
} // namespace Registrator
