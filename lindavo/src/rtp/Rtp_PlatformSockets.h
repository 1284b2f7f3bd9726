// The RTP layer's choice of media sockets for the networks it makes: the platform's, or its own socket groups.
#pragma once

#include "rtp/Rtp_UdpSocket.h"

namespace Rtp::Bridge
{
// The platform's factory for the media sockets of the networks made from now on, process-wide; null, as at the
// start, leaves them on the RTP layer's socket groups. Networks made before keep their sockets. Loop thread.
void setPlatformUdpSocketFactory(PlatformUdpSocketFactory factory) noexcept;
PlatformUdpSocketFactory platformUdpSocketFactory() noexcept;
} // namespace Rtp::Bridge
