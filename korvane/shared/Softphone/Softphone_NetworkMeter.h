// The measure of the network's quality by STUN exchanges with a server.
#pragma once

namespace Softphone::NetworkMeter
{
// Made by the engine context's createNetworkMeter and owned by it; used on the main thread. The engine services
// give it its measurements.
class Stun
{
public:
    virtual ~Stun() = default;
};
} // namespace Softphone::NetworkMeter
