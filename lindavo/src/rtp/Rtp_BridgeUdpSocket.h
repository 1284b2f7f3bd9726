// The datagram interfaces between a media socket, its backend and the network stream.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Rtp::Bridge
{
// Where a media socket hands the datagrams it received. Called on the socket's network thread; the network stream
// implements it and outlives its socket.
class IIncomingUdpDataSink
{
public:
    IIncomingUdpDataSink() noexcept = default;
    IIncomingUdpDataSink(const IIncomingUdpDataSink&) = delete;
    IIncomingUdpDataSink& operator=(const IIncomingUdpDataSink&) = delete;
    virtual ~IIncomingUdpDataSink() = default;
    // Remote is null when the platform did not report the sender.
    virtual void incomingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address* remote,
                                          const void* data, int size) = 0;
};

// Where a network stream writes the datagrams it sends. Called on the thread that sends (the media threads and the
// loop); the socket implements it.
class IOutgoingUdpDataSink
{
public:
    IOutgoingUdpDataSink() noexcept = default;
    IOutgoingUdpDataSink(const IOutgoingUdpDataSink&) = delete;
    IOutgoingUdpDataSink& operator=(const IOutgoingUdpDataSink&) = delete;
    virtual ~IOutgoingUdpDataSink() = default;
    virtual void outgoingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address& remote,
                                          const void* data, int size) = 0;
};

// What sends and receives the datagrams of one media socket. Started and asked on the engine's loop thread, written on
// any thread; the media socket owns its backend.
class IUdpSocket : public IOutgoingUdpDataSink
{
public:
    enum class State : int32_t
    {
        Initializing = 0,
        Ready = 1,
        Started = 2,
        Error = 3,
    };

    // One bound local address. A value.
    struct LocalAddress
    {
        NetworkType networkKind = NetworkType::Wifi;
        qor::network::address localAddress;
        qor::string interfaceName;
        // "name [address]".
        qor::string description;
    };

    virtual State udpSocketState() const = 0;
    // The message is posted on the next state change.
    virtual void udpSocketSetStateNotification(qor::auto_ptr<qor::message> notification) = 0;
    virtual void udpSocketCancelStateNotification() = 0;
    virtual void udpSocketLocalAddresses(qor::array<LocalAddress>& out) const = 0;
    virtual void udpSocketStart() = 0;
};

// "Initializing", "Ready", "Started", "Error"; "!!!" for other values.
qor::array_const_ref<char> name(IUdpSocket::State value) noexcept;
} // namespace Rtp::Bridge
