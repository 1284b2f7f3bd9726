// Which NAT-bridge server answers fastest; until the pinger runs, a source the engine installs, else none.
#pragma once

#include "core/qor_string.h"

namespace STUN
{
// Which NAT-bridge server answers fastest. Its state is process-wide and read on the engine's loop thread; nothing owns
// it.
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
