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
// RFC 1918 and shared address space.
bool privateIpv4(uint32_t ip) noexcept
{
    return (ip >> 24) == 10 || (ip >> 20) == (172u << 4 | 1u) || (ip >> 16) == (192u << 8 | 168u) ||
           (ip >> 22) == (100u << 2 | 1u);
}
} // namespace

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
} // namespace Rtp::Private
