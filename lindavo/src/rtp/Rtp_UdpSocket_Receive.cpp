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
    if (remote.port == 0 || remote.port != mTurnServer.port || !remote.same_ip(mTurnServer))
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
} // namespace Rtp::Private
