// ICE test helpers: numeric addresses, and candidates with their priority and foundation computed.
#pragma once

#include "protocols/qor_net_ice.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qor::test::ice
{
using namespace qor::network::ice;

inline network::address ip(const char* numeric, uint16_t port = 0)
{
    network::address a;
    // EXPECT_TRUE records a failure and lets the function go on, so a malformed `numeric` fails
    // the test but still returns an address.
    EXPECT_TRUE(parse_numeric_address(a, numeric)) << numeric;
    a.port = port;
    return a;
}

inline ref<candidate> make(candidate_type type, const char* numeric, uint16_t port, int32_t component = 1,
                           uint32_t local_preference = 65535)
{
    ref<candidate> c = candidate::create();
    c->type = type;
    c->component = component;
    c->address = ip(numeric, port);
    // ICE derives the priority from type and component, and the foundation from type, base and
    // server, so those fields must be filled in before these two calls.
    c->priority = c->compute_priority(local_preference);
    c->foundation = c->compute_foundation();
    return c;
}

inline ref<candidate> host(const char* numeric, uint16_t port, int32_t component = 1, uint32_t local_preference = 65535)
{
    return make(candidate_type::host, numeric, port, component, local_preference);
}

// A server-reflexive candidate found through the host candidate with a STUN server.
inline ref<candidate> reflexive(const ref<candidate>& base, const char* numeric, uint16_t port,
                                const char* server = "203.0.113.1")
{
    ref<candidate> c = candidate::create();
    c->type = candidate_type::server_reflexive;
    // `base` must not be null: the component and the related address are read through it.
    c->component = base->component;
    c->address = ip(numeric, port);
    c->server_address = ip(server, 3478);
    c->related_address = base->address;
    c->base = base;
    // 65535 is the highest 16-bit local preference, fixed here where `host` lets the caller lower
    // it.
    c->priority = c->compute_priority(65535);
    c->foundation = c->compute_foundation();
    return c;
}
} // namespace qor::test::ice
