// The resource-list storage configuration of an account with RLS presence.
#pragma once

#include "Registrator/Registrator_Account.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "presence/ResourceLists_Storage.h"

namespace Registrator
{
// Null when the account keeps no resource lists ("contactListStorage" neither "local", "xcap" nor "both"); the local
// file lies in the data folder; the XCAP requests carry the application's User-Agent text.
qor::auto_ptr<ResourceLists::Storage::Config> resourceListsConfig(const Account& account, const qor::string& userAgent,
                                                                  const qor::filesystem2::path& dataFolder);
} // namespace Registrator
