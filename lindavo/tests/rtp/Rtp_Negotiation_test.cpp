/*
 * Parses small hand-written peer descriptions, runs them through the session's negotiation and
 * compares what was chosen, answered and logged with expected values. Some tests call a single
 * step through NegotiationProbe, such as reading formats or choosing an SDES key; others run
 * negotiate() on a whole description and look at both the chosen stream records and our answering
 * SDP. Where a table row changes settings it gets its own Fixture and session, because the
 * settings are handed over when the session is made. Refusal reasons come from an incident
 * recorder, which has to exist before negotiate() runs.
 */
#include "Rtp_TestWellFormed.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace rtp_test;

// 30 bytes: an AES_CM_128 master key and salt; the short one lacks a byte.
constexpr const char* key30 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e";
// Both literals are 40 base64 characters; the padding at the end of this one leaves 29 bytes. It
// is still well-formed base64, so a row using it exercises the length rule of 16 key bytes plus 14
// salt bytes.
constexpr const char* key29 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0=";

// A description from the peer: session lines, then the media sections given.
qor::sdp::session_description theirOffer(const std::vector<std::string>& media,
                                         const std::string& connection = "c=IN IP4 192.0.2.1")
{
    std::string body = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\n";
    // An empty connection leaves out the session-level c= line, for descriptions that carry the
    // address inside the media section or are meant to have none at all.
    if (!connection.empty())
        body += connection + "\r\n";
    body += "t=0 0\r\n";
    // An m= entry opens a section and the entries after it belong to that section until the next
    // m=. One entry may hold several attributes joined by CRLF, since only the final line end is
    // added here.
    for (const std::string& line : media)
        body += line + "\r\n";
    return parsed(body);
}

std::vector<std::string> lines(std::initializer_list<const char*> items)
{
    return std::vector<std::string>(items.begin(), items.end());
}

// The rest holds the key parameter and whatever follows it: "|2^20|7:4" directly after the key
// extends the key parameter, while " KDR=24" after a space adds a session parameter.
std::string cryptoLine(const char* tag, const char* suite, const std::string& rest)
{
    return std::string("a=crypto:") + tag + " " + suite + " " + rest;
}

// The reason a rejected line was logged with, in line order; "" for an accepted line.
std::vector<std::string> reasons(const qor_test::incident_recorder& log, int count)
{
    // A line without a matching entry stays "". That is also the result for a line that was
    // accepted and then replaced by a better one, so "" alone does not prove that the line
    // survived; the answer's port does.
    std::vector<std::string> out(size_t(count), "");
    // The whole message has to match, including the zero-based index of the m= line. Entries for
    // an index at or above count are ignored, so a caller interested in the first line can pass 1
    // for a longer description.
    for (const qor_test::logged_entry& e : log.entries())
        for (int i = 0; i < count; ++i)
            if (e.message == "Session::processTheirSessionDescription\nMedia[" + std::to_string(i) + "] rejected.")
                out[size_t(i)] = e.attribute("Reason");
    return out;
}

// The input must hold exactly one m= line, as only the first section is handed back. It is
// returned by value because the description it sits in ends with this call.
qor::sdp::media_description line(const std::vector<std::string>& media)
{
    qor::sdp::session_description d = theirOffer(media);
    EXPECT_EQ(d.media.size(), 1);
    return *d.media[0];
}

TEST(RtpNegotiation, TheirFormatsReadIntoNamesAndPayloads)
{
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    struct Row
    {
        std::vector<std::string> media;
        std::vector<std::string> encodings;
        // The map has one entry per name regardless of case, while encodings keeps each name as
        // listed. With 96 as opus and 97 as OPUS, encodings has both spellings but the map has one
        // entry: the spelling from 97 with the number 96. The channel count "/2" is not part of
        // either name. In the last row 96 has no rtpmap, and 3, though below the dynamic range,
        // gives no name either.
        std::vector<std::pair<std::string, int>> payloads;
    } rows[] = {
        // A static number keeps its own codec whatever the rtpmap says.
        {lines({"m=audio 6000 RTP/AVP 0", "a=rtpmap:0 PCMA/8000"}), {"PCMU/8000"}, {{"PCMU/8000", 0}}},
        // Names equal but for case are one key: the byte-wise smaller payload text wins.
        {lines({"m=audio 6000 RTP/AVP 96 97", "a=rtpmap:96 opus/48000/2", "a=rtpmap:97 OPUS/48000/2"}),
         {"opus/48000", "OPUS/48000"},
         {{"OPUS/48000", 96}}},
        // Numbers out of range, tokens that are no numbers and an rtpmap for no listed number are ignored.
        {lines({"m=audio 6000 RTP/AVP 128 abc 9", "a=rtpmap:98 PCMU/8000", "a=rtpmap:128 PCMU/8000"}),
         {"G722/8000"},
         {{"G722/8000", 9}}},
        // A codec that cannot take their fmtp marks the name, which then matches nothing.
        {lines({"m=audio 6000 RTP/AVP 97", "a=rtpmap:97 opus/48000/2", "a=fmtp:97 mode=unsupported"}),
         {"opus/48000/Unsupported"},
         {{"opus/48000/Unsupported", 97}}},
        // Dynamic numbers without rtpmap have no name.
        {lines({"m=audio 6000 RTP/AVP 96 3"}), {}, {}},
    };
    for (const Row& row : rows) {
        // The containers are created anew for each row, so names from one row cannot show up in
        // the next although the session is shared.
        qor::array<qor::string> encodings;
        qor::array_map<qor::string, int32_t, qor::nocase_comparator> payloads;
        NegotiationProbe::collectTheirFormats(*s, line(row.media), encodings, payloads);
        std::vector<std::string> gotEncodings;
        // Copies into standard containers let one EXPECT_EQ compare content and order together,
        // and print both sides on a mismatch.
        for (const qor::string& e : encodings)
            gotEncodings.push_back(text(e));
        std::vector<std::pair<std::string, int>> gotPayloads;
        for (const auto& e : payloads)
            gotPayloads.emplace_back(text(e.key), e.value);
        EXPECT_EQ(gotEncodings, row.encodings) << row.media[0];
        EXPECT_EQ(gotPayloads, row.payloads) << row.media[0];
    }
}

TEST(RtpNegotiation, CodecChoiceByOurOrderOrTheirs)
{
    struct Row
    {
        const char* name;
        // Keys of our codec list in order of preference. A key is not the number used on the wire:
        // our "111" matches their opus at 96, and the payload selected is then 96.
        std::vector<const char*> ours;
        bool honorTheirs;
        std::vector<std::string> media;
        // The value -1 means that no common format is expected and negotiateFormats returns false.
        int selected;
        // In ascending payload order, whichever side's preference decides the selection: for their
        // "9 0" it is {0, 9} both when 0 is selected and when 9 is.
        std::vector<int> accepted;
    } rows[] = {
        {"our order", {"0", "9"}, false, lines({"m=audio 6000 RTP/AVP 9 0"}), 0, {0, 9}},
        {"their order", {"0", "9"}, true, lines({"m=audio 6000 RTP/AVP 9 0"}), 9, {0, 9}},
        {"unknown key skipped", {"77", "9"}, false, lines({"m=audio 6000 RTP/AVP 0 9"}), 9, {9}},
        {"none in common", {"0"}, false, lines({"m=audio 6000 RTP/AVP 8"}), -1, {}},
        {"unsupported fmtp",
         {"111"},
         false,
         lines({"m=audio 6000 RTP/AVP 97", "a=rtpmap:97 opus/48000/2", "a=fmtp:97 mode=unsupported"}),
         -1,
         {}},
        {"their payload number",
         {"111"},
         true,
         lines({"m=audio 6000 RTP/AVP 96", "a=rtpmap:96 opus/48000/2"}),
         96,
         {96}},
    };
    for (const Row& row : rows) {
        Fixture f;
        qor::auto_ptr<Settings> settings = defaultSettings();
        // The default codecs are removed first, so that the row's keys are the whole list and
        // their order is the one under test.
        settings->perNetworkType[0].audioCodecs.clear();
        for (const char* key : row.ours)
            settings->perNetworkType[0].audioCodecs.push_back(codec(key));
        settings->perNetworkType[0].honorTheirCodecList = row.honorTheirs;
        qor::auto_ptr<Session> s = f.make(std::move(settings));
        Session::StreamInfo info;
        // The false asks for audio, as in the other probe calls of this file that take such a
        // flag. It has to agree with the m= line, which is audio in every row here.
        const bool chosen = NegotiationProbe::negotiateFormats(*s, false, line(row.media), info);
        EXPECT_EQ(chosen, row.selected >= 0) << row.name;
        if (chosen) {
            EXPECT_EQ(info.selectedPayload, row.selected) << row.name;
        }
        std::vector<int> accepted;
        for (const auto& e : info.acceptedPayloads)
            accepted.push_back(e.key);
        // The accepted payloads are compared for a successful choice; what info holds after a
        // refusal is not part of this test.
        if (chosen) {
            EXPECT_EQ(accepted, row.accepted) << row.name;
        }
    }
}

TEST(RtpNegotiation, TelephoneEventsAndPacketTime)
{
    struct Row
    {
        const char* name;
        bool dtmf;
        bool only8k;
        bool enforce;
        const char* ptime;
        // Pairs of clock rate and payload number. The description offers 101 at 8000 Hz and 120 at
        // 16000 Hz, so a session limited to 8 kHz expects just {8000, 101}.
        std::vector<std::pair<int, int>> events;
        // A ptime of "30" is taken over as 30. With "0", with "x", or when our own packet time is
        // enforced, the result is 20.
        int packetTime;
    } rows[] = {
        {"8 kHz only", true, true, false, "30", {{8000, 101}}, 30},
        {"every rate", true, false, false, "0", {{8000, 101}, {16000, 120}}, 20},
        {"no DTMF", false, false, true, "30", {}, 20},
        {"not a number", true, true, false, "x", {{8000, 101}}, 20},
    };
    for (const Row& row : rows) {
        Fixture f;
        qor::auto_ptr<Settings> settings = defaultSettings();
        settings->dtmfRfc2833.enabled = row.dtmf;
        settings->dtmfRfc2833.negotiateOnly8kHzClockRate = row.only8k;
        settings->perNetworkType[0].codecOptions.enforceOurPacketTime = row.enforce;
        qor::auto_ptr<Session> s = f.make(std::move(settings));
        Session::StreamInfo info;
        const std::string ptime = std::string("a=ptime:") + row.ptime;
        ASSERT_TRUE(NegotiationProbe::negotiateFormats(
            *s, false,
            line({"m=audio 6000 RTP/AVP 0 101 120", "a=rtpmap:101 telephone-event/8000",
                  "a=rtpmap:120 telephone-event/16000", ptime}),
            info))
            << row.name;
        std::vector<std::pair<int, int>> events;
        for (const auto& e : info.telephoneEvents)
            events.emplace_back(e.key, e.value);
        EXPECT_EQ(events, row.events) << row.name;
        EXPECT_EQ(info.codecOptions.packetTime, row.packetTime) << row.name;
        // An event payload must also be found among the accepted payloads, and under a
        // telephone-event encoding. The two maps are filled by the same negotiation and have to
        // agree on the number.
        for (const auto& e : info.telephoneEvents) {
            EXPECT_TRUE(Rtp::isTelephoneEvent(info.acceptedPayloads.find(e.value))) << row.name;
        }
    }
}

TEST(RtpNegotiation, SdesKeyChoice)
{
    const std::string k = std::string("inline:") + key30;
    struct Row
    {
        const char* name;
        // The a=crypto lines in their order of preference, without the m= line, which the loop
        // puts in front.
        std::vector<std::string> crypto;
        // The tag of the line expected to be chosen, or nullptr if none is acceptable. In the
        // first row tag 1 is passed over for its UNENCRYPTED_SRTP parameter and tag 2 is taken, so
        // one unusable line does not end the search.
        const char* chosenTag;
    } rows[] = {
        {"unencrypted skipped",
         {cryptoLine("1", "AES_CM_128_HMAC_SHA1_80", k + " UNENCRYPTED_SRTP"),
          cryptoLine("2", "AES_CM_128_HMAC_SHA1_80", k)},
         "2"},
        {"unauthenticated", {cryptoLine("1", "AES_CM_128_HMAC_SHA1_80", k + " UNAUTHENTICATED_SRTP")}, nullptr},
        {"two keys", {cryptoLine("1", "AES_CM_128_HMAC_SHA1_80", k + ";" + k)}, nullptr},
        {"key short", {cryptoLine("1", "AES_CM_128_HMAC_SHA1_80", std::string("inline:") + key29)}, nullptr},
        {"suite case", {cryptoLine("1", "aes_cm_128_hmac_sha1_80", k)}, nullptr},
        {"unknown suite", {cryptoLine("1", "F8_128_HMAC_SHA1_80", k)}, nullptr},
        {"lifetime at the limit", {cryptoLine("5", "AES_CM_128_HMAC_SHA1_80", k + "|2^31")}, "5"},
        {"lifetime above", {cryptoLine("5", "AES_CM_128_HMAC_SHA1_80", k + "|2^32")}, nullptr},
        {"lifetime decimal", {cryptoLine("5", "AES_CM_128_HMAC_SHA1_80", k + "|1000")}, "5"},
        {"KDR 24", {cryptoLine("3", "AES_CM_128_HMAC_SHA1_80", k + " KDR=24")}, "3"},
        {"KDR 25", {cryptoLine("3", "AES_CM_128_HMAC_SHA1_80", k + " KDR=25")}, nullptr},
        {"MKI 4 bytes", {cryptoLine("4", "AES_CM_128_HMAC_SHA1_80", k + "|2^20|7:4")}, "4"},
        {"MKI 9 bytes", {cryptoLine("4", "AES_CM_128_HMAC_SHA1_80", k + "|2^20|7:9")}, nullptr},
    };
    for (const Row& row : rows) {
        Fixture f;
        qor::auto_ptr<Session> s = f.make();
        std::vector<std::string> media = lines({"m=audio 6000 RTP/SAVP 0"});
        media.insert(media.end(), row.crypto.begin(), row.crypto.end());
        qor::sdp::session_description theirs = theirOffer(media);
        // The parser may already drop a malformed a=crypto line. Then there is nothing to
        // negotiate, and the row is right only if it expects no choice. The check is limited to
        // rows with a single line, where an empty list is unambiguous.
        if (row.crypto.size() == 1 && theirs.media[0]->attributes.crypto.empty()) {
            EXPECT_EQ(row.chosenTag, nullptr) << row.name << ": not even read";
            continue;
        }
        // Starts empty and is filled by negotiateSdes on success, so a crypto attribute found here
        // afterwards was put there by the choice.
        qor::sdp::media_description ours;
        qor::auto_ptr<Session::SdesCrypto> chosen = NegotiationProbe::negotiateSdes(*s, ours, *theirs.media[0]);
        ASSERT_EQ(bool(chosen), row.chosenTag != nullptr) << row.name;
        // Choosing a line writes their tag into one of our local crypto entries. Counting the
        // tagged entries shows that exactly one was claimed after a choice and none after a
        // refusal.
        int tagged = 0;
        for (const Session::SdesCrypto& local : NegotiationProbe::sdes(*s, false))
            tagged += !local.tag.empty();
        if (!chosen) {
            EXPECT_EQ(ours.attributes.crypto.size(), 0) << row.name;
            EXPECT_EQ(tagged, 0) << row.name;
            continue;
        }
        EXPECT_EQ(text(chosen->tag), row.chosenTag) << row.name;
        EXPECT_EQ(tagged, 1) << row.name;
        // Their key is for receiving; our answer carries our own key under their tag.
        ASSERT_EQ(chosen->keys.receiveMasterKey.size(), 16);
        // The first byte of key30 is 1, which tells their key apart from one of our own; the 16
        // key bytes and the 14 salt bytes below add up to its 30.
        EXPECT_EQ(chosen->keys.receiveMasterKey[0], 1);
        EXPECT_EQ(chosen->keys.receiveMasterSalt.size(), 14);
        ASSERT_EQ(ours.attributes.crypto.size(), 1) << row.name;
        const qor::sdp::crypto& answer = *ours.attributes.crypto[0];
        EXPECT_EQ(text(answer.tag), row.chosenTag);
        EXPECT_EQ(text(answer.suite), "AES_CM_128_HMAC_SHA1_80");
        ASSERT_EQ(answer.key_params.size(), 1);
        EXPECT_EQ(answer.key_params[0].key_salt.size(), 30);
        // The answer announces the key in masterKey, not the received one. The first 16 bytes of
        // key_salt are the master key and the other 14 are the salt, so the comparison stops at
        // 16.
        EXPECT_EQ(std::memcmp(answer.key_params[0].key_salt.data(), chosen->keys.masterKey.data(), 16), 0);
        if (std::string(row.name) == "lifetime at the limit") {
            // The shift is done in 64 bits because 2^31 does not fit a signed 32-bit int. One
            // lifetime from the a=crypto line sets both limits, and 2^31 is also as many packets
            // as the 31-bit SRTCP index can number, so 2^32 is refused.
            EXPECT_EQ(chosen->keys.policy.srtp_lifetime, int64_t(1) << 31);
            EXPECT_EQ(chosen->keys.policy.srtcp_lifetime, int64_t(1) << 31);
        }
        if (std::string(row.name) == "KDR 24") {
            // The parameter is an exponent: KDR=24 becomes a rate of 2^24, or 16777216 packets. 24
            // is the largest accepted, so the neighbouring row with 25 is refused.
            EXPECT_EQ(chosen->keys.policy.key_derivation_rate, int64_t(1) << 24);
        }
        if (std::string(row.name) == "MKI 4 bytes") {
            EXPECT_EQ(chosen->mkiValue, 7u);
            EXPECT_EQ(chosen->keys.policy.mki_length, 4);
            // The MKI is written as value:length, so "7:4" means the value 7 in 4 bytes, most
            // significant byte first: 0, 0, 0, 7.
            EXPECT_EQ(std::vector<unsigned char>(chosen->keys.mki.begin(), chosen->keys.mki.end()),
                      (std::vector<unsigned char>{0, 0, 0, 7}));
        }
    }
}

// Settings that only the refusal rows change.
struct Tweak
{
    // These defaults decide what a refusal row without a tweak means: SDES is on, DTLS and ZRTP
    // are off and every kind of media is desired. tweaked() writes all three modes, so a changed
    // default here alters the expected reasons of such rows.
    Mode sdes = Mode::BestEffort;
    Mode dtls = Mode::Disabled;
    Mode zrtp = Mode::Disabled;
    Rtp::MediaKinds media = Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo | Rtp::MediaKind::OutgoingVideo |
                            Rtp::MediaKind::TextMessage;
    // Each flag takes away one local resource, so that a line which would otherwise be accepted
    // fails on that resource alone.
    bool noAudioNetwork = false;
    bool noVideoNetwork = false;
    bool noVideoCodecs = false;
    bool msrpFailed = false;
};

Tweak modes(Mode sdes, Mode dtls = Mode::Disabled, Mode zrtp = Mode::Disabled)
{
    Tweak t;
    t.sdes = sdes;
    t.dtls = dtls;
    t.zrtp = zrtp;
    return t;
}

Tweak desiring(Rtp::MediaKinds kinds)
{
    Tweak t;
    t.media = kinds;
    return t;
}

// The pointer to member names the flag to set, so with(&Tweak::noAudioNetwork) is a default Tweak
// with just that flag true.
Tweak with(bool Tweak::*flag)
{
    Tweak t;
    t.*flag = true;
    return t;
}

// Builds the session in two stages. Modes and codec lists go into the settings before make() takes
// them over; networks and the MSRP session belong to the finished session and are replaced
// afterwards through the probe.
qor::auto_ptr<Session> tweaked(Fixture& f, const Tweak& t)
{
    qor::auto_ptr<Settings> settings = defaultSettings();
    settings->outgoingSrtp.sdes.mode = t.sdes;
    settings->outgoingSrtp.dtls.mode = t.dtls;
    settings->outgoingSrtp.zrtp.mode = t.zrtp;
    // The lists of all network types are cleared, so the result does not depend on which type is
    // current.
    if (t.noVideoCodecs)
        for (Settings::PerNetworkType& perNetwork : settings->perNetworkType)
            perNetwork.videoCodecs.clear();
    qor::auto_ptr<Session> s = f.make(std::move(settings), t.media);
    // The flag argument picks the medium: false replaces the audio network, true the video network
    // below.
    if (t.noAudioNetwork)
        NegotiationProbe::setNetwork(*s, false, {}, "", "");
    if (t.noVideoNetwork)
        NegotiationProbe::setNetwork(*s, true, {}, "", "");
    // The fake session has a usable URI and differs by its Error state, so the refusal comes from
    // the state and not from a missing path. The session under test takes ownership of it.
    if (t.msrpFailed)
        NegotiationProbe::setMsrpSession(
            *s, qor::auto_ptr<Msrp::Core::Session>(
                    new FakeMsrpSession("msrp://192.0.2.10:2855/abc;tcp", Msrp::Core::PrivateSession::State::Error)));
    return s;
}

TEST(RtpNegotiation, EachRefusalFromTheOneCheckThatFails)
{
    const std::string key = cryptoLine("1", "AES_CM_128_HMAC_SHA1_80", std::string("inline:") + key30);
    // Two attributes in one string: theirOffer() adds just the last CRLF, so the one between them
    // has to be written here.
    const std::string dtls = "a=fingerprint:sha-256 AB:CD\r\na=setup:actpass";
    const std::string path = "a=path:msrp://192.0.2.1:2855/xyz;tcp";
    const Mode off = Mode::Disabled;
    const Mode on = Mode::BestEffort;
    const Mode must = Mode::Required;
    struct Row
    {
        std::vector<std::string> media;
        const char* reason;
        Tweak tweak;
        std::string connection;
    };
    // Each row offers a single m= line and names the exact reason logged, or "" for an accepted
    // line. The lambda below supplies the default tweak and connection, so a row spells out just
    // what differs from a line that would pass.
    std::vector<Row> rows;
    const auto add = [&rows](std::vector<std::string> media, const char* reason, Tweak tweak = Tweak(),
                             std::string connection = "c=IN IP4 192.0.2.1") {
        rows.push_back(Row{std::move(media), reason, tweak, std::move(connection)});
    };
    // This line fails two checks, port 0 and an unknown transport, and expects the port's reason.
    // It pins the order: a disabled line is refused before its transport is looked at.
    add({"m=audio 0 FOO 0"}, "Media stream is disabled.");
    add({"m=audio 6000 FOO 0"}, "Unsupported media transport.");
    // The key is included so that a missing key exchange cannot be what refuses the line; the
    // media type is the one thing wrong with it.
    add({"m=image 6000 RTP/SAVP 0", key}, "The specified media type is not supported over RTP/SAVP[F] transport.");
    add({"m=audio 6000 RTP/SAVP 0"},
        "Peer requires secure session via RTP/SAVP[F] but doesn't offer a supported key exchange mechanism.");
    add({"m=audio 6000 RTP/SAVP 0", key},
        "Peer requires secure session via RTP/SAVP[F]+SDES which is disabled on local side.", modes(off, on));
    add({"m=audio 6000 RTP/SAVP 0", dtls},
        "Peer requires secure session via RTP/SAVP[F]+DTLS which is disabled on local side.");
    add({"m=audio 6000 RTP/SAVPF 0", key, dtls},
        "Peer requires secure session via RTP/SAVP[F]+SDES or +DTLS which are both disabled on local side.",
        modes(off, off));
    add({"m=image 6000 UDP/TLS/RTP/SAVP 0", dtls},
        "The specified media type is not supported over UDP/TLS/RTP/SAVP[F] transport.", modes(on, on));
    // The setup attribute is there but the fingerprint is not, and DTLS is enabled on our side, so
    // incomplete attributes are what refuses the line.
    add({"m=audio 6000 UDP/TLS/RTP/SAVP 0", "a=setup:actpass"},
        "Peer requires secure session via RTP/SAVP[F]+DTLS but doesn't provide all required attributes.",
        modes(on, on));
    add({"m=audio 6000 UDP/TLS/RTP/SAVPF 0", dtls},
        "Peer requires secure session via RTP/SAVP[F]+DTLS which is disabled on local side.");
    add({"m=image 6000 RTP/AVP 0"}, "The specified media type is not supported over RTP/AVP[F] transport.");
    add({"m=audio 6000 RTP/AVP 0"}, "Not a secure session; RTP/SAVP[F]+SDES or +DTLS is required on local side.",
        modes(must));
    add({"m=audio 6000 RTP/AVPF 0"}, "Not a secure session; RTP/SAVP[F]+SDES or +DTLS is required on local side.",
        modes(on, must));
    // Required ZRTP does not refuse a plain profile, unlike required SDES or DTLS above: ZRTP
    // agrees its keys within the media stream, so a plain RTP/AVP line can still become secure.
    add({"m=audio 6000 RTP/AVP 0"}, "", modes(off, off, must));
    add({"m=audio 6000 TCP/MSRP *"}, "The specified media type is not supported over MSRP transport.");
    add({"m=message 6000 TCP/MSRP *", path, "a=file-transfer-id:abc"}, "Media type not supported.");
    add({"m=audio 6000 RTP/AVP 0"}, "Audio is not desired on local side right now.",
        desiring(Rtp::MediaKind::TextMessage));
    add({"m=audio 6000 RTP/AVP 0"}, "Problem with audio media local network transport.", with(&Tweak::noAudioNetwork));
    add({"m=video 6000 RTP/AVP 125"}, "No video codec is enabled on local side for current network type.",
        with(&Tweak::noVideoCodecs));
    add({"m=video 6000 RTP/AVP 125"}, "Video is not desired on local side right now.", desiring(Rtp::MediaKind::Audio));
    add({"m=video 6000 RTP/AVP 125"}, "Problem with video media local network transport.",
        with(&Tweak::noVideoNetwork));
    add({"m=audio 6000 RTP/AVP 18"}, "No common audio format.");
    add({"m=video 6000 RTP/AVP 96", "a=rtpmap:96 VP8/90000"}, "No common video format.");
    add({"m=audio 6000 RTP/AVP 0"}, "Missing connection information.", Tweak(), "");
    // The network type is compared with its case, so "in" is not "IN", whereas the profile in
    // "rtp/savp" further down is accepted in lower case.
    add({"m=audio 6000 RTP/AVP 0"}, "Unsupported network type.", Tweak(), "c=in IP4 192.0.2.1");
    add({"m=audio 6000 RTP/AVP 0"}, "Unsupported network address.", Tweak(), "c=IN IPX 192.0.2.1");
    // A host name is refused instead of being resolved. The next two rows show what is tolerated:
    // an IPv4 address labelled IP6, and an IPv6 address in brackets.
    add({"m=audio 6000 RTP/AVP 0"}, "Ill-formed network address.", Tweak(), "c=IN IP4 peer.example");
    add({"m=audio 6000 RTP/AVP 0"}, "", Tweak(), "c=IN IP6 192.0.2.1");
    add({"m=audio 6000 RTP/AVP 0"}, "", Tweak(), "c=IN IP6 [2001:db8::1]");
    add({"m=audio 70000 RTP/AVP 0"}, "Ill-formed media port.");
    // The text "00" is not "0", so it gets past the first check for a disabled line and is refused
    // once the port has been read as a number. That is why the reason differs from the one for
    // port "0".
    add({"m=audio 00 RTP/AVP 0"}, "Media disabled.");
    add({"m=audio 6000 RTP/AVP 0", "a=rtcp:6001 in IP4 192.0.2.1"}, "Unsupported network type (RTCP).");
    add({"m=audio 6000 RTP/AVP 0", "a=rtcp:6001 IN IPX 192.0.2.1"}, "Unsupported network address (RTCP).");
    add({"m=audio 6000 RTP/AVP 0", "a=rtcp:6001 IN IP4 peer.example"}, "Ill-formed network address (RTCP).");
    add({"m=audio 6000 RTP/AVP 0", "a=rtcp:0"}, "Media port out of range (RTCP).");
    add({"m=audio 6000 rtp/savp 0", key}, "");
    add({"m=message 6000 TCP/MSRP *", path}, "Text messages are not desired on local side right now.",
        desiring(Rtp::MediaKind::Audio));
    add({"m=message 6000 TCP/MSRP *", path}, "Problem with text message media local network transport.",
        with(&Tweak::msrpFailed));
    add({"m=message 6000 TCP/MSRP *"}, "Missing remote path attribute.");
    // The path is a list and every URI in it has to parse: the first one is fine here, and the
    // second refuses the line.
    add({"m=message 6000 TCP/MSRP *", "a=path:msrp://192.0.2.1:2855/xyz;tcp http://x/"},
        "Ill-formed MSRP URI in remote path attribute.");
    add({"m=message 6000 TCP/TLS/MSRP *", "a=path:msrps://192.0.2.1:2855/xyz;tcp"}, "");
    for (const Row& row : rows) {
        Fixture f;
        // The recorder must be in place before negotiate(), and a new one per row keeps the
        // reasons of earlier rows out of the lookup.
        qor_test::incident_recorder log;
        qor::auto_ptr<Session> s = tweaked(f, row.tweak);
        qor::sdp::session_description theirs = theirOffer(row.media, row.connection);
        ASSERT_EQ(theirs.media.size(), 1) << row.media[0];
        NegotiationProbe::Result r = negotiate(*s, theirs);
        // A refused line still has its section in our answer, because offer and answer must match
        // line by line. The refusal shows as port "0" in that section, which is checked below in
        // both directions.
        ASSERT_EQ(r.ours.media.size(), 1);
        EXPECT_EQ(reasons(log, 1)[0], row.reason) << row.media[0] << " / " << row.connection;
        const bool accepted = std::string(row.reason).empty();
        EXPECT_EQ(accepted, r.audio || r.video || r.text) << row.media[0];
        EXPECT_EQ(text(r.ours.media[0]->line.port) == "0", !accepted) << row.media[0];
    }
}

TEST(RtpNegotiation, AnAcceptedAudioLineAndItsRecord)
{
    Fixture f;
    qor::auto_ptr<Settings> settings = defaultSettings();
    settings->enableRtcpMux = true;
    // Put in front of the default codecs, so opus is selected by our order while PCMU remains
    // accepted.
    settings->perNetworkType[0].audioCodecs.insert(0, codec("111"));
    qor::auto_ptr<Session> s = f.make(std::move(settings));
    qor_test::incident_recorder log;
    qor::sdp::session_description theirs =
        theirOffer(lines({"m=audio 65535 RTP/AVP 111 0 101", "c=IN IP6 64:ff9b::c000:201", "a=rtpmap:111 opus/48000/2",
                          "a=fmtp:111 useinbandfec=1", "a=rtpmap:101 telephone-event/8000", "a=ptime:30", "a=rtcp-mux",
                          "a=ice-ufrag:abcd", "a=ice-pwd:0123456789012345678901",
                          "a=candidate:1 1 UDP 2130706431 64:ff9b::c000:201 65535 typ host",
                          "a=candidate:1 2 UDP 2130706430 64:ff9b::c000:201 65534 typ host",
                          "a=remote-candidates:1 64:ff9b::c000:202 7000"}),
                   "");
    // A start time other than the usual 0 makes it visible below that the answer copies their
    // timing.
    theirs.timings[0]->start_time = "100";
    NegotiationProbe::Result r = negotiate(*s, theirs);
    ASSERT_TRUE(r.audio);
    const Session::StreamInfo& info = *r.audio;
    EXPECT_EQ(info.selectedPayload, 111);
    EXPECT_EQ(text(info.selectedEncoding), "opus/48000");
    EXPECT_TRUE(info.codecOptions.opus.useInbandFec);
    EXPECT_EQ(info.codecOptions.packetTime, 30);
    // The lookup ignores case: they wrote "opus" and the search is for "OPUS". The value found is
    // their payload number.
    EXPECT_EQ(info.acceptedEncodings.find("OPUS/48000"), 111);
    EXPECT_EQ(info.acceptedEncodings.find("PCMU/8000"), 0);
    // NAT64 addresses carry their IPv4 address; port 65535 without a=rtcp puts RTCP on 65534.
    EXPECT_EQ(info.theirRtp.ipv4, 0xC0000201u);
    // An unwrapped address is kept as IPv4 alone. The last 32 bits of the prefixed address,
    // c000:201, are the bytes C0 00 02 01, hence 0xC0000201 above.
    EXPECT_TRUE(info.theirRtp.ipv6.is_zero());
    EXPECT_EQ(info.theirRtp.port, 65535);
    // RTCP normally uses the RTP port plus one, which for 65535 would be out of range, so the port
    // below is taken and the warning checked further down is logged.
    EXPECT_EQ(info.theirRtcp.port, 65534);
    EXPECT_EQ(info.theirRtcp.ipv4, 0xC0000201u);
    EXPECT_TRUE(info.rtcpMux);
    EXPECT_EQ(text(info.ice.credentials.ufrag), "abcd");
    // With RTCP multiplexed only the RTP candidates stay.
    ASSERT_EQ(info.ice.candidates.size(), 1);
    EXPECT_EQ(info.ice.candidates[0]->address.ipv4, 0xC0000201u);
    ASSERT_TRUE(info.ice.remoteCandidates);
    EXPECT_EQ(info.ice.remoteCandidates->rtp.ipv4, 0xC0000202u);
    // Their remote-candidates attribute names component 1 only, which is RTP, so the RTCP address
    // stays empty.
    EXPECT_TRUE(info.ice.remoteCandidates->rtcp.empty());

    bool warned = false;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Rtp::Session::processTheirSessionDescription\nWarning, non-standard hack used.") {
            warned = true;
            EXPECT_EQ(e.level, qor::incident::level::warning);
            EXPECT_EQ(e.attribute("Using Remote RTCP Port"), "65534");
        }
    EXPECT_TRUE(warned);

    // Our answer: their payload number first, then the events; ptime rounded by the codec (30 lies between 20
    // and 40: the smaller), their timing.
    ASSERT_EQ(r.ours.media.size(), 1);
    const qor::sdp::media_description& ours = *r.ours.media[0];
    // The answer lists the selected codec and the events. PCMU, payload 0, is accepted for
    // receiving as checked above but is not written.
    ASSERT_EQ(ours.line.formats.size(), 2);
    EXPECT_EQ(text(ours.line.formats[0]), "111");
    EXPECT_EQ(text(ours.line.formats[1]), "101");
    EXPECT_EQ(text(ours.attributes.rtpmap.find("111")), "opus/48000/2");
    EXPECT_EQ(text(ours.attributes.fmtp.find("101")), "0-15");
    // The record keeps their 30 while the answer says 20, so the two must not be expected to be
    // equal.
    EXPECT_EQ(text(ours.attributes.ptime), "20");
    EXPECT_EQ(text(ours.line.proto), "RTP/AVP");
    EXPECT_TRUE(ours.attributes.rtcp_mux);
    EXPECT_EQ(text(r.ours.timings[0]->start_time), "100");

    // An explicit RTCP address of the NAT64 prefix is unwrapped too.
    NegotiationProbe::Result rtcp =
        negotiate(*s, theirOffer(lines({"m=audio 6000 RTP/AVP 0", "a=rtcp:6009 IN IP6 64:ff9b::c000:203"})));
    ASSERT_TRUE(rtcp.audio);
    EXPECT_EQ(rtcp.audio->theirRtcp.ipv4, 0xC0000203u);
    EXPECT_EQ(rtcp.audio->theirRtcp.port, 6009);
    // The RTP address still comes from the c= line; a=rtcp with its own address changes RTCP
    // alone.
    EXPECT_EQ(rtcp.audio->theirRtp.ipv4, 0xC0000201u);

    // A peer that wrote no timing line leaves ours, which SDP requires.
    qor::sdp::session_description untimed = theirOffer(lines({"m=audio 6000 RTP/AVP 0"}));
    // The parsed description has a t= line from theirOffer(), so it is removed by hand to stand
    // for a peer that wrote none.
    untimed.timings.clear();
    NegotiationProbe::Result again = negotiate(*s, untimed);
    ASSERT_EQ(again.ours.timings.size(), 1);
    expectWellFormed(again.ours);
}

TEST(RtpNegotiation, BetterLinesReplaceEarlierOnes)
{
    const std::string key = cryptoLine("1", "AES_CM_128_HMAC_SHA1_80", std::string("inline:") + key30);
    {
        // Plain first, then keyed: both accepted in turn, the plain one rejected in place.
        Fixture f;
        qor_test::incident_recorder log;
        qor::auto_ptr<Session> s = f.make();
        NegotiationProbe::Result r =
            negotiate(*s, theirOffer({"m=audio 6000 RTP/AVP 0", "m=audio 6002 RTP/SAVP 0", key}));
        ASSERT_TRUE(r.audio);
        EXPECT_EQ(r.audio->mediaIndex, 1);
        EXPECT_TRUE(r.audio->sdes);
        ASSERT_EQ(r.ours.media.size(), 2);
        // The replaced line is turned down in our answer by port 0, although no reason is logged
        // for it. The secure line carries our local port.
        EXPECT_EQ(text(r.ours.media[0]->line.port), "0");
        EXPECT_EQ(text(r.ours.media[1]->line.port), "4000");
        EXPECT_EQ(reasons(log, 2), (std::vector<std::string>{"", ""}));
    }
    {
        Fixture f;
        qor_test::incident_recorder log;
        qor::auto_ptr<Session> s = f.make();
        NegotiationProbe::Result r =
            negotiate(*s, theirOffer({"m=audio 6002 RTP/SAVP 0", key, "m=audio 6000 RTP/AVP 0"}));
        ASSERT_TRUE(r.audio);
        EXPECT_EQ(r.audio->mediaIndex, 0);
        // With the secure line first nothing is replaced: the later plain line is compared with
        // the one already chosen and refused with a reason.
        EXPECT_EQ(reasons(log, 2), (std::vector<std::string>{"", "Not better than a previously selected media."}));
    }
    {
        // The first text-message line wins.
        Fixture f;
        qor_test::incident_recorder log;
        qor::auto_ptr<Session> s = f.make();
        const char* path = "a=path:msrp://192.0.2.1:2855/xyz;tcp";
        NegotiationProbe::Result r =
            negotiate(*s, theirOffer({"m=message 6000 TCP/MSRP *", path, "a=accept-types:text/plain",
                                      "m=message 6001 TCP/MSRP *", path}));
        ASSERT_TRUE(r.text);
        EXPECT_EQ(r.text->mediaIndex, 0);
        ASSERT_EQ(r.text->theirPath.size(), 1);
        EXPECT_EQ(text(r.text->theirPath[0].sessionId()), "xyz");
        EXPECT_EQ(reasons(log, 2),
                  (std::vector<std::string>{"", "Already chose an earlier text message media stream."}));
        const qor::sdp::media_description& ours = *r.ours.media[0];
        // The port of a message line is that of our own MSRP URI, 2855, and not their 6000.
        EXPECT_EQ(text(ours.line.port), "2855");
        ASSERT_EQ(ours.attributes.msrp.path.size(), 1);
        EXPECT_EQ(text(ours.attributes.msrp.path[0]), "msrp://192.0.2.10:2855/abc;tcp");
        EXPECT_FALSE(ours.attributes.msrp.accept_types.empty());
    }
}

// A secure line without any acceptable key, and not DTLS ready, is refused in every SDES mode.
TEST(RtpNegotiation, SecureProfileWithoutAnAcceptableKeyIsRefused)
{
    const std::string badKey = cryptoLine("1", "AES_CM_128_HMAC_SHA1_80", std::string("inline:") + key29);
    const std::string dtls = "a=fingerprint:sha-256 AB:CD\r\na=setup:active";
    struct Row
    {
        Mode sdes;
        Mode dtlsMode;
        std::vector<std::string> media;
        // The expected reason for the first m= line, with "" if it is accepted. Later lines are
        // not looked up, as reasons() is called with a count of 1.
        const char* first;
    } rows[] = {
        {Mode::BestEffort,
         Mode::Disabled,
         {"m=audio 6002 RTP/SAVP 0", badKey, "m=audio 6000 RTP/AVP 0"},
         "No common cipher suites via SDES."},
        {Mode::Required, Mode::Disabled, {"m=audio 6002 RTP/SAVP 0", badKey}, "No common cipher suites via SDES."},
        {Mode::BestEffort, Mode::BestEffort, {"m=audio 6002 RTP/SAVP 0", badKey, dtls}, ""},
    };
    for (const Row& row : rows) {
        Fixture f;
        qor_test::incident_recorder log;
        qor::auto_ptr<Session> s = tweaked(f, modes(row.sdes, row.dtlsMode));
        NegotiationProbe::Result r = negotiate(*s, theirOffer(row.media));
        EXPECT_EQ(reasons(log, 1)[0], row.first);
        // Two rows have three entries, so the size alone does not tell them apart: in one the
        // third entry is a second m= line, in the other it is the DTLS attributes. The mode
        // settles it.
        if (row.media.size() == 3 && row.dtlsMode == Mode::Disabled) {
            // The peer's working plain line is the one taken.
            ASSERT_TRUE(r.audio);
            EXPECT_EQ(r.audio->mediaIndex, 1);
            EXPECT_FALSE(r.audio->sdes);
        }
        // With DTLS usable the bad key does not cost the line: it is accepted without an SDES key
        // and secured by DTLS.
        if (row.dtlsMode != Mode::Disabled) {
            ASSERT_TRUE(r.audio);
            EXPECT_FALSE(r.audio->sdes);
            EXPECT_TRUE(r.audio->isDtlsReady());
        }
    }
}

TEST(RtpNegotiation, DtlsRoleFromTheirSetup)
{
    using Role = Rtp::Private::Network::DtlsRole;
    struct Row
    {
        const char* setup;
        // The role our network already has when the description arrives. It matters for "actpass",
        // where a running role is kept and Unspecified becomes Active. A definite "passive" from
        // them makes us Active even if we were running as Passive.
        Role running;
        Role ours;
        const char* written;
    } rows[] = {
        {"active", Role::Unspecified, Role::Passive, "setup:passive"},
        {"passive", Role::Passive, Role::Active, "setup:active"},
        {"actpass", Role::Unspecified, Role::Active, "setup:active"},
        {"actpass", Role::Active, Role::Active, "setup:active"},
        {"actpass", Role::Passive, Role::Passive, "setup:passive"},
    };
    for (const Row& row : rows) {
        Fixture f;
        qor::auto_ptr<Session> s = tweaked(f, modes(Mode::Disabled, Mode::BestEffort));
        // Set after the session is made and before negotiate(), which reads it from the fixture's
        // network.
        f.audioNetwork->role = row.running;
        NegotiationProbe::Result r =
            negotiate(*s, theirOffer({"m=audio 6000 UDP/TLS/RTP/SAVP 0", "a=fingerprint:sha-256 AB:CD",
                                      std::string("a=setup:") + row.setup}));
        ASSERT_TRUE(r.audio) << row.setup;
        EXPECT_EQ(r.audio->dtlsRole, row.ours) << row.setup;
        const std::string sdpText = written(r.ours);
        EXPECT_NE(sdpText.find(std::string("a=") + row.written), std::string::npos) << sdpText;
        // The fingerprint in the answer is our own, not the AB:CD that they offered.
        EXPECT_NE(sdpText.find("a=fingerprint:sha-256 00:11:22"), std::string::npos) << sdpText;
    }
}

TEST(RtpNegotiation, LoggedDescriptionsHideKeysAndIcePasswords)
{
    Fixture f;
    qor::auto_ptr<Settings> settings = defaultSettings();
    // ICE is switched on so that our side has a password of its own, which the loop below then
    // looks for in the log.
    settings->natTraversal.mode = Settings::NatTraversal::Mode::IceWithStun;
    qor::auto_ptr<Session> s = f.make(std::move(settings));
    qor_test::incident_recorder log;
    qor::sdp::session_description theirs = theirOffer(
        {"m=audio 6000 RTP/SAVP 0", cryptoLine("1", "AES_CM_128_HMAC_SHA1_80", std::string("inline:") + key30),
         "a=ice-ufrag:abcd", "a=ice-pwd:0123456789012345678901"});
    NegotiationProbe::Result r = negotiate(*s, theirs);
    ASSERT_TRUE(r.audio);
    // What is sent keeps our key and ICE password.
    const std::string sent = written(r.ours);
    const std::string ourPassword = text(NegotiationProbe::ice(*s, false).local_credentials.password);
    EXPECT_NE(sent.find("a=ice-pwd:" + ourPassword), std::string::npos);
    // Masking must apply to the logged copy alone. A masked key in the text that is sent would
    // leave the peer unable to decrypt our media.
    EXPECT_EQ(sent.find("inline:********"), std::string::npos);
    int descriptions = 0;
    for (const qor_test::logged_entry& e : log.entries())
        for (const char* name : {"Our SDP", "Their SDP", "Our Exit SDP"}) {
            const std::string value = e.attribute(name);
            if (value == "<none>")
                continue;
            ++descriptions;
            EXPECT_EQ(value.find(key30), std::string::npos) << value;
            EXPECT_EQ(value.find("0123456789012345678901"), std::string::npos) << value;
            EXPECT_EQ(value.find(ourPassword), std::string::npos) << value;
            // "Our SDP" is searched for secrets like the others but need not contain the masks.
            // The other two must show them, which proves that the attributes were logged with
            // hidden values and not left out.
            if (std::string(name) != "Our SDP") {
                EXPECT_NE(value.find("inline:********"), std::string::npos) << value;
                EXPECT_NE(value.find("a=ice-pwd:********"), std::string::npos) << value;
            }
        }
    // Without this count the test would also pass if nothing had been logged.
    EXPECT_EQ(descriptions, 3);
}

TEST(RtpNegotiation, ProfileTokens)
{
    struct Row
    {
        const char* token;
        // One bit per profile, so that a set of profiles fits in one value; 0 means that the token
        // is not a known profile.
        Session::ProfileSet bit;
    } rows[] = {{"RTP/AVP", 1},
                {"rtp/avpf", 2},
                {"RTP/SAVP", 4},
                {"RTP/SAVPF", 8},
                {"udp/tls/rtp/savp", 16},
                {"UDP/TLS/RTP/SAVPF", 32},
                {"TCP/MSRP", 64},
                {"TCP/TLS/MSRP", 128},
                {"RTP/AVP ", 0},
                {"", 0},
                {"UDP", 0}};
    for (const Row& row : rows) {
        // Case is ignored but the whole token has to match: "RTP/AVP " with a trailing space and
        // the bare "UDP" both give 0.
        EXPECT_EQ(Session::parseProfile(row.token), row.bit) << row.token;
        if (row.bit) {
            EXPECT_TRUE(qor::array_const_ref<char>::equals_nocase(Session::profileName(row.bit), row.token));
        }
    }
    // A name exists for a single bit only. 3 is RTP/AVP and RTP/AVPF together, and 0 is no
    // profile, so both give an empty name.
    EXPECT_TRUE(Session::profileName(3).empty());
    EXPECT_TRUE(Session::profileName(0).empty());
}
} // namespace
