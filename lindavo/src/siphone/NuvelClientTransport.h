// The SIP transport of a pushed call: all of an account's SIP through one TCP or TLS connection to the push
// relay, in framed tunnel messages, with digest authentication and retransmission until the relay answers.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_http_auth.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

// The SIP transport of a pushed call: all of an account's SIP through one TCP or TLS connection to the push relay, in
// framed tunnel messages. Runs on the engine's loop thread; shared by the SIP layer of the push agent's user agent and
// the tunnel that made it.
class NuvelClientTransport final : public qor::network::sip::layer::abstract_transport
{
public:
    using view = qor::array_const_ref<char>;

    enum class State : int32_t
    {
        Initializing = 0,
        Initialized = 1,
        WantIncomingCall = 2,
        Ready = 3,
        NoIncomingCall = 4,
        TunnelLost = 5,
        Error = 6,
    };
    // "!!!" outside the table.
    static view stateName(State state) noexcept;

    static constexpr int32_t readSize = 2048;
    static constexpr int32_t maximumBuffered = 1048576;
    static constexpr int32_t firstRetransmission = 320;
    static constexpr int32_t retransmissionLimit = 20000;
    static constexpr int32_t reconnectDelay = 1500;

    // One message of the tunnel: its name, its headers (sorted byte-wise, case-sensitive) and its body. A value, read
    // and written on the transport's thread.
    struct TunnelMessage
    {
        qor::string name;
        qor::array_map<qor::string, qor::string> headers;
        qor::string body;

        // The wire form: name, the headers in order, "Content-Length" last, the empty line, the body.
        void serialize(qor::string& out) const;
        // The header block at the front of the buffer into the message: its length through the empty line, 0
        // while it is incomplete, -1 when it is invalid.
        static int32_t parseHeader(TunnelMessage& into, view buffer);
        // A decimal 32-bit value, an optional sign allowed, nothing behind it and not negative.
        static bool parseContentLength(view text, int32_t& length) noexcept;
    };

    // Connects at once. Kind 2 is plain TCP, 3 TLS; the relay address carries the name its certificate shows.
    NuvelClientTransport(qor::network::communicator2& communicator, const parameters& transportParameters,
                         int32_t socketKind, const qor::network::address& relay, view selector, view userName,
                         view password, view logName);
    NuvelClientTransport(const NuvelClientTransport&) = delete;
    NuvelClientTransport& operator=(const NuvelClientTransport&) = delete;
    ~NuvelClientTransport() override;

    qor::shared_ptr<qor::message::dispatcher> dispatcher() const override;
    // Only while Ready: rewritten to look as if sent over UDP from the tunnel's local address.
    void do_send(qor::auto_ptr<qor::xml::tree> message) override;
    void do_network_parameters_changed() override;

    // Posted after state changes; the observer reads the state when it runs.
    void setStateObserver(qor::callback<void()> observer);
    void stopStateNotifications();
    // Initialized: asks the relay for the call; Ready: pings the tunnel; otherwise nothing.
    void wantIncomingCall();
    void shutDown();

    State state() const noexcept { return mState; }
    State previousState() const noexcept { return mPreviousState; }
    const qor::string& noIncomingCallBody() const noexcept { return mNoIncomingCallBody; }
    int32_t requestId() const noexcept { return mRequestId; }
    int32_t bufferedBytes() const noexcept { return mReceived.size(); }
    bool usesRealChannelAddresses() const noexcept { return mUseRealChannelAddresses; }

    // Whether a tree that came from the relay has what the SIP layer matches and answers on, in the shape the
    // SIP reader gives it: a request with a method and URI or a response with a status code; From, To, Call-ID,
    // a CSeq with its number and method, Vias with their protocol, transport and host; every URI a SIP or SIPS
    // URI with a host or a tel URI with a number; no CR, LF or NUL in any name or text.
    static bool isDeliverable(const qor::xml::tree& message) noexcept;

private:
    void socketReconnect();
    void socketConnected(int32_t id);
    void socketCanRead(int32_t id);
    bool isCompleteMessage();
    void handleMessage();
    void deliverSipMessage();
    void wantIncomingCallUnauthorized();
    void writeWantIncomingCall();
    void writeSipPing();
    void enteredState(State next);
    void closeConnection();
    void reportChannelAddresses();
    void readFailed();
    void postReconnect();
    // The frame in one write; false when the communicator did not take all of it.
    bool writeFrame(const TunnelMessage& message, view where);
    void countNonceUse();
    void log(view where, view text) const;
    void logConnection(view where, view text) const;

    qor::network::communicator2& mCommunicator;
    int32_t mSocketKind;
    int32_t mSocket = -1;
    unsigned char mReadBuffer[readSize];
    qor::string mReceived;
    TunnelMessage mIncoming;
    int32_t mExpectedBody = -1;
    qor::string mSelector;
    qor::string mUserName;
    qor::string mPassword;
    State mState = State::Error;
    State mPreviousState = State::Initialized;
    qor::callback<void()> mStateObserver;
    qor::message::notifier mStateNotifier;
    destinations_record mDestinations;
    channel_addresses mChannel;
    channel_addresses mRealChannel;
    bool mUseRealChannelAddresses = false;
    qor::stable_string mLocalHost;
    qor::stable_string mLocalPort;
    // The relay's address as delivered messages carry it, made at the first.
    qor::stable_string mRemoteHost;
    qor::stable_string mRemotePort;
    int32_t mRequestId = 1;
    int32_t mRetransmission = firstRetransmission;
    qor::auto_ptr<qor::network::http::auth::digest::client> mDigest;
    qor::string mNoIncomingCallBody;
    // A complete tunnel message came over the current connection: a drop after it is worth an instant retry.
    bool mConnectionCarriedMessage = false;
    qor::message::sender mTimers;
    qor::message::sender mPosts;
};
