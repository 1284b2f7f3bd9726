// What one provisioning run came to, as its requester hears it.
#pragma once

#include <cstdint>

namespace Softphone::Provisioning
{
enum class Result : int32_t
{
    Initial = 0,
    Pending = 1,
    Failure = 2,
    NotModified = 3,
    Success = 4,
    Applied = 5,
    AppliedWithErrors = 6,
    NotAvailable = 7,
    NotYet = 8,
    Busy = 9,
};
} // namespace Softphone::Provisioning
