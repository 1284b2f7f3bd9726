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
} // namespace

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
                usable(changed) && !(changed.port == server.port && changed.same_ip(server)))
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
                if (!(mapped.port == old.port && mapped.same_ip(old))) {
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
    if (started && destination.has_ip())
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
} // namespace Rtp::Private
