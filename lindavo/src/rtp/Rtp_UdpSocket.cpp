/*
 * Carries the media of one RTP or RTCP component through a backend, sending it directly or over a
 * TURN channel. The backend's state drives the socket's own through backendStateChanged and
 * setState; start then has update choose the route, and writePacket sends along it. The selected
 * addresses and channel, the packet rings and the backend pointer are shared between threads under
 * mLock. STUN datagrams wait in a ring until tick handles them on the loop thread and then
 * advances the request timers. Entering the Error state gives up both the backend and the tick.
 */
#include "rtp/Rtp_UdpSocket.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_random.h"
#include "rtp/Rtp_UdpSocket_LowLatencyBackend.h"
#include "rtp/Rtp_UdpSocket_Stun.h"

#include <atomic>
#include <cstring>

namespace Rtp::Private
{
// The names the socket's parts share.
using namespace UdpSocketStun;

namespace
{
constexpr const char primingText[] = "Tessaron just in case priming packet.";
// The length of the text without its terminating zero, so the zero is not sent. It must change
// together with the text.
constexpr int32_t primingSize = 37;
// Set once the legacy flag has fallen back to the low-latency backend and said so.
std::atomic<bool> fallbackLogged{false};
} // namespace

// The enum value is the index into the table, so the names must stay in the order of the
// enumerators. The same holds for the two functions below.
qor::array_const_ref<char> UdpSocket::socketKindName(SocketKind kind) noexcept
{
    static const char* const names[] = {"Other", "Audio RTP", "Audio RTCP", "Video RTP", "Video RTCP"};
    return Rtp::nameFromTable(names, int32_t(kind), "!!!");
}

qor::array_const_ref<char> UdpSocket::stateName(State state) noexcept
{
    static const char* const names[] = {"Initializing", "Ready", "Started", "Error"};
    return Rtp::nameFromTable(names, int32_t(state), "!!!");
}

qor::array_const_ref<char> UdpSocket::modeName(NatTraversalMode mode) noexcept
{
    static const char* const names[] = {"Disabled",    "Stun",          "Turn",         "Turn or Stun",
                                        "Turn Always", "Ice with Stun", "Ice with Turn"};
    return Rtp::nameFromTable(names, int32_t(mode), "!!!");
}

// Rounds 200 ms up to whole ticks by adding one less than 200 ms before dividing. A period of 100
// ms gives 299 / 100 = 2 ticks and a maximum of 8; a period of 30 ms gives 229 / 30 = 7 ticks,
// which is 210 ms.
UdpSocket::Timing UdpSocket::Timing::initial() noexcept
{
    const int32_t period = qor::ticker::resolution();
    const int32_t ticks = (period + 199) / period;
    return Timing{ticks, 4 * ticks};
}

UdpSocket::StunRequest::StunRequest(stun::message_method method) : timing(Timing::initial())
{
    message.kind = stun::message_class::request;
    message.method = method;
}

// Realm and nonce are left alone even when the attributes are cleared, so a later transaction can
// authenticate with what the server named earlier.
void UdpSocket::StunRequest::start(stun::message_method method, bool keepAttributes)
{
    message.kind = stun::message_class::request;
    message.method = method;
    // The random bytes go in after the magic cookie, which has to stay as it is for the message to
    // be recognised as STUN.
    qor::random::generate(qor::array_ref<unsigned char>(message.id.bytes + stun::transaction_id::cookie_size,
                                                        stun::transaction_id::id_size));
    if (!keepAttributes)
        message.attributes.clear();
    transmissionsLeft = 5;
    ticksToNext = 1;
    currentWait = timing.initialWait;
}

// Builds the bytes to send from the message and picks the kind of integrity by method. Attributes
// are found or added, so encoding the same request again updates its values instead of adding a
// second copy. Settings may be null; the request then goes without integrity.
void UdpSocket::StunRequest::encode(const ServerSettings* settings)
{
    encoded.clear();
    const bool credentials = settings && !settings->userName.empty() && !settings->password.empty();
    if (settings && !settings->userAgent.empty()) {
        const stun::attribute_ref at = stun::find_or_add_attribute(message.attributes, stun::attribute_type::software);
        // The size is taken after the attribute exists but before its value is written, so
        // finish_attribute can work out by how much the value changed the list.
        const int32_t oldSize = message.attributes.size();
        stun::set_text(message.attributes, at.value_offset(), at.length, settings->userAgent);
        stun::finish_attribute(message.attributes, at, oldSize);
    }
    const auto setText = [this](stun::attribute_type type, array_const_ref<char> text) {
        const stun::attribute_ref at = stun::find_or_add_attribute(message.attributes, type);
        const int32_t oldSize = message.attributes.size();
        stun::set_text(message.attributes, at.value_offset(), at.length, text);
        stun::finish_attribute(message.attributes, at, oldSize);
    };
    // Binding uses the short-term scheme, keyed by the password alone, and needs no realm or
    // nonce.
    if (message.method == stun::message_method::binding && credentials) {
        setText(stun::attribute_type::username, settings->userName);
        message.write_short_term(encoded, settings->password, true);
    } else if (longTermMethod(message.method) && credentials && !realm.empty() && !nonce.empty()) {
        // The long-term scheme also needs a realm and a nonce, which come from the server. Until
        // both are known the request takes the branch below and goes without integrity, and the
        // server's error response can then supply them.
        setText(stun::attribute_type::username, settings->userName);
        setText(stun::attribute_type::realm, realm);
        setText(stun::attribute_type::nonce, nonce);
        message.write_long_term(encoded, realm, settings->userName, settings->password, true);
    } else {
        message.write_without_integrity(encoded, true);
    }
}

UdpSocket::Interface::Interface(const InterfaceEntry& entry_)
    : entry(entry_),
      workingAddress(entry_.address),
      serverRequest(stun::message_method::binding),
      permissionRequest(stun::message_method::create_permission),
      iceTiming(Timing::initial())
{
}

bool UdpSocket::Interface::natDetected() const noexcept
{
    return !mappedAddresses[0].empty() && mappedAddresses[0] != entry.address;
}

// Compares the addresses learned from two queries. If the first shows port 5000 and the second
// port 5001, the NAT maps by destination and the result is true. While the second address is still
// unknown the result is false, so false does not prove that the NAT is not symmetric.
bool UdpSocket::Interface::symmetricNatDetected() const noexcept
{
    return natDetected() && !mappedAddresses[1].empty() && mappedAddresses[1] != mappedAddresses[0];
}

// Takes ownership of the packet and does not refuse one for lack of room. An empty ring without
// slots also counts as full, so the first push makes a slot before the modulo below can divide by
// zero.
void UdpSocket::Ring::push(qor::auto_ptr<ReceivedPacket> packet)
{
    if (count() == slots.size()) {
        // Grows by one slot, keeping the order of what waits.
        qor::array<qor::auto_ptr<ReceivedPacket>> grown;
        grown.reserve(slots.size() + 1);
        const int32_t waiting = count();
        // Moves the packets out oldest first, which unwraps the ring. With 3 slots, read 7 and
        // write 10, slots 1, 2 and 0 become 0, 1 and 2; read is then 0, write is 3, and the new
        // packet lands in slot 3 of 4.
        for (int32_t i = 0; i < waiting; ++i)
            grown.push_back(std::move(slots[int32_t((read + uint32_t(i)) % uint32_t(slots.size()))]));
        grown.emplace_back();
        slots = std::move(grown);
        // Indexes keep growing; only their difference and the slot they name matter.
        read = 0;
        write = uint32_t(waiting);
    }
    slots[int32_t(write % uint32_t(slots.size()))] = std::move(packet);
    ++write;
}

// Gives the oldest packet to the caller, or null when nothing waits. The null is what ends the
// loop in tick.
qor::auto_ptr<UdpSocket::ReceivedPacket> UdpSocket::Ring::pop() noexcept
{
    if (count() == 0)
        return {};
    qor::auto_ptr<ReceivedPacket> out = std::move(slots[int32_t(read % uint32_t(slots.size()))]);
    ++read;
    return out;
}

// Tries the platform's socket first if the context asks for it, then the low-latency backend.
// Without either the socket is left in Error and has no backend, which the other methods check
// for.
UdpSocket::UdpSocket(const Context& context, SocketKind kind, const SignallingChannel& signalling,
                     const qor::array<qor::network::interface_info>& interfaces, uint16_t port,
                     Bridge::IIncomingUdpDataSink* upperSink, int32_t& error, array_const_ref<char> namePrefix)
    : mContext(context),
      mKind(kind),
      mName(namePrefix),
      mTicker(qor::ticker::instance()),
      mUpperSink(upperSink),
      mComponent(kind == SocketKind::AudioRtcp || kind == SocketKind::VideoRtcp ? 2 : 1),
      mLastBinding(qor::time::performance_counter()),
      mSignallingRemote(signalling.remote),
      mNat64Prefix(qor::network::nat64_detector::well_known_prefix())
{
    qor::append_name_and_address(mName, "RtpUdpSocket", this);
    // A failure value from the outset, so the caller also sees an error when there is no factory
    // or communicator to try.
    error = 1;
    if (mContext.platformSockets && mContext.platformFactory)
        mBackend = mContext.platformFactory(kind, signalling, port, this, error);
    // The exchange comes last in the condition, so the flag is set only when a fallback really
    // happens, and the message appears once per process rather than once per socket.
    if (mContext.platformSockets && !mBackend && !fallbackLogged.exchange(true)) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::UdpSocket\nNo platform media socket; using the low-latency "
                        "backend.");
    }
    if (!mBackend && mContext.sockets) {
        mBackend = qor::auto_ptr<Bridge::IUdpSocket>(
            new LowLatencyBackend(*mContext.sockets, kind, interfaces, port, this, error, mName));
        // A backend that reports an error is dropped at once, which leads into the Error branch
        // below.
        if (error != 0)
            mBackend.reset();
    }
    if (!mBackend) {
        mState = State::Error;
        return;
    }
    // Installs the state notification and also picks up a state the backend reached during its
    // construction, which would otherwise go unnoticed.
    backendStateChanged();
}

// The order matters. The allocations are released while the backend still exists. The tick entry
// is reset by hand because members are destroyed only after this body, by which time the ticker it
// belongs to has been released.
UdpSocket::~UdpSocket()
{
    releaseAllocations();
    mBackend.reset();
    mNat64Subscription.reset();
    mTick.reset();
    qor::ticker::release_instance(mTicker);
}

UdpSocket::State UdpSocket::state() const
{
    const qor::thread::mutex::lock guard(mLock);
    return mState;
}

void UdpSocket::setStateCallback(qor::auto_ptr<qor::message> callback)
{
    mStateCallback = std::move(callback);
}

void UdpSocket::setCandidatesCallback(qor::auto_ptr<qor::message> callback)
{
    mCandidatesCallback = std::move(callback);
}

// Maps the backend's state onto the socket's own and treats a step out of order as an error. Ready
// is accepted only from Initializing, so a second report of Ready ends in Error. Once setState has
// taken the backend away, the call returns at once.
void UdpSocket::backendStateChanged()
{
    if (!mBackend)
        return;
    // Installed anew on each call and before the state is read, so a change that comes between the
    // two steps still brings a notification.
    mBackend->udpSocketSetStateNotification(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { backendStateChanged(); })));
    const State current = state();
    switch (mBackend->udpSocketState()) {
    case Bridge::IUdpSocket::State::Initializing:
        if (current != State::Initializing)
            setState(State::Error);
        break;
    case Bridge::IUdpSocket::State::Ready:
        setState(current == State::Initializing ? State::Ready : State::Error);
        break;
    case Bridge::IUdpSocket::State::Started:
        // A started backend is fine in Ready or Started and changes nothing here; start itself
        // moves the socket to Started.
        if (current != State::Ready && current != State::Started)
            setState(State::Error);
        break;
    case Bridge::IUdpSocket::State::Error:
        setState(State::Error);
        break;
    }
}

// Does nothing when the state stays the same, so the callback runs only on real changes. It runs
// after the lock is released, so it may call state() or other methods that take the lock.
void UdpSocket::setState(State next)
{
    qor::auto_ptr<Bridge::IUdpSocket> backend;
    qor::auto_ptr<qor::ticker::entry> tick;
    {
        const qor::thread::mutex::lock guard(mLock);
        if (mState == next)
            return;
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::setState\n")
                .attribute("Current State", stateName(mState))
                .attribute("Next State", stateName(next));
        mState = next;
        if (next == State::Error) {
            // Moved into locals so that both are destroyed after the lock is released. Other
            // threads find the pointer null under the lock and stop writing.
            tick = std::move(mTick);
            backend = std::move(mBackend);
        }
    }
    // The backend goes outside the lock: its receive side may be waiting for it.
    backend.reset();
    if (mStateCallback) {
        mStateNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                     // Checked again when the message runs, since
                                                     // setStateCallback may have replaced the callback in
                                                     // the meantime.
                                                     if (mStateCallback)
                                                         mStateCallback->run();
                                                 })));
        mStateNotifier.notify();
    }
}

// Valid once, from Ready; a second call finds Started and puts the socket into Error. The route is
// chosen before the backend starts, and writePacket drops packets until the backend reports
// Started as well.
void UdpSocket::start(const address& local, const address& remote)
{
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::UdpSocket::start\n")
            .attribute("Local Address", local)
            .attribute("Remote Address", remote);
    if (state() != State::Ready) {
        setState(State::Error);
        return;
    }
    setState(State::Started);
    update(local, remote);
    // The state change above runs a callback and may end in Error, after which there is no backend
    // to start.
    if (!mBackend)
        return;
    const Bridge::IUdpSocket::State backendState = mBackend->udpSocketState();
    if (backendState == Bridge::IUdpSocket::State::Ready) {
        // The socket is already Started while the backend is still Ready, a pair that
        // backendStateChanged treats as an error. The notification is therefore cancelled first
        // and installed again by the explicit call after the start.
        mBackend->udpSocketCancelStateNotification();
        mBackend->udpSocketStart();
        backendStateChanged();
    } else if (backendState != Bridge::IUdpSocket::State::Started) {
        setState(State::Error);
    }
    if (state() == State::Started)
        sendPriming();
}

// Sends a fixed text to the signalling peer's IP at the media port. With signalling on host A port
// 443 and media on host B port 40000, it goes to host A port 40000. Nothing is sent when both have
// the same IP, as media goes there anyway.
void UdpSocket::sendPriming()
{
    address destination;
    address local;
    {
        const qor::thread::mutex::lock guard(mLock);
        if (!mSignallingRemote.has_ip() || mSignallingRemote.same_ip(mSelectedRemote) || !mBackend)
            return;
        destination = mSignallingRemote;
        destination.port = mSelectedRemote.port;
        local = mSelectedLocal;
    }
    destination = synthesizeNat64Address(local, destination);
    for (int i = 0; i < 3; ++i)
        mBackend->outgoingUdpDataSinkWrite(local, destination, primingText, primingSize);
}

// Selects the route for outgoing media from the local address that was agreed on. A working or
// mapped address means sending directly, a relayed address means a TURN channel. If no entry
// matches, the earlier selection stays in force and only a log entry is made.
void UdpSocket::update(const address& local, const address& remote)
{
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::UdpSocket::update\n")
            .attribute("Local Address", local)
            .attribute("Remote Address", remote);
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        Interface& entry = *mEntries[i];
        // The check for an unknown mapped address keeps an empty local address from matching an
        // entry that has not been queried yet.
        const bool direct =
            local == entry.workingAddress || (!entry.mappedAddresses[0].empty() && local == entry.mappedAddresses[0]);
        const bool relayed = !direct && !entry.relayedAddress.empty() && local == entry.relayedAddress;
        if (!direct && !relayed)
            continue;
        if (direct) {
            {
                const qor::thread::mutex::lock guard(mLock);
                // The interface address is stored even if the mapped one was given, because the
                // mapped address exists only on the NAT and the host cannot send from it.
                mSelectedLocal = entry.entry.address;
                mSelectedRemote = remote;
                // Channel number 0 tells writePacket to send the data without a TURN header.
                mSelectedChannel = TurnChannel();
            }
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::UdpSocket::update\nSelected Internal Addresses:")
                    .attribute("Local Address", entry.entry.address)
                    .attribute("Remote Address", remote);
            return;
        }
        TurnChannel channel;
        bool created = false;
        {
            const qor::thread::mutex::lock guard(mLock);
            // A peer keeps its channel when it is selected again, so switching back and forth does
            // not use up numbers.
            for (const TurnChannel& known : mChannels)
                if (known.peer == remote)
                    channel = known;
            if (channel.number == 0) {
                channel.peer = remote;
                if (mChannels.empty()) {
                    unsigned char random[2];
                    qor::random::generate(random);
                    // Keeps the low 14 bits, so the first number falls in the channel range:
                    // 0xC123 becomes 0x0123 and gives 0x4123.
                    channel.number = uint16_t(0x4000 + (qor::byte_order::load_be<uint16_t>(random) & 0x3FFF));
                } else {
                    // Numbers run on from the first one and wrap inside 0x4000-0x7FFF.
                    channel.number =
                        uint16_t(0x4000 + (int32_t(mChannels[0].number) - 0x4000 + mChannels.size()) % 0x4000);
                }
                mChannels.push_back(channel);
                created = true;
            }
        }
        if (created) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::UdpSocket::update\nGoing to create a new TURN data channel.")
                    .attribute("Channel Id", int32_t(channel.number))
                    .attribute("Channel Address", channel.peer);
        }
        // The entry remembers the channel its server request has to bind. The countdown is set
        // after prepareRefresh and to a single tick, so the binding does not wait for a full
        // refresh period.
        entry.wantedChannel = channel;
        prepareRefresh(entry);
        entry.serverRequest.refreshCountdown = 1;
        const address server = serverAddressFor(entry);
        {
            const qor::thread::mutex::lock guard(mLock);
            mSelectedLocal = entry.entry.address;
            // Media for the peer is addressed to the server; the peer itself is named only by the
            // channel number.
            mSelectedRemote = server;
            mSelectedChannel = channel;
        }
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::update\nSelected Internal Addresses:")
                .attribute("Local Address", entry.entry.address)
                .attribute_formatted("Remote Address", "%{} (TURN Server)", server)
                .attribute("Channel Id", int32_t(channel.number))
                .attribute("Channel Address", channel.peer);
        return;
    }
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::UdpSocket::update\nThe specified local address didn't\nmatch any entry in the "
                    "internal table.")
            .attribute("Local Address", local)
            .attribute("Remote Address", remote);
}

// Holds the lock through the write. This keeps setState from taking the backend away midway and
// lets concurrent callers share the one mChannelData buffer. Packets that come before both the
// socket and its backend are started are dropped silently.
void UdpSocket::writePacket(const void* data, int size)
{
    const qor::thread::mutex::lock guard(mLock);
    if (mState != State::Started || !mBackend || mBackend->udpSocketState() != Bridge::IUdpSocket::State::Started)
        return;
    const address destination = synthesizeNat64Address(mSelectedLocal, mSelectedRemote);
    // The socket layer refuses a destination without an IP as a failure of the socket itself.
    if (!destination.has_ip())
        return;
    if (mSelectedChannel.number == 0) {
        mBackend->outgoingUdpDataSinkWrite(mSelectedLocal, destination, data, size);
        return;
    }
    mChannelData.clear();
    // The ChannelData header is four bytes, the channel number and the length of the payload
    // without the header. A packet of 160 bytes goes out as 164 with a length field of 160. Over
    // UDP no padding is needed.
    mChannelData.append_uint16_be(mSelectedChannel.number);
    mChannelData.append_uint16_be(uint16_t(size));
    mChannelData.append(bytesOf(data, size));
    mBackend->outgoingUdpDataSinkWrite(mSelectedLocal, destination, mChannelData.data(), mChannelData.size());
}

// Leaves the destination alone if the local address has no IPv6 part, or if the destination has no
// IPv4 part or already has an IPv6 one. Otherwise the IPv4 address is embedded in the prefix and
// the port is kept. Until the detector delivers a rule, the well-known prefix is used.
address UdpSocket::synthesizeNat64Address(const address& local, const address& destination) const
{
    if (local.ipv6.is_zero() || destination.ipv4 == 0 || !destination.ipv6.is_zero())
        return destination;
    address out = destination;
    {
        // writePacket gets here with mLock already held, so the order is mLock first, then
        // mNat64Lock. Taking mLock while holding this one could deadlock.
        const qor::thread::mutex::lock guard(mNat64Lock);
        out.ipv6 = mNat64Prefix.embed_ipv4(destination.ipv4);
    }
    // Cleared so that the result names one family only and is sent as IPv6.
    out.ipv4 = 0;
    return out;
}

// Handles waiting STUN datagrams first and the timers second, so a response that has already
// arrived is seen before its request's timers advance.
void UdpSocket::tick(int32_t elapsed)
{
    if (elapsed >= 10) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::tick\nExtra late tick!").attribute("Elapsed Tick Count", elapsed);
    }
    uint32_t dropped = 0;
    uint32_t bindings = 0;
    {
        const qor::thread::mutex::lock guard(mLock);
        // The loop below empties mWork on each tick, so the swap hands the network thread an empty
        // ring. The packets can then be processed without holding the lock and blocking senders.
        std::swap(mWork, mFilling);
        dropped = mDroppedForBuffer;
        bindings = mDroppedBindingRequests;
        mDroppedForBuffer = 0;
        mDroppedBindingRequests = 0;
    }
    if (dropped != 0 || bindings != 0) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::tick\nReporting missed incoming STUN packets.")
                .attribute("Total Count", int64_t(dropped) + int64_t(bindings))
                .attribute("Binding Request Count", int64_t(bindings));
    }
    while (qor::auto_ptr<ReceivedPacket> packet = mWork.pop()) {
        for (const qor::auto_ptr<Interface>& entry : mEntries) {
            // A packet is given to the entry of the interface it arrived on. If no entry has that
            // address, it goes back to the pool unprocessed.
            if (entry->entry.address == packet->local) {
                processIncomingPacket(*entry, *packet);
                break;
            }
        }
        const qor::thread::mutex::lock guard(mLock);
        // Returned for reuse under the lock, since the pool is shared with the network thread.
        mPool.push(std::move(packet));
    }
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        tickServerRequest(elapsed, *mEntries[i]);
        tickPermissionRequest(elapsed, *mEntries[i]);
        tickIceQueue(elapsed, *mEntries[i]);
    }
}

// Searches for IP and port together first, then for the IP alone, so an exact match on one entry
// wins over a mere IP match on another. If neither is found, the first entry answers. The result
// is false, with out untouched, when the socket is not in use or has no entries.
bool UdpSocket::networkKindForAddress(const address& target, NetworkType& out) const
{
    const State current = state();
    if (current != State::Ready && current != State::Started)
        return false;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
            const Interface& entry = *mEntries[i];
            for (const address* candidate : {&entry.entry.address, &entry.mappedAddresses[0], &entry.relayedAddress}) {
                if (candidate != &entry.entry.address && candidate->empty())
                    continue;
                if ((pass == 0 && candidate->port == target.port && candidate->same_ip(target)) ||
                    (pass == 1 && candidate->same_ip(target))) {
                    out = NetworkType(entry.entry.number);
                    return true;
                }
            }
        }
    }
    if (mEntries.empty())
        return false;
    out = NetworkType(mEntries[0]->entry.number);
    return true;
}

// Copies the selection under the lock, then describes the entry it belongs to. The result stays
// invalid if no entry matches, as before the first update.
UdpSocket::AddressInfo UdpSocket::selectedAddressInfo() const
{
    address local;
    address remote;
    {
        const qor::thread::mutex::lock guard(mLock);
        local = mSelectedLocal;
        remote = mSelectedRemote;
    }
    AddressInfo info;
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        const Interface& entry = *mEntries[i];
        if (entry.entry.address != local && entry.mappedAddresses[0] != local)
            continue;
        info.valid = true;
        info.networkKind = NetworkType(entry.entry.number);
        info.interfaceAddress = entry.entry.address;
        info.interfaceName = entry.entry.secondText;
        info.interfaceLabel = entry.entry.name;
        info.natDetected = entry.natDetected();
        info.symmetricNatDetected = entry.symmetricNatDetected();
        // For a relayed route, update stored the server as the remote address, so comparing with
        // the configured server tells relayed from direct.
        info.throughTurnServer =
            mSettings && remote.port == mSettings->server.port && remote.same_ip(mSettings->server);
        if (info.throughTurnServer)
            info.turnServerAddress = serverAddressFor(entry);
        break;
    }
    return info;
}

// Adds a host candidate for each entry and, if there are server settings, the mapped and relayed
// ones that are known.
void UdpSocket::appendLocalCandidates(qor::array<qor::network::ice::ref<qor::network::ice::candidate>>& out) const
{
    namespace ice = qor::network::ice;
    for (int32_t i = 0; i < mEntries.size(); ++i) {
        const Interface& entry = *mEntries[i];
        // Earlier entries are preferred: entry 0 gets 65535 and entry 1 gets 65534.
        const uint32_t preference = uint32_t(65535 - i);
        ice::ref<ice::candidate> host = ice::candidate::create();
        host->component = mComponent;
        host->type = ice::candidate_type::host;
        host->address = entry.workingAddress;
        host->priority = host->compute_priority(preference);
        // The priority depends on the type, so the type is switched for this one calculation. It
        // has to be host again before the foundation is computed and the candidate is handed out.
        host->type = ice::candidate_type::peer_reflexive;
        host->peer_reflexive_priority = host->compute_priority(preference);
        host->type = ice::candidate_type::host;
        host->foundation = host->compute_foundation();
        out.push_back(host);
        if (!mSettings)
            continue;
        // A mapped address equal to the interface address would only repeat the host candidate.
        // Behind a symmetric NAT the address seen by the server does not hold for other peers, so
        // it is not offered either.
        const bool reflexive = !entry.mappedAddresses[0].empty() && entry.mappedAddresses[0] != entry.entry.address &&
                               !entry.symmetricNatDetected() && mMode != NatTraversalMode::Turn;
        if (reflexive) {
            ice::ref<ice::candidate> mapped = ice::candidate::create();
            mapped->component = mComponent;
            mapped->type = ice::candidate_type::server_reflexive;
            mapped->address = entry.mappedAddresses[0];
            mapped->server_address = serverAddressFor(entry);
            mapped->base = host;
            mapped->related_address = host->address;
            mapped->priority = mapped->compute_priority(preference);
            mapped->foundation = mapped->compute_foundation();
            out.push_back(mapped);
        }
        if (!entry.relayedAddress.empty()) {
            ice::ref<ice::candidate> relayed = ice::candidate::create();
            relayed->component = mComponent;
            relayed->type = ice::candidate_type::relayed;
            relayed->address = entry.relayedAddress;
            relayed->server_address = serverAddressFor(entry);
            // For a relayed candidate the related address is the mapped one, which may still be
            // empty if it was not learned.
            relayed->related_address = entry.mappedAddresses[0];
            relayed->priority = relayed->compute_priority(preference);
            relayed->foundation = relayed->compute_foundation();
            out.push_back(relayed);
        }
    }
}

// Must run only when the context has a detector, since the pointer is used without a check. The
// subscription is renewed before the state is read, so a change between the two is not missed.
void UdpSocket::nat64DetectorStateChanged()
{
    qor::network::nat64_detector& detector = *mContext.nat64;
    mNat64Subscription = qor::auto_ptr<qor::network::nat64_detector::notify_state_changed_info>(
        new qor::network::nat64_detector::notify_state_changed_info(
            detector,
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { nat64DetectorStateChanged(); }))));
    mNat64State = int32_t(detector.current_state());
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::UdpSocket::nat64DetectorStateChanged\n")
            .attribute("NAT64 Detector State", qor::network::nat64_detector::state_name(mNat64State));
    if (mNat64State == qor::network::nat64_detector::default_state) {
        detector.start();
    } else if (mNat64State == qor::network::nat64_detector::ready) {
        {
            const qor::thread::mutex::lock guard(mNat64Lock);
            // The lock covers just the copy of the rule and is released before gathering goes on,
            // which keeps to the lock order.
            mNat64Prefix = detector.translation_rule();
        }
        // Gathering may have been waiting for the prefix; if it has already finished, only the
        // prefix is updated.
        if (!mGatheringFinished)
            finishGatheringIfPossible();
    }
}

// The length field counts the value without its padding: a name of 5 bytes has length 5 and takes
// 4 + 5 + 3 = 12 bytes in the message.
void UdpSocket::appendUserName(stun::message& message, qor::array_const_ref<char> name)
{
    appendAttribute(message.attributes, stun::attribute_type::username, [&](const stun::attribute_ref& at) {
        stun::set_text(message.attributes, at.value_offset(), at.length, name);
    });
}

void UdpSocket::appendData(stun::message& message, qor::array_const_ref<unsigned char> data)
{
    appendAttribute(message.attributes, stun::attribute_type::data, [&](const stun::attribute_ref& at) {
        stun::set_bytes(message.attributes, at.value_offset(), at.length, data);
    });
}
} // namespace Rtp::Private
