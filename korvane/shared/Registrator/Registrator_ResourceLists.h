// The resource-list storage configuration of an account with RLS presence.
#pragma once

#include "Account/Registrator_Account.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "presence/ResourceLists_Storage.h"
#include "text/qor_dialable_address.h"

namespace Registrator
{
// The presence URI of an address of the account (the user's own, by default).
using PresenceUriMaker = qor::callback<qor::string(const qor::dialable_address& address)>;

// The local file ("contactListStorage" "local" or "both") lies in the data folder under a name that cannot leave
// it; the XCAP documents ("xcap" or "both") carry the application's User-Agent text. Any other storage mode
// keeps the lists in memory alone.
qor::auto_ptr<ResourceLists::Storage::Config> resourceListsConfig(const Account& account, const qor::string& userAgent,
                                                                  const qor::filesystem2::path& dataFolder,
                                                                  const PresenceUriMaker& toUri);
} // namespace Registrator
