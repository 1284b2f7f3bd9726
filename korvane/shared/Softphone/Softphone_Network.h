// The device's network as the engine sees it, and the location its location source reports.
#pragma once

#include <cstdint>

namespace Softphone
{
namespace Network
{
enum class Type : int32_t
{
    None = 0,
    Cellular = 1,
    WiFi = 2,
};
} // namespace Network

// A plain value of the location source: degrees, the error radius in metres, and the fix's time (absolute time,
// seconds since 2001).
struct Location
{
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;
    double time = 0;
};
static_assert(sizeof(Location) == 32);
} // namespace Softphone
