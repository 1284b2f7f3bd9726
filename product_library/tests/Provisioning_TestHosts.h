// The portal's host table pointed at test values while a scope lives.
#pragma once

#include "Provisioning/Provisioning_Hosts.h"

#include <utility>

namespace Product::test
{
// Installs the table for its lifetime and restores the one before.
class HostsScope
{
public:
    explicit HostsScope(Softphone::Provisioning::Hosts table)
        : mTable(std::move(table)), mBefore(Softphone::Provisioning::hidden::install_test_hosts(&mTable))
    {
    }
    HostsScope(const HostsScope&) = delete;
    HostsScope& operator=(const HostsScope&) = delete;
    ~HostsScope() { Softphone::Provisioning::hidden::install_test_hosts(mBefore); }

    Softphone::Provisioning::Hosts& table() noexcept { return mTable; }

private:
    Softphone::Provisioning::Hosts mTable;
    const Softphone::Provisioning::Hosts* mBefore;
};

// Distinct host names for each export, so that a test sees which one an address took.
inline Softphone::Provisioning::Hosts distinctHosts()
{
    return {qor::string("features.test"),
            qor::string("beta-features.test"),
            qor::string("themes.test"),
            qor::string("beta-themes.test"),
            qor::string("https://documents.test"),
            qor::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_xy"),
            qor::string("portal.test.invalid")};
}
} // namespace Product::test
