// The measure of the network's quality by STUN exchanges with a server.
#pragma once

#include "core/qor_callback.h"

namespace Softphone
{
// One measurement: round-trip mean and standard deviation, and the share of probes lost. A value.
struct NetworkConditions
{
    double roundtripMean = 0;
    double roundtripStdDev = 0;
    double packetLossPercentage = 0;
};

namespace NetworkMeter
{
// Measures on request. Owned by the engine context; used and completed on the main thread.
class Base
{
public:
    // The key the request was made with, and what was measured.
    using Completion = qor::callback<void(const void*, const NetworkConditions&)>;

    virtual ~Base() = default;

    // True when the completion will be called later: a new measurement started, or the request joined the one
    // running. False leaves the completion uncalled.
    virtual bool measure(const void* key, Completion completion) = 0;
};

// Made by the engine context's createNetworkMeter and owned by it; used on the main thread. The engine services
// give it its measurements.
class Stun : public Base
{
public:
    // Its exchanges are not built yet: it takes no request.
    bool measure(const void*, Completion) override { return false; }
};
} // namespace NetworkMeter
} // namespace Softphone
