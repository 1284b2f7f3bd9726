// The provider portal's hosts: the export hosts, the DNS proxy list's document and the provider-directory host.
#pragma once

#include "core/qor_string.h"

namespace Softphone::Provisioning
{
// The hosts the portal's downloads use. A value; the build's values are the table in force unless a test installs
// another.
struct Hosts
{
    // Host names, a port after ":" when there is one; the exports go over https.
    qor::string productionExport;
    qor::string betaExport;
    qor::string productionTheme;
    qor::string betaTheme;
    // The document service's base address ("https://host"), and the identifier of the proxy list's document.
    qor::string proxyDocumentService;
    qor::string proxyDocumentId;
    // The one host name that the DNS proxy list answers for.
    qor::string providerDirectory;
};

// The table in force. Main thread.
const Hosts& hosts();

namespace hidden
{
// While a table is installed it is the one in force; null restores the build's. For tests; returns the table
// installed before.
const Hosts* install_test_hosts(const Hosts* table) noexcept;
} // namespace hidden
} // namespace Softphone::Provisioning
