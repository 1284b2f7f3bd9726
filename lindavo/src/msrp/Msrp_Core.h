// The MSRP core as an RTP session sees it: the account's user agent, which makes the sessions of text-message
// streams.
#pragma once

#include "core/qor_array_ref.h"
#include "msrp/Msrp_Uri.h"

#include <cstdint>

namespace Msrp::Core
{
class PrivateSession
{
public:
    enum class State : int32_t
    {
        Initializing = 0,
        Ready = 1,
        Listening = 2,
        Connecting = 3,
        Established = 4,
        Error = 5,
    };

    virtual ~PrivateSession() = default;
    virtual State state() const noexcept = 0;
    // At least one URI; the first carries the local host and port.
    virtual qor::array_const_ref<Uri> localPath() const noexcept = 0;
};

class UserAgent
{
public:
    virtual ~UserAgent() = default;
};
} // namespace Msrp::Core
