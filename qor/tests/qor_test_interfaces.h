// An interface detector that reports the test's own list of interfaces.
#pragma once

#include "net/qor_net_interfaces.h"

#include <cstdint>

namespace qor::test
{
class listed_interfaces final : public network::interface_detector_base
{
public:
    network::interface_snapshot do_get_all_interfaces() override { return snapshot; }
    // The local address of every route: `route`, unspecified unless the test sets it.
    network::address get_local_address(const network::address&) override { return route; }

    void add(const char* name, const network::address& ip, network::interface_kind kind,
             uint32_t flags = network::interface_flags::up)
    {
        network::interface_info& e = snapshot.emplace_back();
        e.name = name;
        e.address = ip;
        e.prefix_length = 24;
        e.kind = kind;
        e.flags = flags;
    }

    network::interface_snapshot snapshot;
    network::address route;
};
} // namespace qor::test
