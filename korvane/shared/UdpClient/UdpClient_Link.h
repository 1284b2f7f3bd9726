// The connected datagram link to one server: one socket kept up through network changes and failures, and the
// handlers that take the server's answers by request id.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network
{
class communicator2;
}

namespace Softphone::UdpClient
{
// One request or answer of a datagram protocol; the user of the client supplies the kind.
class AbstractPacket
{
public:
    AbstractPacket() = default;
    AbstractPacket(const AbstractPacket&) = default;
    AbstractPacket& operator=(const AbstractPacket&) = default;
    virtual ~AbstractPacket() = default;

    // An answer carries the id of the request it answers; ids pair by their bytes.
    virtual const qor::string& requestId() const = 0;
    // The bytes of exactly one datagram.
    virtual qor::string serialize() const = 0;
};

// One connected datagram socket to a fixed remote address, made again after network changes and socket failures.
// Runs on the engine's loop thread; shared by its owner and the request processors that use it.
class LinkBase
{
public:
    struct State
    {
        enum Type : int32_t
        {
            Down = 0,
            Connecting = 1,
            Up = 2,
        };
    };
    using StateCallback = qor::callback<void(State::Type state)>;
    using ResponseHandler = qor::callback<void(const AbstractPacket& response)>;

    // The largest datagram read; the receive buffer holds one byte more.
    static constexpr int32_t maxDatagram = 2047;
    static constexpr int32_t reconnectDelayMs = 2000;

    // Starts connecting at once while the network is available; the communicator outlives the link.
    LinkBase(qor::network::communicator2& communicator, bool networkAvailable, const qor::network::address& remote);
    LinkBase(const LinkBase&) = delete;
    LinkBase& operator=(const LinkBase&) = delete;
    // Closes the socket; no listener or handler is called.
    virtual ~LinkBase();

    // "Connecting", "Up", else "!INVALID!".
    static const char* stateText(State::Type state) noexcept;

    // Starts over with a new socket, or goes Down, also when the flag did not change.
    void setNetworkAvailable(bool available);
    // True when the whole datagram was written; false at once while the link is not Up.
    bool sendPacket(const AbstractPacket& packet);

    // One listener per owner and one handler per request id: a second one is dropped and the first kept. A new
    // listener hears only later changes; a handler stays until it is removed.
    void addStateListener(const void* owner, StateCallback callback);
    void removeStateListener(const void* owner);
    void addResponseHandler(const qor::string& requestId, ResponseHandler handler);
    void removeResponseHandler(const qor::string& requestId);

    State::Type state() const noexcept { return mState; }
    // The socket's id in the communicator, -1 when there is none.
    int32_t socketId() const noexcept { return mSocket; }

protected:
    // The packet of one received datagram; empty when it does not parse.
    virtual qor::auto_ptr<AbstractPacket> parsePacket(qor::array_const_ref<char> datagram) = 0;
    // The datagram as the log shows it: secrets masked.
    virtual qor::string loggable(qor::array_const_ref<char> datagram) const = 0;

private:
    struct Listener
    {
        const void* owner;
        StateCallback callback;
    };
    struct Handler
    {
        qor::string requestId;
        ResponseHandler handler;
    };

    void changeState(State::Type state);
    void reconnect();
    void scheduleReconnect();
    void cancelReconnect();
    void onConnect(int32_t id);
    void onDataReceived(int32_t id);
    void armRead();

    qor::array<Listener> mListeners;
    qor::array<Handler> mHandlers;
    State::Type mState = State::Down;
    qor::network::communicator2& mCommunicator;
    const qor::network::address mRemote;
    int32_t mSocket = -1;
    uint32_t mReconnectTimer = 0;
    int32_t mNetworkAvailable = 0;
};

// A link whose datagrams `Parser` reads: its static `parse` takes the bytes and returns an owned packet or nothing,
// and its static `loggable` gives the text the log may show. Like `LinkBase`.
template <typename Parser>
class Link final : public LinkBase
{
public:
    using LinkBase::LinkBase;

protected:
    qor::auto_ptr<AbstractPacket> parsePacket(qor::array_const_ref<char> datagram) override
    {
        return Parser::parse(datagram);
    }
    qor::string loggable(qor::array_const_ref<char> datagram) const override { return Parser::loggable(datagram); }
};
} // namespace Softphone::UdpClient
