#include "core/qor_incident.h"
#include "core/qor_thread_mutex.h"
#include "crypto/qor_uuid.h"
#include "rtp/Rtp_SdpText.h"
#include "rtp/Rtp_Session.h"
#include "rtp/Rtp_SessionIce.h"

#include <cstring>
#include <utility>

namespace Rtp
{
namespace
{
using Private::decimalText;
using Private::wholeDecimal;
using qor::array_const_ref;
using Mode = Settings::Srtp::Mode;

bool hasProfileWithin(const qor::sdp::media_description& line, Session::ProfileSet mask) noexcept
{
    const Session::ProfileSet profile = Session::parseProfile(line.line.proto);
    return profile != 0 && (profile & ~mask) == 0;
}

bool hasUsablePort(const qor::sdp::media_description& line) noexcept
{
    uint64_t port = 0;
    return wholeDecimal(line.line.port, 65535, port) && port >= 1;
}

bool isFileTransfer(const qor::sdp::media_description& line) noexcept
{
    return !line.attributes.msrp.file.transfer_id.empty();
}

bool holdsFormat(const qor::sdp::media_description& line, array_const_ref<char> payload) noexcept
{
    for (const qor::string& format : line.line.formats)
        if (array_const_ref<char>(format) == payload)
            return true;
    return false;
}

// Our fingerprint, and the setup that the stream's DTLS role asks for: actpass while it has none.
void writeDtlsSetup(qor::sdp::media_description& line, const qor::sdp::fingerprint& fingerprint,
                    Private::Network::DtlsRole role)
{
    line.attributes.fingerprint = fingerprint;
    if (fingerprint.hash_function.empty() && fingerprint.value.empty())
        return;
    using Role = Private::Network::DtlsRole;
    line.attributes.setup = role == Role::Active    ? qor::sdp::setup_kind::active
                            : role == Role::Passive ? qor::sdp::setup_kind::passive
                                                    : qor::sdp::setup_kind::actpass;
}

bool sameTransportAddress(const qor::network::address& a, const qor::network::address& b) noexcept
{
    return a.port == b.port && (a.same_ip(b) || (a.unspecified() && b.unspecified()));
}

qor::string uuidText(const unsigned char (&bytes)[16])
{
    qor::uuid value;
    std::memcpy(&value, bytes, sizeof value);
    qor::string out;
    qor::uuid::append_text(value, out);
    return out;
}

qor::string keyMaterial(const Session::SdesCrypto& crypto)
{
    qor::string out;
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(crypto.keys.masterKey.data()),
                                     crypto.keys.masterKey.size()));
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(crypto.keys.masterSalt.data()),
                                     crypto.keys.masterSalt.size()));
    return out;
}
} // namespace

namespace Private
{
void writeAcceptTypes(qor::sdp::media_description& line, const Settings::Msrp& settings)
{
    for (const qor::mime::content_type& type : settings.contentTypes) {
        qor::string text;
        line.attributes.msrp.accept_types.push_back(std::move(type.format(text)));
    }
}
} // namespace Private

bool Session::iceInUse() const noexcept
{
    using NatMode = Settings::NatTraversal::Mode;
    return (mNatTraversal.mode == NatMode::IceWithStun || mNatTraversal.mode == NatMode::IceWithTurn) &&
           mNatTraversal.ice.variant == Settings::NatTraversal::Ice::Variant::Standard &&
           mNatTraversal.ice.maxCandidatePairCountPerMediaStream > 0;
}

bool Session::hasNetwork(MediaStream& stream)
{
    const qor::thread::mutex::lock hold(stream.networkLock);
    return bool(stream.network);
}

NetworkType Session::networkTypeOf(MediaStream& stream)
{
    const qor::thread::mutex::lock hold(stream.networkLock);
    return stream.network ? stream.network->networkKindForAddress(stream.networkRecord.defaultRtp) : NetworkType::Wifi;
}

void Session::offerProfiles(ProfileSet& plain, ProfileSet& secure) const noexcept
{
    const bool dtlsOnly = mSrtp.sdes.mode == Mode::Disabled && mSrtp.dtls.mode != Mode::Disabled &&
                          !mSrtp.dtls.useRtpSavpTransportByDefault && mSrtp.zrtp.mode == Mode::Disabled;
    const bool feedback = mSettings.profile == Settings::Profile::Avpf;
    plain = feedback ? Profile::Avpf : Profile::Avp;
    secure =
        dtlsOnly ? (feedback ? Profile::DtlsSavpf : Profile::DtlsSavp) : (feedback ? Profile::Savpf : Profile::Savp);
}

int32_t Session::findMediaLine(const qor::sdp::session_description& ours, array_const_ref<char> media,
                               ProfileSet mask) noexcept
{
    int32_t any = ours.media.size();
    for (int32_t i = 0; i < ours.media.size(); ++i) {
        const qor::sdp::media_description& line = *ours.media[i];
        if (array_const_ref<char>(line.line.media) != media || !hasProfileWithin(line, mask))
            continue;
        if (hasUsablePort(line))
            return i;
        if (any == ours.media.size())
            any = i;
    }
    return any;
}

int32_t Session::findTextMessageLine(const qor::sdp::session_description& ours, ProfileSet mask) noexcept
{
    for (int32_t i = 0; i < ours.media.size(); ++i) {
        const qor::sdp::media_description& line = *ours.media[i];
        if (array_const_ref<char>(line.line.media) == array_const_ref<char>("message") &&
            hasProfileWithin(line, mask) && hasUsablePort(line) && !isFileTransfer(line))
            return i;
    }
    return ours.media.size();
}

bool Session::hasMediaLineWithProfile(const qor::sdp::session_description& ours, ProfileSet mask) noexcept
{
    for (const qor::sdp::value_ptr<qor::sdp::media_description>& line : ours.media)
        if (hasProfileWithin(*line, mask))
            return true;
    return false;
}

void Session::rejectMediaLines(qor::sdp::session_description& ours, array_const_ref<char> media, ProfileSet mask)
{
    for (int32_t i = ours.media.size(); i-- > 0;)
        if (array_const_ref<char>(ours.media[i]->line.media) == media && hasProfileWithin(*ours.media[i], mask))
            rejectMediaDescription(*ours.media[i]);
}

void Session::rejectTextMessageLines(qor::sdp::session_description& ours, array_const_ref<char> media, ProfileSet mask)
{
    for (int32_t i = ours.media.size(); i-- > 0;)
        if (array_const_ref<char>(ours.media[i]->line.media) == media && hasProfileWithin(*ours.media[i], mask) &&
            !isFileTransfer(*ours.media[i]))
            rejectMediaDescription(*ours.media[i]);
}

void Session::rejectMediaDescription(qor::sdp::media_description& line)
{
    line.line.port = "0";
    if (line.connections.empty())
        line.connections.push_back(qor::sdp::value_ptr<qor::sdp::connection>(new qor::sdp::connection));
    while (line.connections.size() > 1)
        line.connections.erase(line.connections.size() - 1);
    qor::sdp::connection& connection = *line.connections[0];
    connection.network_type = "IN";
    connection.address_type = "IP4";
    connection.address = "0.0.0.0";
    line.attributes.rtcp.port.clear();
    line.attributes.rtcp.address.reset();
    line.attributes.ice.candidates.clear();
    line.attributes.ice.remote_candidates.clear();
    line.attributes.legacy_candidates.clear();
    line.attributes.msrp.clear();
}

void Session::writeDirection(qor::sdp::media_description& line, HoldState hold) const
{
    const bool audio = array_const_ref<char>(line.line.media) == array_const_ref<char>("audio");
    const bool receive = audio || (mDesiredMedia & MediaKind::IncomingVideo);
    const bool send = audio || (mDesiredMedia & MediaKind::OutgoingVideo);
    using Kind = qor::sdp::direction_kind;
    if (hold == HoldState::Held)
        line.attributes.direction = send ? Kind::sendonly : Kind::inactive;
    else
        line.attributes.direction =
            receive ? (send ? Kind::sendrecv : Kind::recvonly) : (send ? Kind::sendonly : Kind::inactive);
}

void Session::writeMediaLabels(qor::sdp::media_description& line, bool video)
{
    const MediaRecord& record = video ? mVideo : mAudio;
    Private::StreamState& state = video ? mVideoStream.streamState : mAudioStream.streamState;
    uint32_t ssrc = 0;
    {
        const qor::thread::mutex::lock hold(state.lock);
        ssrc = state.ssrc;
    }
    qor::sdp::ssrc_info& entry = line.attributes.ssrc[decimalText(ssrc)];
    const qor::string stream = uuidText(mMediaStreamId);
    const qor::string track = uuidText(record.trackId);
    entry.cname = mSettings.cName;
    entry.msid.clear();
    entry.msid.set(stream, track);
    entry.attributes.clear();
    entry.attributes.push_back(qor::formatted("mslabel:%{}", stream));
    entry.attributes.push_back(qor::formatted("label:%{}", track));
}

void Session::writeOfferFormats(Bridge::CodecCatalogue catalogue, qor::sdp::media_description& line,
                                const CodecOptions& options, const Codec::List& codecs,
                                const qor::array_map<qor::string, int32_t, qor::nocase_comparator>* previous)
{
    const bool audio = array_const_ref<char>(line.line.media) == array_const_ref<char>("audio");
    qor::array<int32_t> clockRates;
    for (const Codec::Description& codec : codecs) {
        const Bridge::ICommonCodecInfo* info = Private::codecByPayloadText(catalogue, codec.identifier);
        if (!info)
            continue;
        qor::string payload(info->payloadText());
        if (previous)
            if (const auto* kept = previous->find_entry(info->encodingName()))
                payload = decimalText(kept->value);
        if (holdsFormat(line, payload))
            continue;
        if (std::find(clockRates.begin(), clockRates.end(), info->clockRate()) == clockRates.end())
            clockRates.push_back(info->clockRate());
        line.line.formats.push_back(payload);
        uint64_t number = 0;
        const bool wellKnown =
            wholeDecimal(payload, 127, number) && qor::sdp::is_static_payload_type(int32_t(number)) && number != 34;
        if (!wellKnown || mSettings.sdp.includeRtpmapForWellKnownCodecs)
            line.attributes.rtpmap.set(payload, Private::rtpmapValue(info->encodingName()));
        info->writeOurFormat(line, payload, options);
    }
    if (audio && !codecs.empty() && mSettings.dtmfRfc2833.enabled) {
        if (mSettings.dtmfRfc2833.negotiateOnly8kHzClockRate) {
            clockRates.clear();
            clockRates.push_back(8000);
        }
        for (const Bridge::TelephoneEvent& row : Bridge::telephoneEventTable) {
            if (std::find(clockRates.begin(), clockRates.end(), row.clockRate) == clockRates.end())
                continue;
            qor::string payload(row.payloadText);
            if (previous)
                if (const auto* kept = previous->find_entry(array_const_ref<char>(row.encodingName)))
                    payload = decimalText(kept->value);
            if (holdsFormat(line, payload))
                continue;
            line.line.formats.push_back(payload);
            line.attributes.rtpmap.set(payload, array_const_ref<char>(row.encodingName));
            line.attributes.fmtp.set(payload, array_const_ref<char>("0-15"));
        }
    }
    if (audio)
        line.attributes.ptime = decimalText(options.packetTime);
}

void Session::writeAnswerFormats(Bridge::CodecCatalogue catalogue, qor::sdp::media_description& line,
                                 const CodecOptions& options, array_const_ref<char> selectedEncoding,
                                 const qor::array_map<int32_t, qor::string>& acceptedPayloads)
{
    for (const auto& entry : acceptedPayloads) {
        const bool selected = array_const_ref<char>::equals_nocase(entry.value, selectedEncoding);
        const bool event = isTelephoneEvent(entry.value);
        if (!selected && !event)
            continue;
        const qor::string payload = decimalText(entry.key);
        if (selected)
            line.line.formats.insert(0, payload);
        else
            line.line.formats.push_back(payload);
        if (entry.key == 34 || mSettings.sdp.includeRtpmapForWellKnownCodecs ||
            !qor::sdp::is_static_payload_type(entry.key)) {
            line.attributes.rtpmap.set(payload, Private::rtpmapValue(entry.value));
            if (event)
                line.attributes.fmtp.set(payload, array_const_ref<char>("0-15"));
        }
        if (const Bridge::ICommonCodecInfo* info = Private::codecByEncoding(catalogue, entry.value))
            info->writeOurFormat(line, payload, options);
    }
    if (array_const_ref<char>(line.line.media) == array_const_ref<char>("audio")) {
        const Bridge::ICommonCodecInfo* codec = Private::codecByEncoding(catalogue, selectedEncoding);
        line.attributes.ptime = decimalText(codec ? codec->adjustPacketTime(options.packetTime) : options.packetTime);
    }
}

void Session::writeOfferCrypto(qor::sdp::media_description& line, const MediaStream& stream)
{
    for (const SdesCrypto& crypto : stream.sdes) {
        if (crypto.tag.empty())
            continue;
        qor::sdp::value_ptr<qor::sdp::crypto> attribute(new qor::sdp::crypto);
        attribute->tag = crypto.tag;
        attribute->suite = qor::srtp::crypto_suite_name(crypto.keys.suite);
        attribute->key_params.push_back(qor::sdp::key_param());
        attribute->key_params[0].key_salt = keyMaterial(crypto);
        line.attributes.crypto.push_back(std::move(attribute));
    }
}

void Session::writeTextMessageTransport(qor::sdp::media_description& line)
{
    line.connections.clear();
    const qor::array_const_ref<Msrp::Core::Uri> path =
        mMsrpSession ? mMsrpSession->localPath() : qor::array_const_ref<Msrp::Core::Uri>();
    if (path.empty())
        return;
    const qor::network::address& local = path[0].address();
    line.line.port = decimalText(local.port);
    qor::sdp::value_ptr<qor::sdp::connection> connection(new qor::sdp::connection);
    connection->network_type = "IN";
    connection->address_type = local.ipv6.is_zero() ? "IP4" : "IP6";
    connection->address = local.host_text("0.0.0.0");
    line.connections.push_back(std::move(connection));
    line.attributes.msrp.path.clear();
    for (const Msrp::Core::Uri& uri : path) {
        qor::string text;
        line.attributes.msrp.path.push_back(uri.format(text));
    }
}

void Session::writeConnection(qor::sdp::connection& out, const qor::network::address& address,
                              const StreamInfo* theirs) const
{
    using Substitution = Settings::Sdp::Substitution;
    const Settings::Sdp::AddressTransformation& transformation = mSettings.sdp.addressTransformation;
    const Settings::Sdp::Rule& rule = !address.ipv6.is_zero()                     ? transformation.localIpv6
                                      : (address.ipv4 & 0xFFFFFFF8) == 0xC0000000 ? transformation.localDsLite
                                                                                  : transformation.localIpv4;
    const Substitution substitution = !theirs                            ? rule.remoteUnknown
                                      : !theirs->theirRtp.ipv6.is_zero() ? rule.remoteIpv6
                                                                         : rule.remoteIpv4;
    qor::network::address shown = address;
    if (substitution == Substitution::PrivateIpv4) {
        shown.ipv4 = transformation.privateIpv4;
        shown.ipv6 = qor::network::ipv6_address();
    }
    out.network_type = "IN";
    out.address_type = shown.ipv6.is_zero() ? "IP4" : "IP6";
    out.address = shown.host_text("0.0.0.0");
}

void Session::updateMediaTransportDescription(qor::sdp::media_description& line, MediaStream& stream, bool answering,
                                              const StreamInfo* theirs)
{
    const bool ice = iceInUse();
    const qor::network::ice::local_info& local = stream.ice;
    const bool selected = ice && local.selected_rtp;
    qor::network::address rtp = selected ? local.selected_rtp->local->address : stream.networkRecord.defaultRtp;
    qor::network::address rtcp;
    if (!selected) {
        rtcp = stream.networkRecord.defaultRtcp;
    } else if (local.selected_rtcp) {
        rtcp = local.selected_rtcp->local->address;
    } else {
        rtcp = rtp;
        rtcp.port = uint16_t(rtp.port + 1);
    }

    line.line.port = decimalText(rtp.port);
    if (line.connections.empty())
        line.connections.push_back(qor::sdp::value_ptr<qor::sdp::connection>(new qor::sdp::connection));
    while (line.connections.size() > 1)
        line.connections.erase(line.connections.size() - 1);
    writeConnection(*line.connections[0], rtp, theirs);

    line.attributes.rtcp_mux = mSettings.enableRtcpMux && !(answering && !(theirs && theirs->rtcpMux));

    const bool sharedIp = rtp.same_ip(rtcp);
    if (sharedIp && int32_t(rtcp.port) == int32_t(rtp.port) + 1 && (rtcp.port & 1) != 0) {
        line.attributes.rtcp.port.clear();
        line.attributes.rtcp.address.reset();
    } else {
        line.attributes.rtcp.port = decimalText(rtcp.port);
        if (sharedIp) {
            line.attributes.rtcp.address.reset();
        } else {
            line.attributes.rtcp.address = qor::sdp::value_ptr<qor::sdp::connection>(new qor::sdp::connection);
            writeConnection(*line.attributes.rtcp.address, rtcp, theirs);
        }
    }

    qor::sdp::media_ice& attributes = line.attributes.ice;
    attributes.ufrag.clear();
    attributes.pwd.clear();
    attributes.candidates.clear();
    attributes.remote_candidates.clear();
    if (ice) {
        attributes.ufrag = local.local_credentials.ufrag;
        attributes.pwd = local.local_credentials.password;
        const bool completed = local.checks.state == qor::network::ice::check_list_state::completed;
        if (selected) {
            local.selected_rtp->local->add_to_sdp(line);
            if (local.selected_rtcp)
                local.selected_rtcp->local->add_to_sdp(line);
        } else {
            for (const qor::network::ice::ref<qor::network::ice::candidate>& candidate : local.local_candidates)
                if (!completed || sameTransportAddress(candidate->address, rtp) ||
                    sameTransportAddress(candidate->address, rtcp))
                    candidate->add_to_sdp(line);
        }
        if (completed && selected && mIce->role() == qor::network::ice::role::controlling && !answering) {
            local.selected_rtp->remote->add_remote_candidate_to_sdp(line);
            if (local.selected_rtcp)
                local.selected_rtcp->remote->add_remote_candidate_to_sdp(line);
        }
    }
    line.attributes.legacy_candidates.clear();
}

void Session::updateMediaDescription(qor::sdp::session_description& ours, MediaStream& stream,
                                     Bridge::CodecCatalogue catalogue, ProfileSet plain, ProfileSet secure)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::updateMediaDescription").attribute("State", stateName(mState));
    const bool video = &stream == &mVideoStream;
    const array_const_ref<char> media = video ? "video" : "audio";
    const Settings::PerNetworkType& perNetwork = mSettings.forNetwork(networkTypeOf(stream));
    const Codec::List& codecs = video ? perNetwork.videoCodecs : perNetwork.audioCodecs;
    const bool desired = video ? (mDesiredMedia & (MediaKind::IncomingVideo | MediaKind::OutgoingVideo)) != 0
                               : (mDesiredMedia & MediaKind::Audio) != 0;
    if (!hasNetwork(stream) || !desired || codecs.empty()) {
        rejectMediaLines(ours, media, Profile::RtpMask);
        return;
    }
    const bool sending = (mDesiredMedia & (video ? MediaKind::OutgoingVideo : MediaKind::Audio)) != 0;

    qor::sdp::media_description offered;
    offered.line.media = media;
    updateMediaTransportDescription(offered, stream, false, stream.info.get());
    writeOfferFormats(catalogue, offered, perNetwork.codecOptions, codecs,
                      stream.info && mOfferNegotiatedFormats ? &stream.info->acceptedEncodings : nullptr);
    qor::string zrtpHash;
    qor::sdp::fingerprint fingerprint;
    {
        const qor::thread::mutex::lock hold(stream.networkLock);
        if (stream.network) {
            zrtpHash = stream.network->zrtpHashAttribute();
            fingerprint = stream.network->dtlsFingerprint();
        }
    }
    if (mSrtp.zrtp.mode != Mode::Disabled && !zrtpHash.empty())
        offered.attributes.other.push_back(zrtpHash);
    writeDirection(offered, mHoldState.ours);

    const bool first = ours.media.empty();
    const bool secureWanted = (mSrtp.sdes.mode != Mode::Disabled || mSrtp.dtls.mode != Mode::Disabled) &&
                              (first || hasMediaLineWithProfile(ours, Profile::SecureMask));
    const bool plainWanted = mSrtp.sdes.mode != Mode::Required && mSrtp.dtls.mode != Mode::Required &&
                             (first || hasMediaLineWithProfile(ours, Profile::PlainMask));

    // The line of one family: found, its family rejected, then written again when wanted.
    const auto writeLine = [&](ProfileSet mask, ProfileSet profile, bool wanted, bool secureLine) {
        const int32_t i = findMediaLine(ours, media, mask);
        rejectMediaLines(ours, media, mask);
        const bool exists = i < ours.media.size();
        const ProfileSet chosen = exists ? parseProfile(ours.media[i]->line.proto) : profile;
        if (wanted) {
            if (!exists) {
                if (!sending)
                    return;
                ours.media.push_back(qor::sdp::value_ptr<qor::sdp::media_description>(new qor::sdp::media_description));
            }
            qor::sdp::media_description& line = *ours.media[i];
            line = offered;
            if (secureLine && mSrtp.sdes.mode != Mode::Disabled && (chosen & Profile::SdesMask))
                writeOfferCrypto(line, stream);
            if (secureLine && mSrtp.dtls.mode != Mode::Disabled && (chosen & Profile::SecureMask))
                writeDtlsSetup(line, fingerprint,
                               stream.info ? stream.info->dtlsRole : Private::Network::DtlsRole::Unspecified);
        } else if (exists) {
            *ours.media[i] = offered;
            rejectMediaDescription(*ours.media[i]);
        }
        if (i < ours.media.size()) {
            ours.media[i]->line.proto = profileName(chosen);
            if (mSettings.enableWmsSemantic && mHoldState.ours == HoldState::Active && sending)
                writeMediaLabels(*ours.media[i], video);
        }
    };
    writeLine(Profile::SecureMask, secure, secureWanted, true);
    writeLine(Profile::PlainMask, plain, plainWanted, false);

    if (stream.info && stream.info->mediaIndex < ours.media.size())
        writeDirection(*ours.media[stream.info->mediaIndex], stream.info->localHoldState);
}

void Session::updateMediaTextMessageDescription(qor::sdp::session_description& ours)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::updateMediaTextMessageDescription").attribute("State", stateName(mState));
    if (!mMsrpSession || !(mDesiredMedia & MediaKind::TextMessage)) {
        rejectTextMessageLines(ours, "message", Profile::MsrpMask);
        return;
    }
    qor::sdp::media_description offered;
    offered.line.media = "message";
    offered.line.formats.push_back(qor::string("*"));
    writeTextMessageTransport(offered);
    const bool secure = !offered.attributes.msrp.path.empty() &&
                        array_const_ref<char>::begins_with_nocase(offered.attributes.msrp.path[0], "msrps:");
    const ProfileSet profile = secure ? Profile::MsrpTls : Profile::Msrp;
    offered.line.proto = profileName(profile);
    Private::writeAcceptTypes(offered, mSettings.msrp);
    const int32_t k = findMediaLine(ours, "message", profile);
    rejectTextMessageLines(ours, "message", profile);
    if (k == ours.media.size())
        ours.media.push_back(qor::sdp::value_ptr<qor::sdp::media_description>(new qor::sdp::media_description));
    *ours.media[k] = std::move(offered);
}
} // namespace Rtp
