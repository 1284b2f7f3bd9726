/*
 * Turns the peer's session description into our answer and into the parameters of the streams it
 * sets up. Their media lines are taken in order; each is checked for transport and key exchange,
 * then goes to the audio and video path or to the text message path. Throughout, a returned text
 * is the reason for a refusal and an empty one means accepted. Results are built in an object per
 * line and reach the caller's audio, video and text message pointers only once the line is
 * accepted. A later audio or video line can replace an earlier one if its key exchange is better.
 */
#include "core/qor_incident.h"
#include "core/qor_thread_mutex.h"
#include "rtp/Rtp_SdpText.h"
#include "rtp/Rtp_Session.h"

#include <algorithm>
#include <utility>

namespace Rtp
{
namespace
{
using Private::decimalText;
using Private::wholeDecimal;
using qor::array_const_ref;
using NamePayloads = qor::array_map<qor::string, int32_t, qor::nocase_comparator>;
using Mode = Settings::Srtp::Mode;

// The index of a token is the bit number of its profile: "RTP/SAVP" at index 2 becomes 1 << 2 = 4.
// The order must therefore stay in step with the Profile masks that the negotiation tests.
constexpr const char* profileTokens[] = {"RTP/AVP",          "RTP/AVPF",          "RTP/SAVP", "RTP/SAVPF",
                                         "UDP/TLS/RTP/SAVP", "UDP/TLS/RTP/SAVPF", "TCP/MSRP", "TCP/TLS/MSRP"};

// Keeps the selection in the peer's order to codecs of our own list, since there the names come
// from the peer and are looked up in the whole catalogue.
bool isCodecKey(const Codec::List& codecs, array_const_ref<char> key) noexcept
{
    for (const Codec::Description& codec : codecs)
        if (array_const_ref<char>(codec.identifier) == key)
            return true;
    return false;
}

// The description whose encoding name begins with the name and ends there or at a "/"; of several, the one
// whose key comes first in our list; none outside our list.
const Bridge::ICommonCodecInfo* codecForTheirName(Bridge::CodecCatalogue catalogue, const Codec::List& ourCodecs,
                                                  array_const_ref<char> name) noexcept
{
    // Our list is the outer loop, so its order decides between several matches and the catalogue's
    // order does not.
    for (const Codec::Description& codec : ourCodecs)
        for (const Bridge::ICommonCodecInfo* info : catalogue) {
            const array_const_ref<char> encoding = info->encodingName();
            // The size comparison comes before the index so that the index stays inside the
            // encoding. Against "opus/48000", both "opus" and "opus/48000" match, but "opu" does
            // not, because the next character is "s" and not "/".
            if (array_const_ref<char>(codec.identifier) == info->payloadText() &&
                array_const_ref<char>::begins_with_nocase(encoding, name) &&
                (encoding.size() == name.size() || encoding[name.size()] == '/'))
                return info;
        }
    return nullptr;
}

bool hasFingerprint(const qor::sdp::fingerprint& fingerprint) noexcept
{
    return !fingerprint.hash_function.empty() || !fingerprint.value.empty();
}

bool isDtlsSetup(qor::sdp::setup_kind setup) noexcept
{
    return setup == qor::sdp::setup_kind::active || setup == qor::sdp::setup_kind::passive ||
           setup == qor::sdp::setup_kind::actpass;
}

// Dotted decimal IPv4 is tried first, whatever the address type says; one pair of brackets may enclose IPv6.
bool parseConnectionAddress(array_const_ref<char> text, qor::network::address& out)
{
    if (text.size() >= 2 && text[0] == '[' && text[text.size() - 1] == ']')
        text = text.slice(1, text.size() - 2);
    // Only digits with exactly three dots go to the IPv4 parser, so shortened forms are not taken
    // as IPv4. A successful parse replaces the whole output, its port included, so callers set the
    // port afterwards; a failed one leaves it untouched.
    int32_t dots = 0;
    bool digits = !text.empty();
    for (char c : text) {
        dots += c == '.';
        digits = digits && ((c >= '0' && c <= '9') || c == '.');
    }
    qor::network::address parsed;
    if (digits && dots == 3 && qor::network::ipv4_address::parse(text, parsed.ipv4)) {
        out = parsed;
        return true;
    }
    if (qor::network::ipv6_address::parse(text, parsed.ipv6)) {
        out = parsed;
        return true;
    }
    return false;
}

// Empty when the connection is "IN" with a well-formed "IP4" or "IP6" address, else the reason for its fault:
// network type, address type or address.
array_const_ref<char> readConnection(const qor::sdp::connection& connection, qor::network::address& out,
                                     const char* const (&reasons)[3])
{
    // The caller supplies the three texts in this order, which lets RTP and RTCP faults be told
    // apart. They must not be empty, since an empty result means success.
    if (array_const_ref<char>(connection.network_type) != array_const_ref<char>("IN"))
        return reasons[0];
    if (array_const_ref<char>(connection.address_type) != array_const_ref<char>("IP4") &&
        array_const_ref<char>(connection.address_type) != array_const_ref<char>("IP6"))
        return reasons[1];
    if (!parseConnectionAddress(connection.address, out))
        return reasons[2];
    return {};
}

// An IPv6 address of the NAT64 well-known prefix becomes the IPv4 address it carries.
void unwrapNat64(qor::network::address& address) noexcept
{
    // On a match the IPv6 part is cleared, so that the address counts as IPv4 alone. The port and
    // all other addresses stay as they are.
    uint32_t ipv4 = 0;
    if (qor::network::ipv6_address::get_well_known_nat64_ipv4(address.ipv6, ipv4)) {
        address.ipv4 = ipv4;
        address.ipv6 = qor::network::ipv6_address();
    }
}

// The lifetime of an SDES key parameter: "2^" and an exponent of 1 to 62, or a number below 2^62.
bool parseLifetime(array_const_ref<char> text, uint64_t& out) noexcept
{
    // "2^31" gives 1 << 31 = 2147483648, while "2^0" and "2^63" fail. The bounds keep the value
    // within a signed 64-bit integer, which is how the SRTP policy takes it.
    uint64_t value = 0;
    if (text.size() > 2 && text[0] == '2' && text[1] == '^') {
        if (!wholeDecimal(text.slice(2), 62, value) || value < 1)
            return false;
        out = uint64_t(1) << value;
        return true;
    }
    if (!wholeDecimal(text, (uint64_t(1) << 62) - 1, value))
        return false;
    out = value;
    return true;
}

// Replaces the text after each marker up to the first stop byte.
void maskAfter(qor::string& text, array_const_ref<char> marker, array_const_ref<char> stops)
{
    // The search resumes behind the marker and, after a replacement, behind the eight mask
    // characters, so the loop advances on each match and never masks its own output. Empty text
    // after a marker stays empty.
    for (int32_t at = text.find(marker); at != qor::npos; at = text.find(marker, at)) {
        at += marker.size();
        int32_t end = text.find_first_of(stops, at);
        if (end == qor::npos)
            end = text.size();
        if (end > at) {
            text.replace(at, end - at, "********");
            at += 8;
        }
    }
}

array_const_ref<char> networkTypeText(bool present, NetworkType type) noexcept
{
    return present ? name(type) : array_const_ref<char>("nullptr");
}

// Why their line's transport and key exchange cannot be taken; empty when they can. `dtlsReady`: the line has
// a fingerprint and a DTLS setup, its own or the session's.
array_const_ref<char> transportRefusal(const qor::sdp::media_description& line, Session::ProfileSet profile,
                                       bool dtlsReady, Mode sdes, Mode dtls) noexcept
{
    using Profile = Session::Profile;
    const array_const_ref<char> media = line.line.media;
    const bool rtp = media == array_const_ref<char>("audio") || media == array_const_ref<char>("video");
    // The order of the tests decides which reason is reported: a disabled line is named as such
    // even if its transport is unknown too.
    if (line.line.port == array_const_ref<char>("0"))
        return "Media stream is disabled.";
    if (profile == 0)
        return "Unsupported media transport.";
    // These profiles can take their keys from crypto attributes (SDES) or from DTLS. A line that
    // offers one of them is refused if that one is disabled here; a line that offers both is
    // refused only if both are disabled. With SDES disabled and DTLS enabled, crypto plus complete
    // DTLS attributes passes, while crypto alone does not.
    if (profile & Profile::SdesMask) {
        const bool crypto = !line.attributes.crypto.empty();
        if (!rtp)
            return "The specified media type is not supported over RTP/SAVP[F] transport.";
        if (!crypto && !dtlsReady)
            return "Peer requires secure session via RTP/SAVP[F] but doesn't offer a supported key exchange "
                   "mechanism.";
        if (crypto && !dtlsReady && sdes == Mode::Disabled)
            return "Peer requires secure session via RTP/SAVP[F]+SDES which is disabled on local side.";
        if (dtlsReady && !crypto && dtls == Mode::Disabled)
            return "Peer requires secure session via RTP/SAVP[F]+DTLS which is disabled on local side.";
        if (crypto && dtlsReady && sdes == Mode::Disabled && dtls == Mode::Disabled)
            return "Peer requires secure session via RTP/SAVP[F]+SDES or +DTLS which are both disabled on "
                   "local side.";
        return {};
    }
    // Keys come from DTLS alone here, so crypto attributes on the line are not consulted and do
    // not make up for an incomplete DTLS setup.
    if (profile & Profile::DtlsMask) {
        if (!rtp)
            return "The specified media type is not supported over UDP/TLS/RTP/SAVP[F] transport.";
        if (!dtlsReady)
            return "Peer requires secure session via RTP/SAVP[F]+DTLS but doesn't provide all required "
                   "attributes.";
        if (dtls == Mode::Disabled)
            return "Peer requires secure session via RTP/SAVP[F]+DTLS which is disabled on local side.";
        return {};
    }
    // One Required mode is enough to refuse a plain profile, whichever of the two it is.
    if (profile & Profile::PlainMask) {
        if (!rtp)
            return "The specified media type is not supported over RTP/AVP[F] transport.";
        if (sdes == Mode::Required || dtls == Mode::Required)
            return "Not a secure session; RTP/SAVP[F]+SDES or +DTLS is required on local side.";
        return {};
    }
    // What is left after the three masks is MSRP, which carries text messages only.
    if (media != array_const_ref<char>("message"))
        return "The specified media type is not supported over MSRP transport.";
    return {};
}

// Their RTP and RTCP addresses from the line's or the session's connection, the media port and the rtcp
// attribute; empty when they are sound, else why not. `name` tags the log.
array_const_ref<char> readTheirAddresses(Session::StreamInfo& info, const qor::sdp::media_description& line,
                                         const qor::sdp::session_description& theirs, array_const_ref<char> name)
{
    // A connection on the media line overrides the session's; of several on the line, the first is
    // read.
    const qor::sdp::connection* connection =
        line.connections.empty() ? theirs.connection.get() : line.connections[0].get();
    if (!connection)
        return "Missing connection information.";
    static constexpr const char* rtpReasons[] = {"Unsupported network type.", "Unsupported network address.",
                                                 "Ill-formed network address."};
    if (const array_const_ref<char> reason = readConnection(*connection, info.theirRtp, rtpReasons); !reason.empty())
        return reason;
    // The limit of 65535 is what makes the cast to 16 bits below lossless.
    uint64_t port = 0;
    if (!wholeDecimal(line.line.port, 65535, port))
        return "Ill-formed media port.";
    if (port == 0)
        return "Media disabled.";
    info.theirRtp.port = uint16_t(port);

    // RTCP starts as a copy of the RTP address, so an rtcp attribute that gives just a port keeps
    // the host. If the attribute has an address of its own, reading it replaces the port as well;
    // that is why each branch below sets the port anew.
    const qor::sdp::rtcp_attribute& rtcp = line.attributes.rtcp;
    info.theirRtcp = info.theirRtp;
    if (const qor::sdp::connection* rtcpConnection = rtcp.address.get()) {
        static constexpr const char* rtcpReasons[] = {"Unsupported network type (RTCP).",
                                                      "Unsupported network address (RTCP).",
                                                      "Ill-formed network address (RTCP)."};
        if (const array_const_ref<char> reason = readConnection(*rtcpConnection, info.theirRtcp, rtcpReasons);
            !reason.empty())
            return reason;
    }
    if (!rtcp.port.empty()) {
        uint64_t rtcpPort = 0;
        if (!wholeDecimal(rtcp.port, 65535, rtcpPort))
            return "Ill-formed media port (RTCP).";
        if (rtcpPort == 0)
            return "Media port out of range (RTCP).";
        info.theirRtcp.port = uint16_t(rtcpPort);
    } else if (port == 65535) {
        // The usual rule is the next port up, so 5004 gives 5005. From 65535 that would wrap to 0
        // in 16 bits, so the port below is used instead.
        info.theirRtcp.port = 65534;
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION, name); log.entry)
            log.message("Rtp::Session::processTheirSessionDescription")
                .message("\nWarning, non-standard hack used.")
                .attribute("Reason", "The remote party selected port 65535 for RTP data and didn't specify explicit "
                                     "RTCP port number.")
                .attribute("Using Remote RTCP Port", 65534);
    } else {
        info.theirRtcp.port = uint16_t(port + 1);
    }
    // Both are converted last and separately, because the RTCP address was copied before any
    // conversion and may also have come from its own attribute.
    unwrapNat64(info.theirRtp);
    unwrapNat64(info.theirRtcp);
    return {};
}

// Their ICE lite flag, credentials, candidates (component 1 only under rtcp-mux) and the pairs their ICE
// selected.
void readTheirIce(Session::RemoteIce& ice, bool rtcpMux, const qor::sdp::media_description& line,
                  const qor::sdp::session_description& theirs)
{
    ice.lite = theirs.attributes.ice.lite;
    ice.mismatch = line.attributes.ice.mismatch;
    ice.credentials.from_sdp(line.attributes.ice, theirs.attributes.ice);
    ice.candidates.assign_from_sdp(line.attributes.ice.candidates);
    // Runs from the end because erasing moves the later entries down. Under rtcp-mux, RTCP shares
    // component 1, so candidates of other components would never be used.
    for (int32_t c = ice.candidates.size(); c-- > 0;) {
        if (rtcpMux && ice.candidates[c]->component != 1)
            ice.candidates.erase(c);
        else
            unwrapNat64(ice.candidates[c]->address);
    }
    // Without the attribute the selected pair stays null, which differs from a pair whose
    // addresses are empty.
    if (line.attributes.ice.remote_candidates.empty())
        return;
    qor::network::ice::remote_candidate_list entries;
    entries.assign_from_sdp(line.attributes.ice.remote_candidates);
    ice.remoteCandidates = qor::auto_ptr<Session::RemoteIce::Selected>(new Session::RemoteIce::Selected);
    // The first entry of a component wins, since a filled slot is not written again. Components
    // other than 1 (RTP) and 2 (RTCP) have no slot and are passed over.
    for (const qor::network::ice::remote_candidate& entry : entries) {
        qor::network::address* slot = entry.component == 1   ? &ice.remoteCandidates->rtp
                                      : entry.component == 2 ? &ice.remoteCandidates->rtcp
                                                             : nullptr;
        if (slot && slot->empty()) {
            *slot = entry.address;
            unwrapNat64(*slot);
        }
    }
}
} // namespace

namespace Private
{
// The key is an identifier from a codec list or, for a static payload type, its number as text.
// The first match in catalogue order is returned, null if there is none.
const Bridge::ICommonCodecInfo* codecByPayloadText(Bridge::CodecCatalogue catalogue, array_const_ref<char> key) noexcept
{
    for (const Bridge::ICommonCodecInfo* info : catalogue)
        if (info->payloadText() == key)
            return info;
    return nullptr;
}

// The whole name must match apart from case, so a name without its clock rate finds nothing here,
// unlike in codecForTheirName.
const Bridge::ICommonCodecInfo* codecByEncoding(Bridge::CodecCatalogue catalogue, array_const_ref<char> name) noexcept
{
    for (const Bridge::ICommonCodecInfo* info : catalogue)
        if (array_const_ref<char>::equals_nocase(info->encodingName(), name))
            return info;
    return nullptr;
}

qor::string rtpmapValue(array_const_ref<char> encoding)
{
    int32_t slashes = 0;
    int32_t end = 0;
    // The slash count rises only at a slash, and the loop stops on the second, so a channel count
    // is cut off. Opus then gets "/2", because its RTP payload format always names two channels:
    // "opus/48000" becomes "opus/48000/2".
    while (end < encoding.size() && !(encoding[end] == '/' && ++slashes == 2))
        ++end;
    qor::string out(encoding.slice(0, end));
    if (array_const_ref<char>::begins_with_nocase(encoding, "OPUS/"))
        out.append("/2");
    return out;
}
} // namespace Private

// Gives a single bit, or 0 for an unknown token, which transportRefusal turns into a refusal.
Session::ProfileSet Session::parseProfile(array_const_ref<char> token) noexcept
{
    for (int32_t i = 0; i < int32_t(std::size(profileTokens)); ++i)
        if (array_const_ref<char>::equals_nocase(token, profileTokens[i]))
            return ProfileSet(1) << i;
    return 0;
}

// Answers for exactly one bit. A set of several profiles equals none of the shifted bits and gives
// an empty name, as does 0.
array_const_ref<char> Session::profileName(ProfileSet profile) noexcept
{
    for (int32_t i = 0; i < int32_t(std::size(profileTokens)); ++i)
        if (profile == ProfileSet(1) << i)
            return profileTokens[i];
    return {};
}

// Descriptions go to the log through here because their plain text holds SDES keys and ICE
// passwords. The "|" among the first stops ends the mask at the key, so that the lifetime and MKI
// behind it stay readable.
qor::string Session::loggedDescription(const qor::sdp::session_description& description)
{
    qor::string text = description.to_string();
    maskAfter(text, "inline:", "|; \r\n");
    maskAfter(text, "a=ice-pwd:", "\r\n");
    return text;
}

// Judges the values negotiateMediaLine stored, which it does only with DTLS enabled here and a
// secure profile. It can therefore be false for a line whose own attributes are complete.
bool Session::StreamInfo::isDtlsReady() const noexcept
{
    return hasFingerprint(theirFingerprint) && isDtlsSetup(theirSetup);
}

// The fingerprint and the setup fall back to the session level separately, so one may come from
// the line and the other from the session. A setup on the line wins even if it is not usable for
// DTLS, and then the session's is not tried.
bool Session::theirDtlsAttributesComplete(const qor::sdp::session_description& theirs, int32_t index)
{
    const qor::sdp::media_attributes& line = theirs.media[index]->attributes;
    const bool fingerprint = hasFingerprint(line.fingerprint) || hasFingerprint(theirs.attributes.fingerprint);
    const qor::sdp::setup_kind setup = line.setup != qor::sdp::setup_kind::none ? line.setup : theirs.attributes.setup;
    return fingerprint && isDtlsSetup(setup);
}

// Works in three passes: the numbers of the media line, then names for dynamic numbers from the
// rtpmap, then names for static numbers from the catalogue. The list of encodings keeps the peer's
// order, and the map finds a payload number by name regardless of case.
void Session::collectTheirFormats(Bridge::CodecCatalogue catalogue, qor::array<qor::string>& theirEncodings,
                                  NamePayloads& theirPayloads, const Codec::List& ourCodecs,
                                  const qor::sdp::media_description& theirs)
{
    struct Entry
    {
        int32_t number = 0;
        qor::string name;
        bool done = false;
    };
    qor::array<Entry> entries;
    // Tokens that are not numbers from 0 to 127 are skipped. All entries are added here, so the
    // pointers taken into this array below stay valid.
    for (const qor::string& token : theirs.line.formats) {
        uint64_t number = 0;
        if (wholeDecimal(token, 127, number))
            entries.push_back(Entry{int32_t(number), {}, false});
    }
    const qor::sdp::text_map& rtpmap = theirs.attributes.rtpmap;
    // An rtpmap for a static number is ignored, because the meaning of that number is fixed and
    // the next pass names it. One for a number that the media line does not list is ignored as
    // well.
    for (int32_t i = rtpmap.size(); i-- > 0;) {
        uint64_t number = 0;
        if (!wholeDecimal(rtpmap.at(i).key, 127, number) || qor::sdp::is_static_payload_type(int32_t(number)))
            continue;
        Entry* entry = nullptr;
        for (Entry& candidate : entries)
            if (candidate.number == int32_t(number)) {
                entry = &candidate;
                break;
            }
        if (!entry)
            continue;
        const array_const_ref<char> value = rtpmap.at(i).value;
        // Cuts the value before a second slash, so "opus/48000/2" becomes "opus/48000", the form
        // in which the catalogue's names are compared.
        int32_t end = 0;
        for (int32_t slashes = 0; end < value.size() && !(value[end] == '/' && ++slashes == 2);)
            ++end;
        entry->name = value.slice(0, end);
        // Called before the name goes into the map, so the map and the list both get the name as
        // it stands after this check.
        if (const Bridge::ICommonCodecInfo* info = codecForTheirName(catalogue, ourCodecs, entry->name))
            info->checkTheirFormat(theirs, rtpmap.at(i).key, entry->name);
        theirPayloads.set(entry->name, entry->number);
        entry->done = true;
    }
    // A static number needs no rtpmap: payload 0 is looked up in the catalogue under the key "0".
    // Whether the codec is in our list is not tested here but in negotiateFormats.
    for (int32_t i = entries.size(); i-- > 0;) {
        Entry& entry = entries[i];
        if (entry.done || !qor::sdp::is_static_payload_type(entry.number))
            continue;
        if (const Bridge::ICommonCodecInfo* info = Private::codecByPayloadText(catalogue, decimalText(entry.number))) {
            entry.name = info->encodingName();
            theirPayloads.set(entry.name, entry.number);
        }
    }
    // Nameless entries are dropped: a dynamic number without an rtpmap, a static one that the
    // catalogue lacks, or the second listing of a dynamic number.
    for (const Entry& entry : entries)
        if (!entry.name.empty())
            theirEncodings.push_back(entry.name);
}

// The options come in as our settings and leave adjusted to the peer's format. On false there is
// no common codec, yet the telephone event and accepted payload maps may already have entries, so
// the results count only on true.
bool Session::negotiateFormats(Bridge::CodecCatalogue catalogue, CodecOptions& options, int32_t& selectedPayload,
                               qor::string& selectedEncoding, qor::array_map<int32_t, int32_t>& telephoneEvents,
                               qor::array_map<int32_t, qor::string>& acceptedPayloads, const Settings& settings,
                               const Settings::PerNetworkType& perNetwork, const Codec::List& ourCodecs,
                               const qor::sdp::media_description& theirs)
{
    qor::array<qor::string> theirEncodings;
    NamePayloads theirPayloads;
    collectTheirFormats(catalogue, theirEncodings, theirPayloads, ourCodecs, theirs);

    // Telephone events are accepted per clock rate, but they do not set the selected codec. A line
    // that offers nothing else still fails below.
    if (settings.dtmfRfc2833.enabled)
        for (const Bridge::TelephoneEvent& row : Bridge::telephoneEventTable) {
            if (row.clockRate != 8000 && settings.dtmfRfc2833.negotiateOnly8kHzClockRate)
                continue;
            if (const NamePayloads::entry* their = theirPayloads.find_entry(array_const_ref<char>(row.encodingName))) {
                telephoneEvents.set(row.clockRate, their->value);
                acceptedPayloads.set(their->value, array_const_ref<char>(row.encodingName));
            }
        }

    const Bridge::ICommonCodecInfo* selected = nullptr;
    // The first codec accepted becomes the selected one. Later matches are only recorded, so that
    // their payload numbers are known as acceptable too; the order of the calls below is thus the
    // order of preference.
    const auto accept = [&](const Bridge::ICommonCodecInfo& info, int32_t payload) {
        acceptedPayloads.set(payload, info.encodingName());
        if (selected)
            return;
        selected = &info;
        selectedPayload = payload;
        selectedEncoding = info.encodingName();
    };
    // With our list A, B and theirs B, A, this branch selects A and the other one selects B. The
    // other branch walks the peer's names, so it has to check each against our list, which is
    // implied here.
    if (!perNetwork.honorTheirCodecList) {
        for (const Codec::Description& codec : ourCodecs) {
            const Bridge::ICommonCodecInfo* info = Private::codecByPayloadText(catalogue, codec.identifier);
            if (!info)
                continue;
            if (const NamePayloads::entry* their = theirPayloads.find_entry(info->encodingName()))
                accept(*info, their->value);
        }
    } else {
        for (const qor::string& name : theirEncodings) {
            const Bridge::ICommonCodecInfo* info = Private::codecByEncoding(catalogue, name);
            if (!info || !isCodecKey(ourCodecs, info->payloadText()))
                continue;
            if (const NamePayloads::entry* their = theirPayloads.find_entry(name))
                accept(*info, their->value);
        }
    }
    if (!selected)
        return false;
    // A ptime that is zero or not a whole number keeps our own packet time. It is stored before
    // the codec reads their format, so that the codec sees the agreed value in the options.
    uint64_t packetTime = 0;
    if (!options.enforceOurPacketTime && wholeDecimal(theirs.attributes.ptime, INT32_MAX, packetTime) && packetTime > 0)
        options.packetTime = int32_t(packetTime);
    selected->readTheirFormat(theirs, decimalText(selectedPayload), options);
    return true;
}

// Tries the peer's crypto attributes in their order and takes the first that passes every check; a
// failed check moves on to the next attribute. The result joins our sending key with their key for
// receiving, and the matching answer is added to our line. Null means that none would do.
qor::auto_ptr<Session::SdesCrypto> Session::negotiateSdesCrypto(qor::sdp::media_description& ours,
                                                                const qor::sdp::media_description& theirs,
                                                                MediaStream& stream)
{
    // Tags from an earlier negotiation are removed first, so that afterwards only the suite chosen
    // here carries one.
    for (SdesCrypto& local : stream.sdes)
        local.tag.clear();
    for (const qor::sdp::value_ptr<qor::sdp::crypto>& attribute : theirs.attributes.crypto) {
        SdesCrypto* local = nullptr;
        for (SdesCrypto& candidate : stream.sdes)
            if (qor::srtp::crypto_suite_name(candidate.keys.suite) == array_const_ref<char>(attribute->suite)) {
                local = &candidate;
                break;
            }
        // Exactly one key is required, so that key_params[0] exists and there is no choice between
        // master keys to make.
        if (!local || attribute->key_params.size() != 1)
            continue;
        const qor::srtp::policy& policy = local->keys.policy;
        const qor::sdp::key_param& key = attribute->key_params[0];
        // key_salt holds the raw bytes, key first and salt after it. A suite with a 16-byte key
        // and a 14-byte salt needs exactly 30, and the two slices below rely on that.
        if (key.key_salt.size() != policy.master_key_length + policy.master_salt_length)
            continue;
        const qor::sdp::crypto_session_params& params = attribute->session_params;
        // These parameters would switch off encryption or authentication, so the attribute is
        // passed over even if its suite is known.
        if (params.unencrypted_srtp() || params.unencrypted_srtcp() || params.unauthenticated_srtp())
            continue;
        uint64_t rate = 0;
        if (!params.kdr.empty() && !wholeDecimal(params.kdr, 24, rate))
            continue;
        // A lifetime beyond what the suite allows is refused. The smaller of the two limits
        // counts, because the one value replaces both the SRTP and the SRTCP lifetime below.
        uint64_t lifetime = 0;
        if (!key.lifetime.empty() && (!parseLifetime(key.lifetime, lifetime) ||
                                      lifetime > uint64_t(std::min(policy.srtp_lifetime, policy.srtcp_lifetime))))
            continue;
        // An MKI needs both its value and its length. The length stops at 8 bytes because the
        // value is held in 64 bits.
        uint64_t mkiValue = 0;
        uint64_t mkiLength = 0;
        const bool mki = !key.mki_value.empty() || !key.mki_length.empty();
        if (mki && (!wholeDecimal(key.mki_value, UINT64_MAX, mkiValue) || !wholeDecimal(key.mki_length, 8, mkiLength) ||
                    mkiLength < 1))
            continue;

        // Their key and parameters go into a copy, so the stream's own entry keeps its policy
        // unchanged for later negotiations; only the tag is noted on both.
        qor::auto_ptr<SdesCrypto> chosen(new SdesCrypto(*local));
        const array_const_ref<unsigned char> material(reinterpret_cast<const unsigned char*>(key.key_salt.data()),
                                                      key.key_salt.size());
        chosen->keys.receiveMasterKey.assign(material.slice(0, policy.master_key_length));
        chosen->keys.receiveMasterSalt.assign(material.slice(policy.master_key_length));
        // The attribute carries an exponent: 4 means a rate of 1 << 4 = 16. Zero is kept as 0,
        // which in SRTP means that session keys are derived just once, and not as 1 << 0.
        if (!params.kdr.empty())
            chosen->keys.policy.key_derivation_rate = rate == 0 ? 0 : int64_t(1) << rate;
        if (!key.lifetime.empty()) {
            chosen->keys.policy.srtp_lifetime = int64_t(lifetime);
            chosen->keys.policy.srtcp_lifetime = int64_t(lifetime);
        }
        if (mki) {
            // Our answer names the same MKI, so that both directions carry it.
            chosen->keys.policy.mki_length = int32_t(mkiLength);
            chosen->mkiValue = mkiValue;
            chosen->keys.mki.clear();
            // Writes the value with its highest byte first and exactly as long as announced: 258
            // with a length of 2 gives the bytes 1 and 2.
            for (uint64_t i = mkiLength; i-- > 0;)
                chosen->keys.mki.push_back(static_cast<unsigned char>(mkiValue >> (8 * i)));
        }
        chosen->tag = attribute->tag;
        local->tag = attribute->tag;

        // Starting from a copy of their attribute echoes the tag, suite, session parameters,
        // lifetime and MKI that were just checked. Only the key is exchanged for ours, again key
        // before salt.
        qor::sdp::value_ptr<qor::sdp::crypto> answer(new qor::sdp::crypto(*attribute));
        qor::string& ourKey = answer->key_params[0].key_salt;
        ourKey.clear();
        ourKey.append(array_const_ref<char>(reinterpret_cast<const char*>(local->keys.masterKey.data()),
                                            local->keys.masterKey.size()));
        ourKey.append(array_const_ref<char>(reinterpret_cast<const char*>(local->keys.masterSalt.data()),
                                            local->keys.masterSalt.size()));
        ours.attributes.crypto.push_back(std::move(answer));
        return chosen;
    }
    return {};
}

// A refusal may leave the output partly filled; the caller then discards it. The earlier streams
// are passed on so that a further line of the same kind can be compared with the one already
// selected.
array_const_ref<char> Session::negotiateTheirLine(const qor::sdp::session_description& theirs, int32_t index,
                                                  NegotiatedLine& out, const StreamInfo* earlierAudio,
                                                  const StreamInfo* earlierVideo,
                                                  const qor::auto_ptr<MessageStream::Info>& earlierMessage)
{
    const qor::sdp::media_description& line = *theirs.media[index];
    const array_const_ref<char> media = line.line.media;
    const ProfileSet profile = parseProfile(line.line.proto);
    // The DTLS attributes are looked at only for profiles that can take keys from them, so a plain
    // or MSRP line counts as not ready whatever it carries.
    const bool dtlsReady =
        (profile & (Profile::SdesMask | Profile::DtlsMask)) != 0 && theirDtlsAttributesComplete(theirs, index);
    const array_const_ref<char> refusal = transportRefusal(line, profile, dtlsReady, mSrtp.sdes.mode, mSrtp.dtls.mode);
    if (!refusal.empty())
        return refusal;
    if (media == array_const_ref<char>("audio")) {
        // Tells the caller whether the finished result belongs to the audio or the video pointer.
        out.isAudio = true;
        if (!(mDesiredMedia & MediaKind::Audio))
            return "Audio is not desired on local side right now.";
        if (!hasNetwork(mAudioStream))
            return "Problem with audio media local network transport.";
        out.info = qor::auto_ptr<StreamInfo>(new StreamInfo);
        return negotiateMediaLine(*out.info, *out.ourLine, mAudioStream, theirs, index, earlierAudio);
    }
    if (media == array_const_ref<char>("video")) {
        if (mSettings.forNetwork(networkTypeOf(mVideoStream)).videoCodecs.empty())
            return "No video codec is enabled on local side for current network type.";
        if (!(mDesiredMedia & (MediaKind::IncomingVideo | MediaKind::OutgoingVideo)))
            return "Video is not desired on local side right now.";
        if (!hasNetwork(mVideoStream))
            return "Problem with video media local network transport.";
        out.info = qor::auto_ptr<StreamInfo>(new StreamInfo);
        return negotiateMediaLine(*out.info, *out.ourLine, mVideoStream, theirs, index, earlierVideo);
    }
    // A file transfer line is not a text message stream.
    if (media == array_const_ref<char>("message") && line.attributes.msrp.file.transfer_id.empty()) {
        out.message = qor::auto_ptr<MessageStream::Info>(new MessageStream::Info);
        out.message->mediaIndex = index;
        return negotiateTextMessageLine(*out.message, *out.ourLine, line, earlierMessage);
    }
    return "Media type not supported.";
}

// Uses up their description: rejected lines are moved out of it and the timings are swapped, so
// the caller cannot rely on it afterwards. Our description gets one line for each of theirs in the
// same order, as an SDP answer must.
void Session::processTheirSessionDescription(qor::sdp::session_description& ours, qor::auto_ptr<StreamInfo>& audio,
                                             qor::auto_ptr<StreamInfo>& video,
                                             qor::auto_ptr<MessageStream::Info>& textMessage,
                                             qor::sdp::session_description& theirs)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::processTheirSessionDescription")
            .attribute("State", stateName(mState))
            .attribute("Audio Network Type", networkTypeText(hasNetwork(mAudioStream), networkTypeOf(mAudioStream)))
            .attribute("Video Network Type", networkTypeText(hasNetwork(mVideoStream), networkTypeOf(mVideoStream)))
            .attribute("Our SDP", loggedDescription(ours))
            .attribute("Their SDP", loggedDescription(theirs));
    ours.media.clear();
    ours.media.reserve(theirs.media.size());

    for (int32_t i = 0; i < theirs.media.size(); ++i) {
        NegotiatedLine line;
        const array_const_ref<char> reason = negotiateTheirLine(theirs, i, line, audio.get(), video.get(), textMessage);
        if (!reason.empty()) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Session::processTheirSessionDescription")
                    .message(qor::formatted("\nMedia[%{}] rejected.", i))
                    .attribute("State", stateName(mState))
                    .attribute("Reason", reason);
            // Their own line is reused as the rejected one, so it keeps its place in the answer.
            // From here on it has to be read from our list, as their slot has been moved from.
            ours.media.push_back(std::move(theirs.media[i]));
            rejectMediaDescription(*ours.media.back());
            continue;
        }
        ours.media.push_back(std::move(line.ourLine));
        if (line.message) {
            textMessage = std::move(line.message);
            continue;
        }
        qor::auto_ptr<StreamInfo>& selected = line.isAudio ? audio : video;
        // A line gets this far beside an earlier selection only by being better, so the earlier
        // one is now rejected in the answer already built. Its mediaIndex fits our list because
        // both lists run in step.
        if (selected)
            rejectMediaDescription(*ours.media[selected->mediaIndex]);
        selected = std::move(line.info);
    }

    // A description without timing keeps ours: SDP requires one.
    if (!theirs.timings.empty())
        std::swap(ours.timings, theirs.timings);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
        log.message("Rtp::Session::processTheirSessionDescription")
            .attribute("State", stateName(mState))
            .attribute("Our Exit SDP", loggedDescription(ours));
}

// The media type, transport and formats of our line are written after the last possible refusal.
// Only the crypto attribute is added earlier, and a refused line is dropped whole by the caller.
array_const_ref<char> Session::negotiateMediaLine(StreamInfo& info, qor::sdp::media_description& ourLine,
                                                  MediaStream& stream, const qor::sdp::session_description& theirs,
                                                  int32_t index, const StreamInfo* earlier)
{
    // The kind is told by the identity of the stream object, so the argument must be the session's
    // own member and not a copy.
    const bool video = &stream == &mVideoStream;
    const qor::sdp::media_description& line = *theirs.media[index];
    const ProfileSet profile = parseProfile(line.line.proto);
    const Settings::PerNetworkType& perNetwork = mSettings.forNetwork(networkTypeOf(stream));
    const Bridge::CodecCatalogue catalogue = video ? mShared.videoCatalogue() : mShared.audioCatalogue();

    info.mediaIndex = index;
    info.localHoldState = mHoldState.ours;
    info.remoteHoldState = mHoldState.remote;
    // Copied, because negotiateFormats adapts the options to this peer and the settings must stay
    // as they are.
    info.codecOptions = perNetwork.codecOptions;
    if (!negotiateFormats(catalogue, info.codecOptions, info.selectedPayload, info.selectedEncoding,
                          info.telephoneEvents, info.acceptedPayloads, mSettings, perNetwork,
                          video ? perNetwork.videoCodecs : perNetwork.audioCodecs, line))
        return video ? "No common video format." : "No common audio format.";

    if (const array_const_ref<char> reason = readTheirAddresses(info, line, theirs, mName); !reason.empty())
        return reason;
    // Muxing needs the consent of both sides. It is settled before the ICE candidates are read,
    // since it decides which of them are kept.
    info.rtcpMux = mSettings.enableRtcpMux && line.attributes.rtcp_mux;
    readTheirIce(info.ice, info.rtcpMux, line, theirs);

    // Uses the same fallback from line to session as theirDtlsAttributesComplete, so both judge
    // the same values. It must come before the SDES step, which asks whether DTLS is ready.
    if (mSrtp.dtls.mode != Mode::Disabled && (profile & Profile::SecureMask)) {
        info.theirSetup =
            line.attributes.setup != qor::sdp::setup_kind::none ? line.attributes.setup : theirs.attributes.setup;
        info.theirFingerprint =
            hasFingerprint(line.attributes.fingerprint) ? line.attributes.fingerprint : theirs.attributes.fingerprint;
    }

    // Without a common suite the line can still go on with DTLS, provided that DTLS is ready and
    // SDES is not Required.
    if (mSrtp.sdes.mode != Mode::Disabled && (profile & Profile::SdesMask)) {
        info.sdes = negotiateSdesCrypto(ourLine, line, stream);
        // A secure profile without a key is refused in every SDES mode: the peer could not decode our media.
        if (!info.sdes && (mSrtp.sdes.mode == Mode::Required || !info.isDtlsReady()))
            return "No common cipher suites via SDES.";
    }

    // DTLS ranks above SDES, and SDES above no keys; a tie keeps the earlier line. A plain line
    // followed by one with SDES is replaced, while two lines with SDES leave the first in place.
    if (earlier) {
        const bool better =
            (!earlier->sdes && !earlier->isDtlsReady() && info.sdes) || (info.isDtlsReady() && !earlier->isDtlsReady());
        if (!better)
            return "Not better than a previously selected media.";
    }

    // Turns payload-to-name into name-to-payload. Going backwards, the entry with the lower index
    // is set last when two payloads share a name.
    for (int32_t p = info.acceptedPayloads.size(); p-- > 0;)
        info.acceptedEncodings.set(info.acceptedPayloads.at(p).value, info.acceptedPayloads.at(p).key);
    ourLine.line.media = line.line.media;
    ourLine.line.proto = line.line.proto;
    updateMediaTransportDescription(ourLine, stream, true, &info);
    writeAnswerFormats(catalogue, ourLine, info.codecOptions, info.selectedEncoding, info.acceptedPayloads);
    qor::string zrtpHash;
    qor::sdp::fingerprint ourFingerprint;
    Private::Network::DtlsRole running = Private::Network::DtlsRole::Unspecified;
    {
        // The network may be absent, and is reached only under its lock. The values are copied
        // out, so that the lock is not held while our line is written.
        const qor::thread::mutex::lock hold(stream.networkLock);
        if (stream.network) {
            zrtpHash = stream.network->zrtpHashAttribute();
            ourFingerprint = stream.network->dtlsFingerprint();
            running = stream.network->dtlsRole();
        }
    }
    if (mSrtp.zrtp.mode != Mode::Disabled && !zrtpHash.empty())
        ourLine.attributes.other.push_back(std::move(zrtpHash));
    if (info.isDtlsReady() && hasFingerprint(ourFingerprint)) {
        ourLine.attributes.fingerprint = ourFingerprint;
        using Role = Private::Network::DtlsRole;
        // We take the role opposite to theirs. If they leave the choice to us with actpass, a
        // handshake role that is already passive is kept, so that a renegotiation does not turn it
        // round; otherwise we become active.
        info.dtlsRole = info.theirSetup == qor::sdp::setup_kind::active    ? Role::Passive
                        : info.theirSetup == qor::sdp::setup_kind::passive ? Role::Active
                        : running == Role::Passive                         ? Role::Passive
                                                                           : Role::Active;
        ourLine.attributes.setup =
            info.dtlsRole == Role::Active ? qor::sdp::setup_kind::active : qor::sdp::setup_kind::passive;
    }
    return {};
}

array_const_ref<char> Session::negotiateTextMessageLine(MessageStream::Info& info, qor::sdp::media_description& ourLine,
                                                        const qor::sdp::media_description& theirs,
                                                        const qor::auto_ptr<MessageStream::Info>& chosen)
{
    if (!(mDesiredMedia & MediaKind::TextMessage))
        return "Text messages are not desired on local side right now.";
    using MsrpState = Msrp::Core::PrivateSession::State;
    // A missing MSRP session is treated like one in the error state, so a single test refuses
    // both.
    const MsrpState state = mMsrpSession ? mMsrpSession->state() : MsrpState::Error;
    if (state != MsrpState::Ready && state != MsrpState::Listening && state != MsrpState::Connecting &&
        state != MsrpState::Established)
        return "Problem with text message media local network transport.";
    // The first usable text message line wins; unlike audio and video, a later one is never
    // compared with it.
    if (chosen)
        return "Already chose an earlier text message media stream.";
    const qor::sdp::text_list& path = theirs.attributes.msrp.path;
    if (path.empty())
        return "Missing remote path attribute.";
    info.theirPath.resize(path.size());
    // Every URI of the path must parse. After a failure the path is partly filled, but the caller
    // drops it along with the refused line.
    for (int32_t i = path.size(); i-- > 0;)
        if (!info.theirPath[i].parse(path[i]))
            return "Ill-formed MSRP URI in remote path attribute.";

    ourLine.line.media = theirs.line.media;
    ourLine.line.proto = theirs.line.proto;
    // MSRP has no payload numbers, so the format field of its media line is a plain "*"; the
    // accepted content types are written separately below.
    ourLine.line.formats.push_back(qor::string("*"));
    writeTextMessageTransport(ourLine);
    Private::writeAcceptTypes(ourLine, mSettings.msrp);
    return {};
}
} // namespace Rtp
