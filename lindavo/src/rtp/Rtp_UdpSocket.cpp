#include "rtp/Rtp_UdpSocket.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_random.h"
#include "rtp/Rtp_UdpSocket_LowLatencyBackend.h"

#include <atomic>
#include <cstring>

namespace Rtp::Private
{
namespace stun = qor::network::stun;
using qor::array_const_ref;
using qor::network::address;
using Log = qor::incident::hidden::log;

namespace
{
constexpr const char primingText[] = "Tessaron just in case priming packet.";
constexpr int32_t primingSize = 37;
constexpr int32_t loggingPeriod = 500;
constexpr int32_t loggingWindow = 50;

bool hasIp(const address& a) noexcept
{
    return a.ipv4 != 0 || !a.ipv6.is_zero();
}

bool sameIp(const address& a, const address& b) noexcept
{
    return (a.ipv4 != 0 && a.ipv4 == b.ipv4) || (!a.ipv6.is_zero() && a.ipv6 == b.ipv6);
}

array_const_ref<unsigned char> bytesOf(const void* data, int size) noexcept
{
    return array_const_ref<unsigned char>(static_cast<const unsigned char*>(data), size);
}

qor::string hexText(array_const_ref<unsigned char> bytes)
{
    qor::string out;
    qor::format_append(out, "%{encode:HEX}", bytes);
    return out;
}

// The first of XOR-MAPPED-ADDRESS, its pre-standard twin and MAPPED-ADDRESS that decodes.
address readMappedAddress(const stun::message& response)
{
    for (const stun::attribute_type type :
         {stun::attribute_type::xor_mapped_address, stun::attribute_type::xor_mapped_address_obsolete,
          stun::attribute_type::mapped_address}) {
        const stun::attribute_ref found = response.find_attribute(type);
        address out;
        if (found.offset >= response.attributes.size() ||
            !stun::address_attribute::read(response.attributes, found.value_offset(), found.length, out))
            continue;
        if (type != stun::attribute_type::mapped_address)
            stun::address_attribute::unxor(out, response.id);
        return out;
    }
    return {};
}

bool usable(const address& a) noexcept
{
    return !a.empty() && a.port != 0;
}

bool longTermMethod(stun::message_method method) noexcept
{
    return method == stun::message_method::allocate || method == stun::message_method::refresh ||
           method == stun::message_method::create_permission || method == stun::message_method::channel_bind;
}

// RFC 1918 and shared address space.
bool privateIpv4(uint32_t ip) noexcept
{
    return (ip >> 24) == 10 || (ip >> 20) == (172u << 4 | 1u) || (ip >> 16) == (192u << 8 | 168u) ||
           (ip >> 22) == (100u << 2 | 1u);
}

// Appends an attribute whose value the setter writes, padded to four bytes.
template <typename Setter>
void appendAttribute(qor::array<unsigned char>& attributes, stun::attribute_type type, Setter set)
{
    const stun::attribute_ref at = stun::begin_attribute(attributes, type);
    const int32_t oldSize = attributes.size();
    set(at);
    stun::finish_attribute(attributes, at, oldSize);
}

// Set once the legacy flag has fallen back to the low-latency backend and said so.
std::atomic<bool> fallbackLogged{false};
} // namespace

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

void UdpSocket::StunRequest::start(stun::message_method method, bool keepAttributes)
{
    message.kind = stun::message_class::request;
    message.method = method;
    qor::random::generate(qor::array_ref<unsigned char>(message.id.bytes + stun::transaction_id::cookie_size,
                                                        stun::transaction_id::id_size));
    if (!keepAttributes)
        message.attributes.clear();
    transmissionsLeft = 5;
    ticksToNext = 1;
    currentWait = timing.initialWait;
}

void UdpSocket::StunRequest::encode(const ServerSettings* settings)
{
    encoded.clear();
    const bool credentials = settings && !settings->userName.empty() && !settings->password.empty();
    if (settings && !settings->userAgent.empty()) {
        const stun::attribute_ref at = stun::find_or_add_attribute(message.attributes, stun::attribute_type::software);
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
    if (message.method == stun::message_method::binding && credentials) {
        setText(stun::attribute_type::username, settings->userName);
        message.write_short_term(encoded, settings->password, true);
    } else if (longTermMethod(message.method) && credentials && !realm.empty() && !nonce.empty()) {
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

bool UdpSocket::Interface::symmetricNatDetected() const noexcept
{
    return natDetected() && !mappedAddresses[1].empty() && mappedAddresses[1] != mappedAddresses[0];
}

void UdpSocket::Ring::push(qor::auto_ptr<ReceivedPacket> packet)
{
    if (count() == slots.size()) {
        // Grows by one slot, keeping the order of what waits.
        qor::array<qor::auto_ptr<ReceivedPacket>> grown;
        grown.reserve(slots.size() + 1);
        const int32_t waiting = count();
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

qor::auto_ptr<UdpSocket::ReceivedPacket> UdpSocket::Ring::pop() noexcept
{
    if (count() == 0)
        return {};
    qor::auto_ptr<ReceivedPacket> out = std::move(slots[int32_t(read % uint32_t(slots.size()))]);
    ++read;
    return out;
}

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
    error = 1;
    if (mContext.platformSockets && mContext.platformFactory)
        mBackend = mContext.platformFactory(kind, signalling, port, this, error);
    if (mContext.platformSockets && !mBackend && !fallbackLogged.exchange(true)) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::UdpSocket\nNo platform media socket; using the low-latency "
                        "backend.");
    }
    if (!mBackend && mContext.sockets) {
        mBackend = qor::auto_ptr<Bridge::IUdpSocket>(
            new LowLatencyBackend(*mContext.sockets, kind, interfaces, port, this, error, mName));
        if (error != 0)
            mBackend.reset();
    }
    if (!mBackend) {
        mState = State::Error;
        return;
    }
    backendStateChanged();
}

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

void UdpSocket::backendStateChanged()
{
    if (!mBackend)
        return;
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
        if (current != State::Ready && current != State::Started)
            setState(State::Error);
        break;
    case Bridge::IUdpSocket::State::Error:
        setState(State::Error);
        break;
    }
}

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
            tick = std::move(mTick);
            backend = std::move(mBackend);
        }
    }
    // The backend goes outside the lock: its receive side may be waiting for it.
    backend.reset();
    if (mStateCallback) {
        mStateNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                     if (mStateCallback)
                                                         mStateCallback->run();
                                                 })));
        mStateNotifier.notify();
    }
}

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
    if (!mBackend)
        return;
    const Bridge::IUdpSocket::State backendState = mBackend->udpSocketState();
    if (backendState == Bridge::IUdpSocket::State::Ready) {
        mBackend->udpSocketCancelStateNotification();
        mBackend->udpSocketStart();
        backendStateChanged();
    } else if (backendState != Bridge::IUdpSocket::State::Started) {
        setState(State::Error);
    }
    if (state() == State::Started)
        sendPriming();
}

void UdpSocket::sendPriming()
{
    address destination;
    address local;
    {
        const qor::thread::mutex::lock guard(mLock);
        if (!hasIp(mSignallingRemote) || sameIp(mSignallingRemote, mSelectedRemote) || !mBackend)
            return;
        destination = mSignallingRemote;
        destination.port = mSelectedRemote.port;
        local = mSelectedLocal;
    }
    destination = synthesizeNat64Address(local, destination);
    for (int i = 0; i < 3; ++i)
        mBackend->outgoingUdpDataSinkWrite(local, destination, primingText, primingSize);
}

void UdpSocket::update(const address& local, const address& remote)
{
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::UdpSocket::update\n")
            .attribute("Local Address", local)
            .attribute("Remote Address", remote);
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        Interface& entry = *mEntries[i];
        const bool direct =
            local == entry.workingAddress || (!entry.mappedAddresses[0].empty() && local == entry.mappedAddresses[0]);
        const bool relayed = !direct && !entry.relayedAddress.empty() && local == entry.relayedAddress;
        if (!direct && !relayed)
            continue;
        if (direct) {
            {
                const qor::thread::mutex::lock guard(mLock);
                mSelectedLocal = entry.entry.address;
                mSelectedRemote = remote;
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
            for (const TurnChannel& known : mChannels)
                if (known.peer == remote)
                    channel = known;
            if (channel.number == 0) {
                channel.peer = remote;
                if (mChannels.empty()) {
                    unsigned char random[2];
                    qor::random::generate(random);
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
        entry.wantedChannel = channel;
        prepareRefresh(entry);
        entry.serverRequest.refreshCountdown = 1;
        const address server = serverAddressFor(entry);
        {
            const qor::thread::mutex::lock guard(mLock);
            mSelectedLocal = entry.entry.address;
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

void UdpSocket::writePacket(const void* data, int size)
{
    const qor::thread::mutex::lock guard(mLock);
    if (mState != State::Started || !mBackend || mBackend->udpSocketState() != Bridge::IUdpSocket::State::Started)
        return;
    const address destination = synthesizeNat64Address(mSelectedLocal, mSelectedRemote);
    // The socket layer refuses a destination without an IP as a failure of the socket itself.
    if (!hasIp(destination))
        return;
    if (mSelectedChannel.number == 0) {
        mBackend->outgoingUdpDataSinkWrite(mSelectedLocal, destination, data, size);
        return;
    }
    mChannelData.clear();
    mChannelData.append_uint16_be(mSelectedChannel.number);
    mChannelData.append_uint16_be(uint16_t(size));
    mChannelData.append(bytesOf(data, size));
    mBackend->outgoingUdpDataSinkWrite(mSelectedLocal, destination, mChannelData.data(), mChannelData.size());
}

address UdpSocket::synthesizeNat64Address(const address& local, const address& destination) const
{
    if (local.ipv6.is_zero() || destination.ipv4 == 0 || !destination.ipv6.is_zero())
        return destination;
    address out = destination;
    {
        const qor::thread::mutex::lock guard(mNat64Lock);
        out.ipv6 = mNat64Prefix.embed_ipv4(destination.ipv4);
    }
    out.ipv4 = 0;
    return out;
}

namespace
{
// The class and method of a datagram that looks like STUN, read without decoding it.
struct StunHeader
{
    stun::message_class kind = stun::message_class::request;
    stun::message_method method = stun::message_method::binding;
};

// A datagram too short for the type reads as a Binding request; callers peek only at what looks like STUN.
StunHeader peekHeader(array_const_ref<unsigned char> bytes) noexcept
{
    qor::byte_reader in(bytes);
    uint16_t type = 0;
    in.u16(type);
    StunHeader out;
    out.kind = stun::message_class(((type >> 7) & 0x2) | ((type >> 4) & 0x1));
    out.method = stun::message_method((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
    return out;
}

bool isBindingRequest(array_const_ref<unsigned char> bytes) noexcept
{
    const StunHeader header = peekHeader(bytes);
    return header.kind == stun::message_class::request && header.method == stun::message_method::binding;
}
} // namespace

bool UdpSocket::fromTurnServer(const address& local, const address& remote) const noexcept
{
    if (remote.port == 0 || remote.port != mTurnServer.port || !sameIp(remote, mTurnServer))
        return false;
    for (const address& relayed : mRelayedLocals)
        if (relayed == local)
            return true;
    return false;
}

void UdpSocket::refreshTurnSources()
{
    qor::array<address> locals;
    for (const qor::auto_ptr<Interface>& entry : mEntries)
        if (!entry->relayedAddress.empty())
            locals.push_back(entry->entry.address);
    const qor::thread::mutex::lock guard(mLock);
    mTurnServer = mSettings ? mSettings->server : address();
    mRelayedLocals = std::move(locals);
}

bool UdpSocket::queueStun(const address& local, const address& remote, array_const_ref<unsigned char> bytes,
                          bool bindingRequest)
{
    if (mPool.count() == 0) {
        ++mDroppedForBuffer;
        return false;
    }
    const int64_t now = qor::time::performance_counter();
    if (bindingRequest) {
        if (now - mLastBinding < qor::time::milliseconds_to_counter(bindingSpacingMilliseconds) ||
            mPool.count() < bindingReserve) {
            ++mDroppedBindingRequests;
            return false;
        }
        mLastBinding = now;
    }
    qor::auto_ptr<ReceivedPacket> packet = mPool.pop();
    packet->local = local;
    packet->remote = remote;
    packet->bytes.assign(bytes);
    mFilling.push(std::move(packet));
    return true;
}

void UdpSocket::incomingUdpDataSinkWrite(const address& local, const address* remote, const void* data, int size)
{
    const address from = remote ? *remote : address();
    const array_const_ref<unsigned char> bytes = bytesOf(data, size);
    address effectiveRemote = from;
    array_const_ref<unsigned char> payload = bytes;
    {
        const qor::thread::mutex::lock guard(mLock);
        array_const_ref<unsigned char> dataContent;
        bool dataIndication = false;
        if (takeStun(local, from, bytes, dataContent, dataIndication) || mState != State::Started)
            return;
        // Only the TURN server relays: a wrapped datagram from anyone else is taken as it came.
        const bool relayed = fromTurnServer(local, from);
        if (relayed && dataIndication && !dataContent.empty())
            unwrapDataIndication(bytes, dataContent, effectiveRemote, payload);
        else if (relayed && !mChannels.empty() && size >= 4 &&
                 unwrapChannelData(local, from, bytes, effectiveRemote, payload))
            return;
    }
    mUpperSink->incomingUdpDataSinkWrite(local, &effectiveRemote, payload.data(), payload.size());
}

bool UdpSocket::takeStun(const address& local, const address& remote, array_const_ref<unsigned char> bytes,
                         array_const_ref<unsigned char>& dataContent, bool& dataIndication)
{
    if (!mTick || !stun::looks_like_message(bytes))
        return false;
    const StunHeader header = peekHeader(bytes);
    if (header.method != stun::message_method::data) {
        queueStun(local, remote, bytes, isBindingRequest(bytes));
        return true;
    }
    const array_const_ref<unsigned char> attributes = bytes.slice(stun::header_size);
    const stun::attribute_ref found = stun::find_attribute(attributes, stun::attribute_type::data);
    if (found.offset < attributes.size() && found.length > 0)
        dataContent = attributes.slice(found.value_offset(), found.length);
    dataIndication = header.kind == stun::message_class::indication;
    if (dataContent.empty() || !stun::looks_like_message(dataContent))
        return false;
    queueStun(local, remote, bytes, isBindingRequest(dataContent));
    return true;
}

void UdpSocket::unwrapDataIndication(array_const_ref<unsigned char> bytes, array_const_ref<unsigned char> dataContent,
                                     address& effectiveRemote, array_const_ref<unsigned char>& payload)
{
    // The transaction id follows the type and the length.
    qor::byte_reader header(bytes);
    array_const_ref<unsigned char> idBytes;
    stun::transaction_id id;
    if (header.skip(4) && header.take(int64_t(sizeof id.bytes), idBytes))
        std::memcpy(id.bytes, idBytes.data(), sizeof id.bytes);
    const array_const_ref<unsigned char> attributes = bytes.slice(stun::header_size);
    const stun::attribute_ref peer = stun::find_attribute(attributes, stun::attribute_type::xor_peer_address);
    address from;
    if (peer.offset < attributes.size() &&
        stun::address_attribute::read(attributes, peer.value_offset(), peer.length, from)) {
        stun::address_attribute::unxor(from, id);
        effectiveRemote = from;
        payload = dataContent;
    }
}

bool UdpSocket::unwrapChannelData(const address& local, const address& remote, array_const_ref<unsigned char> bytes,
                                  address& effectiveRemote, array_const_ref<unsigned char>& payload)
{
    qor::byte_reader channelData(bytes);
    uint16_t number = 0;
    uint16_t length = 0;
    array_const_ref<unsigned char> content;
    // Up to three bytes of padding may follow over UDP.
    const bool framed = channelData.u16(number) && channelData.u16(length) && channelData.take(length, content) &&
                        channelData.size() <= 3;
    for (const TurnChannel& channel : mChannels) {
        if (channel.number != number || !framed)
            continue;
        effectiveRemote = channel.peer;
        payload = content;
        if (!stun::looks_like_message(payload))
            return false;
        // A relayed check reaches the loop thread as the Data indication the server could have sent.
        if (mTick)
            queueChannelStun(local, remote, channel.peer, payload);
        return true;
    }
    return false;
}

void UdpSocket::queueChannelStun(const address& local, const address& remote, const address& peer,
                                 array_const_ref<unsigned char> payload)
{
    stun::message& wrapped = mChannelStun;
    wrapped.kind = stun::message_class::indication;
    wrapped.method = stun::message_method::data;
    qor::random::uniform::generator::fill(
        qor::array_ref<unsigned char>(wrapped.id.bytes + stun::transaction_id::cookie_size,
                                      stun::transaction_id::id_size),
        mChannelStunIds);
    // Shortened rather than cleared: the storage stays for the next one.
    wrapped.attributes.resize(0);
    address xored = peer;
    stun::address_attribute::unxor(xored, wrapped.id);
    appendAttribute(wrapped.attributes, stun::attribute_type::xor_peer_address, [&](const stun::attribute_ref& at) {
        stun::set_address(wrapped.attributes, at.value_offset(), at.length, xored);
    });
    appendData(wrapped, payload);
    mChannelStunBytes.resize(0);
    wrapped.write_without_integrity(mChannelStunBytes, true);
    queueStun(local, remote, mChannelStunBytes, isBindingRequest(payload));
}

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
            if (entry->entry.address == packet->local) {
                processIncomingPacket(*entry, *packet);
                break;
            }
        }
        const qor::thread::mutex::lock guard(mLock);
        mPool.push(std::move(packet));
    }
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        tickServerRequest(elapsed, *mEntries[i]);
        tickPermissionRequest(elapsed, *mEntries[i]);
        tickIceQueue(elapsed, *mEntries[i]);
    }
}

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
                if ((pass == 0 && candidate->port == target.port && sameIp(*candidate, target)) ||
                    (pass == 1 && sameIp(*candidate, target))) {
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
        info.throughTurnServer =
            mSettings && remote.port == mSettings->server.port && sameIp(remote, mSettings->server);
        if (info.throughTurnServer)
            info.turnServerAddress = serverAddressFor(entry);
        break;
    }
    return info;
}

address UdpSocket::serverAddressFor(const Interface& entry) const
{
    if (!mSettings)
        return {};
    address out = mSettings->server;
    if (entry.entry.address.ipv4 != 0)
        out.ipv6 = qor::network::ipv6_address();
    else
        out.ipv4 = 0;
    return out;
}

bool UdpSocket::serverMatchesFamily(const Interface& entry) const noexcept
{
    return mSettings && ((mSettings->server.ipv4 != 0 && entry.entry.address.ipv4 != 0) ||
                         (!mSettings->server.ipv6.is_zero() && !entry.entry.address.ipv6.is_zero()));
}

void UdpSocket::resetAndGatherCandidates(NatTraversalMode mode, qor::auto_ptr<ServerSettings> settings,
                                         qor::auto_ptr<qor::message> candidatesCallback)
{
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::UdpSocket::resetAndGatherCandidates\nStarted gathering local candidate addresses.")
            .attribute("Mode", modeName(mode))
            .attribute("STUN/TURN Server Address", settings ? settings->server : address());
    releaseAllocations();
    mMode = mode;
    mSettings = std::move(settings);
    mEntries.clear();
    mCandidatesNotifier.cancel();
    mCandidatesCallback = std::move(candidatesCallback);
    mGatheringFinished = false;
    refreshTurnSources();
    if (!mBackend) {
        setState(State::Error);
        return;
    }
    if (mSettings && mBackend->udpSocketState() == Bridge::IUdpSocket::State::Ready)
        mBackend->udpSocketStart();
    const Bridge::IUdpSocket::State backendState = mBackend->udpSocketState();
    if (backendState == Bridge::IUdpSocket::State::Ready || backendState == Bridge::IUdpSocket::State::Started) {
        qor::array<Bridge::IUdpSocket::LocalAddress> locals;
        mBackend->udpSocketLocalAddresses(locals);
        const bool everyAddress = mode == NatTraversalMode::IceWithStun || mode == NatTraversalMode::IceWithTurn;
        for (int32_t i = 0; i < locals.size() && (everyAddress || i == 0); ++i) {
            InterfaceEntry entry;
            entry.number = int32_t(locals[i].networkKind);
            entry.address = locals[i].localAddress;
            entry.secondText = locals[i].interfaceName;
            entry.name = locals[i].description;
            mEntries.push_back(qor::auto_ptr<Interface>(new Interface(entry)));
            if (!entry.address.ipv6.is_zero() && !mNat64Subscription && mContext.nat64)
                nat64DetectorStateChanged();
        }
    }
    if (mEntries.empty()) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message(
                "Rtp::Private::UdpSocket::resetAndGatherCandidates\nFailed to obtain any usable local address.");
        setState(State::Error);
        return;
    }
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        qor::string lines;
        for (const qor::auto_ptr<Interface>& entry : mEntries) {
            if (!lines.empty())
                lines.append("\n");
            entry->entry.appendText(lines);
        }
        log.message("Rtp::Private::UdpSocket::resetAndGatherCandidates\n")
            .attribute("Discovered Local Addresses", lines);
    }
    {
        const qor::thread::mutex::lock guard(mLock);
        if (mPool.count() == 0 && mFilling.count() == 0 && mWork.count() == 0)
            for (int32_t i = 0; i < poolSize; ++i)
                mPool.push(qor::auto_ptr<ReceivedPacket>(new ReceivedPacket));
    }
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        advanceState(*mEntries[i], false);
        if (state() == State::Error)
            return;
    }
    qor::auto_ptr<qor::ticker::entry> entry = qor::ticker::find(mTicker)->create_entry(
        QOR_LOCATION, qor::callback<void(int32_t)>([this](int32_t elapsed) { tick(elapsed); }), 100);
    const qor::thread::mutex::lock guard(mLock);
    mTick = std::move(entry);
}

void UdpSocket::logStepOutcome(const Interface& entry) const
{
    qor::string local;
    qor::format_append(local, "%{}", entry);
    switch (entry.gatheringState) {
    case GatheringState::QueryingMappedAddress:
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
            if (entry.mappedAddresses[0].empty())
                log.message("Rtp::Private::UdpSocket::advanceState\nFailed to obtain mapped address from the "
                            "STUN/TURN server.")
                    .attribute("STUN/TURN Server Address", serverAddressFor(entry));
            else
                log.message("Rtp::Private::UdpSocket::advanceState\nGot mapped address.")
                    .attribute("Mapped Address [0]", entry.mappedAddresses[0])
                    .attribute("Detected NAT", entry.natDetected() ? "Yes" : "No");
        }
        break;
    case GatheringState::QueryingChangedAddress:
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
            if (entry.mappedAddresses[1].empty())
                log.message("Rtp::Private::UdpSocket::advanceState\nFailed to obtain mapped address using the "
                            "changed STUN/TURN server address.")
                    .attribute("Changed STUN/TURN Server Address", entry.changedServerAddress);
            else
                log.message("Rtp::Private::UdpSocket::advanceState\nGot mapped address using the changed STUN/TURN "
                            "server address.")
                    .attribute("Local Address", local)
                    .attribute("Mapped Address [1]", entry.mappedAddresses[1])
                    .attribute("Detected Symmetric NAT", entry.symmetricNatDetected() ? "Yes" : "No");
        }
        break;
    case GatheringState::AllocatingRelayedAddress:
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
            if (entry.relayedAddress.empty())
                log.message("Rtp::Private::UdpSocket::advanceState\nFailed to allocate relayed address from the "
                            "TURN server.")
                    .attribute("Local Address", local)
                    .attribute("TURN Server Address", serverAddressFor(entry));
            else
                log.message("Rtp::Private::UdpSocket::advanceState\nGot relayed address.")
                    .attribute("Local Address", local)
                    .attribute("Relayed Address", entry.relayedAddress);
        }
        break;
    default:
        break;
    }
}

UdpSocket::GatheringState UdpSocket::nextGatheringState(const Interface& entry, bool timedOut) const
{
    using G = GatheringState;
    const G from = entry.gatheringState;
    G next = from;
    const bool family = serverMatchesFamily(entry);
    const bool changedKnown = !entry.changedServerAddress.empty();
    switch (mMode) {
    case NatTraversalMode::Disabled:
        next = G::Done;
        break;
    case NatTraversalMode::Stun:
    case NatTraversalMode::Turn:
    case NatTraversalMode::TurnOrStun:
    case NatTraversalMode::IceWithStun:
        if (from == G::Idle)
            next = family ? G::QueryingMappedAddress : G::Done;
        else if (from == G::QueryingMappedAddress)
            next = changedKnown ? G::QueryingChangedAddress : G::Done;
        else if (from == G::QueryingChangedAddress)
            next = entry.symmetricNatDetected() &&
                           (mMode == NatTraversalMode::Turn || mMode == NatTraversalMode::TurnOrStun)
                       ? G::AllocatingRelayedAddress
                       : G::Done;
        else
            next = G::Done;
        break;
    case NatTraversalMode::TurnAlways:
    case NatTraversalMode::IceWithTurn:
        if (from == G::Idle)
            next = family ? G::AllocatingRelayedAddress : G::Done;
        else if (from == G::QueryingMappedAddress)
            next = changedKnown ? G::QueryingChangedAddress : G::Done;
        else if (from == G::QueryingChangedAddress || timedOut || mMode == NatTraversalMode::TurnAlways)
            next = G::Done;
        else
            next = entry.mappedAddresses[0].empty() || !changedKnown ? G::QueryingMappedAddress
                                                                     : G::QueryingChangedAddress;
        break;
    }
    return next;
}

void UdpSocket::advanceState(Interface& entry, bool timedOut)
{
    logStepOutcome(entry);
    const GatheringState next = nextGatheringState(entry, timedOut);
    if (next == GatheringState::Idle) {
        setState(State::Error);
        return;
    }
    entry.gatheringState = next;
    refreshTurnSources();
    startStep(entry);
}

void UdpSocket::startStep(Interface& entry)
{
    StunRequest& request = entry.serverRequest;
    switch (entry.gatheringState) {
    case GatheringState::QueryingMappedAddress:
        request.start(stun::message_method::binding, false);
        request.encode(mSettings.get());
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::advanceState\nQuerying the STUN/TURN server for mapped address.")
                .attribute("STUN/TURN Server Address", serverAddressFor(entry));
        break;
    case GatheringState::QueryingChangedAddress:
        request.start(stun::message_method::binding, false);
        request.encode(mSettings.get());
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::advanceState\nQuerying the STUN/TURN server for mapped address "
                        "using the changed address.")
                .attribute("Changed STUN/TURN Server Address", entry.changedServerAddress);
        break;
    case GatheringState::AllocatingRelayedAddress: {
        request.start(stun::message_method::allocate, false);
        qor::array<unsigned char>& attributes = request.message.attributes;
        appendAttribute(attributes, stun::attribute_type::requested_transport, [&](const stun::attribute_ref& at) {
            stun::set_requested_transport(attributes, at.value_offset(), at.length, 17);
        });
        request.encode(mSettings.get());
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::advanceState\nAllocating relayed address on the TURN server.")
                .attribute("TURN Server Address", serverAddressFor(entry));
        break;
    }
    case GatheringState::Done:
        prepareRefresh(entry);
        request.refreshCountdown = request.refreshPeriod;
        finishGatheringIfPossible();
        break;
    case GatheringState::Idle:
        break;
    }
}

void UdpSocket::finishGatheringIfPossible()
{
    for (const qor::auto_ptr<Interface>& entry : mEntries)
        if (entry->gatheringState != GatheringState::Done)
            return;
    if (mNat64Subscription && mNat64State != qor::network::nat64_detector::ready)
        return;
    substituteLocalPublicAddresses();
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::UdpSocket::finishGatheringIfPossible\nFinished the address gathering process.");
    mGatheringFinished = true;
    notifyCandidates();
}

void UdpSocket::notifyCandidates()
{
    if (!mCandidatesCallback)
        return;
    mCandidatesNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                      if (mCandidatesCallback)
                                                          mCandidatesCallback->run();
                                                  })));
    mCandidatesNotifier.notify();
}

void UdpSocket::substituteLocalPublicAddresses()
{
    if (!mSettings)
        return;
    bool ipv4Done = false;
    bool ipv6Done = false;
    for (const qor::auto_ptr<Interface>& entry : mEntries) {
        if (ipv4Done && ipv6Done)
            return;
        if (!entry->symmetricNatDetected())
            continue;
        const address& own = entry->entry.address;
        if (!ipv4Done && mSettings->substituteIpv4 != 0 && own.ipv4 != 0 && !privateIpv4(own.ipv4)) {
            entry->workingAddress.ipv4 = mSettings->substituteIpv4;
            ipv4Done = true;
        }
        if (!ipv6Done && !mSettings->substituteIpv6.is_zero() && !own.ipv6.is_zero() &&
            (own.ipv6.groups[0] & 0xFE00) != 0xFC00) {
            entry->workingAddress.ipv6 = mSettings->substituteIpv6;
            ipv6Done = true;
        }
    }
}

void UdpSocket::prepareRefresh(Interface& entry)
{
    StunRequest& request = entry.serverRequest;
    request.refreshPeriod = refreshTicks;
    if (!entry.relayedAddress.empty()) {
        request.start(stun::message_method::refresh, false);
        request.encode(mSettings.get());
    } else if (entry.mappedAddresses[0].empty() || entry.symmetricNatDetected()) {
        request.refreshPeriod = 0;
    } else {
        request.start(stun::message_method::binding, false);
        request.encode(mSettings.get());
    }
}

bool UdpSocket::countPacket(int64_t& counter, array_const_ref<char> operation, const char* direction)
{
    const bool wasInside = counter % loggingPeriod < loggingWindow;
    ++counter;
    const bool inside = counter % loggingPeriod < loggingWindow;
    if (inside != wasInside) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
            qor::string text;
            qor::format_append(text, "\n%{} packet logging window just %{}.", direction, inside ? "opened" : "closed");
            log.message(operation).message(text);
        }
    }
    return inside;
}

bool UdpSocket::checkIntegrity(const StunRequest& request, const stun::message& response,
                               const qor::array<unsigned char>& covered) const
{
    if (!mSettings || mSettings->userName.empty() || mSettings->password.empty())
        return true;
    if (longTermMethod(request.message.method) && response.kind != stun::message_class::error &&
        !request.realm.empty() && !request.nonce.empty())
        return response.check_integrity(covered, request.realm, mSettings->userName, mSettings->password) == 1;
    if (!mSettings->requireResponseMac)
        return true;
    const stun::attribute_ref user = response.find_attribute(stun::attribute_type::username);
    qor::string name;
    if (user.offset >= response.attributes.size() ||
        !stun::read_text(response.attributes, user.value_offset(), user.length, name) || name != mSettings->userName)
        return false;
    return response.check_short_term_integrity(covered, mSettings->password) == 0;
}

void UdpSocket::processIncomingPacket(Interface& entry, const ReceivedPacket& packet)
{
    const bool logs = countPacket(mIncomingPackets, "Rtp::Private::UdpSocket::processIncomingPacket", "Incoming");
    stun::message response;
    qor::array<unsigned char> covered;
    if (!parseIncoming(packet, logs, response, covered))
        return;
    const auto answers = [&response](const StunRequest& request) {
        return response.method == request.message.method && response.id == request.message.id &&
               (response.kind == stun::message_class::success || response.kind == stun::message_class::error);
    };
    const bool toPermission = !answers(entry.serverRequest) && answers(entry.permissionRequest);
    // Connectivity checks and everything else that answers no request of ours go to the ICE transport.
    if (!toPermission && !answers(entry.serverRequest)) {
        iceReceivePacket(entry, response, covered, packet);
        return;
    }
    StunRequest& request = toPermission ? entry.permissionRequest : entry.serverRequest;
    if (!checkIntegrity(request, response, covered)) {
        if (logs)
            logRejectedIntegrity(request, response, packet);
        return;
    }
    if (response.kind == stun::message_class::error &&
        retryAuthentication(entry, request, toPermission, response, packet, logs))
        return;
    if (toPermission)
        processCreatePermissionResponse(entry, response, packet);
    else
        processServerResponse(entry, response, packet);
}

bool UdpSocket::parseIncoming(const ReceivedPacket& packet, bool logs, stun::message& response,
                              qor::array<unsigned char>& covered)
{
    if (!response.parse(covered, packet.bytes)) {
        if (logs) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message(
                       "Rtp::Private::UdpSocket::processIncomingPacket\nReceived ill-formed STUN packet; ignoring.")
                    .attribute("Local Address", packet.local)
                    .attribute("Remote Address", packet.remote)
                    .attribute("Data", hexText(packet.bytes));
        }
        return false;
    }
    if (logs) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::processIncomingPacket\nReceived STUN packet.")
                .attribute("Local Address", packet.local)
                .attribute("Remote Address", packet.remote)
                .attribute("STUN Message", response.to_string());
    }
    return true;
}

void UdpSocket::logRejectedIntegrity(const StunRequest& request, const stun::message& response,
                                     const ReceivedPacket& packet)
{
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        log.message("Rtp::Private::UdpSocket::processIncomingPacket\nThe received STUN packet doesn't "
                    "contain valid MAC; ignoring.")
            .attribute("Local Address", packet.local)
            .attribute("Remote Address", packet.remote)
            .attribute("STUN Message", response.to_string())
            .attribute("Data", hexText(packet.bytes))
            .attribute("Local User Name", mSettings->userName);
        if (longTermMethod(request.message.method))
            log.attribute("Remote Realm", request.realm);
    }
}

bool UdpSocket::retryAuthentication(Interface& entry, StunRequest& request, bool toPermission,
                                    const stun::message& response, const ReceivedPacket& packet, bool logs)
{
    const stun::attribute_ref code = response.find_attribute(stun::attribute_type::error_code);
    stun::error_info error;
    if (code.offset < response.attributes.size() &&
        stun::read_error_info(response.attributes, code.value_offset(), code.length, error)) {
        qor::string realm;
        qor::string nonce;
        const stun::attribute_ref realmAt = response.find_attribute(stun::attribute_type::realm);
        const stun::attribute_ref nonceAt = response.find_attribute(stun::attribute_type::nonce);
        const bool hasRealm = realmAt.offset < response.attributes.size() &&
                              stun::read_text(response.attributes, realmAt.value_offset(), realmAt.length, realm);
        const bool hasNonce = nonceAt.offset < response.attributes.size() &&
                              stun::read_text(response.attributes, nonceAt.value_offset(), nonceAt.length, nonce);
        const bool credentials = mSettings && !mSettings->userName.empty() && !mSettings->password.empty();
        const bool retry = (error.code() == 401 && hasRealm && hasNonce && realm != request.realm && credentials) ||
                           (error.code() == 438 && hasNonce && nonce != request.nonce);
        if (retry) {
            if (error.code() == 401)
                request.realm = realm;
            request.nonce = nonce;
            if (toPermission) {
                startPermissionRequest(entry);
            } else {
                request.start(request.message.method, true);
                request.encode(mSettings.get());
            }
            if (logs) {
                if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
                    stun::message sent;
                    qor::array<unsigned char> sentCovered;
                    sent.parse(sentCovered, request.encoded);
                    log.message("Rtp::Private::UdpSocket::processIncomingPacket\nAuthenticating with the "
                                "STUN/TURN server.")
                        .attribute("Local Address", packet.local)
                        .attribute("Remote Address", packet.remote)
                        .attribute("STUN Message", sent.to_string())
                        .attribute("Local User Name", mSettings->userName)
                        .attribute("Remote Realm", request.realm);
                }
            }
            return true;
        }
        if (logs) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::UdpSocket::processIncomingPacket\nFailed to authenticate with the "
                            "STUN/TURN server.")
                    .attribute("Local Address", packet.local)
                    .attribute("Remote Address", packet.remote)
                    .attribute("STUN Message", response.to_string())
                    .attribute("Data", hexText(packet.bytes))
                    .attribute("Local User Name", mSettings ? mSettings->userName : qor::string())
                    .attribute("Remote Realm", request.realm);
        }
    }
    return false;
}

void UdpSocket::processServerResponse(Interface& entry, const stun::message& response, const ReceivedPacket& packet)
{
    switch (entry.gatheringState) {
    case GatheringState::QueryingMappedAddress:
        processMappedAddressResponse(entry, response);
        break;
    case GatheringState::QueryingChangedAddress: {
        const address mapped = readMappedAddress(response);
        if (response.kind == stun::message_class::success && usable(mapped))
            entry.mappedAddresses[1] = mapped;
        advanceState(entry, false);
        break;
    }
    case GatheringState::AllocatingRelayedAddress: {
        const stun::attribute_ref at = response.find_attribute(stun::attribute_type::xor_relayed_address);
        address relayed;
        if (response.kind == stun::message_class::success && at.offset < response.attributes.size() &&
            stun::address_attribute::read(response.attributes, at.value_offset(), at.length, relayed)) {
            stun::address_attribute::unxor(relayed, response.id);
            if (usable(relayed))
                entry.relayedAddress = relayed;
        }
        processMappedAddressResponse(entry, response);
        break;
    }
    case GatheringState::Done:
        processRefreshResponse(entry, response, packet);
        break;
    case GatheringState::Idle:
        break;
    }
}

void UdpSocket::processMappedAddressResponse(Interface& entry, const stun::message& response)
{
    if (response.kind == stun::message_class::success) {
        const address mapped = readMappedAddress(response);
        if (usable(mapped))
            entry.mappedAddresses[0] = mapped;
        if (entry.natDetected() && mSettings && !mSettings->ignoreSymmetricNat) {
            const stun::attribute_ref at = response.find_attribute(stun::attribute_type::changed_address);
            address changed;
            const address server = serverAddressFor(entry);
            if (at.offset < response.attributes.size() &&
                stun::address_attribute::read(response.attributes, at.value_offset(), at.length, changed) &&
                usable(changed) && !(changed.port == server.port && sameIp(changed, server)))
                entry.changedServerAddress = changed;
        }
    }
    advanceState(entry, false);
}

void UdpSocket::processRefreshResponse(Interface& entry, const stun::message& response, const ReceivedPacket& packet)
{
    StunRequest& request = entry.serverRequest;
    const bool refresh = request.message.method == stun::message_method::refresh;
    if (response.kind != stun::message_class::error) {
        bool followWithChannel = refresh;
        if (!entry.mappedAddresses[0].empty() && !entry.symmetricNatDetected()) {
            const address mapped = readMappedAddress(response);
            if (usable(mapped)) {
                followWithChannel = followWithChannel || request.message.method == stun::message_method::binding;
                const address old = entry.mappedAddresses[0];
                if (!(mapped.port == old.port && sameIp(mapped, old))) {
                    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                        log.message("Rtp::Private::UdpSocket::processRefreshResponse\nThe mapped address has changed.")
                            .attribute("Local Address", entry)
                            .attribute("Old Mapped Address", old)
                            .attribute("Current Mapped Address", mapped);
                    entry.mappedAddresses[0] = mapped;
                    if (!entry.mappedAddresses[1].empty())
                        entry.mappedAddresses[1] = mapped;
                    notifyCandidates();
                }
            } else if (refresh) {
                request.start(stun::message_method::binding, false);
                request.encode(mSettings.get());
                return;
            }
        }
        if (followWithChannel && entry.wantedChannel.number != 0) {
            request.start(stun::message_method::channel_bind, false);
            qor::array<unsigned char>& attributes = request.message.attributes;
            appendAttribute(attributes, stun::attribute_type::channel_number, [&](const stun::attribute_ref& at) {
                stun::set_channel_number(attributes, at.value_offset(), at.length, entry.wantedChannel.number);
            });
            address peer = entry.wantedChannel.peer;
            stun::address_attribute::unxor(peer, request.message.id);
            appendAttribute(attributes, stun::attribute_type::xor_peer_address, [&](const stun::attribute_ref& at) {
                stun::set_address(attributes, at.value_offset(), at.length, peer);
            });
            request.encode(mSettings.get());
            return;
        }
        request.refreshCountdown = request.refreshPeriod;
        return;
    }
    if (refresh && !entry.relayedAddress.empty()) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::processRefreshResponse\nThe TURN Refresh request failed.")
                .attribute("Local Address", entry)
                .attribute("Remote Address", packet.remote)
                .attribute("STUN Message", response.to_string())
                .attribute("Data", hexText(packet.bytes))
                .attribute("Relayed Address", entry.relayedAddress);
        entry.relayedAddress = address();
        refreshTurnSources();
        notifyCandidates();
    }
    request.refreshCountdown = request.refreshPeriod;
}

void UdpSocket::transmit(Interface& entry, StunRequest& request, const address& destination)
{
    const bool started = mBackend && mBackend->udpSocketState() == Bridge::IUdpSocket::State::Started;
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        stun::message sent;
        qor::array<unsigned char> covered;
        sent.parse(covered, request.encoded);
        log.message(started ? array_const_ref<char>("Rtp::Private::UdpSocket::tickServerRequest\nSending STUN packet.")
                            : array_const_ref<char>("Rtp::Private::UdpSocket::tickServerRequest\nFailed to send STUN "
                                                    "packet due to a socket error."))
            .attribute("Local Address", entry.entry.address)
            .attribute("Remote Address", destination)
            .attribute("STUN Message", sent.to_string());
    }
    if (started && hasIp(destination))
        mBackend->outgoingUdpDataSinkWrite(entry.entry.address, destination, request.encoded.data(),
                                           request.encoded.size());
    --request.transmissionsLeft;
    request.ticksToNext = request.currentWait;
    request.currentWait = std::min(request.currentWait * 2, request.timing.maximumWait);
}

void UdpSocket::tickServerRequest(int32_t elapsed, Interface& entry)
{
    StunRequest& request = entry.serverRequest;
    const bool done = entry.gatheringState == GatheringState::Done;
    if (done && request.refreshPeriod != 0 && request.refreshCountdown > 0) {
        request.refreshCountdown = std::max(0, request.refreshCountdown - elapsed);
        if (request.refreshCountdown == 0)
            prepareRefresh(entry);
    }
    const bool active = (entry.gatheringState == GatheringState::QueryingMappedAddress ||
                         entry.gatheringState == GatheringState::QueryingChangedAddress ||
                         entry.gatheringState == GatheringState::AllocatingRelayedAddress) ||
                        (done && request.refreshPeriod != 0 && request.refreshCountdown == 0);
    request.ticksToNext = std::max(0, request.ticksToNext - elapsed);
    if (!active || request.ticksToNext > 0)
        return;
    const bool changed = entry.gatheringState == GatheringState::QueryingChangedAddress;
    const address destination =
        changed ? synthesizeNat64Address(entry.entry.address, entry.changedServerAddress) : serverAddressFor(entry);
    if (request.transmissionsLeft <= 0) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::tickServerRequest\nSTUN request timed out.")
                .attribute("Local Address", entry.entry.address)
                .attribute("Remote Address", changed ? entry.changedServerAddress : destination)
                .attribute("STUN Message", request.message.to_string());
        if (done)
            request.refreshCountdown = request.refreshPeriod;
        else
            advanceState(entry, true);
        return;
    }
    transmit(entry, request, destination);
}

void UdpSocket::processCreatePermissionResponse(Interface& entry, const stun::message& response,
                                                const ReceivedPacket& packet)
{
    StunRequest& request = entry.permissionRequest;
    if (response.kind == stun::message_class::error && mIncomingPackets % loggingPeriod < loggingWindow) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::processCreatePersmissionResponse\nThe TURN Create Permission "
                        "request failed.")
                .attribute("Local Address", entry)
                .attribute("Remote Address", packet.remote)
                .attribute("STUN Message", response.to_string())
                .attribute("Data", hexText(packet.bytes))
                .attribute("Relayed Address", entry.relayedAddress);
    }
    request.refreshCountdown = request.refreshPeriod;
}

bool UdpSocket::addPermission(Interface& entry, const address& peer)
{
    for (const address& known : entry.permissions)
        if (known == peer)
            return false;
    entry.permissions.push_back(peer);
    startPermissionRequest(entry);
    entry.permissionRequest.refreshCountdown = 0;
    entry.permissionRequest.refreshPeriod = refreshTicks;
    return true;
}

void UdpSocket::startPermissionRequest(Interface& entry)
{
    StunRequest& request = entry.permissionRequest;
    request.start(stun::message_method::create_permission, false);
    qor::array<unsigned char>& attributes = request.message.attributes;
    // Each start has a new transaction id, which an IPv6 peer's XOR covers.
    for (const address& listed : entry.permissions) {
        address peer = listed;
        stun::address_attribute::unxor(peer, request.message.id);
        appendAttribute(attributes, stun::attribute_type::xor_peer_address, [&](const stun::attribute_ref& at) {
            stun::set_address(attributes, at.value_offset(), at.length, peer);
        });
    }
    request.encode(mSettings.get());
}

void UdpSocket::tickPermissionRequest(int32_t elapsed, Interface& entry)
{
    StunRequest& request = entry.permissionRequest;
    if (request.refreshPeriod == 0)
        return;
    if (request.refreshCountdown > 0) {
        request.refreshCountdown = std::max(0, request.refreshCountdown - elapsed);
        if (request.refreshCountdown == 0)
            startPermissionRequest(entry);
    }
    request.ticksToNext = std::max(0, request.ticksToNext - elapsed);
    if (request.refreshCountdown != 0 || request.ticksToNext > 0)
        return;
    const address destination = serverAddressFor(entry);
    if (request.transmissionsLeft <= 0) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::tickPermissionRequest\nSTUN request timed out.")
                .attribute("Local Address", entry.entry.address)
                .attribute("Remote Address", destination)
                .attribute("STUN Message", request.message.to_string());
        request.refreshCountdown = request.refreshPeriod;
        return;
    }
    transmit(entry, request, destination);
}

namespace
{
qor::string iceAddressText(const address& ice)
{
    qor::string out;
    qor::format_append(out, "ICE: %{}", ice);
    return out;
}

qor::string iceAndUdpText(const address& ice, const address& udp)
{
    qor::string out;
    qor::format_append(out, "ICE: %{}\nUDP: %{}", ice, udp);
    return out;
}
} // namespace

void UdpSocket::setIceCallback(qor::auto_ptr<qor::message> callback)
{
    mIceNotifier.set(std::move(callback));
    mIceActive = true;
    if (!mIceAgentQueue.empty())
        mIceNotifier.notify();
}

qor::auto_ptr<IcePacket> UdpSocket::popIcePacket()
{
    if (mIceAgentQueue.empty())
        return {};
    return mIceAgentQueue.take();
}

void UdpSocket::queueForAgent(qor::auto_ptr<IcePacket> packet)
{
    mIceAgentQueue.push(std::move(packet));
    mIceNotifier.notify();
}

void UdpSocket::returnIcePacket(qor::auto_ptr<IcePacket> packet)
{
    if (packet->message.kind != stun::message_class::request)
        return;
    packet->timedOut = true;
    queueForAgent(std::move(packet));
}

UdpSocket::Interface* UdpSocket::entryForLocal(const address& local, bool& relayed)
{
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        Interface& entry = *mEntries[i];
        const bool direct =
            local == entry.workingAddress || (!entry.mappedAddresses[0].empty() && local == entry.mappedAddresses[0]);
        if (direct || (!entry.relayedAddress.empty() && local == entry.relayedAddress)) {
            relayed = !direct;
            return &entry;
        }
    }
    return nullptr;
}

void UdpSocket::queueThroughRelay(Interface& entry, const IcePacket& packet, QueuedIcePacket& queued, bool logs)
{
    StunRequest& permission = entry.permissionRequest;
    if (permission.realm.empty()) {
        permission.realm = entry.serverRequest.realm;
        permission.nonce = entry.serverRequest.nonce;
    }
    if (addPermission(entry, packet.remoteAddress)) {
        // The CreatePermission goes out at the next tick, the check after it.
        queued.ticksToNext = 5;
        if (logs) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::UdpSocket::iceWritePacket\nUpdated Create Permission packet.")
                    .attribute("Local Address", entry)
                    .attribute("Remote Address", serverAddressFor(entry))
                    .attribute("STUN Message", permission.message.to_string());
        }
    }
    queued.destination = serverAddressFor(entry);
    stun::message send;
    send.kind = stun::message_class::indication;
    send.method = stun::message_method::send;
    qor::random::generate(qor::array_ref<unsigned char>(send.id.bytes + stun::transaction_id::cookie_size,
                                                        stun::transaction_id::id_size));
    address peer = packet.remoteAddress;
    stun::address_attribute::unxor(peer, send.id);
    appendAttribute(send.attributes, stun::attribute_type::xor_peer_address, [&](const stun::attribute_ref& at) {
        stun::set_address(send.attributes, at.value_offset(), at.length, peer);
    });
    appendData(send, packet.received);
    send.write_without_integrity(queued.bytes, true);
}

void UdpSocket::iceWritePacket(qor::auto_ptr<IcePacket> packet)
{
    if (!packet)
        return;
    const bool logs = countPacket(mOutgoingPackets, "Rtp::Private::UdpSocket::iceWritePacket", "Outgoing");
    const State current = state();
    if (current != State::Ready && current != State::Started) {
        if (logs) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::UdpSocket::iceWritePacket\nBad state; packet discarded.")
                    .attribute("Local Address", iceAddressText(packet->localAddress))
                    .attribute("Remote Address", iceAddressText(packet->remoteAddress))
                    .attribute("STUN Message", packet->message.to_string())
                    .attribute("State", stateName(current));
        }
        returnIcePacket(std::move(packet));
        return;
    }
    bool relayed = false;
    Interface* found = entryForLocal(packet->localAddress, relayed);
    if (!found) {
        if (logs) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::UdpSocket::iceWritePacket\nThe specified local address didn't match "
                            "any\nentry in the internal table; packet discarded.")
                    .attribute("Local Address", packet->localAddress)
                    .attribute("Remote Address", iceAddressText(packet->remoteAddress))
                    .attribute("STUN Message", packet->message.to_string());
        }
        returnIcePacket(std::move(packet));
        return;
    }
    Interface& entry = *found;
    QueuedIcePacket queued;
    queued.transmissionsLeft = packet->message.kind == stun::message_class::request ? 5 : 1;
    queued.ticksToNext = 1;
    queued.currentWait = entry.iceTiming.initialWait;
    if (!relayed) {
        queued.destination = packet->remoteAddress;
        queued.bytes = packet->received;
    } else {
        queueThroughRelay(entry, *packet, queued, logs);
    }
    if (logs) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::iceWritePacket\nPacket queued for retransmission.")
                .attribute("Local Address", iceAndUdpText(packet->localAddress, entry.entry.address))
                .attribute("Remote Address", iceAndUdpText(packet->remoteAddress, queued.destination))
                .attribute("STUN Message", packet->message.to_string())
                .attribute("Queue Size", int64_t(entry.iceQueue.size()) + 1);
    }
    queued.packet = std::move(packet);
    entry.iceQueue.push_back(std::move(queued));
}

void UdpSocket::tickIceQueue(int32_t elapsed, Interface& entry)
{
    qor::array<QueuedIcePacket>& queue = entry.iceQueue;
    for (int32_t i = queue.size() - 1; i >= 0; --i) {
        QueuedIcePacket& queued = queue[i];
        queued.ticksToNext = std::max(0, queued.ticksToNext - elapsed);
        if (queued.ticksToNext > 0)
            continue;
        if (queued.transmissionsLeft <= 0) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::UdpSocket::tickIceQueue\nICE request timed out.")
                    .attribute("Local Address", iceAndUdpText(queued.packet->localAddress, entry.entry.address))
                    .attribute("Remote Address", iceAndUdpText(queued.packet->remoteAddress, queued.destination))
                    .attribute("STUN Message", queued.packet->message.to_string());
            qor::auto_ptr<IcePacket> failed = std::move(queued.packet);
            queue.erase(i);
            failed->timedOut = true;
            queueForAgent(std::move(failed));
            continue;
        }
        if (mBackend && mBackend->udpSocketState() == Bridge::IUdpSocket::State::Started) {
            const address destination = synthesizeNat64Address(entry.entry.address, queued.destination);
            if (hasIp(destination))
                mBackend->outgoingUdpDataSinkWrite(entry.entry.address, destination, queued.bytes.data(),
                                                   queued.bytes.size());
        }
        if (queued.packet->message.kind != stun::message_class::request) {
            queue.erase(i);
            continue;
        }
        --queued.transmissionsLeft;
        queued.ticksToNext = queued.currentWait;
        queued.currentWait = std::min(queued.currentWait * 2, entry.iceTiming.maximumWait);
    }
}

void UdpSocket::makeIcePacket(const stun::message& message, const qor::array<unsigned char>& covered,
                              const ReceivedPacket& packet)
{
    qor::auto_ptr<IcePacket> out(new IcePacket);
    out->component = mComponent;
    out->localAddress = packet.local;
    out->remoteAddress = packet.remote;
    out->message = message;
    out->received = packet.bytes;
    out->covered = covered;
    queueForAgent(std::move(out));
}

bool UdpSocket::iceReceivePacket(Interface& entry, const stun::message& message,
                                 const qor::array<unsigned char>& covered, const ReceivedPacket& packet)
{
    if (!mIceActive)
        return false;
    if (message.method == stun::message_method::binding) {
        if (message.kind == stun::message_class::indication)
            return false;
        if (message.kind == stun::message_class::success || message.kind == stun::message_class::error) {
            qor::array<QueuedIcePacket>& queue = entry.iceQueue;
            int32_t at = queue.size() - 1;
            while (at >= 0 && queue[at].packet->message.id != message.id)
                --at;
            if (at < 0)
                return false;
            queue.erase(at);
        }
        makeIcePacket(message, covered, packet);
        return true;
    }
    if (message.method != stun::message_method::data || message.kind != stun::message_class::indication || !mSettings ||
        entry.relayedAddress.empty() || packet.remote.port != mSettings->server.port ||
        !sameIp(packet.remote, mSettings->server))
        return false;
    const stun::attribute_ref peerAt = message.find_attribute(stun::attribute_type::xor_peer_address);
    const stun::attribute_ref dataAt = message.find_attribute(stun::attribute_type::data);
    address peer;
    if (peerAt.offset >= message.attributes.size() || dataAt.offset >= message.attributes.size() ||
        dataAt.length <= 0 ||
        !stun::address_attribute::read(message.attributes, peerAt.value_offset(), peerAt.length, peer))
        return false;
    stun::address_attribute::unxor(peer, message.id);
    ReceivedPacket inner;
    inner.local = entry.relayedAddress;
    inner.remote = peer;
    inner.bytes.assign(array_const_ref<unsigned char>(message.attributes).slice(dataAt.value_offset(), dataAt.length));
    stun::message relayed;
    qor::array<unsigned char> innerCovered;
    if (!relayed.parse(innerCovered, inner.bytes))
        return false;
    if (mIncomingPackets % loggingPeriod < loggingWindow) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::UdpSocket::iceReceivePacket\nReceived relayed packet from the TURN server.")
                .attribute("Local Address", packet.local)
                .attribute("Relayed Address", entry.relayedAddress)
                .attribute("Peer Address", peer)
                .attribute("Relayed Packet", relayed.to_string())
                .attribute("Relayed Data", hexText(inner.bytes));
    }
    return relayed.method == stun::message_method::binding && iceReceivePacket(entry, relayed, innerCovered, inner);
}

void UdpSocket::iceCancelRequest(const stun::transaction_id& id)
{
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        Interface& entry = *mEntries[i];
        qor::array<QueuedIcePacket>& queue = entry.iceQueue;
        for (int32_t j = queue.size() - 1; j >= 0; --j) {
            if (queue[j].packet->message.id != id)
                continue;
            const QueuedIcePacket cancelled = std::move(queue[j]);
            queue.erase(j);
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::UdpSocket::iceCancelRequest\nPacket transmission cancelled.")
                    .attribute("Local Address", iceAndUdpText(cancelled.packet->localAddress, entry.entry.address))
                    .attribute("Remote Address", iceAndUdpText(cancelled.packet->remoteAddress, cancelled.destination))
                    .attribute("STUN Message", cancelled.packet->message.to_string())
                    .attribute("Queue Size", int64_t(queue.size()));
        }
    }
}

void UdpSocket::iceReset()
{
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Private::UdpSocket::iceReset");
    for (const qor::auto_ptr<Interface>& entry : mEntries)
        entry->iceQueue.clear();
    mIceActive = false;
    mIceNotifier.cancel();
    mIceAgentQueue.clear();
}

void UdpSocket::releaseAllocations()
{
    for (int32_t i = mEntries.size() - 1; i >= 0; --i) {
        Interface& entry = *mEntries[i];
        if (entry.relayedAddress.empty())
            continue;
        StunRequest& request = entry.serverRequest;
        request.start(stun::message_method::refresh, false);
        qor::array<unsigned char>& attributes = request.message.attributes;
        appendAttribute(attributes, stun::attribute_type::lifetime, [&](const stun::attribute_ref& at) {
            stun::set_uint32(attributes, at.value_offset(), at.length, 0);
        });
        request.encode(mSettings.get());
        const address server = serverAddressFor(entry);
        for (int copy = 0; copy < 2; ++copy)
            if (mBackend && mBackend->udpSocketState() == Bridge::IUdpSocket::State::Started)
                mBackend->outgoingUdpDataSinkWrite(entry.entry.address, server, request.encoded.data(),
                                                   request.encoded.size());
    }
}

void UdpSocket::appendLocalCandidates(qor::array<qor::network::ice::ref<qor::network::ice::candidate>>& out) const
{
    namespace ice = qor::network::ice;
    for (int32_t i = 0; i < mEntries.size(); ++i) {
        const Interface& entry = *mEntries[i];
        const uint32_t preference = uint32_t(65535 - i);
        ice::ref<ice::candidate> host = ice::candidate::create();
        host->component = mComponent;
        host->type = ice::candidate_type::host;
        host->address = entry.workingAddress;
        host->priority = host->compute_priority(preference);
        host->type = ice::candidate_type::peer_reflexive;
        host->peer_reflexive_priority = host->compute_priority(preference);
        host->type = ice::candidate_type::host;
        host->foundation = host->compute_foundation();
        out.push_back(host);
        if (!mSettings)
            continue;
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
            relayed->related_address = entry.mappedAddresses[0];
            relayed->priority = relayed->compute_priority(preference);
            relayed->foundation = relayed->compute_foundation();
            out.push_back(relayed);
        }
    }
}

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
            mNat64Prefix = detector.translation_rule();
        }
        if (!mGatheringFinished)
            finishGatheringIfPossible();
    }
}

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
