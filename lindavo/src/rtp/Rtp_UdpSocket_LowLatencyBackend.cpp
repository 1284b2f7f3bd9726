/*
 * Carries UDP datagrams for one media stream over one socket per local interface, all on the same
 * port, and replaces sockets that fail. The constructor binds them, udpSocketStart installs the
 * read callbacks, and from then on datagrams flow from socketFlagsChanged to the sink and from
 * outgoingUdpDataSinkWrite to the network. Either path may close a socket, which posts a message
 * to the owner's dispatcher; that message leads to a delayed attemptSocketRecovery. Callbacks and
 * posted messages hold a shared block instead of the backend, and the destructor clears its
 * pointers to cut them off. Where locks nest on the receive path, the block's lock is taken before
 * a context's lock.
 */
#include "rtp/Rtp_UdpSocket_LowLatencyBackend.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "core/qor_time_platform.h"
#include "net/qor_net_socket_error.h"

#include <cstring>

namespace Rtp::Bridge
{
// The state's number is the index into the table, so a new or reordered state needs the same
// change here.
qor::array_const_ref<char> name(IUdpSocket::State value) noexcept
{
    static const char* const names[] = {"Initializing", "Ready", "Started", "Error"};
    return Rtp::nameFromTable(names, int32_t(value), "!!!");
}
} // namespace Rtp::Bridge

namespace Rtp::Private
{
namespace ll = qor::network::low_latency;
using qor::array_const_ref;
using qor::network::address;

namespace
{
// Used both as the wait after a socket is closed and as the pause between failed recovery rounds.
constexpr int32_t recoveryDelayMilliseconds = 300;
constexpr int64_t silenceMilliseconds = 2000;
// Measured from the first received packet to now, not to the last received one, so it is the age
// of the stream that counts.
constexpr int64_t receivingMilliseconds = 20000;

// Only differences between two of these values are used, so the counter's starting point does not
// matter.
int64_t nowMilliseconds() noexcept
{
    return qor::time::counter_to_milliseconds(qor::time::performance_counter());
}

// The first 100 packets, then every 100th.
bool logsPacket(uint64_t number) noexcept
{
    return number <= 100 || number % 100 == 0;
}

// Only media streams watch for a sudden loss; their control streams may well stay silent.
bool watchesLoss(UdpSocket::SocketKind kind) noexcept
{
    return kind == UdpSocket::SocketKind::AudioRtp || kind == UdpSocket::SocketKind::VideoRtp;
}

// The port must match first, then IPv4 decides whenever the requested local address has one. IPv6
// is compared only when IPv4 is zero, and an address with neither matches no socket, even if the
// port is right.
bool sameLocal(const address& bound, const address& local) noexcept
{
    if (bound.port != local.port)
        return false;
    if (local.ipv4 != 0)
        return bound.ipv4 == local.ipv4;
    return !local.ipv6.is_zero() && bound.ipv6 == local.ipv6;
}

qor::string hexText(const void* data, int size)
{
    qor::string out;
    qor::format_append(out, "%{encode:HEX}",
                       array_const_ref<unsigned char>(static_cast<const unsigned char*>(data), size));
    return out;
}

qor::string flagsText(uint32_t flags)
{
    qor::string out;
    ll::flags_text(flags, out);
    return out;
}
} // namespace

// Media and control streams of the same medium get different classes here, although groupName puts
// them in the same socket group. A kind without a case of its own gets 10.
int32_t UdpSocket::LowLatencyBackend::trafficClass(SocketKind kind) noexcept
{
    switch (kind) {
    case SocketKind::AudioRtp:
        return 8;
    case SocketKind::AudioRtcp:
        return 5;
    case SocketKind::VideoRtp:
        return 9;
    case SocketKind::VideoRtcp:
        return 6;
    default:
        return 10;
    }
}

array_const_ref<char> UdpSocket::LowLatencyBackend::groupName(SocketKind kind) noexcept
{
    switch (kind) {
    case SocketKind::AudioRtp:
    case SocketKind::AudioRtcp:
        return "Rtp-Audio";
    case SocketKind::VideoRtp:
    case SocketKind::VideoRtcp:
        return "Rtp-Video";
    default:
        return "Rtp-Other";
    }
}

UdpSocket::LowLatencyBackend::LowLatencyBackend(ll::communicator& sockets, SocketKind kind,
                                                const qor::array<qor::network::interface_info>& interfaces,
                                                uint16_t port, Bridge::IIncomingUdpDataSink* sink, int32_t& failed,
                                                array_const_ref<char> tag)
    : mSockets(sockets), mShared(qor::make_shared<SharedWithSocket>()), mGroupName(groupName(kind))
{
    mShared->sink = sink;
    // The block points at the member array itself, so the destructor has to clear this pointer
    // before the array goes away.
    mShared->contexts = &mContexts;
    mShared->backend = this;
    // Recovery messages are posted to the dispatcher of the thread that runs this constructor, so
    // that thread must be the one meant to do recovery.
    mShared->ownerDispatcher = qor::message_loop::dispatcher();
    mShared->origin = qor::string(tag);
    qor::append_name_and_address(mShared->origin, "LowLatencyBackend", mShared.get());
    mShared->kind = kind;

    mOptions.traffic_class = trafficClass(kind);
    mOptions.protocol = qor::network::datagram_protocol::udp;
    mOptions.fail_on_io_error = true;

    // A port in use on every interface is worth another port; any other failure is not.
    bool allInUse = !interfaces.empty();
    qor::auto_ptr<SocketContext> context;
    for (const qor::network::interface_info& entry : interfaces) {
        // A context is handed over only when its socket binds. After a failure the same object is
        // kept and refilled for the next interface.
        if (!context)
            context = qor::auto_ptr<SocketContext>(new SocketContext);
        context->interface = entry;
        // The requested port replaces the interface's own and stays in the context, so recovery
        // later binds the same address and port, and sameLocal compares against it.
        context->interface.address.port = port;
        {
            const qor::thread::mutex::lock guard(context->lock);
            context->socket = listen(*context);
        }
        if (context->socket && !(context->socket->do_flags() & ll::socket_flags::error)) {
            // The array grows only here. Afterwards its size and order stay fixed, which lets
            // callbacks name a context by index and lets other methods walk the array without a
            // lock.
            mContexts.push_back(std::move(context));
            allInUse = false;
            continue;
        }
        if (context->socket) {
            // The errors must be read before the socket is reset below, as they come from the
            // socket itself.
            qor::array<qor::error_stack::entry> errors;
            context->socket->do_errors(errors);
            allInUse =
                allInUse && qor::network::holds_socket_error(errors, {qor::network::socket_error::address_in_use});
        } else {
            allInUse = false;
        }
        context->socket.reset();
    }

    const qor::thread::mutex::lock guard(mStateLock);
    if (!mContexts.empty()) {
        armRecovery();
        failed = Bound;
        mState = State::Ready;
    } else {
        // This state is final: udpSocketStart leaves it only from Ready, and recovery is not armed
        // because there is no context to recover.
        failed = allInUse ? PortInUse : NoneBound;
        mState = State::Error;
    }
}

UdpSocket::LowLatencyBackend::~LowLatencyBackend()
{
    qor::shared_ptr<SharedWithSocket> holder = shared();
    {
        // socketFlagsChanged holds this lock for its whole run, including the sink call, so this
        // waits for a running callback to finish. Callbacks that come later find null pointers and
        // return.
        const qor::thread::mutex::lock guard(holder->lock);
        holder->sink = nullptr;
        holder->contexts = nullptr;
        holder->backend = nullptr;
    }
    holder.reset();
    // The armed message captures a plain pointer to this backend, so it must not stay pending
    // after destruction.
    mRecoveryNotifier.cancel();
}

// Returns a counted reference, not a plain one, so the block outlives the short lock and even the
// backend for as long as the caller or a callback needs it.
qor::shared_ptr<UdpSocket::LowLatencyBackend::SharedWithSocket> UdpSocket::LowLatencyBackend::shared() const
{
    const qor::thread::mutex::lock guard(mSharedLock);
    return mShared;
}

// The constructor and recovery both bind through here, so a replacement socket gets the same
// address, options and group as the one it replaces.
ll::datagram_socket UdpSocket::LowLatencyBackend::listen(const SocketContext& context)
{
    return ll::datagram_socket(mSockets.listen_datagram(context.interface.address, mOptions, mGroupName));
}

// Called in the constructor and again at the start of each recovery round, so a message is set
// before any notify_after call asks for it.
void UdpSocket::LowLatencyBackend::armRecovery()
{
    mRecoveryNotifier.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { attemptSocketRecovery(); })));
}

// Recovery does not touch this state: it remains Started while sockets are closed and being
// replaced.
Bridge::IUdpSocket::State UdpSocket::LowLatencyBackend::udpSocketState() const
{
    const qor::thread::mutex::lock guard(mStateLock);
    return mState;
}

// Only udpSocketStart fires this notification. A failed bind happens before a notification can be
// set, so the caller learns of it from the constructor's failed result or by asking for the state.
void UdpSocket::LowLatencyBackend::udpSocketSetStateNotification(qor::auto_ptr<qor::message> notification)
{
    mStateNotifier.set(std::move(notification));
}

void UdpSocket::LowLatencyBackend::udpSocketCancelStateNotification()
{
    mStateNotifier.cancel();
}

// Lists the interfaces that bound at construction, including those whose socket is closed for now.
// No lock is needed because the interface data does not change after the constructor.
void UdpSocket::LowLatencyBackend::udpSocketLocalAddresses(qor::array<LocalAddress>& out) const
{
    out.resize(mContexts.size());
    for (int32_t i = 0; i < mContexts.size(); ++i) {
        const qor::network::interface_info& entry = mContexts[i]->interface;
        LocalAddress& local = out[i];
        // Every kind other than cellular is reported as Wifi, wired ones included.
        local.networkKind =
            entry.kind == qor::network::interface_kind::cellular ? NetworkType::ThreeG : NetworkType::Wifi;
        local.localAddress = entry.address;
        local.interfaceName = entry.name;
        local.description = entry.label();
    }
}

// The callback captures the shared block and an index instead of a context pointer. It can then
// reach the context only through the block, under its lock, and only until the destructor clears
// it.
uint32_t UdpSocket::LowLatencyBackend::installCallback(const qor::shared_ptr<SharedWithSocket>& shared,
                                                       ll::datagram_socket& socket, int32_t index)
{
    return socket->do_start(ll::flags_changed_callback(
        [shared, index](const ll::flags_changed_parameters&) { socketFlagsChanged(shared, index); }));
}

void UdpSocket::LowLatencyBackend::udpSocketStart()
{
    {
        const qor::thread::mutex::lock guard(mStateLock);
        // A second call, or a call after a failed bind, does nothing and sends no notification.
        if (mState != State::Ready)
            return;
        mState = State::Started;
    }
    // The state lock is already released, so a receiver that asks for the state does not run into
    // it. The state is also Started before the first callback is installed, so a reply to the
    // first datagram is not dropped.
    mStateNotifier.notify();
    for (int32_t i = 0; i < mContexts.size(); ++i) {
        SocketContext& context = *mContexts[i];
        const qor::thread::mutex::lock guard(context.lock);
        // Writes are allowed as soon as the state is Started, so one on another thread may have
        // failed and closed this socket already. Recovery then installs the callback on the
        // replacement.
        if (!context.socket)
            continue;
        installCallback(shared(), context.socket, i);
        context.socket->do_set_would_block(ll::socket_flags::read_would_block);
    }
}

void UdpSocket::LowLatencyBackend::outgoingUdpDataSinkWrite(const address& local, const address& remote,
                                                            const void* data, int size)
{
    SocketContext* context = nullptr;
    for (const qor::auto_ptr<SocketContext>& candidate : mContexts) {
        if (sameLocal(candidate->interface.address, local)) {
            context = candidate.get();
            break;
        }
    }
    if (!context || udpSocketState() != State::Started)
        return;

    // Means that an open socket was there to write to, not that the write succeeded; the result
    // code tells that.
    bool sent = false;
    ll::result_code result = ll::result_code::general;
    {
        // Held for the write alone. closeAndScheduleRecovery takes the same lock further down, so
        // it must be released by then.
        const qor::thread::mutex::lock guard(context->lock);
        if (context->socket) {
            sent = true;
            result =
                context->socket
                    ->do_write(array_const_ref<unsigned char>(static_cast<const unsigned char*>(data), size), &remote)
                    .code;
        }
    }

    const qor::shared_ptr<SharedWithSocket> holder = shared();
    SharedWithSocket& state = *holder;
    // Writes may come from several threads, so the number is taken once from the atomic increment
    // and not read again. Datagrams dropped because the socket is closed are counted too.
    const uint64_t number = ++state.sentPackets;
    if (logsPacket(number)) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, state.origin); log.entry) {
            log.message("Rtp::Private::UdpSocket::LowLatencyBackend::outgoingUdpDataSinkWrite");
            log.scratch.clear();
            qor::string text;
            qor::format_append(text, "\n%{} %{} packet #%{}", sent ? "Sent" : "Didn't send",
                               UdpSocket::socketKindName(state.kind), number);
            log.message(text)
                .attribute("Local Address", context->interface.address)
                .attribute("Remote Address", remote)
                .attribute("Packet Size", size)
                .details(hexText(data, size));
            if (!sent)
                log.attribute("Reason", "Still recovering from earlier socket failure.");
        }
    }
    if (!sent)
        return;

    // These codes are treated as a broken socket. Other codes leave it open, and the datagram is
    // not written again.
    if (result == ll::result_code::general || int32_t(result) >= int32_t(ll::result_code::network_unreachable)) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, state.origin); log.entry) {
            qor::string text;
            qor::format_append(text, "\n%{} socket write error.", UdpSocket::socketKindName(state.kind));
            log.message("Rtp::Private::UdpSocket::LowLatencyBackend::outgoingUdpDataSinkWrite")
                .message(text)
                .attribute("Local Address", context->interface.address)
                .attribute("Remote Address", remote)
                .attribute("Write Result", ll::write_result_name(result));
        }
        closeAndScheduleRecovery(holder, *context);
        return;
    }
    // Silence raises no event of its own, so it is checked on each write that did not break the
    // socket. A stream that sends nothing does not notice a loss.
    if (watchesLoss(state.kind) && lossDetected(state)) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, state.origin); log.entry) {
            qor::string text;
            qor::format_append(text, "\n%{} socket; detected sudden incoming packet loss.",
                               UdpSocket::socketKindName(state.kind));
            log.message("Rtp::Private::UdpSocket::LowLatencyBackend::outgoingUdpDataSinkWrite")
                .message(text)
                .attribute("Local Address", context->interface.address)
                .attribute("Remote Address", remote);
        }
        closeAndScheduleRecovery(holder, *context);
    }
}

// Needs 2000 ms of silence on a stream at least 20000 ms old. With the first packet at 0 and the
// last at 15000, a write at 17500 returns false because the stream is too young, while one at
// 20000 returns true. The times are shared by all interfaces, so a packet on any of them ends the
// silence.
bool UdpSocket::LowLatencyBackend::lossDetected(SharedWithSocket& shared)
{
    const qor::thread::mutex::lock guard(shared.lossLock);
    if (shared.loss != LossState::Receiving)
        return false;
    const int64_t now = nowMilliseconds();
    if (now - shared.lastReceive < silenceMilliseconds || now - shared.firstReceive < receivingMilliseconds)
        return false;
    // No code leaves Handled, so a backend reports a loss at most once, even if packets arrive
    // again later.
    shared.loss = LossState::Handled;
    return true;
}

void UdpSocket::LowLatencyBackend::noteReceived(SharedWithSocket& shared)
{
    // A lock of its own, because the write path reads these fields too. If writes took the block's
    // lock instead, a sink that replies from within its call would ask for a lock its own thread
    // already holds.
    const qor::thread::mutex::lock guard(shared.lossLock);
    const int64_t now = nowMilliseconds();
    if (shared.loss == LossState::NothingReceived) {
        shared.loss = LossState::Receiving;
        shared.firstReceive = now;
        shared.lastReceive = now;
    } else if (shared.loss == LossState::Receiving) {
        shared.lastReceive = now;
    }
}

void UdpSocket::LowLatencyBackend::closeAndScheduleRecovery(const qor::shared_ptr<SharedWithSocket>& shared,
                                                            SocketContext& context)
{
    const qor::thread::mutex::lock guard(context.lock);
    // When two writes fail on the same socket, the first closes it and posts the message; the
    // second finds it null and returns, so one failure schedules one recovery.
    if (!context.socket)
        return;
    context.socket.reset();
    // Posted because this can run on the network thread or on any writing thread, while the
    // recovery timer is handled on the owner's. The message carries the shared block, so it can
    // still be read if the backend is gone by then.
    shared->ownerDispatcher->post(
        qor::make_fun_message(QOR_LOCATION,
                              qor::callback<void(const qor::shared_ptr<SharedWithSocket>&)>(
                                  [](const qor::shared_ptr<SharedWithSocket>& state) {
                                      LowLatencyBackend* backend = nullptr;
                                      {
                                          const qor::thread::mutex::lock stateGuard(state->lock);
                                          backend = state->backend;
                                      }
                                      // A backend being destroyed is left alone.
                                      if (backend)
                                          backend->mRecoveryNotifier.notify_after(recoveryDelayMilliseconds);
                                  }),
                              shared));
}

// Reads one datagram per call. The block's lock is held to the end, which guards the shared buffer
// and the receive count across all sockets and keeps the sink pointer valid during the call.
void UdpSocket::LowLatencyBackend::socketFlagsChanged(const qor::shared_ptr<SharedWithSocket>& shared, int32_t index)
{
    SharedWithSocket& state = *shared;
    const qor::thread::mutex::lock guard(state.lock);
    if (!state.sink || !state.contexts)
        return;
    SocketContext& context = *(*state.contexts)[index];
    ll::io_result read;
    address sender;
    uint32_t flags = ll::socket_flags::error;
    {
        // Released before the sink is called and before the socket is closed. Both can take this
        // lock again: a sink that replies does so in outgoingUdpDataSinkWrite.
        const qor::thread::mutex::lock socketGuard(context.lock);
        if (!context.socket)
            return;
        read =
            context.socket->do_read(qor::array_ref<unsigned char>(state.buffer, int32_t(sizeof state.buffer)), &sender);
        // Set again after each read, while the socket is still locked, as part of waiting for the
        // next datagram.
        context.socket->do_set_would_block(ll::socket_flags::read_would_block);
        flags = context.socket->do_flags();
    }
    const bool senderKnown = !sender.empty();

    // An empty read or an oversized datagram does not condemn the socket; an error flag or any
    // other code does.
    if ((flags & ll::socket_flags::error) ||
        (read.code != ll::result_code::no_error && read.code != ll::result_code::would_block &&
         read.code != ll::result_code::message_too_long)) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, state.origin); log.entry) {
            qor::string text;
            qor::format_append(text, "\n%{} socket read error.", UdpSocket::socketKindName(state.kind));
            log.message("Rtp::Private::UdpSocket::LowLatencyBackend::socketFlagsChanged")
                .message(text)
                .attribute("Socket Flags", flagsText(flags))
                .attribute("Local Address", context.interface.address);
            if (senderKnown)
                log.attribute("Remote Address", sender);
            log.attribute("Read Result", ll::read_result_name(read.code));
        }
        // There is no return here: bytes that were read along with the error are still delivered
        // below.
        closeAndScheduleRecovery(shared, context);
    }

    // Reads of length zero, empty datagrams among them, are neither counted nor passed on.
    if (read.length >= 1) {
        const uint64_t number = ++state.receivedPackets;
        if (logsPacket(number)) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, state.origin); log.entry) {
                qor::string text;
                qor::format_append(text, "\nReceived %{} packet #%{}", UdpSocket::socketKindName(state.kind), number);
                log.message("Rtp::Private::UdpSocket::LowLatencyBackend::socketFlagsChanged")
                    .message(text)
                    .attribute("Local Address", context.interface.address);
                if (senderKnown)
                    log.attribute("Remote Address", sender);
                log.attribute("Packet Size", read.length).details(hexText(state.buffer, read.length));
            }
        }
        if (watchesLoss(state.kind))
            noteReceived(state);
        // The sink gets a pointer into the shared buffer, which is cleared right after the call,
        // so it must copy whatever it wants to keep. The sender is null when the read gave no
        // address.
        state.sink->incomingUdpDataSinkWrite(context.interface.address, senderKnown ? &sender : nullptr, state.buffer,
                                             read.length);
    }
    std::memset(state.buffer, 0, sizeof state.buffer);
}

// Tries each closed context once and leaves open ones alone. With three contexts of which two are
// closed and one binds again, attempts is 2 and recoveries 1, so another round follows in 300 ms
// and tries only the one still closed.
void UdpSocket::LowLatencyBackend::attemptSocketRecovery()
{
    armRecovery();
    const qor::shared_ptr<SharedWithSocket> holder = shared();
    const SharedWithSocket& state = *holder;
    int32_t attempts = 0;
    int32_t recoveries = 0;
    for (int32_t i = 0; i < mContexts.size(); ++i) {
        SocketContext& context = *mContexts[i];
        {
            const qor::thread::mutex::lock guard(context.lock);
            if (context.socket)
                continue;
        }
        ++attempts;
        ll::datagram_socket socket = listen(context);
        // Stays at error when no socket was created, so the check below fails without a separate
        // case.
        uint32_t flags = ll::socket_flags::error;
        if (socket) {
            // shared() takes this same lock, so the block fetched at the top is passed in instead
            // of being asked for here.
            const qor::thread::mutex::lock guard(mSharedLock);
            flags = installCallback(holder, socket, i);
        }
        if (socket && !(flags & ll::socket_flags::error)) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, state.origin); log.entry) {
                qor::string text;
                qor::format_append(text, "\nAttempting %{} socket recovery.", UdpSocket::socketKindName(state.kind));
                log.message("Rtp::Private::UdpSocket::LowLatencyBackend::attemptSocketRecovery")
                    .message(text)
                    .attribute("Local Address", context.interface.address);
            }
            ++recoveries;
            const qor::thread::mutex::lock guard(context.lock);
            // The callback was installed before this store, so one that arrives in between finds a
            // null socket and returns without reading. The would-block mark is therefore set only
            // after the socket can be reached through its context.
            context.socket = std::move(socket);
            context.socket->do_set_would_block(ll::socket_flags::read_would_block);
            continue;
        }
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, state.origin); log.entry) {
            qor::string text;
            qor::format_append(text, "\n%{} socket recovery attempt failed.", UdpSocket::socketKindName(state.kind));
            log.message("Rtp::Private::UdpSocket::LowLatencyBackend::attemptSocketRecovery")
                .message(text)
                .attribute("Local Address", context.interface.address);
            if (socket)
                log.attribute("Socket Flags", flagsText(flags));
        }
    }
    // Rounds repeat without a limit until each closed socket is replaced. When all attempts
    // succeed, or there was nothing to do, the timer stays idle until the next close.
    if (recoveries < attempts)
        mRecoveryNotifier.notify_after(recoveryDelayMilliseconds);
}
} // namespace Rtp::Private
