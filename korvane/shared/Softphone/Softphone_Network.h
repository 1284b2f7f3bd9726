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

// A plain value of the location source: degrees, the error radius in metres, and the fix's time as a Windows file
// time (100 ns units since 1601), as the other platforms store and report it.
struct Location
{
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;
    int64_t timestamp = 0;
};
static_assert(sizeof(Location) == 32);
} // namespace Softphone
