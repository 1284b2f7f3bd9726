// The media network of one stream as an RTP session holds it, its relay to the session's ICE agent, and the
// factory that makes networks.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_secure_buffer.h"
#include "net/qor_net_address.h"
#include "net/qor_net_interfaces.h"
#include "protocols/qor_net_ice.h"
#include "protocols/qor_net_stun.h"
#include "protocols/qor_sdp.h"
#include "protocols/qor_srtp_crypto_suite.h"
#include "rtp/Rtp_MediaIo.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Rtp::Private
{
// The master keys of one crypto suite: the master key and salt key what this side sends, the receive pair what
// the peer sends; the policy carries the lifetimes and the key derivation rate.
struct SrtpKeySet
{
    qor::srtp::crypto_suite suite = qor::srtp::crypto_suite::none;
    qor::srtp::policy policy{};
    qor::secure_buffer masterKey;
    qor::secure_buffer masterSalt;
    qor::secure_buffer receiveMasterKey;
    qor::secure_buffer receiveMasterSalt;
    // Empty when no master key identifier is used.
    qor::array<unsigned char> mki;
};

// One entry of an error list.
struct ErrorEntry
{
    qor::error_code error;
    qor::string note;
};

// One STUN packet between the session's ICE agent and a media socket.
struct IcePacket
{
    // 1 RTP, 2 RTCP.
    int32_t component = 0;
    qor::network::address localAddress;
    qor::network::address remoteAddress;
    qor::network::stun::message message;
    // The encoded message: as the agent wrote it, or as it came.
    qor::array<unsigned char> received;
    // What the message integrity covers.
    qor::array<unsigned char> covered;
    // A request that got no response or could not be sent.
    bool timedOut = false;
};

class Network
{
public:
    enum class State : int32_t
    {
        Gathering = 0,
        Ready = 1,
        Running = 2,
        Failed = 3,
    };

    // 0 unspecified, 1 active (DTLS client), 2 passive (DTLS server).
    enum class DtlsRole : int32_t
    {
        Unspecified = 0,
        Active = 1,
        Passive = 2,
    };

    // The relay between the network's sockets and the session's ICE agent; main thread only.
    class Ice
    {
    public:
        virtual ~Ice() = default;
        // Posted once when packets wait, at once when some already do.
        virtual void setPacketCallback(qor::auto_ptr<qor::message> message) = 0;
        // Appends the waiting packets to the ring, oldest first.
        virtual void takePackets(qor::ring_queue<qor::auto_ptr<IcePacket>>& out) = 0;
        // Component 1 leaves by the RTP socket, 2 by the RTCP socket; others are dropped.
        virtual void writePacket(qor::auto_ptr<IcePacket> packet) = 0;
        // The request with this cookie and id is no longer retransmitted, timed out or answered.
        virtual void cancelRequest(const qor::network::stun::transaction_id& id) = 0;
        // Drops the queued packets, the pending callback and the sockets' pending transmissions.
        virtual void reset() = 0;
    };

    // What lies between the network and its peer.
    struct NatTraversalData
    {
        InterfaceEntry localInterface;
        bool natDetected = false;
        bool symmetricNatDetected = false;
        bool usingRelay = false;
        qor::network::address relayAddress;
    };

    virtual ~Network() = default;
    // Read under the network's own lock.
    virtual State state() const noexcept = 0;
    virtual NatTraversalData natTraversalData() const = 0;
    // Addresses are indexed 0 RTP, 1 RTCP. Acts only in Ready; elsewhere only the keys are dropped.
    virtual void start(const qor::network::address (&localAddresses)[2],
                       const qor::network::address (&remoteAddresses)[2], bool rtcpMux, DtlsRole dtlsRole,
                       const qor::sdp::fingerprint& theirFingerprint, qor::auto_ptr<SrtpKeySet> sdesKeys) = 0;
    // Starts in Ready, updates in Running; elsewhere only the keys are dropped.
    virtual void startOrUpdate(const qor::network::address (&localAddresses)[2],
                               const qor::network::address (&remoteAddresses)[2], bool rtcpMux, DtlsRole dtlsRole,
                               const qor::sdp::fingerprint& theirFingerprint, qor::auto_ptr<SrtpKeySet> sdesKeys) = 0;
    // Running becomes Ready; other states stay.
    virtual void stop() = 0;
    // The sources of the RTP and of the RTCP received so far; empty when none.
    virtual void incomingAddresses(qor::network::address (&out)[2]) const = 0;
    // The kind of the interface that holds a local address; Wifi outside Ready and Running or when no socket
    // knows it.
    virtual NetworkType networkKindForAddress(const qor::network::address& local) const = 0;
    virtual Ice& ice() noexcept = 0;
    // The fingerprint of the certificate the network's DTLS uses; empty without DTLS.
    virtual qor::sdp::fingerprint dtlsFingerprint() const { return {}; }
    // The role its DTLS already runs in; Unspecified before it started.
    virtual DtlsRole dtlsRole() const noexcept { return DtlsRole::Unspecified; }
    // The "zrtp-hash:" attribute text of the stream's ZRTP engine; empty without one.
    virtual qor::string zrtpHashAttribute() const { return {}; }
    // Posted once on the next change of state; a new registration replaces the last.
    virtual void setStateCallback(qor::auto_ptr<qor::message>) {}
    // The RTP socket's and then the RTCP socket's gathered candidates, appended.
    virtual void appendLocalCandidates(qor::network::ice::candidate_list&) const {}
    // What explains a failure.
    virtual void appendErrors(qor::array<ErrorEntry>&) const {}
    // The sender's payload sink; null without a sender.
    virtual IPayloadSink* payloadSink() noexcept { return nullptr; }
};

// What a network is made for: the stream's packet sink and the interfaces it may use, in order.
struct NetworkParameters
{
    IPacketSink* packetSink = nullptr;
    const qor::network::interface_snapshot* interfaces = nullptr;
    qor::network::address signallingLocal;
    qor::network::address signallingRemote;
};

class NetworkFactory
{
public:
    virtual ~NetworkFactory() = default;
    virtual qor::auto_ptr<Network> create() = 0;
    virtual qor::auto_ptr<Network> create(const NetworkParameters&) { return create(); }
};
} // namespace Rtp::Private
