/*
 * Checks the session descriptions that an RTP session writes. Most tests make a session from
 * adjusted settings through a Fixture, call writeOffer and read the stored description through
 * NegotiationProbe::ours; since that is a reference, a test can edit it between offers and see how
 * the next write treats the same lines. Others feed a peer's description through negotiate and
 * inspect the Result, and the last two call NegotiationProbe::transport on a single media line.
 * view and joined flatten a description into text, so a table row can hold its expected lines as
 * one string.
 */
#include "Rtp_TestWellFormed.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace rtp_test;

// Text copy of one media line. crypto is a count, because the tables compare how many suites a
// line offers and not the generated keys.
struct LineView
{
    std::string media;
    std::string port;
    std::string proto;
    std::string formats;
    int crypto = 0;
};

// Keeps the order of the media lines, so view(ours)[1] describes ours.media[1]. Formats are joined
// by single spaces, "0 9 111 101", and stay empty for a line without formats. The result is a
// snapshot: call it again after another writeOffer.
std::vector<LineView> view(const qor::sdp::session_description& d)
{
    std::vector<LineView> out;
    for (const auto& m : d.media) {
        LineView v{text(m->line.media), text(m->line.port), text(m->line.proto), "", m->attributes.crypto.size()};
        for (const qor::string& f : m->line.formats)
            v.formats += (v.formats.empty() ? "" : " ") + text(f);
        out.push_back(v);
    }
    return out;
}

// Gives one newline-terminated row per media line, so a wrong number, order or content of lines
// shows up in a single comparison.
std::string joined(const std::vector<LineView>& lines)
{
    std::string out;
    for (const LineView& l : lines)
        out +=
            l.media + " " + l.port + " " + l.proto + " [" + l.formats + "] crypto " + std::to_string(l.crypto) + "\n";
    return out;
}

// Changes nothing but the two outgoing SRTP modes of the defaults. The caller owns the result and
// must make further changes before moving it into Fixture::make.
qor::auto_ptr<Settings> settingsWith(Mode sdes, Mode dtls)
{
    qor::auto_ptr<Settings> s = defaultSettings();
    s->outgoingSrtp.sdes.mode = sdes;
    s->outgoingSrtp.dtls.mode = dtls;
    return s;
}

// The SRTP modes decide how many lines a medium gets. Best effort writes a secure line and then a
// plain one on the same port, so a peer without SRTP can accept the second; Required writes the
// secure line alone. The message line is the same in every row.
TEST(RtpOurSdp, FirstOffers)
{
    struct Row
    {
        const char* name;
        Mode sdes;
        Mode dtls;
        // Output of joined, where order counts: audio, video, message. Best effort gives 2 + 2 + 1
        // = 5 lines, the other rows 3.
        std::string lines;
    } rows[] = {
        {"SDES best effort", Mode::BestEffort, Mode::Disabled,
         "audio 4000 RTP/SAVP [0 9 111 101] crypto 2\naudio 4000 RTP/AVP [0 9 111 101] crypto 0\n"
         "video 5000 RTP/SAVP [125] crypto 2\nvideo 5000 RTP/AVP [125] crypto 0\n"
         "message 2855 TCP/MSRP [*] crypto 0\n"},
        {"DTLS required", Mode::Disabled, Mode::Required,
         "audio 4000 UDP/TLS/RTP/SAVP [0 9 111 101] crypto 0\nvideo 5000 UDP/TLS/RTP/SAVP [125] crypto 0\n"
         "message 2855 TCP/MSRP [*] crypto 0\n"},
        {"plain only", Mode::Disabled, Mode::Disabled,
         "audio 4000 RTP/AVP [0 9 111 101] crypto 0\nvideo 5000 RTP/AVP [125] crypto 0\n"
         "message 2855 TCP/MSRP [*] crypto 0\n"},
        {"SDES required", Mode::Required, Mode::Disabled,
         "audio 4000 RTP/SAVP [0 9 111 101] crypto 2\nvideo 5000 RTP/SAVP [125] crypto 2\n"
         "message 2855 TCP/MSRP [*] crypto 0\n"},
    };
    for (const Row& row : rows) {
        // A session keeps the lines of its earlier offers, so each row needs a new one.
        Fixture f;
        qor::auto_ptr<Session> s = f.make(settingsWith(row.sdes, row.dtls));
        writeOffer(*s);
        const qor::sdp::session_description& ours = NegotiationProbe::ours(*s);
        EXPECT_EQ(joined(view(ours)), row.lines) << row.name;
        const std::string sdpText = written(ours);
        // With DTLS the keys come from the handshake; the offer carries a fingerprint to check it
        // against, and actpass leaves the client or server role to the answerer.
        if (row.dtls != Mode::Disabled) {
            EXPECT_NE(sdpText.find("a=setup:actpass"), std::string::npos) << sdpText;
            EXPECT_NE(sdpText.find("a=fingerprint:sha-256 00:11:22"), std::string::npos) << sdpText;
        }
        // These searches cover the whole text and prove that both suites occur with their tags;
        // that each secure line has two is proved by the counts in row.lines.
        if (row.sdes != Mode::Disabled) {
            for (const char* tag : {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", "a=crypto:2 AES_CM_128_HMAC_SHA1_32 "
                                                                                  "inline:"})
                EXPECT_NE(sdpText.find(tag), std::string::npos) << sdpText;
        }
        // Well-known numbers go without rtpmap, others with; events with their fmtp; audio has a ptime.
        const qor::sdp::media_description& audio = *ours.media[0];
        // 0 and 9 are static payload types, PCMU and G722. 111 and 101 lie in the dynamic range,
        // so a peer can't interpret them without the mapping.
        EXPECT_FALSE(audio.attributes.rtpmap.contains("0"));
        EXPECT_FALSE(audio.attributes.rtpmap.contains("9"));
        EXPECT_EQ(text(audio.attributes.rtpmap.find("111")), "opus/48000/2");
        EXPECT_EQ(text(audio.attributes.rtpmap.find("101")), "telephone-event/8000");
        // Events 0 to 15 are the digits, star, pound and A to D.
        EXPECT_EQ(text(audio.attributes.fmtp.find("101")), "0-15");
        EXPECT_EQ(text(audio.attributes.ptime), "20");
        EXPECT_EQ(audio.attributes.direction, qor::sdp::direction_kind::sendrecv);
        // back() is used because the message line sits at index 4 or 2, depending on the SRTP
        // modes.
        EXPECT_EQ(text(ours.media.back()->attributes.msrp.path[0]), "msrp://192.0.2.10:2855/abc;tcp");
    }
}

TEST(RtpOurSdp, OfferedFormats)
{
    // Event formats follow the clock rates of the codecs. In "a codec listed twice", PCMU at 8000
    // brings in 101 and AMR-WB at 16000 brings in 120, while the repeated 0 is written once.
    struct Row
    {
        const char* name;
        // This order becomes the format order. A codec keeps its number against the events: with
        // iLBC on 101 no telephone-event is offered. The key 77 matches no codec and is dropped.
        std::vector<const char*> codecs;
        // When true, events are offered at 8000 even if no codec runs at that rate: Opus alone
        // gives "111 101". When false they use the codec's own 48000, giving "111 121".
        bool only8k;
        bool wellKnownRtpmap;
        const char* formats;
        // Listed in the map's iteration order, which is by payload number and not by format order:
        // the first row offers "111 101" but maps 101 first.
        std::vector<std::pair<const char*, const char*>> rtpmap;
    } rows[] = {
        {"Opus only, 8 kHz events",
         {"111"},
         true,
         false,
         "111 101",
         {{"101", "telephone-event/8000"}, {"111", "opus/48000/2"}}},
        {"Opus only, its own rate",
         {"111"},
         false,
         false,
         "111 121",
         {{"111", "opus/48000/2"}, {"121", "telephone-event/48000"}}},
        {"a codec listed twice",
         {"0", "0", "100"},
         false,
         false,
         "0 100 101 120",
         {{"100", "AMR-WB/16000"}, {"101", "telephone-event/8000"}, {"120", "telephone-event/16000"}}},
        {"a codec on 101", {"101", "0"}, true, false, "101 0", {{"101", "iLBC/8000"}}},
        {"well-known with rtpmap", {"0"}, true, true, "0 101", {{"0", "PCMU/8000"}, {"101", "telephone-event/8000"}}},
        {"unknown key", {"77", "0"}, true, false, "0 101", {{"101", "telephone-event/8000"}}},
    };
    for (const Row& row : rows) {
        Fixture f;
        qor::auto_ptr<Settings> settings = settingsWith(Mode::Disabled, Mode::Disabled);
        // Without this the default codecs would stand ahead of the row's in the format list.
        settings->perNetworkType[0].audioCodecs.clear();
        for (const char* key : row.codecs)
            settings->perNetworkType[0].audioCodecs.push_back(codec(key));
        settings->dtmfRfc2833.negotiateOnly8kHzClockRate = row.only8k;
        settings->sdp.includeRtpmapForWellKnownCodecs = row.wellKnownRtpmap;
        qor::auto_ptr<Session> s = f.make(std::move(settings), Rtp::MediaKind::Audio);
        writeOffer(*s);
        const qor::sdp::media_description& audio = *NegotiationProbe::ours(*s).media[0];
        EXPECT_EQ(view(NegotiationProbe::ours(*s))[0].formats, row.formats) << row.name;
        // Both sides are copied into std::string pairs so that the vectors compare by content; the
        // row holds bare character pointers.
        std::vector<std::pair<std::string, std::string>> got;
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& e : audio.attributes.rtpmap)
            got.emplace_back(text(e.key), text(e.value));
        for (const auto& e : row.rtpmap)
            expected.emplace_back(e.first, e.second);
        EXPECT_EQ(got, expected) << row.name;
    }
    // Payload 34 always has its rtpmap.
    Fixture f;
    qor::auto_ptr<Settings> settings = settingsWith(Mode::Disabled, Mode::Disabled);
    // Added to the default video codecs. The setting for well-known codecs keeps its default,
    // under which 0 and 9 have no rtpmap in FirstOffers, so the mapping of 34 doesn't depend on
    // it.
    settings->perNetworkType[0].videoCodecs.push_back(codec("34"));
    qor::auto_ptr<Session> s = f.make(std::move(settings));
    writeOffer(*s);
    // Index 1 holds because both SRTP modes are off and audio has one line; under best effort,
    // video would start at 2.
    const qor::sdp::media_description& video = *NegotiationProbe::ours(*s).media[1];
    EXPECT_EQ(text(video.line.media), "video");
    EXPECT_EQ(text(video.attributes.rtpmap.find("34")), "H263/90000");
    EXPECT_TRUE(video.attributes.ptime.empty());
}

// Offer and answer lines are matched by position, so a line once offered can't be removed or
// moved. One session goes through four further offers here, and the same five slots are watched.
TEST(RtpOurSdp, LaterOffersKeepLinesInPlace)
{
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    writeOffer(*s);
    // Must be a reference: the port edit below has to reach the session, and later offers are read
    // through it.
    qor::sdp::session_description& ours = NegotiationProbe::ours(*s);
    // The slots are secure audio, plain audio, secure video, plain video, message. Code below
    // indexes up to 4, so a different size has to stop the test.
    ASSERT_EQ(ours.media.size(), 5);
    // The answer rejected the plain audio line; the next offer writes it again.
    ours.media[1]->line.port = "0";
    writeOffer(*s);
    EXPECT_EQ(view(ours)[1].port, "4000");
    EXPECT_EQ(view(ours)[1].proto, "RTP/AVP");

    // Text messages no longer desired: the line stays, port 0; video on hold without sending: inactive.
    NegotiationProbe::setDesiredMedia(*s, Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo);
    // Hold removes receiving. Audio drops from sendrecv to sendonly, and video that was only
    // wanted incoming has no direction left.
    NegotiationProbe::setHold(*s, Rtp::HoldState::Held);
    writeOffer(*s);
    ASSERT_EQ(ours.media.size(), 5);
    EXPECT_EQ(view(ours)[4].media, "message");
    // Port 0 marks a line as disabled in SDP. The path and address are blanked with it, so no old
    // endpoint is advertised.
    EXPECT_EQ(view(ours)[4].port, "0");
    EXPECT_TRUE(ours.media[4]->attributes.msrp.path.empty());
    EXPECT_EQ(text(ours.media[4]->connections[0]->address), "0.0.0.0");
    EXPECT_EQ(ours.media[2]->attributes.direction, qor::sdp::direction_kind::inactive);
    EXPECT_EQ(ours.media[0]->attributes.direction, qor::sdp::direction_kind::sendonly);
    // With outgoing video wanted as well, the same hold leaves sending, hence sendonly instead of
    // inactive.
    NegotiationProbe::setDesiredMedia(*s, Rtp::MediaKind::Audio | Rtp::MediaKind::OutgoingVideo |
                                              Rtp::MediaKind::IncomingVideo);
    writeOffer(*s);
    EXPECT_EQ(ours.media[2]->attributes.direction, qor::sdp::direction_kind::sendonly);
    // Off hold, receiving returns; with outgoing video dropped again, recvonly is what remains.
    NegotiationProbe::setHold(*s, Rtp::HoldState::Active);
    NegotiationProbe::setDesiredMedia(*s, Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo);
    writeOffer(*s);
    EXPECT_EQ(ours.media[2]->attributes.direction, qor::sdp::direction_kind::recvonly);
}

TEST(RtpOurSdp, ReOfferAfterAnAnswerKeepsWhatWasSettled)
{
    Fixture f;
    qor::auto_ptr<Settings> settings = defaultSettings();
    // SDES keeps its default, so the secure line carries both crypto lines and a fingerprint, and
    // one answer can settle a suite and a DTLS role together.
    settings->outgoingSrtp.dtls.mode = Mode::BestEffort;
    qor::auto_ptr<Session> s = f.make(std::move(settings), Rtp::MediaKind::Audio);
    writeOffer(*s);
    // Their answer chose the second suite, Opus under 96, events under 100 and the DTLS client role.
    std::string key;
    for (int i = 0; i < 30; ++i)
        key.push_back(char('A' + i % 26));
    // Two lines, matching the secure and plain audio lines of the offer by position. Its numbers
    // 96 and 100 differ from the offered 111 and 101, which shows whose numbers the next offer
    // uses.
    qor::sdp::session_description answer =
        sdp({"v=0", "o=- 1 1 IN IP4 192.0.2.1", "s=-", "c=IN IP4 192.0.2.1", "t=0 0", "m=audio 6000 RTP/SAVP 96 100",
             "a=rtpmap:96 opus/48000/2", "a=rtpmap:100 telephone-event/8000",
             "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk",
             "a=fingerprint:sha-256 AB:CD", "a=setup:passive", "m=audio 0 RTP/AVP 0"});
    NegotiationProbe::Result r = negotiate(*s, answer);
    ASSERT_TRUE(r.audio);
    // A passive peer waits for the handshake, so this side has to start it.
    EXPECT_EQ(r.audio->dtlsRole, Rtp::Private::Network::DtlsRole::Active);
    // The test applies the result itself: the stream info and the description both have to be in
    // the session before the next offer. r.audio is empty after the move, so its role is checked
    // above.
    NegotiationProbe::info(*s, false) = std::move(r.audio);
    NegotiationProbe::ours(*s) = r.ours;

    NegotiationProbe::setOfferNegotiatedFormats(*s, true);
    writeOffer(*s);
    const qor::sdp::session_description& ours = NegotiationProbe::ours(*s);
    ASSERT_EQ(ours.media.size(), 2);
    const qor::sdp::media_description& secure = *ours.media[0];
    // The two offered suites shrink to the accepted one, which keeps its tag 2 and isn't
    // renumbered.
    ASSERT_EQ(secure.attributes.crypto.size(), 1);
    EXPECT_EQ(text(secure.attributes.crypto[0]->tag), "2");
    EXPECT_EQ(secure.attributes.setup, qor::sdp::setup_kind::active);
    // Opus moves from 111 to 96 and events from 101 to 100, while 0 and 9 are still offered
    // although the answer left them out.
    EXPECT_EQ(view(ours)[0].formats, "0 9 96 100");
    // The rejected plain line of the answer is in the description and written again.
    EXPECT_EQ(view(ours)[1].proto, "RTP/AVP");
    EXPECT_EQ(view(ours)[1].port, "4000");

    // Once the offer code clears the flag the defaults come back.
    NegotiationProbe::setOfferNegotiatedFormats(*s, false);
    writeOffer(*s);
    EXPECT_EQ(view(ours)[0].formats, "0 9 111 101");
}

TEST(RtpOurSdp, MediaLabelsWithTheWmsSemantic)
{
    Fixture f;
    qor::auto_ptr<Settings> settings = defaultSettings();
    settings->enableWmsSemantic = true;
    qor::auto_ptr<Session> s = f.make(std::move(settings), Rtp::MediaKind::Audio);
    writeOffer(*s);
    const std::string sdpText = written(NegotiationProbe::ours(*s));
    // Starts at the first audio line; the text still includes the sections after it, which the
    // loop has to exclude.
    const std::string audio = sdpText.substr(sdpText.find("m=audio"));
    std::vector<std::string> ssrc;
    // The limit is the next "m=audio", searched from 1 because the section's own stands at 0. If
    // there is none, npos lets the loop run to the end. Searching from at + 1 avoids finding the
    // same line again.
    for (size_t at = audio.find("a=ssrc:"); at != std::string::npos && at < audio.find("m=audio", 1);
         at = audio.find("a=ssrc:", at + 1))
        ssrc.push_back(audio.substr(at, audio.find("\r\n", at) - at));
    ASSERT_EQ(ssrc.size(), 4u) << sdpText;
    EXPECT_NE(ssrc[0].find(" cname:cname@example"), std::string::npos);
    EXPECT_NE(ssrc[1].find(" msid:"), std::string::npos);
    EXPECT_NE(ssrc[2].find(" mslabel:"), std::string::npos);
    // The leading space matters: a bare "label:" would also match inside "mslabel:".
    EXPECT_NE(ssrc[3].find(" label:"), std::string::npos);
}

TEST(RtpOurSdp, RejectedAnswerLinesKeepWhatThePeerWrote)
{
    Fixture f;
    // Only audio is wanted here, while the peer describes video and messages, so both of its lines
    // are refused.
    qor::auto_ptr<Session> s = f.make(defaultSettings(), Rtp::MediaKind::Audio);
    NegotiationProbe::Result r =
        negotiate(*s, sdp({"v=0", "o=- 1 1 IN IP4 192.0.2.1", "s=-", "c=IN IP4 192.0.2.1", "t=0 0",
                           "m=video 6000 RTP/SAVP 96", "a=rtpmap:96 VP8/90000", "a=rtcp:6001",
                           "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                           "inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e",
                           "a=candidate:1 1 UDP 2130706431 192.0.2.1 6000 typ host", "a=fingerprint:sha-256 AB:CD",
                           "a=setup:actpass", "m=message 6002 TCP/MSRP *", "a=path:msrp://192.0.2.1:2855/x;tcp"}));
    // Refused lines still need an entry each, or the positions would no longer match the peer's.
    ASSERT_EQ(r.ours.media.size(), 2);
    const qor::sdp::media_description& video = *r.ours.media[0];
    EXPECT_EQ(text(video.line.port), "0");
    EXPECT_EQ(text(video.line.proto), "RTP/SAVP");
    EXPECT_EQ(view(r.ours)[0].formats, "96");
    // Keying attributes are echoed as received. Even actpass stays, though an accepted answer
    // would have to pick active or passive.
    EXPECT_EQ(video.attributes.crypto.size(), 1);
    EXPECT_EQ(video.attributes.setup, qor::sdp::setup_kind::actpass);
    EXPECT_FALSE(video.attributes.fingerprint.value.empty());
    // The peer gave its address at session level, yet the refused line gets its own null
    // connection. Everything else that names an endpoint, the RTCP port, candidates and message
    // path, is dropped.
    ASSERT_EQ(video.connections.size(), 1);
    EXPECT_EQ(text(video.connections[0]->address), "0.0.0.0");
    EXPECT_TRUE(video.attributes.rtcp.port.empty());
    EXPECT_TRUE(video.attributes.ice.candidates.empty());
    EXPECT_TRUE(r.ours.media[1]->attributes.msrp.path.empty());
}

qor::network::ice::ref<qor::network::ice::candidate> candidate(int component, const char* address,
                                                               qor::network::ice::candidate_type type)
{
    qor::network::ice::ref<qor::network::ice::candidate> c = qor::network::ice::candidate::create();
    c->component = component;
    c->type = type;
    c->address = qor::network::address::parse(address);
    // Priority and foundation are computed from the object's own fields, so component, type and
    // address must be set before.
    c->priority = c->compute_priority(65535);
    c->foundation = c->compute_foundation();
    return c;
}

TEST(RtpOurSdp, TransportLines)
{
    using Sub = Settings::Sdp::Substitution;
    struct Row
    {
        const char* name;
        const char* rtp;
        // a=rtcp is left out when it can be derived: same address, even RTP port, next port up, as
        // with 4000 and 4001. The pair 4001 and 4002 is written out because the RTP port is odd,
        // and a differing address is appended in full.
        const char* rtcp;
        // An offer announces a=rtcp-mux from the local setting; an answer has it only when
        // theirMux is true as well.
        bool answering;
        bool theirMux;
        const char* theirAddress;
        std::string expected;
    } rows[] = {
        {"RTCP next port", "192.0.2.10:4000", "192.0.2.10:4001", false, false, nullptr,
         "m=audio 4000 RTP/AVP\r\nc=IN IP4 192.0.2.10\r\na=rtcp-mux\r\n"},
        {"odd RTP port", "192.0.2.10:4001", "192.0.2.10:4002", false, false, nullptr,
         "m=audio 4001 RTP/AVP\r\nc=IN IP4 192.0.2.10\r\na=rtcp:4002\r\na=rtcp-mux\r\n"},
        {"other RTCP address", "192.0.2.10:4000", "192.0.2.11:4001", false, false, nullptr,
         "m=audio 4000 RTP/AVP\r\nc=IN IP4 192.0.2.10\r\na=rtcp:4001 IN IP4 192.0.2.11\r\na=rtcp-mux\r\n"},
        {"answer without their mux", "192.0.2.10:4000", "192.0.2.10:4001", true, false, "192.0.2.1:6000",
         "m=audio 4000 RTP/AVP\r\nc=IN IP4 192.0.2.10\r\n"},
        {"answer with their mux", "192.0.2.10:4000", "192.0.2.10:4001", true, true, "192.0.2.1:6000",
         "m=audio 4000 RTP/AVP\r\nc=IN IP4 192.0.2.10\r\na=rtcp-mux\r\n"},
        {"DS-Lite", "192.0.0.2:4000", "192.0.0.2:4001", false, false, nullptr,
         "m=audio 4000 RTP/AVP\r\nc=IN IP4 172.26.170.170\r\na=rtcp-mux\r\n"},
        {"IPv6 to unknown", "[2001:db8::5]:4000", "[2001:db8::5]:4001", false, false, nullptr,
         "m=audio 4000 RTP/AVP\r\nc=IN IP4 172.26.170.170\r\na=rtcp-mux\r\n"},
        {"IPv6 to IPv4", "[2001:db8::5]:4000", "[2001:db8::5]:4001", true, true, "192.0.2.1:6000",
         "m=audio 4000 RTP/AVP\r\nc=IN IP4 172.26.170.170\r\na=rtcp-mux\r\n"},
        {"IPv6 to IPv6", "[2001:db8::5]:4000", "[2001:db8::5]:4001", true, true, "[2001:db8::1]:6000",
         "m=audio 4000 RTP/AVP\r\nc=IN IP6 2001:DB8:0:0:0:0:0:5\r\na=rtcp-mux\r\n"},
    };
    for (const Row& row : rows) {
        Fixture f;
        qor::auto_ptr<Settings> settings = defaultSettings();
        settings->enableRtcpMux = true;
        settings->sdp.addressTransformation.localDsLite.remoteUnknown = Sub::PrivateIpv4;
        qor::auto_ptr<Session> s = f.make(std::move(settings));
        // The session takes ownership of the fake network; the row's two addresses become its
        // local RTP and RTCP endpoints.
        NegotiationProbe::setNetwork(*s, false, qor::auto_ptr<Rtp::Private::Network>(new FakeNetwork), row.rtp,
                                     row.rtcp);
        Session::StreamInfo theirs;
        theirs.rtcpMux = row.theirMux;
        if (row.theirAddress)
            theirs.theirRtp = qor::network::address::parse(row.theirAddress);
        qor::sdp::session_description d;
        d.media.push_back(qor::sdp::value_ptr<qor::sdp::media_description>(new qor::sdp::media_description));
        d.media[0]->line.media = "audio";
        d.media[0]->line.proto = "RTP/AVP";
        // A leftover value from an earlier write. Rows that expect no a=rtcp line prove that
        // transport clears it.
        d.media[0]->attributes.rtcp.port = "9";
        NegotiationProbe::transport(*s, *d.media[0], row.answering, row.theirAddress ? &theirs : nullptr);
        const std::string all = written(d);
        // Cuts off the session-level lines, leaving the one media section that the row spells out.
        const std::string section = all.substr(all.find("m=audio"));
        EXPECT_EQ(section, row.expected) << row.name;
    }
}

TEST(RtpOurSdp, IceCandidatesInTransportLines)
{
    using qor::network::ice::candidate_type;
    Fixture f;
    qor::auto_ptr<Settings> settings = defaultSettings();
    settings->natTraversal.mode = Settings::NatTraversal::Mode::IceWithStun;
    qor::auto_ptr<Session> s = f.make(std::move(settings));
    qor::network::ice::local_info& ice = NegotiationProbe::ice(*s, false);
    // Component 1 is RTP and 2 is RTCP. The third candidate, also for RTP, is the address seen
    // from outside.
    ice.local_candidates.push_back(candidate(1, "192.0.2.10:4000", candidate_type::host));
    ice.local_candidates.push_back(candidate(2, "192.0.2.10:4001", candidate_type::host));
    ice.local_candidates.push_back(candidate(1, "198.51.100.1:7000", candidate_type::server_reflexive));
    // Writes a new line per call, so nothing carries over between calls, and checks the local
    // credentials each time. The local candidates are returned; remote is cleared and refilled.
    const auto candidates = [&](bool answering, std::vector<std::string>& remote) {
        qor::sdp::media_description line;
        line.line.media = "audio";
        NegotiationProbe::transport(*s, line, answering, nullptr);
        EXPECT_EQ(text(line.attributes.ice.ufrag), text(ice.local_credentials.ufrag));
        EXPECT_EQ(text(line.attributes.ice.pwd), text(ice.local_credentials.password));
        std::vector<std::string> out;
        for (const qor::sdp::candidate& c : line.attributes.ice.candidates)
            out.push_back(text(c.address) + ":" + text(c.port));
        remote.clear();
        for (const qor::sdp::remote_candidate& c : line.attributes.ice.remote_candidates)
            remote.push_back(text(c.address) + ":" + text(c.port));
        return out;
    };
    std::vector<std::string> remote;
    using List = std::vector<std::string>;
    EXPECT_EQ(candidates(false, remote), (List{"192.0.2.10:4000", "192.0.2.10:4001", "198.51.100.1:7000"}));
    // Completed checks without a selected pair shorten the list: the server reflexive candidate
    // goes and both host ones stay.
    ice.checks.state = qor::network::ice::check_list_state::completed;
    EXPECT_EQ(candidates(false, remote), (List{"192.0.2.10:4000", "192.0.2.10:4001"}));
    EXPECT_TRUE(remote.empty());

    // A selected pair: its local candidate only, and as controlling offerer the remote one.
    qor::network::ice::ref<qor::network::ice::candidate> theirs =
        candidate(1, "203.0.113.5:9000", candidate_type::host);
    ice.selected_rtp = qor::network::ice::candidate_pair::create(ice.local_candidates[2], theirs,
                                                                 qor::network::ice::role::controlling);
    EXPECT_EQ(candidates(false, remote), (List{"198.51.100.1:7000"}));
    EXPECT_EQ(remote, (List{"203.0.113.5:9000"}));
    // The same state written as an answer has no remote candidates.
    EXPECT_EQ(candidates(true, remote), (List{"198.51.100.1:7000"}));
    EXPECT_TRUE(remote.empty());
    NegotiationProbe::setIceRole(*s, qor::network::ice::role::controlled);
    // Called for its effect on remote; the returned list isn't needed. A controlled side names no
    // remote candidates even in an offer.
    candidates(false, remote);
    EXPECT_TRUE(remote.empty());
}
} // namespace
