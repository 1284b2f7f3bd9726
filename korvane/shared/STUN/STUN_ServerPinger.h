// Which NAT-bridge server answers fastest; until the pinger runs, a source the engine installs, else none.
#pragma once

#include "core/qor_string.h"

namespace STUN
{
class ServerPinger
{
public:
    using Source = qor::string (*)();

    // The server with the lowest measured time, or the empty text.
    static qor::string bestServer();
    // Null restores the empty answer.
    static void setBestServerSource(Source source) noexcept;
};
} // namespace STUN
