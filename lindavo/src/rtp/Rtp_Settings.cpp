/*
 * Gives the RTP settings their defaults, comparison, exchange and diagnostic output. Each settings
 * group has an equality operator, a swap or a toLoggingXml, and the one in Settings calls those of
 * its parts, so the work runs down the tree of groups. The output tree is filled in place: a group
 * receives its element, adds children and returns the same element. Secrets are masked on the way,
 * namely TURN passwords and private-key blocks. A new field has to be entered by hand in
 * comparison, swap and output alike. The end maps ZRTP numbers to names and back through shared
 * tables.
 */
#include "rtp/Rtp_Settings.h"

#include "core/qor_base64.h"
#include "core/qor_stable_string.h"
#include "rtp/Rtp_LoggingXml.h"
#include "text/qor_net_address_text.h"
#include "text/qor_xml_tree.h"
#include "tls/qor_rtp_security_defaults.h"

#include <algorithm>
#include <utility>

namespace Rtp
{
namespace
{
using namespace LoggingXml;
using qor::array_const_ref;
using qor::xml::tree;

// Compares element by element, so order counts: the same entries in another order make the lists
// unequal, and so the settings that hold them.
template <typename T>
bool sameList(const qor::array<T>& a, const qor::array<T>& b) noexcept
{
    return array_const_ref<T>(a) == array_const_ref<T>(b);
}

// Exact comparison, case included, as it serves user names and passwords too.
bool sameText(const qor::string& a, const qor::string& b) noexcept
{
    return array_const_ref<char>(a) == array_const_ref<char>(b);
}

// One appended element per entry, under the list's found-or-added element.
void writeEntries(tree& list, array_const_ref<char> entryName, const Settings::EntryList& entries)
{
    for (const Settings::Entry& e : entries) {
        // Uses children.add and not the index operator, which would find the element of the same
        // name again and fold all entries into one.
        tree& child = list.children.add(qor::stable_string::intern(entryName));
        setText(child, "Identifier", e.name);
        setFlag(child, "Enabled", e.second_flag != 0);
    }
}

// The switch has no default, so a compiler can point out a new enumerator that lacks a name. A
// value outside the enumeration gives "!!!", which stands out in a log.
array_const_ref<char> substitutionName(Settings::Sdp::Substitution value) noexcept
{
    switch (value) {
    case Settings::Sdp::Substitution::None:
        return "None";
    case Settings::Sdp::Substitution::PrivateIpv4:
        return "PrivateIpv4";
    }
    return "!!!";
}

// Decides which PEM blocks the log masks. Labels are compared without regard to case. A new kind
// of private-key label has to be added to this list, since a block whose label is not found here
// is written out in Base64.
bool isPrivateKeySection(array_const_ref<char> label) noexcept
{
    namespace labels = qor::public_key_cryptography::pem::labels;
    for (array_const_ref<char> name : {labels::any_private_key, labels::dsa_private_key, labels::ec_private_key,
                                       labels::encrypted_private_key, labels::private_key, labels::rsa_private_key})
        if (array_const_ref<char>::equals_nocase(label, name))
            return true;
    return false;
}

bool sameCertificate(const Settings::Srtp::Certificate& a, const Settings::Srtp::Certificate& b) noexcept
{
    // Two absent certificates are equal, one absent and one present are not. This also guards the
    // dereferences below.
    if (!a || !b)
        return !a && !b;
    if (a->blocks.size() != b->blocks.size())
        return false;
    for (int32_t i = 0; i < a->blocks.size(); ++i) {
        const qor::public_key_cryptography::pem::block& x = a->blocks[i];
        const qor::public_key_cryptography::pem::block& y = b->blocks[i];
        // Compares contents and not pointers, so the same certificate loaded twice counts as
        // unchanged. Block order matters; labels ignore case, data must match byte for byte.
        if (!array_const_ref<char>::equals_nocase(x.label, y.label) ||
            !(array_const_ref<unsigned char>(x.data) == array_const_ref<unsigned char>(y.data)))
            return false;
    }
    return true;
}

// Type and subtype ignore case, so "Text/Plain" equals "text/plain"; parameters are left to their
// own comparison.
bool sameContentType(const qor::mime::content_type& a, const qor::mime::content_type& b) noexcept
{
    return array_const_ref<char>::equals_nocase(a.type, b.type) &&
           array_const_ref<char>::equals_nocase(a.subtype, b.subtype) && a.parameters == b.parameters;
}

bool sameServer(const Settings::NatTraversal::TurnServer& a, const Settings::NatTraversal::TurnServer& b) noexcept
{
    return a.enabled == b.enabled && a.address == b.address && sameText(a.userName, b.userName) &&
           sameText(a.password, b.password) && sameText(a.userAgent, b.userAgent) &&
           a.requireResponseMac == b.requireResponseMac;
}

// For element types that need a rule of their own instead of ==, such as TURN servers and content
// types. The form of std::equal with four iterators also compares the lengths, so a list that is a
// mere beginning of the other is unequal.
template <typename T, typename Equal>
bool sameListBy(const qor::array<T>& a, const qor::array<T>& b, Equal equal) noexcept
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), equal);
}

// One row of a table that is read in both directions, from name to number and from number to name.
struct NamedValue
{
    int32_t value;
    const char* name;
};

// Ignores case: "ecdh_p256" gives 3 from the key-agreement table. With no match the result is
// false and out keeps its old value, so a caller may set a default beforehand.
bool valueFromName(array_const_ref<NamedValue> table, array_const_ref<char> text, int32_t& out) noexcept
{
    for (const NamedValue& row : table) {
        if (array_const_ref<char>::equals_nocase(text, row.name)) {
            out = row.value;
            return true;
        }
    }
    return false;
}

// The reverse look-up: 3 gives "ECDH_P256". An unknown number gives an empty text, not the "!!!"
// used by the mode names.
array_const_ref<char> nameOfValue(array_const_ref<NamedValue> table, int32_t value) noexcept
{
    for (const NamedValue& row : table)
        if (row.value == value)
            return row.name;
    return {};
}

// Each row carries its number, so the order of rows has no effect; numbers and names must stay
// unique for the two look-ups to agree.
constexpr NamedValue keyAgreements[] = {
    {1, "DH_P3072"}, {2, "DH_P2048"}, {3, "ECDH_P256"}, {4, "ECDH_P384"}, {5, "ECDH_P521"},
};
constexpr NamedValue sasTypes[] = {{1, "Base32"}, {2, "Base256"}};
} // namespace

array_const_ref<char> Settings::NatTraversal::modeName(Mode mode) noexcept
{
    // Indexed by the enumerator's number, so the order here must follow Mode: 1 gives "Stun" and 4
    // gives "Turn Always". A number outside the table gives "!!!".
    static const char* const names[] = {"Disabled",    "Stun",          "Turn",         "Turn or Stun",
                                        "Turn Always", "Ice with Stun", "Ice with Turn"};
    return nameFromTable(names, int32_t(mode), "!!!");
}

// Exchanges member by member, so no server entry has to be copied. A member missing here would
// stay behind with its old owner and mix two configurations.
void Settings::NatTraversal::swap(NatTraversal& other) noexcept
{
    using std::swap;
    swap(mode, other.mode);
    swap(ice, other.ice);
    swap(symmetricNat, other.symmetricNat);
    swap(useIncomingMediaAddressForOutgoingMedia, other.useIncomingMediaAddressForOutgoingMedia);
    swap(servers, other.servers);
}

// Goes down into the ICE and symmetric-NAT groups field by field. A field added to either group
// must be added here as well, or a change of it would leave the settings looking the same.
bool operator==(const Settings::NatTraversal& a, const Settings::NatTraversal& b) noexcept
{
    return a.mode == b.mode && a.ice.variant == b.ice.variant &&
           a.ice.maxCandidatePairCountPerMediaStream == b.ice.maxCandidatePairCountPerMediaStream &&
           a.ice.meritOfTypeOfDefaultCandidate == b.ice.meritOfTypeOfDefaultCandidate &&
           a.symmetricNat.ignore == b.symmetricNat.ignore &&
           a.symmetricNat.substituteIpv4 == b.symmetricNat.substituteIpv4 &&
           a.symmetricNat.substituteIpv6 == b.symmetricNat.substituteIpv6 &&
           a.useIncomingMediaAddressForOutgoingMedia == b.useIncomingMediaAddressForOutgoingMedia &&
           sameListBy(a.servers, b.servers, sameServer);
}

tree& Settings::NatTraversal::toLoggingXml(tree& element) const
{
    setText(element, "Mode", modeName(mode));
    setFlag(element, "UseIncomingMediaAddressForOutgoingMedia", useIncomingMediaAddressForOutgoingMedia);
    tree& iceElement = element["Ice"];
    // Standard is the one variant with a name; any other value shows as "!!!".
    setText(iceElement, "Variant", ice.variant == Ice::Variant::Standard ? "Standard" : "!!!");
    setNumber(iceElement, "MaxCandidatePairCountPerMediaStream", ice.maxCandidatePairCountPerMediaStream);
    ice.meritOfTypeOfDefaultCandidate.to_xml(iceElement["MeritOfTypeOfDefaultCandidate"]);
    tree& nat = element["SymmetricNat"];
    setFlag(nat, "Ignore", symmetricNat.ignore);
    tree& substitute = nat["SubstituteForLocalPublicAddress"];
    setText(substitute, "IPv4", qor::network::ipv4_to_text(symmetricNat.substituteIpv4).view());
    // IPv6 is given as its 16-bit groups and written in the compressed form, in which a run of
    // zero groups becomes "::".
    setText(substitute, "IPv6", qor::network::ipv6_to_compressed_text(symmetricNat.substituteIpv6.groups).view());
    tree& list = element["TurnServers"];
    for (const TurnServer& server : servers) {
        // A fresh element per server, in list order; looking it up by name would write each server
        // over the last.
        tree& child = list.children.add(qor::stable_string::intern("TurnServer"));
        setFlag(child, "Enabled", server.enabled);
        setText(child, "Address", server.address.text());
        setText(child, "UserName", server.userName);
        // The log tells whether a password is set, never the password itself. That is enough to
        // see a missing one.
        setText(child, "Password", server.password.empty() ? "Empty" : "Not Empty");
        setText(child, "UserAgent", server.userAgent);
        setFlag(child, "RequireResponseMAC", server.requireResponseMac);
    }
    return element;
}

// The cipher suites come back as a list from a function, while the TLS options are filled in
// place, hence the call in the body.
Settings::Srtp::Dtls::Dtls() : cipherSuites(defaultDtlsSrtpProfiles())
{
    defaultDtlsSettings(tlsOptions);
}

// The certificate goes through sameCertificate, so a reloaded but identical one does not make the
// settings differ.
bool operator==(const Settings::Srtp::Dtls& a, const Settings::Srtp::Dtls& b) noexcept
{
    return a.mode == b.mode && a.tlsOptions == b.tlsOptions && sameList(a.cipherSuites, b.cipherSuites) &&
           sameCertificate(a.certificate, b.certificate) &&
           a.useRtpSavpTransportByDefault == b.useRtpSavpTransportByDefault;
}

void Settings::Srtp::Dtls::swap(Dtls& other) noexcept
{
    using std::swap;
    swap(mode, other.mode);
    tlsOptions.swap(other.tlsOptions);
    swap(cipherSuites, other.cipherSuites);
    // Exchanges the handles; the PEM blocks behind them are not copied.
    certificate.swap(other.certificate);
    swap(useRtpSavpTransportByDefault, other.useRtpSavpTransportByDefault);
}

tree& Settings::Srtp::Dtls::toLoggingXml(tree& element) const
{
    // modeName is the one of the enclosing Srtp, shared by Dtls, Zrtp and Sdes.
    setText(element, "Mode", modeName(mode));
    setFlag(element, "UseRtpSavpTransportByDefault", useRtpSavpTransportByDefault);
    tree& tls = element["TlsOptions"];
    setText(tls, "MinVersion", qor::network::tls_version_name(tlsOptions.min_version));
    setText(tls, "MaxVersion", qor::network::tls_version_name(tlsOptions.max_version));
    setNumber(tls, "MinRsaModulusSizeInBits", tlsOptions.min_rsa_modulus_bits);
    setNumber(tls, "MinDhModulusSizeInBits", tlsOptions.min_dh_modulus_bits);
    setNumber(tls, "DhModulusIsPrimeTestIterationCount", tlsOptions.dh_prime_test_iterations);
    // These are the suites and curves of the TLS handshake. The CipherSuites element written
    // further down has the same name but sits directly under the group and holds the SRTP
    // profiles.
    writeEntries(tls["CipherSuites"], "CipherSuite", tlsOptions.cipher_suites);
    writeEntries(tls["EllipticCurves"], "EllipticCurve", tlsOptions.named_curves);
    writeEntries(element["CipherSuites"], "CipherSuite", cipherSuites);
    // The element is created before the check, so a log without a certificate shows an empty
    // Certificate instead of none.
    tree& sections = element["Certificate"];
    if (certificate) {
        for (const qor::public_key_cryptography::pem::block& block : certificate->blocks) {
            qor::string text;
            // A private-key block keeps its place and its name in the log, but its text is a row
            // of asterisks of fixed length, which does not even show the key's size. Other blocks,
            // such as certificates, are written in Base64.
            if (isPrivateKeySection(block.label))
                text = "********";
            else
                qor::base64::append_encoded(text, block.data, qor::base64::standard_alphabet);
            // The text is moved into the new element as its value, so it must not be read
            // afterwards. The label follows as a child.
            tree& section = sections.children.add(qor::stable_string::intern("Section"),
                                                  qor::stable_string::intern_moved(std::move(text)));
            setText(section, "Name", block.label);
        }
    }
    return element;
}

// The four algorithm lists start from the default functions; the other members take what their
// declarations give them.
Settings::Srtp::Zrtp::Zrtp()
    : keyAgreements(defaultZrtpKeyAgreements()),
      ciphers(defaultZrtpCiphers()),
      authentications(defaultZrtpAuthentications()),
      sases(defaultZrtpSasTypes())
{
}

// All four lists are compared in order, so putting one cipher ahead of another counts as a change.
bool operator==(const Settings::Srtp::Zrtp& a, const Settings::Srtp::Zrtp& b) noexcept
{
    return a.mode == b.mode && sameList(a.keyAgreements, b.keyAgreements) && sameList(a.ciphers, b.ciphers) &&
           sameList(a.authentications, b.authentications) && sameList(a.sases, b.sases) &&
           a.enablePreShared == b.enablePreShared && a.zfone092Compatibility == b.zfone092Compatibility &&
           a.freeswitchCompatibility == b.freeswitchCompatibility &&
           a.maxPacketRetransmissionCount == b.maxPacketRetransmissionCount &&
           a.protocolTimeoutInSeconds == b.protocolTimeoutInSeconds;
}

// Swaps the lists as containers, without copying entries. The members are the ones the comparison
// above looks at, and the two should be kept in step.
void Settings::Srtp::Zrtp::swap(Zrtp& other) noexcept
{
    using std::swap;
    swap(mode, other.mode);
    swap(keyAgreements, other.keyAgreements);
    swap(ciphers, other.ciphers);
    swap(authentications, other.authentications);
    swap(sases, other.sases);
    swap(enablePreShared, other.enablePreShared);
    swap(zfone092Compatibility, other.zfone092Compatibility);
    swap(freeswitchCompatibility, other.freeswitchCompatibility);
    swap(maxPacketRetransmissionCount, other.maxPacketRetransmissionCount);
    swap(protocolTimeoutInSeconds, other.protocolTimeoutInSeconds);
}

tree& Settings::Srtp::Zrtp::toLoggingXml(tree& element) const
{
    setText(element, "Mode", modeName(mode));
    // The element name contains a dot and so differs from the member's name; a search in logs has
    // to use this form.
    setFlag(element, "Zfone0.92Compatibility", zfone092Compatibility);
    setFlag(element, "FreeswitchCompatibility", freeswitchCompatibility);
    setNumber(element, "MaxPacketRetransmissionCount", maxPacketRetransmissionCount);
    setNumber(element, "ProtocolTimeoutInSeconds", protocolTimeoutInSeconds);
    tree& agreements = element["KeyAgreements"];
    // Written inside KeyAgreements although it is a member of its own and not an entry of the
    // list.
    setFlag(agreements, "EnablePreShared", enablePreShared);
    writeEntries(agreements, "KeyAgreement", keyAgreements);
    writeEntries(element["Ciphers"], "Cipher", ciphers);
    writeEntries(element["Authentications"], "Authentication", authentications);
    writeEntries(element["Sases"], "Sas", sases);
    return element;
}

Settings::Srtp::Sdes::Sdes() : cipherSuites(defaultSdesSuites()) {}

bool operator==(const Settings::Srtp::Sdes& a, const Settings::Srtp::Sdes& b) noexcept
{
    return a.mode == b.mode && sameList(a.cipherSuites, b.cipherSuites);
}

// Written in the same shape as the other two groups: the mode first, then one child per suite with
// its Enabled flag.
tree& Settings::Srtp::Sdes::toLoggingXml(tree& element) const
{
    setText(element, "Mode", modeName(mode));
    writeEntries(element["CipherSuites"], "CipherSuite", cipherSuites);
    return element;
}

array_const_ref<char> Settings::Srtp::modeName(Mode mode) noexcept
{
    // The order must follow the enumeration, as the number is the index: 0 is "Disabled", 1 "Best
    // Effort" and 2 "Required".
    static const char* const names[] = {"Disabled", "Best Effort", "Required"};
    return nameFromTable(names, int32_t(mode), "!!!");
}

bool operator==(const Settings::Srtp& a, const Settings::Srtp& b) noexcept
{
    return a.dtls == b.dtls && a.zrtp == b.zrtp && a.sdes == b.sdes &&
           a.ignoreRfc7714Errata4938 == b.ignoreRfc7714Errata4938;
}

void Settings::Srtp::swap(Srtp& other) noexcept
{
    using std::swap;
    dtls.swap(other.dtls);
    zrtp.swap(other.zrtp);
    // Sdes is exchanged here field by field, covering the two members its comparison knows. A
    // member added to Sdes needs a line here as well.
    swap(sdes.mode, other.sdes.mode);
    swap(sdes.cipherSuites, other.sdes.cipherSuites);
    swap(ignoreRfc7714Errata4938, other.ignoreRfc7714Errata4938);
}

// The three ways of agreeing on keys each get an element of their own, so their modes can be read
// side by side. Settings calls this twice, for incoming and for outgoing calls.
tree& Settings::Srtp::toLoggingXml(tree& element) const
{
    setFlag(element, "IgnoreRfc7714Errata4938", ignoreRfc7714Errata4938);
    dtls.toLoggingXml(element["Dtls"]);
    zrtp.toLoggingXml(element["Zrtp"]);
    sdes.toLoggingXml(element["Sdes"]);
    return element;
}

// One rule answers for a single kind of local address: which substitution applies when the remote
// side is unknown, IPv4 or IPv6.
tree& Settings::Sdp::Rule::toLoggingXml(tree& element) const
{
    setText(element, "RemoteUnknown", substitutionName(remoteUnknown));
    setText(element, "RemoteIpv4", substitutionName(remoteIpv4));
    setText(element, "RemoteIpv6", substitutionName(remoteIpv6));
    return element;
}

// Three local kinds times three remote kinds give nine substitutions. PrivateIpv4 above them is
// the address itself, while the same word inside a rule is the name of a substitution.
tree& Settings::Sdp::AddressTransformation::toLoggingXml(tree& element) const
{
    setText(element, "PrivateIpv4", qor::network::ipv4_to_text(privateIpv4).view());
    localIpv4.toLoggingXml(element["LocalIpv4"]);
    localIpv6.toLoggingXml(element["LocalIpv6"]);
    localDsLite.toLoggingXml(element["LocalDsLite"]);
    return element;
}

tree& Settings::Sdp::toLoggingXml(tree& element) const
{
    setFlag(element, "IncludeRtpmapForWellKnownCodecs", includeRtpmapForWellKnownCodecs);
    addressTransformation.toLoggingXml(element["AddressTransformation"]);
    return element;
}

Settings::Msrp::Msrp()
{
    // Plain text is accepted from the start, so a session has one usable content type before
    // anything is configured.
    qor::mime::content_type plain;
    plain.parse("text/plain");
    contentTypes.push_back(std::move(plain));
}

// Content types are compared in order and through sameContentType, so a mere difference in upper
// and lower case is no change.
bool operator==(const Settings::Msrp& a, const Settings::Msrp& b) noexcept
{
    return a.maxTextMessageSizeInBytes == b.maxTextMessageSizeInBytes &&
           a.maxTimeToWaitForMissingChunksInSeconds == b.maxTimeToWaitForMissingChunksInSeconds &&
           sameListBy(a.contentTypes, b.contentTypes, sameContentType);
}

tree& Settings::Msrp::toLoggingXml(tree& element) const
{
    setNumber(element, "MaxTextMessageSizeInBytes", maxTextMessageSizeInBytes);
    setNumber(element, "MaxTimeToWaitForMissingChunksInSeconds", maxTimeToWaitForMissingChunksInSeconds);
    tree& list = element["ContentTypes"];
    for (const qor::mime::content_type& type : contentTypes) {
        // The diagnostic form puts a blank after each semicolon.
        qor::string text;
        // A type that is not valid still gets its Accept element, with an empty text, so the
        // number of entries in the log matches the list.
        if (type.is_valid()) {
            type.format_type(text);
            for (const qor::mime::parameter_list::entry& parameter : type.parameters)
                qor::mime::format_parameter(text.append("; "), parameter.key, parameter.value);
        }
        setText(list.children.add(qor::stable_string::intern("Accept")), "ContentType", text);
    }
    return element;
}

tree& Settings::DtmfRfc2833::toLoggingXml(tree& element) const
{
    setFlag(element, "Enabled", enabled);
    // This and the next flag are separate matters: one concerns the units in which durations are
    // written, the other which clock rates are offered.
    setFlag(element, "EnforceDurationIn8kHzTimestampUnits", enforceDurationIn8kHzTimestampUnits);
    setFlag(element, "NegotiateOnly8kHzClockRate", negotiateOnly8kHzClockRate);
    setNumber(element, "Volume", volume);
    return element;
}

// Min and max share one child that names the unit. Audio and video jitter buffers are both written
// through this method.
tree& Settings::DelayRange::toLoggingXml(tree& element) const
{
    tree& delay = element["DelayInMilliSeconds"];
    setNumber(delay, "Min", min);
    setNumber(delay, "Max", max);
    return element;
}

// Covers the settings kept once per kind of network. The codec lists are compared in order, so a
// changed order alone makes the two unequal.
bool operator==(const Settings::PerNetworkType& a, const Settings::PerNetworkType& b) noexcept
{
    return sameList(a.audioCodecs, b.audioCodecs) && sameList(a.videoCodecs, b.videoCodecs) &&
           a.audioJitterBuffer == b.audioJitterBuffer && a.videoJitterBuffer == b.videoJitterBuffer &&
           a.codecOptions == b.codecOptions && a.honorTheirCodecList == b.honorTheirCodecList;
}

void Settings::PerNetworkType::swap(PerNetworkType& other) noexcept
{
    using std::swap;
    swap(audioCodecs, other.audioCodecs);
    swap(videoCodecs, other.videoCodecs);
    swap(audioJitterBuffer, other.audioJitterBuffer);
    swap(videoJitterBuffer, other.videoJitterBuffer);
    // The codec options have their own swap, while the jitter-buffer ranges go through the general
    // one.
    codecOptions.swap(other.codecOptions);
    swap(honorTheirCodecList, other.honorTheirCodecList);
}

tree& Settings::PerNetworkType::toLoggingXml(tree& element) const
{
    setFlag(element, "HonorTheirCodecList", honorTheirCodecList);
    // Audio and Video appear under both JitterBuffer and Codecs. Each parent element is kept in a
    // reference so that both children land under the same one.
    tree& jitter = element["JitterBuffer"];
    audioJitterBuffer.toLoggingXml(jitter["Audio"]);
    videoJitterBuffer.toLoggingXml(jitter["Video"]);
    codecOptionsToLoggingXml(element["CodecOptions"]);
    tree& codecs = element["Codecs"];
    codecsToLoggingXml(codecs["Audio"], audioCodecs);
    codecsToLoggingXml(codecs["Video"], videoCodecs);
    return element;
}

// Splits one flat group of codec options into Audio and Video for the log; the transmission unit
// concerns both and stands above them.
tree& Settings::PerNetworkType::codecOptionsToLoggingXml(tree& element) const
{
    setNumber(element, "MaximumTransmissionUnitInBytes", codecOptions.maximumTransmissionUnit);
    tree& audio = element["Audio"];
    setNumber(audio, "PacketTimeInMilliSeconds", codecOptions.packetTime);
    setFlag(audio, "EnforceOurPacketTime", codecOptions.enforceOurPacketTime);
    tree& video = element["Video"];
    setNumber(video, "Width", codecOptions.videoWidth);
    setNumber(video, "Height", codecOptions.videoHeight);
    setNumber(video, "FramesPerSecond", codecOptions.videoFramesPerSecond);
    setNumber(video, "DenoiseStrengthInPercents", codecOptions.videoDenoiseStrength);
    tree& bitRate = video["BitRateInBitsPerSecond"];
    setNumber(bitRate, "Min", codecOptions.videoBitRateMin);
    setNumber(bitRate, "Max", codecOptions.videoBitRateMax);
    return element;
}

// Takes the list as an argument and not from a member, so the same code writes audio and video
// codecs. Each codec gets an added element of its own, in list order.
tree& Settings::PerNetworkType::codecsToLoggingXml(tree& element, const Codec::List& codecs)
{
    for (const Codec::Description& codec : codecs)
        codec.toLoggingXml(element.children.add(qor::stable_string::intern("Codec")));
    return element;
}

Settings::Settings()
{
    // On the ThreeG network the upper video bit rate is lowered to the lower one, so by default
    // video stays at its minimum rate there. The Wifi entry keeps its own defaults. Both limits
    // can be set apart again later.
    forNetwork(NetworkType::ThreeG).codecOptions.videoBitRateMax =
        forNetwork(NetworkType::ThreeG).codecOptions.videoBitRateMin;
}

// Equal means equal in each group, for both kinds of network. Cheap text and number comparisons
// come first, and the chain of "and" stops at the first difference, before the longer lists are
// reached.
bool operator==(const Settings& a, const Settings& b) noexcept
{
    return sameText(a.accountId, b.accountId) && sameText(a.cName, b.cName) && a.profile == b.profile &&
           a.rtpPortRangeStart == b.rtpPortRangeStart && a.rtpPortRangeEnd == b.rtpPortRangeEnd &&
           a.maxTimeToWaitForWorkingNetworkInMilliSeconds == b.maxTimeToWaitForWorkingNetworkInMilliSeconds &&
           a.enableRtcpMux == b.enableRtcpMux && a.enableWmsSemantic == b.enableWmsSemantic &&
           a.enableLiveOutgoingDataDuringOutgoingEarlySession == b.enableLiveOutgoingDataDuringOutgoingEarlySession &&
           a.natTraversal == b.natTraversal && a.incomingSrtp == b.incomingSrtp && a.outgoingSrtp == b.outgoingSrtp &&
           a.sdp == b.sdp && a.msrp == b.msrp && a.dtmfRfc2833 == b.dtmfRfc2833 &&
           a.perNetworkType[0] == b.perNetworkType[0] && a.perNetworkType[1] == b.perNetworkType[1];
}

// Exchanges two whole configurations in place, so a prepared one can be put into use without
// copying its lists. Groups with a swap of their own are called through it, and the rest are
// exchanged directly.
void Settings::swap(Settings& other) noexcept
{
    using std::swap;
    swap(accountId, other.accountId);
    swap(cName, other.cName);
    swap(profile, other.profile);
    swap(rtpPortRangeStart, other.rtpPortRangeStart);
    swap(rtpPortRangeEnd, other.rtpPortRangeEnd);
    swap(maxTimeToWaitForWorkingNetworkInMilliSeconds, other.maxTimeToWaitForWorkingNetworkInMilliSeconds);
    swap(enableRtcpMux, other.enableRtcpMux);
    swap(enableWmsSemantic, other.enableWmsSemantic);
    swap(enableLiveOutgoingDataDuringOutgoingEarlySession, other.enableLiveOutgoingDataDuringOutgoingEarlySession);
    natTraversal.swap(other.natTraversal);
    incomingSrtp.swap(other.incomingSrtp);
    outgoingSrtp.swap(other.outgoingSrtp);
    swap(sdp, other.sdp);
    // Msrp is exchanged by its three members, the same three its comparison uses; a fourth would
    // have to be added in both places.
    swap(msrp.maxTextMessageSizeInBytes, other.msrp.maxTextMessageSizeInBytes);
    swap(msrp.maxTimeToWaitForMissingChunksInSeconds, other.msrp.maxTimeToWaitForMissingChunksInSeconds);
    swap(msrp.contentTypes, other.msrp.contentTypes);
    swap(dtmfRfc2833, other.dtmfRfc2833);
    perNetworkType[0].swap(other.perNetworkType[0]);
    perNetworkType[1].swap(other.perNetworkType[1]);
}

tree& Settings::toLoggingXml(tree& element) const
{
    setText(element, "AccountId", accountId);
    setText(element, "CName", cName);
    setNumber(element, "MaxTimeToWaitForWorkingNetworkInMilliSeconds", maxTimeToWaitForWorkingNetworkInMilliSeconds);
    setFlag(element, "EnableRtcpMux", enableRtcpMux);
    setFlag(element, "EnableWmsSemantic", enableWmsSemantic);
    setFlag(element, "EnableLiveOutgoingDataDuringOutgoingEarlySession",
            enableLiveOutgoingDataDuringOutgoingEarlySession);
    // Two profiles have names; any other value shows as "!!!".
    setText(element, "Profile", profile == Profile::Avp ? "Avp" : profile == Profile::Avpf ? "Avpf" : "!!!");
    tree& ports = element["RtpPortRange"];
    setNumber(ports, "Start", rtpPortRangeStart);
    setNumber(ports, "End", rtpPortRangeEnd);
    natTraversal.toLoggingXml(element["NatTraversal"]);
    tree& srtp = element["Srtp"];
    // Both directions are written by the same method, so the parent elements Incoming and Outgoing
    // are what tells them apart.
    incomingSrtp.toLoggingXml(srtp["Incoming"]);
    outgoingSrtp.toLoggingXml(srtp["Outgoing"]);
    sdp.toLoggingXml(element["Sdp"]);
    msrp.toLoggingXml(element["Msrp"]);
    dtmfRfc2833.toLoggingXml(element["DtmfRfc2833"]);
    tree& networks = element["PerNetworkType"];
    // Index 0 is written as Wifi and index 1 as ThreeG. The names are fixed here by position, so a
    // reordered or longer array needs a change at this place too.
    perNetworkType[0].toLoggingXml(networks["Wifi"]);
    perNetworkType[1].toLoggingXml(networks["ThreeG"]);
    return element;
}

namespace Zrtp
{
// Case does not matter, and out is written only when the name is known: "dh_p2048" gives 2 and
// true, an unknown name gives false.
bool KeyAgreement::fromString(array_const_ref<char> text, int32_t& out) noexcept
{
    return valueFromName(keyAgreements, text, out);
}

// An unknown number gives an empty text, so the caller has to supply its own wording for it.
array_const_ref<char> KeyAgreement::toString(int32_t value) noexcept
{
    return nameOfValue(keyAgreements, value);
}

// Same rules as for key agreements, on the other table: "base32" gives 1 and "base256" gives 2.
bool SasType::fromString(array_const_ref<char> text, int32_t& out) noexcept
{
    return valueFromName(sasTypes, text, out);
}

// Undoes fromString except for case: "BASE32" goes in as 1 and comes back as "Base32".
array_const_ref<char> SasType::toString(int32_t value) noexcept
{
    return nameOfValue(sasTypes, value);
}
} // namespace Zrtp
} // namespace Rtp
