// The measure of the network's quality by STUN exchanges with a server.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <utility>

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
    // What a measurement sends: counts and times in packets and milliseconds.
    struct Parameters
    {
        qor::network::address server;
        int32_t packetCount = 0;
        int32_t time = 0;
        int32_t gracefulTime = 0;
        int32_t checkInterval = 0;
    };

    // The provider's server, asked when the parameters name none.
    explicit Stun(qor::string defaultHost = {}) : mDefaultHost(std::move(defaultHost)) {}

    void configure(Parameters parameters) { mParameters = std::move(parameters); }
    // Ready for requests; the completion hears of every measurement made on the meter's own schedule.
    void start(Completion completion)
    {
        mCompletion = std::move(completion);
        mStarted = true;
    }
    // Its exchanges are not built yet: it takes no request.
    bool measure(const void*, Completion) override { return false; }

    const qor::string& defaultHost() const noexcept { return mDefaultHost; }
    const Parameters& parameters() const noexcept { return mParameters; }
    bool isStarted() const noexcept { return mStarted; }

private:
    qor::string mDefaultHost;
    Parameters mParameters;
    Completion mCompletion;
    bool mStarted = false;
};
} // namespace NetworkMeter
} // namespace Softphone
