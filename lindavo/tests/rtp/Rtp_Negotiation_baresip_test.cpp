// baresip's offers and answers in each of its media encryption modes and with ICE, recorded into
// lindavo/tests/data/sdp by scripts/record-baresip-sdp, and read through our negotiation.
#include "Rtp_TestWellFormed.h"
#include "qor_test_repository.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using namespace rtp_test;

// A mode of baresip's account, and the settings of our dual-line offer that it answers.
struct BaresipMode
{
    const char* name;
    const char* account;
    const char* module;
    Mode sdes;
    Mode dtls;
};

const BaresipMode baresipModes[] = {
    {"none", "", nullptr, Mode::BestEffort, Mode::Disabled},
    {"srtp", ";mediaenc=srtp", "srtp.so", Mode::BestEffort, Mode::Disabled},
    {"srtp-mand", ";mediaenc=srtp-mand", "srtp.so", Mode::BestEffort, Mode::Disabled},
    {"dtls_srtp", ";mediaenc=dtls_srtp", "dtls_srtp.so", Mode::Disabled, Mode::BestEffort},
    {"ice", ";medianat=ice", "ice.so", Mode::BestEffort, Mode::Disabled},
};

std::string fixturePath(const BaresipMode& mode, const char* kind)
{
    return std::string(qor::test::repository_root()) + "/lindavo/tests/data/sdp/baresip-" + mode.name + "-" + kind +
           ".sdp";
}

qor::test::baresip_peer::settings peerSettings(const BaresipMode& mode)
{
    return {.account = std::string("<sip:peer@127.0.0.1>;regint=0") + mode.account,
            .modules = mode.module ? std::vector<std::string>{mode.module} : std::vector<std::string>{}};
}

// An audio-only session with our settings for the mode.
qor::auto_ptr<Session> session(Fixture& f, const BaresipMode& mode)
{
    qor::auto_ptr<Settings> settings = defaultSettings();
    settings->outgoingSrtp.sdes.mode = mode.sdes;
    settings->outgoingSrtp.dtls.mode = mode.dtls;
    return f.make(std::move(settings), Rtp::MediaKind::Audio);
}

// The session with its offer written: a secure and a plain line.
qor::auto_ptr<Session> offering(Fixture& f, const BaresipMode& mode)
{
    qor::auto_ptr<Session> s = session(f, mode);
    writeOffer(*s);
    return s;
}

// The body of the first message in a SIPp message log that starts with the text, cut by its Content-Length.
std::string loggedBody(const std::string& log, const std::string& start)
{
    const size_t message = log.find("\n" + start);
    if (message == std::string::npos)
        return "";
    const size_t head = log.find("\r\n\r\n", message);
    const size_t length = log.find("\nContent-Length:", message);
    if (head == std::string::npos || length == std::string::npos || length > head)
        return "";
    return log.substr(head + 4, std::stoul(log.substr(length + 16)));
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"recorder\">\n" + steps + "</scenario>\n";
}

// A request of the UAC's dialog; the INVITE carries the body.
std::string request(const std::string& method, int cseq, const std::string& body = "")
{
    const std::string uri = method == "INVITE" ? "sip:peer@[remote_ip]:[remote_port]" : "[next_url]";
    const std::string to = method == "INVITE" ? "To: <sip:peer@[remote_ip]:[remote_port]>\n" : "[last_To:]\n";
    std::string out = "<send><![CDATA[\n\n" + method + " " + uri +
                      " SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                      "From: <sip:qor@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n" +
                      to + "Call-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " " + method +
                      "\nContact: <sip:qor@[local_ip]:[local_port]>\nMax-Forwards: 70\n";
    out += body.empty() ? "Content-Length: 0\n\n" : "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body;
    return out + "]]></send>\n";
}

// SIPp with its messages logged into the folder as "<name>-messages.log".
qor::test::peer::settings tracedSipp(const qor::test::temp_folder& folder, const std::string& name,
                                     const std::string& xml)
{
    qor::test::peer::settings settings = qor::test::sipp_scenario(folder, name, xml, 1);
    settings.command.insert(settings.command.end(),
                            {"-trace_msg", "-message_file", folder.path(name + "-messages.log")});
    return settings;
}

// baresip's INVITE to a SIPp UAS, which turns the call down.
void recordOffer(const BaresipMode& mode, std::string& offer)
{
    qor::test::baresip_peer baresip(peerSettings(mode));
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    qor::test::temp_folder folder;
    qor::test::peer uas(tracedSipp(
        folder, "uas",
        scenario("<recv request=\"INVITE\"/>\n<send><![CDATA[\n\nSIP/2.0 486 Busy Here\n[last_Via:]\n[last_From:]\n"
                 "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n"
                 "]]></send>\n<recv request=\"ACK\"/>\n")));
    QOR_START_PEER(uas);
    EXPECT_NE(baresip.command("dial", "sip:uas@127.0.0.1:" + std::to_string(uas.port())), "");
    EXPECT_EQ(uas.wait_exit(std::chrono::seconds(20)), 0) << uas.output() << folder.read("uas-errors.log");
    offer = loggedBody(folder.read("uas-messages.log"), "INVITE sip:");
    ASSERT_NE(offer, "") << folder.read("uas-messages.log");
}

// baresip's 200 to a SIPp UAC that offers our dual-line description for the mode.
void recordAnswer(const BaresipMode& mode, std::string& answer)
{
    Fixture f;
    qor::auto_ptr<Session> s = offering(f, mode);
    std::string offer;
    for (const char c : written(NegotiationProbe::ours(*s)))
        if (c != '\r')
            offer.push_back(c);
    qor::test::baresip_peer baresip(peerSettings(mode));
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    qor::test::temp_folder folder;
    qor::test::peer::settings settings =
        tracedSipp(folder, "uac",
                   scenario(request("INVITE", 1, offer) +
                            "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
                            "<recv response=\"183\" optional=\"true\"/>\n<recv response=\"200\" rrs=\"true\"/>\n" +
                            request("ACK", 1) + request("BYE", 2) + "<recv response=\"200\"/>\n"));
    settings.command.push_back("127.0.0.1:" + std::to_string(baresip.sip_port()));
    qor::test::peer uac(settings);
    QOR_START_PEER(uac);
    EXPECT_EQ(uac.wait_exit(std::chrono::seconds(20)), 0) << uac.output() << folder.read("uac-errors.log");
    answer = loggedBody(folder.read("uac-messages.log"), "SIP/2.0 200");
    ASSERT_NE(answer, "") << folder.read("uac-messages.log");
}

// Run only by scripts/record-baresip-sdp, which refreshes the fixtures with what the installed baresip writes;
// a failed or skipped mode writes nothing.
TEST(RtpNegotiationBaresip, DISABLED_RecordOffersAndAnswers)
{
    for (const BaresipMode& mode : baresipModes) {
        SCOPED_TRACE(mode.name);
        std::string offer;
        std::string answer;
        recordOffer(mode, offer);
        recordAnswer(mode, answer);
        if (HasFailure() || IsSkipped())
            return;
        qor::test::write_file(fixturePath(mode, "offer"), offer);
        qor::test::write_file(fixturePath(mode, "answer"), answer);
    }
}

using Role = Rtp::Private::Network::DtlsRole;

// What our negotiation makes of a recording: the line taken, their codec, the SDES tag chosen, our DTLS role, and
// whether their ICE credentials and candidates are read.
struct Outcome
{
    int line;
    const char* proto;
    int payload;
    const char* sdesTag;
    Role role;
    bool ice;
};

TEST(RtpNegotiationBaresip, RecordedOffersAndAnswersNegotiate)
{
    struct Row
    {
        std::string mode;
        const char* kind;
        Outcome expected;
    } rows[] = {
        {"none", "offer", {0, "RTP/AVP", 0, nullptr, Role::Unspecified, false}},
        {"none", "answer", {1, "RTP/AVP", 0, nullptr, Role::Unspecified, false}},
        // Keys on a plain profile are no SDES offer: the line is taken as plain, and answered without a key.
        {"srtp", "offer", {0, "RTP/AVP", 0, nullptr, Role::Unspecified, false}},
        {"srtp", "answer", {0, "RTP/SAVP", 0, "1", Role::Unspecified, false}},
        {"srtp-mand", "offer", {0, "RTP/SAVP", 0, "1", Role::Unspecified, false}},
        {"srtp-mand", "answer", {0, "RTP/SAVP", 0, "1", Role::Unspecified, false}},
        {"dtls_srtp", "offer", {0, "UDP/TLS/RTP/SAVPF", 0, nullptr, Role::Active, false}},
        {"dtls_srtp", "answer", {0, "UDP/TLS/RTP/SAVP", 0, nullptr, Role::Passive, false}},
        {"ice", "offer", {0, "RTP/AVP", 0, nullptr, Role::Unspecified, true}},
        {"ice", "answer", {1, "RTP/AVP", 0, nullptr, Role::Unspecified, true}},
    };
    for (const Row& row : rows) {
        const BaresipMode& mode = *std::find_if(std::begin(baresipModes), std::end(baresipModes),
                                                [&row](const BaresipMode& m) { return m.name == row.mode; });
        const std::string path = fixturePath(mode, row.kind);
        SCOPED_TRACE(path);
        const std::string recorded = qor::test::read_file(path);
        ASSERT_NE(recorded, "");
        // Their text passes the strict parser, so our answer to it must too.
        EXPECT_EQ(qor_test::sdp::strict_parse_error(recorded), "");
        Fixture f;
        const bool answer = row.kind == std::string("answer");
        qor::auto_ptr<Session> s = answer ? offering(f, mode) : session(f, mode);
        NegotiationProbe::Result r = negotiate(*s, parsed(recorded));
        ASSERT_TRUE(r.audio);
        const Session::StreamInfo& info = *r.audio;
        const Outcome& e = row.expected;
        EXPECT_EQ(info.mediaIndex, e.line);
        EXPECT_EQ(info.selectedPayload, e.payload);
        EXPECT_EQ(text(info.selectedEncoding), "PCMU/8000");
        EXPECT_EQ(info.telephoneEvents.find(8000), 101);
        EXPECT_EQ(info.dtlsRole, e.role);
        EXPECT_EQ(info.isDtlsReady(), e.role != Role::Unspecified);
        const size_t ufrag = recorded.find("a=ice-ufrag:");
        const std::string theirUfrag =
            ufrag == std::string::npos ? "" : recorded.substr(ufrag + 12, recorded.find('\r', ufrag) - ufrag - 12);
        EXPECT_EQ(theirUfrag.empty(), !e.ice);
        EXPECT_EQ(text(info.ice.credentials.ufrag), theirUfrag);
        EXPECT_EQ(info.ice.candidates.empty(), !e.ice);
        ASSERT_EQ(bool(info.sdes), e.sdesTag != nullptr);
        ASSERT_GT(r.ours.media.size(), e.line);
        const qor::sdp::media_description& ours = *r.ours.media[e.line];
        EXPECT_EQ(text(ours.line.proto), e.proto);
        if (e.sdesTag) {
            EXPECT_EQ(text(info.sdes->tag), e.sdesTag);
            EXPECT_EQ(info.sdes->keys.receiveMasterKey.size(), 16);
            EXPECT_EQ(info.sdes->keys.receiveMasterSalt.size(), 14);
            // An answer of ours carries our one key under their tag.
            if (!answer) {
                ASSERT_EQ(ours.attributes.crypto.size(), 1);
                EXPECT_EQ(text(ours.attributes.crypto[0]->tag), e.sdesTag);
                EXPECT_EQ(text(ours.attributes.crypto[0]->suite), "AES_CM_128_HMAC_SHA1_80");
            }
        } else if (!answer) {
            EXPECT_EQ(ours.attributes.crypto.size(), 0);
        }
        if (!answer && e.role != Role::Unspecified) {
            EXPECT_EQ(ours.attributes.setup, qor::sdp::setup_kind::active);
        }
    }
}
} // namespace
