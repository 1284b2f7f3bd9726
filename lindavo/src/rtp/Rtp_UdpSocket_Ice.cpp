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
            if (destination.has_ip())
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
        !packet.remote.same_ip(mSettings->server))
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
} // namespace Rtp::Private
