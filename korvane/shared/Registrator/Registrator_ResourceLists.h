// The resource-list storage configuration of an account with RLS presence.
#pragma once

#include "Registrator/Registrator_Account.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "presence/ResourceLists_Storage.h"

namespace Registrator
{
// The values of an account that its resource-list storage is configured from, as the account object reads
// them ("contactListStorage", the "xcap..." keys, its SIP identity and User-Agent text).
struct ResourceListsAccount
{
    qor::string id;
    // "local", "xcap" or "both"; anything else keeps no resource lists.
    qor::string contactListStorage;
    // The SIP user and domain, and the credentials used when "xcapUsesSipAuth" is on.
    qor::string user;
    qor::string domain;
    qor::string authUsername;
    qor::string password;
    qor::string userAgent;
    qor::string xcapUrl;
    qor::string xcapUsername;
    qor::string xcapPassword;
    qor::string xcapUserIdentifier;
    bool xcapUsesSipAuth = true;
    qor::string xcapResourceListDoc;
    qor::string xcapPresenceRulesDoc;
    qor::string xcapRlsServicesDoc;
    qor::string xcapResourceListAuid;
    qor::string xcapPresenceRulesAuid;
    qor::string xcapRlsServicesAuid;
    qor::string xcapDefaultSubscribeListName;
    qor::string xcapDefaultSubscribeListUri;
    bool xcapRlsVariantRcs = false;
};

// The values above, from the account object and the application's User-Agent text.
ResourceListsAccount resourceListsAccountOf(const Account& account, const qor::string& userAgent);

// Null when the account keeps no resource lists; the local file lies in the data folder.
qor::auto_ptr<ResourceLists::Storage::Config> resourceListsConfig(const ResourceListsAccount& account,
                                                                  const qor::filesystem2::path& dataFolder);
} // namespace Registrator
