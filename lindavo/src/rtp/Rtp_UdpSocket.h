// The media UDP socket's state per local interface and the STUN attributes it writes.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_format.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "protocols/qor_net_stun.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Rtp::Private
{
class UdpSocket
{
public:
    // What the socket carries; it chooses the socket group, the traffic class and the ICE component.
    enum class SocketKind : int32_t
    {
        Other = 0,
        AudioRtp = 1,
        AudioRtcp = 2,
        VideoRtp = 3,
        VideoRtcp = 4,
    };

    // Sends and receives through the platform's low-latency socket groups.
    class LowLatencyBackend;

    // "Other", "Audio RTP", "Audio RTCP", "Video RTP", "Video RTCP"; "!!!" for other values.
    static qor::array_const_ref<char> socketKindName(SocketKind kind) noexcept;

    // Retransmission waits in ticks of the thread's shared ticker.
    struct Timing
    {
        // 200 ms rounded up to whole ticks.
        int32_t initialWait = 0;
        // Four times the initial wait.
        int32_t maximumWait = 0;

        static Timing initial() noexcept;
    };

    // One request to a STUN or TURN server.
    struct StunRequest
    {
        explicit StunRequest(qor::network::stun::message_method method);

        // The request class, the magic cookie and a zero transaction id until the request starts.
        qor::network::stun::message message;
        Timing timing;
    };

    // What the socket keeps of one feasible local interface.
    class Interface
    {
    public:
        explicit Interface(const InterfaceEntry& entry);

        InterfaceEntry entry;
        // Where candidates are gathered from; the entry's address at first.
        qor::network::address workingAddress;
        qor::network::address changedServerAddress;
        qor::network::address mappedAddresses[2];
        qor::network::address relayedAddress;
        // Binding, Allocate, Refresh and ChannelBind with the server.
        StunRequest serverRequest;
        StunRequest permissionRequest;
        Timing iceTiming;
    };

    // USERNAME and DATA: the header, the value, then zeros up to a multiple of four bytes.
    static void appendUserName(qor::network::stun::message& message, qor::array_const_ref<char> name);
    static void appendData(qor::network::stun::message& message, qor::array_const_ref<unsigned char> data);
};
} // namespace Rtp::Private

namespace qor::format
{
// "%{}" writes an interface state as its interface entry.
template <>
struct argument<Rtp::Private::UdpSocket::Interface>
{
    static void append(string& out, const Rtp::Private::UdpSocket::Interface& value, array_const_ref<char>)
    {
        value.entry.appendText(out);
    }
};
} // namespace qor::format
