// The address records of name resolution: A (IPv4) and AAAA (IPv6).
#pragma once

#include "core/qor_time_platform.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network::dns
{
namespace a
{
struct record
{
    // Seconds; -1 when no time to live is known.
    int64_t lifetime = -1;
    // Started when the record arrived; the system resolver leaves it not started.
    time::stopwatch received;
    // Host byte order.
    uint32_t ipv4 = 0;
};
} // namespace a

namespace aaaa
{
struct record
{
    int64_t lifetime = -1;
    time::stopwatch received;
    ipv6_address ipv6;
};
} // namespace aaaa
} // namespace qor::network::dns
