// The media network of one stream as an RTP session holds it, and the factory that makes networks.
#pragma once

#include "core/qor_auto_ptr.h"

#include <cstdint>

namespace Rtp::Private
{
class Network
{
public:
    enum class State : int32_t
    {
        Gathering = 0,
        Ready = 1,
        Running = 2,
        Failed = 3,
    };

    virtual ~Network() = default;
    // Read under the network's own lock.
    virtual State state() const noexcept = 0;
};

class NetworkFactory
{
public:
    virtual ~NetworkFactory() = default;
    virtual qor::auto_ptr<Network> create() = 0;
};
} // namespace Rtp::Private
