/*
 * Checks how a Settings record is written to a logging XML tree, compared, copied and swapped, and
 * how ZRTP names map to numbers. Small helpers turn tree content into std::string and walk the
 * tree by child names, so expectations are plain string and count comparisons. The default record
 * is the baseline: the first test pins its XML form, and later tests change single fields or write
 * the same record again and look for the difference. The tests share no mutable state, so they can
 * run in any order.
 */
#include "rtp/Rtp_Settings.h"

#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::xml::tree;
using Rtp::Settings;

// Builds the string from pointer and length, so the view need not end in a null character.
std::string text(array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

std::string attribute(const tree& element, const char* key)
{
    return text(element.attributes.get(key).value.view());
}

// Joins the names in stored order with single spaces, so comparing the result checks order and
// completeness as well as presence. No attributes give an empty string.
std::string keys(const tree& element)
{
    std::string out;
    for (int32_t i = 0; i < element.attributes.size(); ++i)
        out += (i ? " " : "") + text(element.attributes.at(i).key.view());
    return out;
}

// The element reached by a path of child names, each the first of its name.
const tree& at(const tree& root, std::vector<const char*> path)
{
    // A pointer is used because a reference cannot be re-seated at each step. An empty path runs
    // no step and returns the root itself, which the rows with {} rely on.
    const tree* node = &root;
    for (const char* name : path)
        node = &node->children.get(name);
    // The result points into the caller's tree, which must outlive it. That is why the tests keep
    // the written tree in a local variable before calling this.
    return *node;
}

int32_t count(const tree& element, const char* name)
{
    // Looks at direct children only. The comparison binds tighter than +=, so each match adds
    // true, which counts as 1.
    int32_t n = 0;
    for (const tree& child : element.children)
        n += text(child.name.view()) == name;
    return n;
}

// Starts from a new, empty element on each call, so list entries from an earlier write cannot add
// up here.
tree written(const Settings& settings)
{
    tree element(qor::stable_string::intern("RtpSettings"));
    settings.toLoggingXml(element);
    return element;
}

TEST(RtpSettings, DefaultRecordAsXml)
{
    const tree root = written(Settings());
    EXPECT_EQ(keys(root), "AccountId CName MaxTimeToWaitForWorkingNetworkInMilliSeconds EnableRtcpMux "
                          "EnableWmsSemantic EnableLiveOutgoingDataDuringOutgoingEarlySession Profile");
    // Each name is followed by a space, the last one too, so the expected text also ends in a
    // space.
    std::string children;
    for (const tree& child : root.children)
        children += text(child.name.view()) + " ";
    EXPECT_EQ(children, "RtpPortRange NatTraversal Srtp Sdp Msrp DtmfRfc2833 PerNetworkType ");

    // One row per attribute: the path from the root, the attribute name and its expected text.
    // Values are compared as written, so booleans appear as Yes or No and numbers as decimal
    // digits.
    const struct
    {
        std::vector<const char*> path;
        const char* key;
        const char* value;
    } rows[] = {
        {{}, "AccountId", ""},
        {{}, "MaxTimeToWaitForWorkingNetworkInMilliSeconds", "60000"},
        {{}, "EnableRtcpMux", "No"},
        {{}, "Profile", "Avp"},
        {{"RtpPortRange"}, "Start", "1025"},
        {{"RtpPortRange"}, "End", "65535"},
        {{"NatTraversal"}, "Mode", "Disabled"},
        {{"NatTraversal"}, "UseIncomingMediaAddressForOutgoingMedia", "No"},
        {{"NatTraversal", "Ice"}, "Variant", "Standard"},
        {{"NatTraversal", "Ice"}, "MaxCandidatePairCountPerMediaStream", "512"},
        {{"NatTraversal", "Ice", "MeritOfTypeOfDefaultCandidate"}, "Host", "0"},
        {{"NatTraversal", "Ice", "MeritOfTypeOfDefaultCandidate"}, "ServerReflexive", "1"},
        {{"NatTraversal", "Ice", "MeritOfTypeOfDefaultCandidate"}, "Relayed", "2"},
        {{"NatTraversal", "SymmetricNat"}, "Ignore", "No"},
        {{"NatTraversal", "SymmetricNat", "SubstituteForLocalPublicAddress"}, "IPv4", "0.0.0.0"},
        {{"NatTraversal", "SymmetricNat", "SubstituteForLocalPublicAddress"}, "IPv6", "::"},
        {{"Srtp", "Incoming"}, "IgnoreRfc7714Errata4938", "No"},
        {{"Srtp", "Incoming", "Dtls"}, "Mode", "Disabled"},
        {{"Srtp", "Incoming", "Dtls"}, "UseRtpSavpTransportByDefault", "No"},
        {{"Srtp", "Incoming", "Dtls", "TlsOptions"}, "MinVersion", "TLS 1.1"},
        {{"Srtp", "Incoming", "Dtls", "TlsOptions"}, "MaxVersion", "TLS 1.2"},
        {{"Srtp", "Incoming", "Dtls", "TlsOptions"}, "MinRsaModulusSizeInBits", "1024"},
        {{"Srtp", "Incoming", "Dtls", "TlsOptions"}, "MinDhModulusSizeInBits", "1024"},
        {{"Srtp", "Incoming", "Dtls", "TlsOptions"}, "DhModulusIsPrimeTestIterationCount", "0"},
        {{"Srtp", "Outgoing", "Zrtp"}, "Mode", "Disabled"},
        {{"Srtp", "Outgoing", "Zrtp"}, "Zfone0.92Compatibility", "Yes"},
        {{"Srtp", "Outgoing", "Zrtp"}, "MaxPacketRetransmissionCount", "10"},
        {{"Srtp", "Outgoing", "Zrtp"}, "ProtocolTimeoutInSeconds", "15"},
        {{"Srtp", "Outgoing", "Zrtp", "KeyAgreements"}, "EnablePreShared", "No"},
        {{"Srtp", "Outgoing", "Sdes"}, "Mode", "Disabled"},
        {{"Sdp"}, "IncludeRtpmapForWellKnownCodecs", "No"},
        {{"Sdp", "AddressTransformation"}, "PrivateIpv4", "172.26.170.170"},
        {{"Sdp", "AddressTransformation", "LocalIpv4"}, "RemoteUnknown", "None"},
        {{"Sdp", "AddressTransformation", "LocalIpv6"}, "RemoteUnknown", "PrivateIpv4"},
        {{"Sdp", "AddressTransformation", "LocalIpv6"}, "RemoteIpv4", "PrivateIpv4"},
        {{"Sdp", "AddressTransformation", "LocalIpv6"}, "RemoteIpv6", "None"},
        {{"Sdp", "AddressTransformation", "LocalDsLite"}, "RemoteIpv6", "None"},
        {{"Msrp"}, "MaxTextMessageSizeInBytes", "1048576"},
        {{"Msrp"}, "MaxTimeToWaitForMissingChunksInSeconds", "60"},
        {{"Msrp", "ContentTypes", "Accept"}, "ContentType", "text/plain"},
        {{"DtmfRfc2833"}, "Enabled", "Yes"},
        {{"DtmfRfc2833"}, "EnforceDurationIn8kHzTimestampUnits", "No"},
        {{"DtmfRfc2833"}, "NegotiateOnly8kHzClockRate", "Yes"},
        {{"DtmfRfc2833"}, "Volume", "10"},
        {{"PerNetworkType", "Wifi"}, "HonorTheirCodecList", "No"},
        {{"PerNetworkType", "Wifi", "JitterBuffer", "Audio", "DelayInMilliSeconds"}, "Min", "40"},
        {{"PerNetworkType", "Wifi", "JitterBuffer", "Video", "DelayInMilliSeconds"}, "Max", "500"},
        {{"PerNetworkType", "Wifi", "CodecOptions"}, "MaximumTransmissionUnitInBytes", "1500"},
        {{"PerNetworkType", "Wifi", "CodecOptions", "Audio"}, "PacketTimeInMilliSeconds", "20"},
        {{"PerNetworkType", "Wifi", "CodecOptions", "Audio"}, "EnforceOurPacketTime", "No"},
        {{"PerNetworkType", "Wifi", "CodecOptions", "Video"}, "Width", "176"},
        {{"PerNetworkType", "Wifi", "CodecOptions", "Video"}, "Height", "144"},
        {{"PerNetworkType", "Wifi", "CodecOptions", "Video"}, "FramesPerSecond", "15"},
        {{"PerNetworkType", "Wifi", "CodecOptions", "Video"}, "DenoiseStrengthInPercents", "20"},
        {{"PerNetworkType", "Wifi", "CodecOptions", "Video", "BitRateInBitsPerSecond"}, "Min", "64000"},
        {{"PerNetworkType", "Wifi", "CodecOptions", "Video", "BitRateInBitsPerSecond"}, "Max", "256000"},
        {{"PerNetworkType", "ThreeG", "CodecOptions", "Video", "BitRateInBitsPerSecond"}, "Max", "64000"},
    };
    for (const auto& r : rows) {
        // Names the failing row in the message, for example NatTraversal/Ice/Variant, since every
        // row fails on the same source line.
        std::string where;
        for (const char* name : r.path)
            where += std::string(name) + "/";
        EXPECT_EQ(attribute(at(root, r.path), r.key), r.value) << where << r.key;
    }

    const tree& dtls = at(root, {"Srtp", "Incoming", "Dtls"});
    // This is the list inside TlsOptions. The Dtls element has another child named CipherSuites
    // directly below it, with 4 entries, checked further down.
    EXPECT_EQ(count(at(dtls, {"TlsOptions", "CipherSuites"}), "CipherSuite"), 28);
    // find returns npos when the text does not occur, so each default suite must have an
    // identifier without RC4 in it.
    for (const tree& suite : at(dtls, {"TlsOptions", "CipherSuites"}).children)
        EXPECT_EQ(attribute(suite, "Identifier").find("RC4"), std::string::npos) << attribute(suite, "Identifier");
    EXPECT_GT(count(at(dtls, {"TlsOptions", "EllipticCurves"}), "EllipticCurve"), 0);
    EXPECT_EQ(count(at(dtls, {"CipherSuites"}), "CipherSuite"), 4);
    EXPECT_EQ(keys(at(dtls, {"CipherSuites"}).children[0]), "Identifier Enabled");
    // A default record holds no certificate, so there are no Section children.
    EXPECT_TRUE(at(dtls, {"Certificate"}).children.empty());
    EXPECT_EQ(count(at(root, {"NatTraversal", "TurnServers"}), "TurnServer"), 0);
    EXPECT_TRUE(at(root, {"PerNetworkType", "Wifi", "Codecs", "Audio"}).children.empty());
    // The settings form leaves out the codec-specific options and the "Dimensions" child.
    EXPECT_EQ(at(root, {"PerNetworkType", "Wifi", "CodecOptions"}).children.size(), 2);
    EXPECT_EQ(at(root, {"PerNetworkType", "Wifi", "CodecOptions", "Video"}).children.size(), 1);

    // The rows above read ZRTP values from the outgoing side; the lists are read from the incoming
    // side.
    const tree& zrtp = at(root, {"Srtp", "Incoming", "Zrtp"});
    // The enabled text fixes both the length of a list and the order of its flags:
    // "Yes,Yes,Yes,No,No," means five entries of which the first three are on. An added, dropped
    // or reordered default shows up here when it changes this text.
    const struct
    {
        const char* list;
        const char* entry;
        std::string enabled;
    } lists[] = {
        {"KeyAgreements", "KeyAgreement", "Yes,Yes,Yes,No,No,"},
        {"Ciphers", "Cipher", "Yes,Yes,Yes,"},
        {"Authentications", "Authentication", "Yes,Yes,"},
        {"Sases", "Sas", "Yes,Yes,"},
    };
    for (const auto& l : lists) {
        std::string enabled;
        for (const tree& child : at(zrtp, {l.list}).children) {
            EXPECT_EQ(text(child.name.view()), l.entry);
            enabled += attribute(child, "Enabled") + ",";
        }
        EXPECT_EQ(enabled, l.enabled) << l.list;
    }
    // Order in the list is not numeric order: Base256 comes first although its number is 2 and
    // that of Base32 is 1.
    EXPECT_EQ(attribute(at(zrtp, {"Sases"}).children[0], "Identifier"), "Base256");
    std::string sdes;
    for (const tree& child : at(root, {"Srtp", "Outgoing", "Sdes", "CipherSuites"}).children)
        sdes += attribute(child, "Enabled") + ",";
    // Eight suites with the first two enabled. The test that writes twice expects 16 for the same
    // list.
    EXPECT_EQ(sdes, "Yes,Yes,No,No,No,No,No,No,");
}

// Numbers without a name in their table must come out as "!!!" instead of failing, and a password
// must never reach the XML.
TEST(RtpSettings, ValuesOutsideTheirTablesAndSecrets)
{
    Settings s;
    s.profile = Settings::Profile(2);
    // The named modes run from 0 to 6, so 7 is the first number past the table.
    s.natTraversal.mode = Settings::NatTraversal::Mode(7);
    s.natTraversal.ice.variant = Settings::NatTraversal::Ice::Variant(1);
    s.outgoingSrtp.zrtp.mode = Settings::Srtp::Mode(3);
    s.sdp.addressTransformation.localDsLite.remoteIpv4 = Settings::Sdp::Substitution(2);
    s.natTraversal.symmetricNat.substituteIpv4 = 0xC0000201;
    qor::network::ipv6_address::parse("2001:db8::1", s.natTraversal.symmetricNat.substituteIpv6);
    Settings::NatTraversal::TurnServer withPassword;
    withPassword.address = qor::network::address::parse("192.0.2.1:3478");
    withPassword.userName = "alice";
    withPassword.password = "secret";
    withPassword.userAgent = "agent";
    s.natTraversal.servers.push_back(withPassword);
    // An untouched second server shows the defaults next to the filled one: enabled, with no
    // password.
    s.natTraversal.servers.push_back(Settings::NatTraversal::TurnServer());
    qor::mime::content_type html;
    // The space inside the charset value makes the quotes necessary, and they must still be there
    // in the written text. A failed parse ends the test, as the value is used next.
    ASSERT_TRUE(html.parse("text/html; charset=\"a b\""));
    // Appended after the default text/plain entry, so it is read back at index 1.
    s.msrp.contentTypes.push_back(html);

    const tree root = written(s);
    EXPECT_EQ(attribute(root, "Profile"), "!!!");
    EXPECT_EQ(attribute(at(root, {"NatTraversal"}), "Mode"), "!!!");
    EXPECT_EQ(attribute(at(root, {"NatTraversal", "Ice"}), "Variant"), "!!!");
    EXPECT_EQ(attribute(at(root, {"Srtp", "Outgoing", "Zrtp"}), "Mode"), "!!!");
    EXPECT_EQ(attribute(at(root, {"Sdp", "AddressTransformation", "LocalDsLite"}), "RemoteIpv4"), "!!!");
    const tree& substitute = at(root, {"NatTraversal", "SymmetricNat", "SubstituteForLocalPublicAddress"});
    EXPECT_EQ(attribute(substitute, "IPv4"), "192.0.2.1");
    EXPECT_EQ(attribute(substitute, "IPv6"), "2001:db8::1");
    const tree& servers = at(root, {"NatTraversal", "TurnServers"});
    // Ends the test on a wrong count, because the lines below index both servers.
    ASSERT_EQ(count(servers, "TurnServer"), 2);
    EXPECT_EQ(keys(servers.children[0]), "Enabled Address UserName Password UserAgent RequireResponseMAC");
    // The attribute tells only whether a password is set. Changing this to the real value would
    // put it in the logs.
    EXPECT_EQ(attribute(servers.children[0], "Password"), "Not Empty");
    EXPECT_EQ(attribute(servers.children[0], "UserName"), "alice");
    // Compares with the library's own text for the same address, so this test does not depend on
    // how an address is formatted.
    EXPECT_EQ(attribute(servers.children[0], "Address"), qor::network::address::parse("192.0.2.1:3478").text().c_str());
    EXPECT_EQ(attribute(servers.children[1], "Password"), "Empty");
    EXPECT_EQ(attribute(servers.children[1], "Enabled"), "Yes");
    // Searches the text of the whole tree, so the password would also be found under some other
    // element or attribute.
    EXPECT_EQ(std::string(root.to_pretty_string(2, 0, true).c_str()).find("secret"), std::string::npos);
    EXPECT_EQ(attribute(at(root, {"Msrp", "ContentTypes"}).children[1], "ContentType"), "text/html; charset=\"a b\"");

    // The modes are plain integers so that numbers outside the enumeration, on both ends, fit in
    // the same table.
    const struct
    {
        int32_t mode;
        const char* name;
    } modes[] = {{0, "Disabled"},      {1, "Stun"},          {2, "Turn"}, {3, "Turn or Stun"}, {4, "Turn Always"},
                 {5, "Ice with Stun"}, {6, "Ice with Turn"}, {7, "!!!"},  {-1, "!!!"}};
    for (const auto& m : modes)
        EXPECT_EQ(text(Settings::NatTraversal::modeName(Settings::NatTraversal::Mode(m.mode))), m.name);
    const struct
    {
        int32_t mode;
        const char* name;
    } srtpModes[] = {{0, "Disabled"}, {1, "Best Effort"}, {2, "Required"}, {3, "!!!"}};
    for (const auto& m : srtpModes)
        EXPECT_EQ(text(Settings::Srtp::modeName(Settings::Srtp::Mode(m.mode))), m.name);
}

// A second write into the same tree finds and reuses single elements and overwrites attributes,
// but appends list entries again. Callers that want each entry once must start from a fresh tree.
TEST(RtpSettings, WrittenTwiceUpdatesChildrenAndDoublesListEntries)
{
    Settings s;
    s.natTraversal.servers.push_back(Settings::NatTraversal::TurnServer());
    Rtp::Codec::Description pcmu;
    pcmu.media = Rtp::Codec::Media::Audio;
    // The bytes c2 b5 are the UTF-8 form of the micro sign. The hex escape ends at the hyphen,
    // which is not a hex digit. The name passes through a wide string and must come back as the
    // same bytes.
    pcmu.displayName = qor::wstring::from_utf8("G.711 \xc2\xb5-law");
    pcmu.identifier = "0";
    pcmu.sampleRateInHertz = 8000;
    // Element 0 is the one written under Wifi, which is where the codec is looked up below.
    s.perNetworkType[0].audioCodecs.push_back(pcmu);
    // Built by hand because written() would make a new tree for each call, and both writes must go
    // into one.
    tree root(qor::stable_string::intern("RtpSettings"));
    s.toLoggingXml(root);
    s.toLoggingXml(root);
    // Still the seven root attributes of a single write, so the second pass replaced values and
    // added none.
    EXPECT_EQ(root.attributes.size(), 7);
    for (const char* name : {"RtpPortRange", "NatTraversal", "Srtp", "Sdp", "Msrp", "DtmfRfc2833", "PerNetworkType"})
        EXPECT_EQ(count(root, name), 1) << name;
    EXPECT_EQ(count(at(root, {"Srtp"}), "Incoming"), 1);
    EXPECT_EQ(count(at(root, {"NatTraversal", "TurnServers"}), "TurnServer"), 2);
    // Twice the 28 default suites; the SDES list below doubles from 8 to 16 in the same way.
    EXPECT_EQ(count(at(root, {"Srtp", "Incoming", "Dtls", "TlsOptions", "CipherSuites"}), "CipherSuite"), 56);
    EXPECT_EQ(count(at(root, {"Srtp", "Incoming", "Sdes", "CipherSuites"}), "CipherSuite"), 16);
    EXPECT_EQ(count(at(root, {"Msrp", "ContentTypes"}), "Accept"), 2);
    const tree& codecs = at(root, {"PerNetworkType", "Wifi", "Codecs", "Audio"});
    ASSERT_EQ(count(codecs, "Codec"), 2);
    EXPECT_EQ(attribute(codecs.children[0], "Media"), "Audio");
    EXPECT_EQ(attribute(codecs.children[0], "DisplayName"), "G.711 \xc2\xb5-law");
    EXPECT_EQ(attribute(codecs.children[0].children.get("AudioInfo"), "SampleRateInHertz"), "8000");

    // An empty content-type list still writes its element.
    Settings none;
    // Removes the text/plain entry that a default record starts with.
    none.msrp.contentTypes.clear();
    const tree empty = written(none);
    EXPECT_EQ(count(empty.children.get("Msrp"), "ContentTypes"), 1);
    EXPECT_TRUE(at(empty, {"Msrp", "ContentTypes"}).children.empty());
}

TEST(RtpSettings, CertificateSectionsAsXml)
{
    Settings s;
    // Filled through this pointer first, then handed over with std::move, after which it must not
    // be used for the blocks any more.
    qor::auto_ptr<qor::public_key_cryptography::pem::binary_data> certificate(
        new qor::public_key_cryptography::pem::binary_data);
    // Mixed case and several key kinds show that any label containing "private key", in whatever
    // case, has its body masked. The certificate and the public key at the two ends stay readable.
    const char* const labels[] = {"CERTIFICATE",           "ec private key",  "RSA PRIVATE KEY", "Private Key",
                                  "ENCRYPTED PRIVATE KEY", "DSA PRIVATE KEY", "ANY PRIVATE KEY", "PUBLIC KEY"};
    for (const char* label : labels) {
        qor::public_key_cryptography::pem::block block;
        block.label = label;
        // The bytes 61 and 62 hex split into the 6-bit groups 24, 22 and 8, which Base64 writes as
        // Y, W and I, with one = as padding: "YWI=".
        block.data.push_back('a');
        block.data.push_back('b');
        certificate->blocks.push_back(block);
    }
    s.incomingSrtp.dtls.certificate = Settings::Srtp::Certificate(std::move(certificate));
    const tree root = written(s);
    const tree& sections = at(root, {"Srtp", "Incoming", "Dtls", "Certificate"});
    ASSERT_EQ(count(sections, "Section"), 8);
    // Matched to the labels by index. The mask has eight characters where the real text would have
    // four, so it does not mirror the length of the key.
    const char* const texts[] = {"YWI=",     "********", "********", "********",
                                 "********", "********", "********", "YWI="};
    for (int32_t i = 0; i < 8; ++i) {
        // The label is written as it was given: "ec private key" stays in lower case even though
        // its body is masked.
        EXPECT_EQ(attribute(sections.children[i], "Name"), labels[i]);
        EXPECT_EQ(text(sections.children[i].text.view()), texts[i]) << labels[i];
    }
}

TEST(RtpSettings, Equality)
{
    const Settings base;
    EXPECT_TRUE(base == Settings(base));

    // Applies one change to a copy of the default record and reports whether equality notices it.
    // The change must really alter the default value, otherwise the case fails. Add a line below
    // for each new field that takes part in the comparison.
    const auto differs = [&](auto change) {
        Settings other = base;
        change(other);
        return !(other == base);
    };
    EXPECT_TRUE(differs([](Settings& s) { s.accountId = "A"; }));
    EXPECT_TRUE(differs([](Settings& s) { s.profile = Settings::Profile(2); }));
    // One below the default start of 1025.
    EXPECT_TRUE(differs([](Settings& s) { s.rtpPortRangeStart = 1024; }));
    EXPECT_TRUE(differs([](Settings& s) { s.enableLiveOutgoingDataDuringOutgoingEarlySession = true; }));
    EXPECT_TRUE(differs([](Settings& s) { s.natTraversal.ice.meritOfTypeOfDefaultCandidate.relayed = 0; }));
    // Changes only the last group, which turns the default :: into ::1.
    EXPECT_TRUE(differs([](Settings& s) { s.natTraversal.symmetricNat.substituteIpv6.groups[7] = 1; }));
    EXPECT_TRUE(differs([](Settings& s) { s.natTraversal.servers.push_back({}); }));
    EXPECT_TRUE(differs([](Settings& s) { s.outgoingSrtp.ignoreRfc7714Errata4938 = true; }));
    // The pair {3, 3} is the protocol number of TLS 1.2.
    EXPECT_TRUE(differs([](Settings& s) { s.outgoingSrtp.dtls.tlsOptions.min_version = {3, 3}; }));
    EXPECT_TRUE(differs([](Settings& s) { s.incomingSrtp.zrtp.sases.clear(); }));
    EXPECT_TRUE(differs([](Settings& s) { s.sdp.addressTransformation.privateIpv4 = 1; }));
    EXPECT_TRUE(differs([](Settings& s) { s.dtmfRfc2833.volume = 11; }));
    EXPECT_TRUE(differs([](Settings& s) { s.msrp.maxTimeToWaitForMissingChunksInSeconds = 1; }));
    // 256000 is already the default for Wifi, element 0, so this case works only on an element
    // with another default.
    EXPECT_TRUE(differs([](Settings& s) { s.perNetworkType[1].codecOptions.videoBitRateMax = 256000; }));
    EXPECT_TRUE(differs([](Settings& s) { s.perNetworkType[0].audioJitterBuffer.max = 501; }));
    EXPECT_TRUE(differs([](Settings& s) { s.perNetworkType[0].videoCodecs.push_back({}); }));

    // Differences that the XML form does not show: the second change applies to the other record.
    const struct
    {
        const char* what;
        // Plain function pointers, so the lambdas in the table must not capture anything.
        void (*change)(Settings&);
        void (*other)(Settings&);
    } hidden[] = {
        {"enabled-by-default flag", [](Settings& s) { s.incomingSrtp.sdes.cipherSuites[0].enabled_by_default = 0; },
         [](Settings&) {}},
        {"TURN password",
         [](Settings& s) {
             // The default server list is empty, so an entry has to be added before index 0 may be
             // used.
             s.natTraversal.servers.push_back({});
             s.natTraversal.servers[0].password = "two";
         },
         [](Settings& s) {
             // Both records need a server with a non-empty password: "one" and "two" both appear
             // as "Not Empty", whereas a missing one would appear as "Empty" and make the trees
             // differ.
             s.natTraversal.servers.push_back({});
             s.natTraversal.servers[0].password = "one";
         }},
        {"Opus complexity", [](Settings& s) { s.perNetworkType[0].codecOptions.opus.complexity = 3; },
         [](Settings&) {}},
    };
    for (const auto& h : hidden) {
        Settings a;
        Settings b;
        h.change(a);
        h.other(b);
        // Unequal records with equal trees: comparing the XML is therefore no substitute for
        // comparing the records.
        EXPECT_FALSE(a == b) << h.what;
        EXPECT_TRUE(written(a) == written(b)) << h.what;
    }

    // Case does not matter in a media type, but an added parameter makes it a different content
    // type. Account identifiers, by contrast, are compared with case.
    Settings upper = base;
    upper.msrp.contentTypes[0].parse("TEXT/PLAIN");
    EXPECT_TRUE(upper == base);
    Settings parameter = base;
    parameter.msrp.contentTypes[0].parse("text/plain; charset=utf-8");
    EXPECT_FALSE(parameter == base);
    Settings account = base;
    account.accountId = "Alice";
    Settings lower = base;
    lower.accountId = "alice";
    EXPECT_FALSE(account == lower);
}

TEST(RtpSettings, CertificatesCompareBySectionsIgnoringNameCase)
{
    // Makes a new certificate object with one section of one byte on each call, so equality below
    // has to come from the content and not from a shared pointer.
    const auto make = [](const char* label, unsigned char byte) {
        qor::auto_ptr<qor::public_key_cryptography::pem::binary_data> data(
            new qor::public_key_cryptography::pem::binary_data);
        qor::public_key_cryptography::pem::block block;
        block.label = label;
        block.data.push_back(byte);
        data->blocks.push_back(block);
        return Settings::Srtp::Certificate(std::move(data));
    };
    Settings a;
    Settings b;
    a.incomingSrtp.dtls.certificate = make("CERTIFICATE", 1);
    // One side has a certificate and the other has none, which counts as different.
    EXPECT_FALSE(a == b);
    b.incomingSrtp.dtls.certificate = make("certificate", 1);
    EXPECT_TRUE(a == b);
    // Same label but another byte, so the data takes part in the comparison too.
    b.incomingSrtp.dtls.certificate = make("CERTIFICATE", 2);
    EXPECT_FALSE(a == b);

    // Copies share the certificate.
    const Settings copy = a;
    EXPECT_EQ(copy.incomingSrtp.dtls.certificate.get(), a.incomingSrtp.dtls.certificate.get());
    // The two owners are a and its copy. The certificate in b is a separate object and does not
    // count.
    EXPECT_EQ(a.incomingSrtp.dtls.certificate.use_count(), 2);
}

TEST(RtpSettings, SwapExchangesEveryField)
{
    // The changes cover plain values, nested records and lists that are longer or shorter than the
    // default. A field is exercised only when a and b hold different values for it, so a new field
    // needs a change here.
    Settings a;
    a.accountId = "a";
    a.rtpPortRangeEnd = 2000;
    a.natTraversal.servers.push_back({});
    a.outgoingSrtp.zrtp.mode = Settings::Srtp::Mode::Required;
    a.incomingSrtp.sdes.cipherSuites.clear();
    a.msrp.contentTypes.clear();
    a.perNetworkType[1].honorTheirCodecList = true;
    a.sdp.includeRtpmapForWellKnownCodecs = true;
    Settings b;
    b.cName = "b";
    // The copies are taken before the swap, as they are the only record of the former contents.
    const Settings a0 = a;
    const Settings b0 = b;
    a.swap(b);
    EXPECT_TRUE(a == b0);
    EXPECT_TRUE(b == a0);
}

// Parsing ignores case and reports failure through its result. Turning a number without a name
// into text gives an empty string.
TEST(RtpZrtpNames, KeyAgreementsAndSasTypes)
{
    const struct
    {
        const char* text;
        bool parsed;
        int32_t value;
    } agreements[] = {{"ecdh_p384", true, 4}, {"DH_P3072", true, 1},   {"Dh_P2048", true, 2},
                      {"ECDH_P521", true, 5}, {"ECDH_P224", false, 9}, {"", false, 9}};
    for (const auto& c : agreements) {
        // Starts at 9, which is no valid number here, so the rows that expect 9 prove that a
        // failed parse leaves the output untouched.
        int32_t value = 9;
        EXPECT_EQ(Rtp::Zrtp::KeyAgreement::fromString(c.text, value), c.parsed) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_EQ(text(Rtp::Zrtp::KeyAgreement::toString(3)), "ECDH_P256");
    // The names cover 1 to 5, so 6 and 0 are the nearest numbers outside on either side.
    EXPECT_EQ(text(Rtp::Zrtp::KeyAgreement::toString(6)), "");
    EXPECT_EQ(text(Rtp::Zrtp::KeyAgreement::toString(0)), "");
    int32_t sas = 0;
    EXPECT_TRUE(Rtp::Zrtp::SasType::fromString("base256", sas));
    EXPECT_EQ(sas, 2);
    EXPECT_FALSE(Rtp::Zrtp::SasType::fromString("Base64", sas));
    // Still 2 from the successful parse before it, since the failed one must not write to its
    // output.
    EXPECT_EQ(sas, 2);
    EXPECT_EQ(text(Rtp::Zrtp::SasType::toString(1)), "Base32");
    EXPECT_EQ(text(Rtp::Zrtp::SasType::toString(3)), "");
}
} // namespace
