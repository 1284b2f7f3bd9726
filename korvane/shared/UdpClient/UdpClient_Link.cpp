/*
 * Keeps one UDP socket connected: `reconnect` is the one place that opens a socket, and network
 * changes, failed writes, reads without data and the retry timer lead back to it. A successful
 * connect moves the link to Up and arms the first read; each read notification drains the socket,
 * passes parsed packets to the handler with the same request id, and arms the next read. Listeners
 * and handlers run inside these steps and may call back into the link, so socket and state are
 * checked again after them. Packets are not queued.
 */
#include "UdpClient/UdpClient_Link.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_wipe.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket_options.h"

#include <algorithm>

namespace Softphone::UdpClient
{
namespace
{
// The sizes are compared first because this form of `std::equal` reads as many bytes from `b` as
// `a` has.
bool sameId(const qor::string& a, const qor::string& b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
} // namespace

LinkBase::LinkBase(qor::network::communicator2& communicator, bool networkAvailable,
                   const qor::network::address& remote)
    : mCommunicator(communicator), mRemote(remote), mNetworkAvailable(networkAvailable ? 1 : 0)
{
    reconnect();
}

LinkBase::~LinkBase()
{
    if (mSocket != -1)
        mCommunicator.close_socket(mSocket);
    // The pending message calls `reconnect` on this object, so left in place it would run on a
    // destroyed link.
    cancelReconnect();
}

const char* LinkBase::stateText(State::Type state) noexcept
{
    switch (state) {
    case State::Connecting:
        return "Connecting";
    case State::Up:
        return "Up";
    default:
        return "!INVALID!";
    }
}

void LinkBase::setNetworkAvailable(bool available)
{
    mNetworkAvailable = available ? 1 : 0;
    reconnect();
}

void LinkBase::changeState(State::Type state)
{
    if (state == mState)
        return;
    mState = state;
    // A listener may remove itself or others while it is told: each is called from a copy.
    const qor::array<Listener> listeners = mListeners;
    // The copy may still name a listener that an earlier callback removed and whose owner is gone,
    // so each one is looked up in the live list before its call. If A removes B, B is skipped; a
    // listener added during the round waits for the next change.
    for (const Listener& l : listeners)
        if (std::any_of(mListeners.begin(), mListeners.end(), [&l](const Listener& e) { return e.owner == l.owner; }))
            l.callback(state);
}

void LinkBase::addStateListener(const void* owner, StateCallback callback)
{
    if (std::any_of(mListeners.begin(), mListeners.end(), [owner](const Listener& l) { return l.owner == owner; }))
        return;
    mListeners.push_back(Listener{owner, std::move(callback)});
}

void LinkBase::removeStateListener(const void* owner)
{
    for (int32_t i = 0; i < mListeners.size(); ++i)
        if (mListeners[i].owner == owner) {
            mListeners.erase(i);
            return;
        }
}

void LinkBase::addResponseHandler(const qor::string& requestId, ResponseHandler handler)
{
    if (handler.empty() || std::any_of(mHandlers.begin(), mHandlers.end(),
                                       [&requestId](const Handler& h) { return sameId(h.requestId, requestId); }))
        return;
    mHandlers.push_back(Handler{requestId, std::move(handler)});
}

void LinkBase::removeResponseHandler(const qor::string& requestId)
{
    for (int32_t i = 0; i < mHandlers.size(); ++i)
        if (sameId(mHandlers[i].requestId, requestId)) {
            mHandlers.erase(i);
            return;
        }
}

void LinkBase::cancelReconnect()
{
    if (mReconnectTimer != 0)
        qor::message_loop::cancel(mReconnectTimer);
    mReconnectTimer = 0;
}

void LinkBase::reconnect()
{
    Logging::log("UdpClient::Link - reconnect\n");
    // The old socket is closed before a listener hears of the change, and the id becomes -1, so
    // that an `onDataReceived` further up the stack sees that its socket is no longer the current
    // one.
    if (mSocket != -1) {
        mCommunicator.close_socket(mSocket);
        mSocket = -1;
    }
    // Without network nothing waits to try again: the next change of the network starts over.
    cancelReconnect();
    if (!mNetworkAvailable) {
        changeState(State::Down);
        return;
    }
    changeState(State::Connecting);
    qor::network::datagram_socket_options options;
    options.kind = qor::network::datagram_protocol::udp;
    // A failed read or write becomes the socket's error, which ends the waiting read without data.
    options.fail_on_io_error = true;
    mSocket = mCommunicator.create_socket(options);
    if (mSocket == -1 ||
        !mCommunicator.connect(mSocket, mRemote,
                               qor::network::communicator2::notify_callback(this, &LinkBase::onConnect))) {
        Logging::log("UdpClient::Link - connect failed, scheduling reconnect\n");
        // The state stays Connecting during the wait, so `sendPacket` refuses packets until a
        // later attempt succeeds.
        scheduleReconnect();
    }
}

void LinkBase::scheduleReconnect()
{
    mReconnectTimer =
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &LinkBase::reconnect)),
                                reconnectDelayMs, qor::message::dispatcher::once, nullptr, nullptr);
}

void LinkBase::onConnect(int32_t)
{
    if (mCommunicator.socket_state(mSocket) != qor::network::socket::connected)
        scheduleReconnect();
    else
        changeState(State::Up);
    Logging::log(qor::formatted("UdpClient onConnect, state=%{}\n", stateText(mState)));
    // The state is read again because a listener told of Up may send at once, and a failed write
    // there reconnects. The link is then no longer Up, and the new socket's read is armed by its
    // own `onConnect`.
    if (mState == State::Up)
        armRead();
}

void LinkBase::armRead()
{
    mCommunicator.notify_can_read(mSocket,
                                  qor::network::communicator2::notify_callback(this, &LinkBase::onDataReceived));
}

void LinkBase::onDataReceived(int32_t)
{
    Logging::log("UdpClient::LinkBase onDataReceived\n");
    const int32_t socket = mSocket;
    unsigned char buffer[maxDatagram + 1] = {};
    int64_t total = 0;
    for (;;) {
        const int32_t count = mCommunicator.read(socket, qor::array_ref<unsigned char>(buffer, maxDatagram));
        if (count <= 0)
            break;
        const qor::array_const_ref<char> datagram(reinterpret_cast<const char*>(buffer), count);
        Logging::log(qor::formatted("UdpClient::LinkBase received:\n%{}\n", loggable(datagram)));
        if (qor::auto_ptr<AbstractPacket> packet = parsePacket(datagram); !packet) {
            Logging::log("UdpClient::LinkBase: received corrupt packet\n");
        } else {
            const auto found = std::find_if(mHandlers.begin(), mHandlers.end(), [&packet](const Handler& h) {
                return sameId(h.requestId, packet->requestId());
            });
            if (found == mHandlers.end()) {
                Logging::log(
                    qor::formatted("UdpClient::LinkBase: request id %{} is no longer valid\n", packet->requestId()));
            } else {
                // The handler's owner may remove it, or send again, while it runs.
                const ResponseHandler handler = found->handler;
                handler(*packet);
            }
        }
        // Datagrams that do not parse or find no handler count too, since they show that the
        // socket still delivers. One corrupt datagram of 100 bytes gives a total of 100, and the
        // next read is armed; a notification without bytes while Up leaves 0 and reconnects.
        total += count;
        // A handler that made the link start over has left this socket behind.
        if (socket != mSocket)
            break;
    }
    if (socket == mSocket) {
        if (total == 0 && mState == State::Up)
            reconnect();
        else
            armRead();
    }
    // The stack buffer may still hold bytes of an answer, secrets included, so it is cleared
    // before the method ends.
    qor::hidden::wipe(buffer, sizeof buffer);
}

bool LinkBase::sendPacket(const AbstractPacket& packet)
{
    if (mState != State::Up)
        return false;
    const qor::string bytes = packet.serialize();
    Logging::log(qor::formatted("UdpClient sending %{} bytes:\n%{}\n", bytes.size(), loggable(bytes)));
    const int32_t written = mCommunicator.write(
        mSocket,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    // Anything but the full size counts as a failure: the socket is replaced and the packet is not
    // kept, so sending it again is up to the caller.
    if (written != bytes.size()) {
        reconnect();
        return false;
    }
    return true;
}
} // namespace Softphone::UdpClient
