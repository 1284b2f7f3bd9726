// The platform's media UDP sockets: each binds one port on every usable local address, and one network thread and
// three dispatcher threads ("MediaNet", "MediaAudio", "MediaVideo", "MediaOther") serve every one of the process.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_interfaces.h"
#include "rtp/Rtp_BridgeUdpSocket.h"
#include "rtp/Rtp_PlatformSockets.h"
#include "rtp/Rtp_UdpSocket.h"

#include <cstdint>

namespace Rtp::Bridge::UdpIo
{
// What `createUdpSocket` reports.
enum Status : int32_t
{
    Created = 0,
    NoAddressBound = 1,
    PortInUse = 2,
};

// The RTP layer's platform socket factory (`Rtp::Bridge::PlatformUdpSocketFactory`): a socket in state
// Ready with the port bound on every address of the interface snapshot but loopback and link-local ones, or null
// with the status NoAddressBound or PortInUse (the port held on any one address). Audio RTP and video RTP each have
// a dispatcher thread of their own; every other kind shares the third. The sink receives datagrams on that thread
// and must outlive the socket; it must not destroy its socket from inside a delivery. The signalling channel is
// not used.
// Thread: the engine's main thread makes, starts and destroys every media socket (its notifications are posted
// to that thread's loop); any thread may send through one.
qor::auto_ptr<IUdpSocket> createUdpSocket(UdpSocketKind kind, const UdpSignallingChannel& signalling, uint16_t port,
                                          IIncomingUdpDataSink* sink, int32_t& status);

// The detector whose snapshot the sockets bind on: the engine's, set before the first socket; the platform's while
// none is set. The snapshot is taken with the first socket and kept until the last one is gone. Main thread.
void setInterfaceDetector(qor::shared_ptr<qor::network::interface_detector_base> detector);

// "useLegacyRtpUdpSocket": the media networks made from now on take these sockets, or the RTP layer's own socket
// groups; sockets already made keep theirs. Main thread.
void setUsedForMedia(bool used) noexcept;

// Leaves out 127.0.0.0/8, ::1, 169.254.0.0/16 and fe80::/64, keeping the order; interfaces that are down stay.
void filterInterfaces(qor::network::interface_snapshot& snapshot);
} // namespace Rtp::Bridge::UdpIo
