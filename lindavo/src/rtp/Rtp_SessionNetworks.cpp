#include "core/qor_incident.h"
#include "core/qor_thread_mutex.h"
#include "crypto/qor_hash_sha1.h"
#include "rtp/Rtp_LoggingXml.h"
#include "rtp/Rtp_Session.h"
#include "rtp/Rtp_SessionIce.h"

#include <cstring>
#include <utility>

namespace Rtp
{
namespace
{
using qor::array_const_ref;

// How long a session without a usable network waits before it rebuilds its networks again.
constexpr int32_t networkRecheckMilliseconds = 500;

qor::string interfacesText(const qor::network::interface_snapshot& list)
{
    qor::string text;
    qor::network::interfaces_to_text(list, text);
    return qor::string(array_const_ref<char>(text).trim());
}

bool transportProfileWithin(const qor::sdp::media_description& line, Session::ProfileSet mask) noexcept
{
    const Session::ProfileSet profile = Session::parseProfile(line.line.proto);
    return profile != 0 && (profile & ~mask) == 0;
}

bool validPort(const qor::sdp::media_description& line) noexcept
{
    const array_const_ref<char> port = line.line.port;
    if (port.empty() || port.size() > 5)
        return false;
    uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool hasActiveLine(const qor::sdp::session_description* description, array_const_ref<char> media,
                   Session::ProfileSet mask, bool textMessage)
{
    if (!description)
        return false;
    for (const qor::sdp::value_ptr<qor::sdp::media_description>& line : description->media)
        if (array_const_ref<char>(line->line.media) == media && transportProfileWithin(*line, mask) &&
            validPort(*line) && (!textMessage || line->attributes.msrp.file.transfer_id.empty()))
            return true;
    return false;
}

// The digest of the keys as handed to a network.
qor::hash::sha1::digest keysDigest(const Private::SrtpKeySet& keys)
{
    const unsigned char suite = static_cast<unsigned char>(keys.suite);
    return qor::hash::sha1::computer_optimized()
        .update(array_const_ref<unsigned char>(&suite, 1))
        .update(array_const_ref<unsigned char>(keys.masterKey.data(), keys.masterKey.size()))
        .update(array_const_ref<unsigned char>(keys.masterSalt.data(), keys.masterSalt.size()))
        .finish();
}

qor::string addressOrUnspecified(const qor::network::ice::ref<qor::network::ice::candidate_pair>& pair, bool local)
{
    if (!pair)
        return qor::string("(unspecified)");
    qor::string out;
    (local ? pair->local : pair->remote)->address.append_text(out);
    return out;
}
} // namespace

bool Session::videoNetworkDesired() const
{
    bool codecs = false;
    for (const Settings::PerNetworkType& perNetwork : mSettings.perNetworkType)
        codecs = codecs || !perNetwork.videoCodecs.empty();
    if (!codecs)
        return false;
    if (mDesiredMedia & MediaKind::OutgoingVideo)
        return true;
    return (mDesiredMedia & MediaKind::IncomingVideo) &&
           hasActiveLine(mTheirOffer.get(), "video", Profile::RtpMask, false);
}

bool Session::textMessageNetworkDesired() const
{
    if (!mMsrpUserAgent || !(mDesiredMedia & MediaKind::TextMessage))
        return false;
    return hasActiveLine(mTheirOffer.get(), "message", Profile::MsrpMask, true) ||
           hasActiveLine(&mOurDescription, "message", Profile::MsrpMask, true) || !mOutgoingTextMessages.empty() ||
           !mOutgoingFiles.empty();
}

qor::auto_ptr<Msrp::Core::PrivateSession> Session::textMessageCreateTransport()
{
    qor::auto_ptr<Msrp::Core::PrivateSession> made = mMsrpUserAgent->createSession();
    made->stateNotifier().set(selfCall(&Session::textMessageStateChanged));
    for (const qor::mime::content_type& type : mSettings.msrp.contentTypes)
        made->acceptedTypes.push_back(type);
    mTextTransportSender.cancel_all();
    mTextTransportSender.post(selfCall(&Session::textMessageTransportMade));
    return made;
}

void Session::textMessageTransportMade()
{
    // An offer under way carries the new path, and so does an answer to an offer with a text-message line;
    // otherwise the next offer must.
    const bool answering = mState == State::PreparingOurAnswer || mState == State::OurAnswerReady;
    if (mState == State::PreparingOurOffer ||
        (answering && hasActiveLine(mTheirOffer.get(), "message", Profile::MsrpMask, true)))
        return;
    mPendingForceOffer = true;
    handlePendingChanges();
}

void Session::selectFeasibleInterfaces(qor::network::interface_snapshot& out)
{
    out.clear();
    qor::network::communicator2* communicator = mShared.communicator();
    if (communicator && communicator->interface_detector()) {
        qor::network::interface_snapshot all = communicator->interface_detector()->do_get_all_interfaces();
        for (qor::network::interface_info& entry : all)
            if ((entry.flags & qor::network::interface_flags::up) &&
                !(entry.flags & qor::network::interface_flags::loopback))
                out.push_back(std::move(entry));
        if (!communicator->constraint().empty())
            out.filter_by_kinds(communicator->constraint(), mSignallingChannel.local);
    }
    const qor::network::address& signalling = mSignallingChannel.local;
    if (signalling.has_ip()) {
        if (!out.find_by_ip(signalling)) {
            qor::network::interface_info pseudo;
            pseudo.name = "Signaling";
            pseudo.address.ipv4 = signalling.ipv4;
            pseudo.address.ipv6 = signalling.ipv6;
            pseudo.prefix_length = 32;
            pseudo.flags = qor::network::interface_flags::up |
                           (signalling.is_loopback() ? qor::network::interface_flags::loopback : 0);
            out.insert(0, std::move(pseudo));
        }
        const int32_t at = int32_t(out.find_by_ip(signalling) - out.begin());
        if (at > 0) {
            qor::network::interface_info first = std::move(out[at]);
            out.erase(at);
            out.insert(0, std::move(first));
        }
    }
    const Shared::InterfaceRating& rating = mShared.interfaceRating();
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName);
    if (log.entry) {
        log.message("Selected feasible network interfaces.");
        if (rating)
            log.message("\nNOTE: Using custom interface rating function.");
        log.attribute("Signalling Channel Local Address", mSignallingChannel.local)
            .attribute("Signalling Channel Remote Address", mSignallingChannel.remote)
            .attribute(rating ? array_const_ref<char>("Initial Feasible Network Interfaces")
                              : array_const_ref<char>("Feasible Network Interfaces"),
                       interfacesText(out));
    }
    if (rating) {
        rating(out, mSettings.accountId, mSignallingChannel);
        if (log.entry)
            log.attribute("Final Feasible Network Interfaces", interfacesText(out));
    }
}

void Session::initializeNetworks()
{
    bool working[2] = {};
    bool desired[2] = {};
    bool made[2] = {};
    MediaStream* const streams[2] = {&mAudioStream, &mVideoStream};
    for (int32_t i = 0; i < 2; ++i) {
        const qor::thread::mutex::lock hold(streams[i]->networkLock);
        working[i] = streams[i]->network && streams[i]->network->state() != Private::Network::State::Failed;
    }
    desired[0] = (mDesiredMedia & MediaKind::Audio) != 0;
    desired[1] = videoNetworkDesired();
    qor::network::interface_snapshot interfaces;
    bool selected = false;
    for (int32_t i = 0; i < 2; ++i) {
        if (!desired[i] || working[i])
            continue;
        if (mState == State::NotInTransaction)
            setState(State::PreparingOurOffer);
        if (!selected)
            selectFeasibleInterfaces(interfaces);
        selected = true;
        Private::NetworkParameters parameters;
        parameters.packetSink = streams[i];
        parameters.interfaces = &interfaces;
        parameters.signallingLocal = mSignallingChannel.local;
        parameters.signallingRemote = mSignallingChannel.remote;
        parameters.streamState = &streams[i]->streamState;
        parameters.audio = i == 0;
        parameters.settings = &mSettings;
        parameters.srtp = &mSrtp;
        parameters.natTraversal = &mNatTraversal;
        parameters.sessionShared = mZrtp.get();
        parameters.dispatcher = mShared.dispatcher();
        qor::auto_ptr<Private::Network> network = mShared.networks().create(parameters);
        {
            const qor::thread::mutex::lock hold(streams[i]->networkLock);
            std::swap(network, streams[i]->network);
            streams[i]->networkRecord = MediaNetwork();
        }
        network.reset();
        made[i] = true;
    }
    if (made[0])
        audioNetworkStateChanged();
    if (made[1])
        videoNetworkStateChanged();
    if (textMessageNetworkDesired() && (!mMsrpSession || mMsrpSession->state() == Msrp::Core::Session::State::Error)) {
        if (mState == State::NotInTransaction)
            setState(State::PreparingOurOffer);
        // The old session leaves its core before the new one joins.
        mMsrpSession.reset();
        mMsrpSession = textMessageCreateTransport();
        textMessageStateChanged();
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::initializeNetworks")
            .attribute("State", stateName(mState))
            .attribute_formatted("Network for Audio", "Working: %{}, Desired: %{}, Was Reset: %{}", int32_t(working[0]),
                                 int32_t(desired[0]), int32_t(made[0]))
            .attribute_formatted("Network for Video", "Working: %{}, Desired: %{}, Was Reset: %{}", int32_t(working[1]),
                                 int32_t(desired[1]), int32_t(made[1]));
}

void Session::audioNetworkStateChanged()
{
    networkStateChanged(mAudioStream, "Rtp::Session::audioNetworkStateChanged", &Session::audioNetworkStateChanged);
}

void Session::videoNetworkStateChanged()
{
    networkStateChanged(mVideoStream, "Rtp::Session::videoNetworkStateChanged", &Session::videoNetworkStateChanged);
}

void Session::networkStateChanged(MediaStream& stream, array_const_ref<char> operation, void (Session::*again)())
{
    qor::auto_ptr<Private::Network> dropped;
    qor::array<ErrorEntry> errors;
    bool settled = false;
    bool failedInCall = false;
    {
        const qor::thread::mutex::lock hold(stream.networkLock);
        Private::Network* network = stream.network.get();
        if (!network)
            return;
        network->setStateCallback(selfCall(again));
        const Private::Network::State state = network->state();
        stream.networkRecord.gathering = state == Private::Network::State::Gathering;
        if (mState == State::PreparingOurOffer || mState == State::PreparingOurAnswer) {
            settled = state == Private::Network::State::Ready || state == Private::Network::State::Failed;
            if (state == Private::Network::State::Ready) {
                collectLocalCandidates(stream, *network);
                if (stream.networkRecord.candidates.empty())
                    dropped = std::move(stream.network);
            } else if (state == Private::Network::State::Failed) {
                dropped = std::move(stream.network);
            }
        } else if ((mState == State::OurOfferChanged || mState == State::OurAnswerReady ||
                    mState == State::NotInTransaction) &&
                   state == Private::Network::State::Failed) {
            network->appendErrors(errors);
            failedInCall = true;
        }
    }
    if (dropped) {
        dropped.reset();
        stream.networkRecord = MediaNetwork();
    }
    if (settled)
        mNetworkChangedNotifier.notify();
    if (!failedInCall)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        qor::string text;
        for (const ErrorEntry& e : errors) {
            if (!text.empty())
                text.append("\n");
            e.error.format(text);
            if (!e.note.empty())
                text.append(": ").append(e.note);
        }
        log.message(operation).attribute("State", stateName(mState)).attribute("Error", text);
    }
    networkFailed(std::move(errors));
}

void Session::collectLocalCandidates(MediaStream& stream, Private::Network& network)
{
    MediaNetwork& record = stream.networkRecord;
    record.candidates.clear();
    network.appendLocalCandidates(record.candidates);
    record.candidates.remove_redundant();
    const qor::network::ice::default_candidate_merits& merits = mNatTraversal.ice.meritOfTypeOfDefaultCandidate;
    const int32_t rtp = record.candidates.find_default(1, merits);
    const int32_t rtcp = record.candidates.find_default(2, merits);
    if (rtp == record.candidates.size() || rtcp == record.candidates.size()) {
        record.candidates.clear();
        return;
    }
    record.defaultRtp = record.candidates[rtp]->address;
    record.defaultRtcp = record.candidates[rtcp]->address;
    for (const qor::network::ice::ref<qor::network::ice::candidate>& candidate : record.candidates)
        stream.ice.local_candidates.push_back(candidate);
}

void Session::someNetworkChanged()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::someNetworkChanged").attribute("State", stateName(mState));
    mNetworkChangedNotifier.set(selfCall(&Session::someNetworkChanged));
    bool any = false;
    bool gathering = false;
    for (MediaStream* stream : {static_cast<MediaStream*>(&mAudioStream), static_cast<MediaStream*>(&mVideoStream)}) {
        qor::auto_ptr<Private::Network> failed;
        {
            const qor::thread::mutex::lock hold(stream->networkLock);
            if (!stream->network)
                continue;
            const Private::Network::State state = stream->network->state();
            if (state == Private::Network::State::Failed)
                failed = std::move(stream->network);
            else
                gathering = gathering || state == Private::Network::State::Gathering || stream->networkRecord.gathering;
        }
        any = any || !failed;
    }
    if (mMsrpSession) {
        const Msrp::Core::PrivateSession::State state = mMsrpSession->state();
        if (state == Msrp::Core::PrivateSession::State::Error) {
            // Its own state callback goes with it: what waited to be sent fails here.
            mMsrpSession.reset();
            failOutgoing(2);
        } else
            gathering = gathering || state == Msrp::Core::PrivateSession::State::Initializing;
    }
    any = any || mMsrpSession;
    if (gathering)
        return;
    if (any) {
        if (mWaitingForNetwork)
            mNoNetworkSender.cancel_all();
        mWaitingForNetwork = false;
        if (mState == State::PreparingOurOffer)
            finishOurOffer();
        else if (mState == State::PreparingOurAnswer)
            finishOurAnswer();
        return;
    }
    if (!mWaitingForNetwork)
        mNoNetworkSender.post_delayed(selfCall(&Session::noNetworkTimeout),
                                      mSettings.maxTimeToWaitForWorkingNetworkInMilliSeconds);
    mWaitingForNetwork = true;
    mNetworkCheckNotifier.notify_after(networkRecheckMilliseconds);
}

Session& Session::networkParametersChanged()
{
    onMainThread("Rtp::Session::networkParametersChanged");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::networkParametersChanged").attribute("State", stateName(mState));
    if (qor::network::communicator2* communicator = mShared.communicator())
        communicator->nat64().reset();
    if (!mNetworkCheckNotifier.waiting()) {
        mNetworkCheckNotifier.cancel();
        mNetworkCheckNotifier.set(selfCall(&Session::networkParametersChangedFromCheck));
    }
    switch (mState) {
    case State::OurOfferChanged:
        mPendingNetworkParametersChanged = true;
        return *this;
    case State::NotInitialized:
    case State::Error:
        return *this;
    case State::OurAnswerReady:
        setState(State::PreparingOurAnswer);
        break;
    case State::NotInTransaction:
        setState(State::PreparingOurOffer);
        break;
    default:
        break;
    }
    mIce->reset();
    for (MediaStream* stream : {static_cast<MediaStream*>(&mAudioStream), static_cast<MediaStream*>(&mVideoStream)}) {
        qor::auto_ptr<Private::Network> network;
        {
            const qor::thread::mutex::lock hold(stream->networkLock);
            network = std::move(stream->network);
        }
        network.reset();
        stream->networkRecord = MediaNetwork();
    }
    pauseIncomingWaits(true);
    mMsrpSession.reset();
    initializeNetworks();
    mNetworkChangedNotifier.notify();
    return *this;
}

void Session::networkParametersChangedFromCheck()
{
    networkParametersChanged();
}

void Session::resolveServers()
{
    using NatMode = Settings::NatTraversal::Mode;
    qor::network::communicator2* communicator = mShared.communicator();
    qor::array<Settings::NatTraversal::TurnServer>& servers = mNatTraversal.servers;
    if (mNatTraversal.mode != NatMode::Disabled) {
        for (int32_t i = servers.size(); i-- > 0;) {
            qor::network::address& address = servers[i].address;
            if (address.has_ip())
                continue;
            if (!address.host.empty()) {
                const auto query = [&](bool a) {
                    qor::auto_ptr<qor::network::dns::request> request(new qor::network::dns::request);
                    request->name = address.host;
                    request->context = uint64_t(i);
                    qor::auto_ptr<qor::handle> handle;
                    if (communicator && a)
                        handle = communicator->dns_query_a(std::move(request),
                                                           qor::network::dns::a::callback(this, &Session::dnsAAnswer));
                    else if (communicator)
                        handle = communicator->dns_query_aaaa(
                            std::move(request), qor::network::dns::aaaa::callback(this, &Session::dnsAaaaAnswer));
                    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                        log.message(handle ? (a ? array_const_ref<char>("Querying DNS A record...")
                                                : array_const_ref<char>("Querying DNS AAAA record..."))
                                           : (a ? array_const_ref<char>("Failed to initiate DNS A query.")
                                                : array_const_ref<char>("Failed to initiate DNS AAAA query.")))
                            .attribute("State", stateName(mState))
                            .attribute("Host Name", address.host);
                    return handle;
                };
                mDnsRequestA = query(true);
                mDnsRequestAaaa = query(false);
                if (mDnsRequestA || mDnsRequestAaaa)
                    return;
            }
            servers.erase(i);
        }
        if (servers.empty())
            mNatTraversal.mode = NatMode::Disabled;
    }
    networkParametersChanged();
}

void Session::dnsAAnswer(qor::auto_ptr<qor::network::dns::request> request,
                         qor::auto_ptr<qor::array<qor::network::dns::a::record>> records)
{
    mDnsRequestA.reset();
    const int32_t index = int32_t(request->context);
    if (index >= mNatTraversal.servers.size())
        return;
    qor::network::address& address = mNatTraversal.servers[index].address;
    if (records && !records->empty()) {
        address.ipv4 = (*records)[0].address;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
            qor::network::address ip;
            ip.ipv4 = address.ipv4;
            log.message("DNS A query finished.")
                .attribute("State", stateName(mState))
                .attribute("Host Name", address.host)
                .attribute("IPv4 Address", ip);
        }
    } else if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        log.message("DNS A record is not available or unusable.")
            .attribute("State", stateName(mState))
            .attribute("Host Name", address.host);
    }
    if (!mDnsRequestAaaa)
        serverResolved(index);
}

void Session::dnsAaaaAnswer(qor::auto_ptr<qor::network::dns::request> request,
                            qor::auto_ptr<qor::array<qor::network::dns::aaaa::record>> records)
{
    mDnsRequestAaaa.reset();
    const int32_t index = int32_t(request->context);
    if (index >= mNatTraversal.servers.size())
        return;
    qor::network::address& address = mNatTraversal.servers[index].address;
    if (records && !records->empty()) {
        address.ipv6 = (*records)[0].address;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
            qor::network::address ip;
            ip.ipv6 = address.ipv6;
            log.message("DNS AAAA query finished.")
                .attribute("State", stateName(mState))
                .attribute("Host Name", address.host)
                .attribute("IPv6 Address", ip);
        }
    } else if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        log.message("DNS AAAA record is not available or unusable.")
            .attribute("State", stateName(mState))
            .attribute("Host Name", address.host);
    }
    if (!mDnsRequestA)
        serverResolved(index);
}

void Session::serverResolved(int32_t index)
{
    const qor::network::address& address = mNatTraversal.servers[index].address;
    if (!address.has_ip())
        mNatTraversal.servers.erase(index);
    resolveServers();
}

void Session::MediaStream::startOrUpdateNetwork(Session& session, Private::Network* detached)
{
    using LoggingXml::yesNo;
    // While checks run, the first valid pairs carry the media as soon as every component has one.
    const bool early = ice.checks.state == qor::network::ice::check_list_state::running && Ice::hasValidPairs(*this);
    const Ice::PairRef rtpPair = early ? Ice::firstValidPair(ice.valid_list, 1) : ice.selected_rtp;
    const Ice::PairRef rtcpPair = early ? Ice::firstValidPair(ice.valid_list, 2) : ice.selected_rtcp;
    const bool useIncoming = session.mNatTraversal.useIncomingMediaAddressForOutgoingMedia;
    const qor::network::address noAddress;
    const qor::network::address& theirRtp = info ? info->theirRtp : noAddress;
    const qor::network::address& theirRtcp = info ? info->theirRtcp : noAddress;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, name); log.entry) {
        qor::string localRtp;
        qor::string localRtcp;
        networkRecord.defaultRtp.append_text(localRtp);
        networkRecord.defaultRtcp.append_text(localRtcp);
        log.message("Rtp::Session::MediaStream::startOrUpdateNetwork")
            .attribute("ICE Check List State", qor::network::ice::check_list_state_name(ice.checks.state))
            .attribute_formatted("Available Local Addresses",
                                 " RTP (SDP): %{}\nRTCP (SDP): %{}\n RTP (ICE): %{}\nRTCP (ICE): %{}", localRtp,
                                 localRtcp, addressOrUnspecified(rtpPair, true), addressOrUnspecified(rtcpPair, true))
            .attribute("Use Incoming", yesNo(useIncoming));
    }
    const auto destination = [&](const qor::network::address& incoming, const qor::network::address& sdp) {
        return useIncoming && !incoming.unspecified() ? incoming : sdp;
    };
    const auto localOf = [](const qor::network::ice::ref<qor::network::ice::candidate_pair>& pair,
                            const qor::network::address& fallback) {
        if (!pair)
            return fallback;
        return pair->local->base ? pair->local->base->address : pair->local->address;
    };
    const qor::network::address local[2] = {localOf(rtpPair, networkRecord.defaultRtp),
                                            localOf(rtcpPair, networkRecord.defaultRtcp)};
    const qor::network::address remote[2] = {
        rtpPair ? rtpPair->remote->address : destination(networkRecord.incomingRtp, theirRtp),
        rtcpPair ? rtcpPair->remote->address : destination(networkRecord.incomingRtcp, theirRtcp)};
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, name); log.entry)
        log.message("Rtp::Session::MediaStream::startOrUpdateNetwork")
            .attribute_formatted("Selected Local Addresses", " RTP: %{}; was %{}\nRTCP: %{}; was %{}", local[0],
                                 networkRecord.selected[0], local[1], networkRecord.selected[1])
            .attribute_formatted("Selected Remote Addresses", " RTP: %{}; was %{}\nRTCP: %{}; was %{}", remote[0],
                                 networkRecord.selected[2], remote[1], networkRecord.selected[3]);
    qor::auto_ptr<Private::SrtpKeySet> keys;
    if (info && info->sdes) {
        const qor::hash::sha1::digest digest = keysDigest(info->sdes->keys);
        if (std::memcmp(digest.data(), sdesDigest, sizeof sdesDigest) != 0) {
            keys.reset(new Private::SrtpKeySet(info->sdes->keys));
            std::memcpy(sdesDigest, digest.data(), sizeof sdesDigest);
        }
    }
    if (!detached)
        return;
    const Private::Network::State state = detached->state();
    const bool same = local[0] == networkRecord.selected[0] && local[1] == networkRecord.selected[1] &&
                      remote[0] == networkRecord.selected[2] && remote[1] == networkRecord.selected[3];
    if (same && !keys && state == Private::Network::State::Running)
        return;
    networkRecord.selected[0] = local[0];
    networkRecord.selected[1] = local[1];
    networkRecord.selected[2] = remote[0];
    networkRecord.selected[3] = remote[1];
    const bool mux = info && info->rtcpMux;
    const Private::Network::DtlsRole role = info ? info->dtlsRole : Private::Network::DtlsRole::Unspecified;
    const qor::sdp::fingerprint fingerprint = info ? info->theirFingerprint : qor::sdp::fingerprint();
    if (state == Private::Network::State::Ready)
        detached->start(local, remote, mux, role, fingerprint, std::move(keys));
    else if (state == Private::Network::State::Running)
        detached->startOrUpdate(local, remote, mux, role, fingerprint, std::move(keys));
}
} // namespace Rtp
