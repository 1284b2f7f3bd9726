/*
 * Checks how account values and global preferences become the settings that the RTP layer works
 * with: codecs and their options, packet times, encryption modes, cipher lists, video, DTMF and
 * address substitution. Most tests go through the fixture's fill(), which builds an account from a
 * value list and the current global preferences and lets it fill a fresh settings object. Index 0
 * of the per-network profiles is Wi-Fi and index 1 is 3G, whose keys carry a "3G" suffix.
 * Encryption settings exist once for incoming and once for outgoing calls, and several tests
 * compare both.
 */
#include "Account/Registrator_Account.h"
#include "Registrator_TestAccount.h"
#include "rtp/Rtp_Settings.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::Account;
using Registrator::test::Globals;
using Registrator::test::text;
using Registrator::test::Values;
using Mode = Rtp::Settings::Srtp::Mode;

// Sets only the media kind and the identifier; the other fields of a description keep their
// defaults.
Rtp::Codec::List codecs(std::initializer_list<const char*> identifiers, Rtp::Codec::Media media)
{
    Rtp::Codec::List out;
    for (const char* identifier : identifiers) {
        Rtp::Codec::Description codec;
        codec.media = media;
        codec.identifier = identifier;
        out.push_back(codec);
    }
    return out;
}

// Joins the identifiers with commas in list order, so one string comparison checks content, order
// and duplicates together.
std::string identifiers(const Rtp::Codec::List& list)
{
    std::string out;
    for (const Rtp::Codec::Description& codec : list)
        out += (out.empty() ? "" : ",") + text(codec.identifier);
    return out;
}

// "name" for an enabled entry, "-name" for a disabled one.
std::string names(const Account::NamedEntryList& entries)
{
    std::string out;
    for (const qor::network::tls_settings::entry& entry : entries)
        out += (out.empty() ? "" : ",") + std::string(entry.second_flag ? "" : "-") + text(entry.name);
    return out;
}

// A fixed set of supported codecs, given unsorted to show that the lists are searched by identifier.
class AccountMedia : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The supported codecs are set through a static call and so outlive a test object;
        // TearDown() empties them again to keep them from reaching later tests.
        Siphone::SupportedCodecs::set(codecs({"9", "111", "0", "18", "8", "107", "101"}, Rtp::Codec::Media::Audio),
                                      codecs({"97", "96"}, Rtp::Codec::Media::Video));
    }
    void TearDown() override { Siphone::SupportedCodecs::set({}, {}); }

    // The account is built on each call, so a preference set before the call takes effect and one
    // set afterwards does not change settings already returned.
    Rtp::Settings fill(const Values& values)
    {
        Account account = globals.account(values);
        Rtp::Settings settings;
        account.fillRtpSettings(settings);
        return settings;
    }

    // GoogleTest creates a new fixture object for each test, but within one test the preferences
    // add up from one set() to the next.
    Globals globals;
};

TEST_F(AccountMedia, CodecOrdersMatchTheSupportedCodecs)
{
    // A given order is kept and unsupported entries drop out: "8,0,999" gives 8,0. Duplicates
    // stay, and the empty entry after a trailing comma is skipped. An empty audio order means all
    // supported codecs, sorted as text, so 18 comes after 111 and before 8, while an empty video
    // order means none. A blank is not trimmed, so " 8" matches nothing, and the result then stays
    // empty instead of falling back to the full list.
    const struct
    {
        const char* order;
        const char* video;
        const char* audioExpected;
        const char* videoExpected;
    } cases[] = {
        {"8,0,999", "96", "8,0", "96"},
        {"", "", "0,101,107,111,18,8,9", ""},
        {"0,0,x,", "97,96,95", "0,0", "97,96"},
        {" 8", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        const Rtp::Settings settings = fill({{"codecOrder", c.order}, {"videoCodecOrder", c.video}});
        EXPECT_EQ(identifiers(settings.perNetworkType[0].audioCodecs), c.audioExpected);
        EXPECT_EQ(identifiers(settings.perNetworkType[0].videoCodecs), c.videoExpected);
    }
    EXPECT_TRUE(Account::findAudioCodec("111").has_value());
    // The whole identifier has to match; "11" is merely the start of the supported "111". Audio
    // and video are looked up separately, so audio codec 0 is not found as video.
    EXPECT_FALSE(Account::findAudioCodec("11").has_value());
    EXPECT_FALSE(Account::findVideoCodec("0").has_value());
    EXPECT_EQ(Account::profileIndex(Rtp::NetworkType::ThreeG), 1);
    EXPECT_EQ(Account::profileIndex(Rtp::NetworkType::Wifi), 0);
}

TEST_F(AccountMedia, OpusOptions)
{
    using Opus = Account::OpusOptions;
    const Opus defaults;
    // The expected values read: sample rate, complexity, bit rate, expected packet loss, whether
    // complexity and bit rate were given, FEC, DTX and VBR. A known class wins over single
    // options, so "fb" yields 64000 despite the bit rate of 12000, while the unknown class "xx"
    // lets the bandwidth count. The text "x" counts as given with value 0, but an empty complexity
    // counts as not given. FEC goes on with "1", DTX stays off with "yes", and VBR goes off with
    // "0" but not with "false".
    const struct
    {
        Values values;
        Opus expected;
    } cases[] = {
        {{}, defaults},
        {{{"opusOptions.class", "fb"}, {"opusOptions.bitrate", "12000"}},
         Opus{48000, 0, 64000, 5, false, true, true, true, true}},
        {{{"opusOptions.class", "nb"}}, Opus{8000, 0, 15500, 5, false, true, true, true, true}},
        {{{"opusOptions.class", "xx"}, {"opusOptions.bandwidth", "nb"}},
         Opus{8000, 0, 0, 0, false, false, false, false, true}},
        {{{"opusOptions.bandwidth", "swb"}}, Opus{16000, 0, 0, 0, false, false, false, false, true}},
        {{{"opusOptions.bandwidth", "fb"}}, Opus{48000, 0, 0, 0, false, false, false, false, true}},
        {{{"opusOptions.vbr", "false"}}, defaults},
        {{{"opusOptions.vbr", "0"}}, Opus{16000, 0, 0, 0, false, false, false, false, false}},
        {{{"opusOptions.complexity", "x"}, {"opusOptions.bitrate", "x"}},
         Opus{16000, 0, 0, 0, true, true, false, false, true}},
        {{{"opusOptions.complexity", "7"},
          {"opusOptions.bitrate", "20000"},
          {"opusOptions.fec", "1"},
          {"opusOptions.dtx", "yes"},
          {"opusOptions.expectedPacketLoss", "12%"}},
         Opus{16000, 7, 20000, 0, true, true, true, false, true}},
        {{{"opusOptions.complexity", ""}, {"opusOptions.expectedPacketLoss", "-3"}},
         Opus{16000, 0, 0, -3, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.empty() ? "defaults" : c.values[0].first + "=" + c.values[0].second);
        const Account account = globals.account(c.values);
        EXPECT_EQ(account.wifi.opus, c.expected);
        // Keys without the 3G suffix must leave the cellular profile at its defaults.
        EXPECT_EQ(account.cellular.opus, defaults);
    }
    Account cellular = globals.account({{"opusOptions3G.class", "wb"}});
    EXPECT_EQ(cellular.cellular.opus, (Opus{16000, 0, 24000, 5, false, true, true, true, true}));
    Rtp::Settings settings;
    cellular.fillRtpSettings(settings);
    const Rtp::CodecOptions::Opus& filled = settings.perNetworkType[1].codecOptions.opus;
    // The RTP type takes the values in another order, with each flag ahead of its number: false
    // before complexity 0, true before bit rate 24000.
    EXPECT_EQ(filled, Rtp::CodecOptions::Opus(16000, false, 0, true, 24000, true, 5, true, true));
}

TEST_F(AccountMedia, G722Options)
{
    // The implementation name is compared without regard to case, and an unknown one gives 0, the
    // same as no value. The shift must be a number as a whole, so "1x" gives 0 and not 1.
    const struct
    {
        Values values;
        int32_t implementation;
        int32_t shift;
    } cases[] = {
        {{}, 0, 0},
        {{{"g722Options.implementation", "original"}, {"g722Options.shiftValue", "1"}}, 2, 1},
        {{{"g722Options.implementation", "Reference"}, {"g722Options.shiftValue", "1x"}}, 1, 0},
        {{{"g722Options.implementation", "other"}}, 0, 0},
    };
    for (const auto& c : cases) {
        const Account account = globals.account(c.values);
        EXPECT_EQ(account.wifi.g722.implementation, c.implementation);
        EXPECT_EQ(account.wifi.g722.shiftValue, c.shift);
    }
    const Rtp::Settings settings = fill({{"g722Options3G.implementation", "ORIGINAL"}});
    EXPECT_EQ(settings.perNetworkType[1].codecOptions.g722Implementation, Rtp::G722Implementation::Original);
    // The Wi-Fi profile has no value here, so this shows which implementation the default number 0
    // stands for in the RTP settings.
    EXPECT_EQ(settings.perNetworkType[0].codecOptions.g722Implementation, Rtp::G722Implementation::ReferenceModernized);
}

TEST_F(AccountMedia, PacketFragmentationForcesThePacketTimeOnBothProfiles)
{
    const Values values = {{"ptime", "30"}, {"ptime3G", "60"}, {"forcePtime", "0"}, {"forcePtime3G", "0"}};
    EXPECT_EQ(fill(values).perNetworkType[0].codecOptions.packetTime, 30);
    EXPECT_FALSE(fill(values).perNetworkType[1].codecOptions.enforceOurPacketTime);

    // Zero, negative and non-numeric values leave the account's own packet times in force.
    for (const char* ignored : {"0", "-20", "x"}) {
        globals.set("audioPacketFragmentation", ignored);
        EXPECT_EQ(fill(values).perNetworkType[1].codecOptions.packetTime, 60) << ignored;
    }
    // A positive value overrides both profiles: 30 and 60 both become 40, and the packet time is
    // enforced although the account sets both force options to 0.
    globals.set("audioPacketFragmentation", "40");
    Account account = globals.account(values);
    Rtp::Settings settings;
    account.fillRtpSettings(settings);
    for (const Rtp::Settings::PerNetworkType& profile : settings.perNetworkType) {
        EXPECT_EQ(profile.codecOptions.packetTime, 40);
        EXPECT_TRUE(profile.codecOptions.enforceOurPacketTime);
    }
    // The account's own profiles show the override too, not just the settings that were filled
    // from it.
    EXPECT_EQ(account.wifi.ptime, 40);
    EXPECT_TRUE(account.cellular.forcePtime);
}

TEST_F(AccountMedia, SecurityModesByDirectionAndTransport)
{
    // "enabled" turns into BestEffort and "required" into Required, provided the keying can be
    // used. SDES is off over UDP and TCP. In the first case the required outgoing side has no
    // other keying to pass its demand to, so it is unavailable, while the incoming side merely
    // asked for "enabled" and goes on without encryption. In the second, outgoing DTLS takes over
    // the demand and ZRTP stays at BestEffort; incoming has no DTLS, so ZRTP becomes Required.
    const struct
    {
        Values values;
        Mode sdesOut, sdesIn, zrtpOut, zrtpIn, dtlsOut, dtlsIn;
        // Required encryption with no keying left: no call of the direction is made or answered.
        bool unavailableOut = false;
        // Both flags default to false, so a case that ends after its six modes expects calls to be
        // possible in both directions.
        bool unavailableIn = false;
    } cases[] = {
        {{{"transport", "udp"}, {"sdesOutgoing", "required"}, {"sdesIncoming", "enabled"}},
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         true},
        // Required SDES that UDP cannot carry hands its demand to DTLS-SRTP first, else to ZRTP.
        {{{"transport", "udp"},
          {"sdesOutgoing", "required"},
          {"dtlsOutgoing", "enabled"},
          {"zrtpOutgoing", "enabled"},
          {"sdesIncoming", "required"},
          {"zrtpIncoming", "enabled"}},
         Mode::Disabled,
         Mode::Disabled,
         Mode::BestEffort,
         Mode::Required,
         Mode::Required,
         Mode::Disabled},
        {{{"transport", "tcp"}, {"sdesIncoming", "required"}},
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         false,
         true},
        {{{"transport", "tls"}, {"sdesOutgoing", "required"}, {"sdesIncoming", "enabled"}},
         Mode::Required,
         Mode::BestEffort,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled},
        {{{"transport", "udp"},
          {"outboundProxy_enabled", "1"},
          {"outboundProxy_host", "proxy.example"},
          {"outboundProxy_transport", "tls+sip:"},
          {"sdesOutgoing", "enabled"}},
         Mode::BestEffort,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled,
         Mode::Disabled},
        {{{"zrtpOutgoing", "enabled"},
          {"zrtpIncoming", "required"},
          {"dtlsOutgoing", "Required"},
          {"dtlsIncoming", "enabled"}},
         Mode::Disabled,
         Mode::Disabled,
         Mode::BestEffort,
         Mode::Required,
         Mode::Disabled,
         Mode::BestEffort},
    };
    // The outbound proxy case shows that the transport towards the proxy decides: the account says
    // "udp", but the proxy uses TLS, so SDES stays usable. In the last case "Required" with a
    // capital letter is not recognised and leaves outgoing DTLS disabled.
    for (const auto& c : cases) {
        const Rtp::Settings s = fill(c.values);
        EXPECT_EQ(s.outgoingSrtp.sdes.mode, c.sdesOut);
        EXPECT_EQ(s.incomingSrtp.sdes.mode, c.sdesIn);
        EXPECT_EQ(s.outgoingSrtp.zrtp.mode, c.zrtpOut);
        EXPECT_EQ(s.incomingSrtp.zrtp.mode, c.zrtpIn);
        EXPECT_EQ(s.outgoingSrtp.dtls.mode, c.dtlsOut);
        EXPECT_EQ(s.incomingSrtp.dtls.mode, c.dtlsIn);
        // The answer comes from an account that has not filled any settings, so it must not depend
        // on fillRtpSettings() having run before.
        const Account account = globals.account(c.values);
        EXPECT_EQ(account.encryptionUnavailable(true), c.unavailableOut);
        EXPECT_EQ(account.encryptionUnavailable(false), c.unavailableIn);
    }
}

TEST_F(AccountMedia, ZrtpListsBySecurityLevel)
{
    // These two lists matter at level "custom" only. At "low" and "high" AES_128_CM is still
    // offered, and at "high" DH_P2048 is missing although it is enabled here.
    globals.set("zrtpEnabledKeyAgreements", "DH_P2048");
    globals.set("zrtpDisabledCiphers", "AES_128_CM");
    const Rtp::Settings::Srtp::Zrtp layerDefaults;
    // The expected custom lists are computed with applyListPreferences() from the layer's
    // defaults, so they follow those defaults if they change; the function's own rules are tested
    // separately below.
    Account::NamedEntryList customKeys = layerDefaults.keyAgreements;
    Account::applyListPreferences("DH_P2048", "", customKeys);
    Account::NamedEntryList customCiphers = layerDefaults.ciphers;
    Account::applyListPreferences("", "AES_128_CM", customCiphers);
    // The fixed levels drop what they do not accept instead of marking it disabled, which is why
    // no name has a "-" in front. Turning ECC off removes the ECDH entries: "ultra" goes from
    // ECDH_P384,DH_P3072 to DH_P3072 alone.
    const struct
    {
        const char* level;
        const char* ecc;
        std::string keyAgreements;
        std::string authentications;
        std::string ciphers;
    } cases[] = {
        {"low", "1", "DH_P2048,ECDH_P256,DH_P3072,ECDH_P384", "HMAC_SHA1_32,HMAC_SHA1_80",
         "AES_256_CM,AES_192_CM,AES_128_CM"},
        {"low", "0", "DH_P2048,DH_P3072", "HMAC_SHA1_32,HMAC_SHA1_80", "AES_256_CM,AES_192_CM,AES_128_CM"},
        {"high", "1", "ECDH_P256,DH_P3072,ECDH_P384", "HMAC_SHA1_32,HMAC_SHA1_80", "AES_256_CM,AES_192_CM,AES_128_CM"},
        {"ultra", "1", "ECDH_P384,DH_P3072", "HMAC_SHA1_80", "AES_256_CM"},
        {"ultra", "0", "DH_P3072", "HMAC_SHA1_80", "AES_256_CM"},
        {"ultrahigh", "0", "DH_P3072", "HMAC_SHA1_80", "AES_256_CM"},
        {"custom", "1", names(customKeys), names(layerDefaults.authentications), names(customCiphers)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.level) + " ecc " + c.ecc);
        globals.set("zrtpAcceptableSecurityLevel", c.level);
        globals.set("keyAgreementEnableECC", c.ecc);
        const Rtp::Settings s = fill({});
        for (const Rtp::Settings::Srtp* srtp : {&s.incomingSrtp, &s.outgoingSrtp}) {
            EXPECT_EQ(names(srtp->zrtp.keyAgreements), c.keyAgreements);
            EXPECT_EQ(names(srtp->zrtp.authentications), c.authentications);
            EXPECT_EQ(names(srtp->zrtp.ciphers), c.ciphers);
        }
    }
    EXPECT_EQ(names(fill({}).incomingSrtp.zrtp.sases), "Base32");
    // The preference puts Base256 in front and keeps Base32 as the second choice.
    globals.set("preferBase256Sas", "1");
    EXPECT_EQ(names(fill({}).outgoingSrtp.zrtp.sases), "Base256,Base32");
}

TEST_F(AccountMedia, ApplyListPreferences)
{
    // Gives both flags of an entry the same starting value, so the cases can tell an entry that
    // was switched from one that kept its default.
    const auto entries = [](std::initializer_list<const char*> list, unsigned char byDefault) {
        Account::NamedEntryList out;
        for (const char* name : list)
            out.push_back({name, byDefault, byDefault});
        return out;
    };
    // Enabled names move to the front in the order given, and the rest follow in their old order:
    // "B,A" with "C" disabled gives B,A,-C,D. Names in neither list keep their default. Unknown
    // names and repeats are skipped, so "D,X,D" moves D once. A name in both lists ends up
    // enabled. Blanks are not trimmed, so "A, B" disables A but not B.
    const struct
    {
        const char* enabled;
        const char* disabled;
        unsigned char byDefault;
        const char* expected;
    } cases[] = {
        {"B,A", "C", 1, "B,A,-C,D"},    {"", "", 1, "A,B,C,D"},   {"", "", 0, "-A,-B,-C,-D"},
        {"D,X,D", "", 0, "D,-A,-B,-C"}, {"C", "C", 1, "C,A,B,D"}, {"", "A, B", 1, "-A,B,C,D"},
    };
    for (const auto& c : cases) {
        Account::NamedEntryList list = entries({"A", "B", "C", "D"}, c.byDefault);
        Account::applyListPreferences(c.enabled, c.disabled, list);
        EXPECT_EQ(names(list), c.expected) << c.enabled << " / " << c.disabled;
    }
}

TEST_F(AccountMedia, SuitesCurvesAndDtlsVersionsInBothDirections)
{
    globals.set("sdesEnabledCipherSuites", "AES_CM_128_HMAC_SHA1_32");
    globals.set("dtlsDisabledCipherSuites", "AEAD_AES_256_GCM");
    // In the pairs, {3, 1} stands for 1.0, {3, 2} for 1.1 and {3, 3} for 1.2. The text "1.3" has
    // the same effect as an empty one and gives the widest range, 1.0 to 1.2. Minimum and maximum
    // are converted independently and not put in order, as "1.2" with "1.0" shows.
    const struct
    {
        const char* min;
        const char* max;
        qor::network::tls_version expectedMin, expectedMax;
    } cases[] = {
        {"1.3", "1.3", {3, 1}, {3, 3}},
        {"1.1", "1.1", {3, 2}, {3, 2}},
        {"1.2", "1.0", {3, 3}, {3, 1}},
        {"", "", {3, 1}, {3, 3}},
    };
    for (const auto& c : cases) {
        globals.set("minDtlsVersion", c.min);
        globals.set("maxDtlsVersion", c.max);
        const Rtp::Settings s = fill({});
        for (const Rtp::Settings::Srtp* srtp : {&s.incomingSrtp, &s.outgoingSrtp}) {
            EXPECT_EQ(srtp->dtls.tlsOptions.min_version, c.expectedMin) << c.min;
            EXPECT_EQ(srtp->dtls.tlsOptions.max_version, c.expectedMax) << c.max;
            // The minimum is held in two fields, and both have to carry the same version.
            EXPECT_EQ(srtp->dtls.tlsOptions.min_version_copy, c.expectedMin);
        }
    }
    const Rtp::Settings s = fill({});
    ASSERT_FALSE(s.incomingSrtp.sdes.cipherSuites.empty());
    // Enabling a suite also moves it to the front, ahead of the suites that were not named.
    EXPECT_EQ(text(s.incomingSrtp.sdes.cipherSuites[0].name), "AES_CM_128_HMAC_SHA1_32");
    EXPECT_EQ(names(s.outgoingSrtp.sdes.cipherSuites), names(s.incomingSrtp.sdes.cipherSuites));
    // A disabled suite stays in the list with its flag cleared, so it is looked for by its "-"
    // mark and not by its absence.
    EXPECT_NE(names(s.incomingSrtp.dtls.cipherSuites).find("-AEAD_AES_256_GCM"), std::string::npos);
    EXPECT_EQ(names(s.outgoingSrtp.dtls.cipherSuites), names(s.incomingSrtp.dtls.cipherSuites));

    // Missing key sizes keep the layer's floor; given ones raise it.
    const Rtp::Settings::Srtp::Dtls layerDefaults;
    EXPECT_EQ(s.incomingSrtp.dtls.tlsOptions.min_rsa_modulus_bits, layerDefaults.tlsOptions.min_rsa_modulus_bits);
    globals.set("minRsaKeySize", "2048");
    EXPECT_EQ(fill({}).outgoingSrtp.dtls.tlsOptions.min_rsa_modulus_bits, 2048);
}

TEST_F(AccountMedia, VideoDtmfAndSessionValues)
{
    const Rtp::Settings s = fill({{"videoDimsWifi", "720p"},
                                  {"videoDims3G", "qqq"},
                                  {"videoMinKbpsWifi", "100"},
                                  {"videoMaxKbps3G", "500"},
                                  {"videoFPSWifi", "30"},
                                  {"dtmfOrder", "info,rfc2833"},
                                  {"rfc2833Volume", "7"},
                                  {"enableRtcpMux", "1"},
                                  {"useAvpf", "1"},
                                  {"addressSubstitute.ipv4", "10.1.2.3"}});
    const Rtp::CodecOptions& wifi = s.perNetworkType[0].codecOptions;
    const Rtp::CodecOptions& cellular = s.perNetworkType[1].codecOptions;
    EXPECT_EQ(wifi.videoWidth, 1280);
    EXPECT_EQ(wifi.videoHeight, 720);
    // Bit rates are given in kbit/s and stored in bit/s, so 100 becomes 100000 and 500 for 3G
    // becomes 500000. The Wi-Fi maximum was not given and comes out as 384000.
    EXPECT_EQ(wifi.videoBitRateMin, 100000);
    EXPECT_EQ(wifi.videoBitRateMax, 384000);
    EXPECT_EQ(wifi.videoFramesPerSecond, 30);
    EXPECT_EQ(cellular.videoWidth, 176);
    EXPECT_EQ(cellular.videoBitRateMax, 500000);
    // It is enough that rfc2833 appears somewhere in the order, here in second place; with "info"
    // alone it is off.
    EXPECT_TRUE(s.dtmfRfc2833.enabled);
    EXPECT_EQ(s.dtmfRfc2833.volume, 7);
    EXPECT_TRUE(s.enableRtcpMux);
    EXPECT_EQ(s.profile, Rtp::Settings::Profile::Avpf);
    EXPECT_EQ(text(s.accountId), "a1");
    EXPECT_EQ(s.sdp.addressTransformation.privateIpv4, 0x0A010203u);
    EXPECT_EQ(s.sdp.addressTransformation.localIpv4.remoteIpv4, Rtp::Settings::Sdp::Substitution::PrivateIpv4);

    const Rtp::Settings plain = fill({{"dtmfOrder", "info"}});
    EXPECT_FALSE(plain.dtmfRfc2833.enabled);
    // No jitter value is given to this account, so the range is the default one.
    EXPECT_EQ(plain.perNetworkType[0].audioJitterBuffer, (Rtp::Settings::DelayRange{30, 900}));
}

// Without an IPv4 address to put in its place, our SDP shows the local address: absent, empty, the unspecified
// address and a host name all leave the substitution off.
TEST_F(AccountMedia, OnlyAnIpv4AddressSubstitutesTheLocalOne)
{
    using Substitution = Rtp::Settings::Sdp::Substitution;
    const Rtp::Settings::Sdp::AddressTransformation layerDefaults;
    const std::vector<Values> offs = {{},
                                      {{"addressSubstitute.ipv4", ""}},
                                      {{"addressSubstitute.ipv4", "0.0.0.0"}},
                                      {{"addressSubstitute.ipv4", "sbc.example.com"}}};
    // Both parts are checked, since a substitution that is off must leave the rule at its default
    // and also keep the layer's own private address.
    for (const Values& values : offs) {
        SCOPED_TRACE(values.empty() ? "absent" : values[0].second);
        const Rtp::Settings::Sdp::AddressTransformation off = fill(values).sdp.addressTransformation;
        EXPECT_EQ(off.localIpv4, Rtp::Settings::Sdp::Rule());
        EXPECT_EQ(off.privateIpv4, layerDefaults.privateIpv4);
    }
    const Rtp::Settings::Sdp::AddressTransformation on =
        fill({{"addressSubstitute.ipv4", "10.20.30.40"}}).sdp.addressTransformation;
    EXPECT_EQ(on.localIpv4, (Rtp::Settings::Sdp::Rule{Substitution::PrivateIpv4, Substitution::PrivateIpv4,
                                                      Substitution::PrivateIpv4}));
    EXPECT_EQ(on.privateIpv4, 0x0A141E28u);
}
} // namespace
