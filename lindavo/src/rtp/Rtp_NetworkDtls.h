// DTLS-SRTP keying of one media stream (RFC 5763, RFC 5764): one handshake per channel, the peer's certificate
// checked against its SDP fingerprint, one agreed profile, and the exported keys installed as its SRTP.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_pipe.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "protocols/qor_sdp.h"
#include "rtp/Rtp_NetworkSrtp.h"
#include "rtp/Rtp_Settings.h"
#include "rtp/Rtp_Types.h"
#include "tls/qor_protocol_tls_client2.h"
#include "tls/qor_protocol_tls_server2.h"

#include <cstdint>
#include <optional>

namespace Rtp::Private
{
// The DTLS-SRTP keying of one media stream. Called on the engine's loop thread, to which its datagrams are handed from
// the network thread; the network stream owns it.
class NetworkDtls
{
public:
    enum class State : int32_t
    {
        Inactive = 0,
        Passive = 1,
        KeyExchangeInProgress = 2,
        Finished = 3,
        Error = 4,
    };
    enum class Mode : int32_t
    {
        Unspecified = 0,
        // This side is the DTLS client.
        Active = 1,
        // This side is the DTLS server.
        Passive = 2,
    };
    enum Channel : int32_t
    {
        RtpChannel = 0,
        RtcpChannel = 1,
    };

    // What the network stream gives its DTLS. The network stream implements it and outlives its DTLS; called on the
    // loop thread.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // Read under the network stream's lock.
        virtual bool rtcpMultiplexed() const = 0;
        // Out through the channel's socket.
        virtual void writeDtlsDatagram(Channel channel, qor::array_const_ref<unsigned char> datagram) = 0;
        // From a network thread: the owner hands the datagram back on its loop through processIncoming.
        virtual void queueIncomingDtls(Channel channel, qor::array<unsigned char>&& datagram) = 0;
        // The stream state's lock, held around the two calls below.
        virtual qor::thread::mutex& streamStateLock() = 0;
        virtual KeyExchange keyExchange() const = 0;
        // Replaces the stream's SRTP; the key exchange record becomes Completed, the kind and both texts.
        virtual void installKeys(qor::auto_ptr<NetworkSrtp> srtp, KeyExchange kind,
                                 qor::array_const_ref<char> description) = 0;
    };

    // "Inactive" ... "Error"; "!!!" for another value.
    static qor::array_const_ref<char> stateName(int32_t value) noexcept;
    // "Unspecified", "Active", "Passive"; "!!!" for another value.
    static qor::array_const_ref<char> modeName(int32_t value) noexcept;
    // At least 13 bytes, a content type of 20 to 23, DTLS 1.0 or 1.2, a record length that fits.
    static bool isDtlsRecord(qor::array_const_ref<unsigned char> datagram) noexcept;

    // Keeps our certificate when the settings hold a usable one with a "CERTIFICATE" section.
    NetworkDtls(Owner& owner, qor::shared_ptr<qor::message::dispatcher> dispatcher,
                const Settings::Srtp::Dtls& settings, bool ignoreRfc7714Errata4938,
                qor::array_const_ref<char> ownerName);
    NetworkDtls(const NetworkDtls&) = delete;
    NetworkDtls& operator=(const NetworkDtls&) = delete;
    ~NetworkDtls();

    // Acts only while Inactive or Passive.
    NetworkDtls& start(Mode mode, const qor::sdp::fingerprint& theirFingerprint);
    NetworkDtls& stop();
    State state() const;
    // 1 when the RTP channel runs a client, 2 a server, 0 neither.
    int32_t role() const noexcept;
    // The SHA-256 fingerprint of our certificate; empty without one.
    qor::sdp::fingerprint fingerprint() const;
    // Posted once after each change of state; a new one replaces a waiting one.
    void setStateNotification(qor::auto_ptr<qor::message> notification) { mStateNotifier.set(std::move(notification)); }

    // Network threads: true when the datagram is DTLS, which is then consumed, and queued unless Inactive or
    // Error.
    bool offerIncomingRtp(qor::array_const_ref<unsigned char> datagram);
    bool offerIncomingRtcp(qor::array_const_ref<unsigned char> datagram);
    // On the loop: datagrams that the owner queued for a channel.
    void processIncoming(Channel channel, qor::array<qor::array<unsigned char>>&& datagrams);

    // Ours, then the engines' in the order RTP client, RTP server, RTCP client, RTCP server.
    void errors(qor::error_stack& out) const;

private:
    struct DtlsEndpoint
    {
        // DTLS-SRTP carries no application data; the engines want somewhere to put it.
        qor::pipe<qor::array<unsigned char>> application;
        qor::pipe<qor::array<unsigned char>> out;
        std::optional<qor::protocol::tls::client2> client;
        std::optional<qor::protocol::tls::server2> server;
        int32_t clientState = 0;
        int32_t serverState = 0;
        qor::array<uint16_t> profiles;
        qor::array<unsigned char> mki;

        bool used() const noexcept { return client.has_value() || server.has_value(); }
        bool connected() const noexcept;
        void reset() noexcept;
    };

    bool offerIncoming(Channel channel, qor::array_const_ref<unsigned char> datagram);
    void startClient(Channel channel);
    void startServer(Channel channel);
    // The handshake's configuration; a server also drops the suites its certificate's key cannot serve.
    qor::protocol::tls::client2_settings clientSettings(bool servingCertificate) const;
    void sendOutgoing(Channel channel);
    void dtlsClientStateChanged(Channel channel);
    void dtlsServerStateChanged(Channel channel);
    bool verifyTheirFingerprint(qor::array_const_ref<unsigned char> certificate) const;
    void dtlsConnected();
    // Both with the lock held or taken here.
    void setState(State next);
    void recordError(int32_t code, qor::location where);
    void resetEndpoints() noexcept;

    Owner& mOwner;
    const qor::shared_ptr<qor::message::dispatcher> mDispatcher;
    qor::string mName;
    mutable qor::thread::mutex mLock;
    State mState = State::Inactive;
    qor::array<qor::error_stack::entry> mErrors;
    qor::message::notifier mStateNotifier;
    DtlsEndpoint mEndpoints[2];
    qor::sdp::fingerprint mTheirFingerprint;
    qor::shared_ptr<qor::protocol::tls::private_certificate> mCertificate;
    Settings::Srtp::Dtls mSettings;
    bool mIgnoreErrata;
};
} // namespace Rtp::Private
