// Our written SDP as other implementations read it, and theirs as we read it: a strict SDP parser, a protocol
// analyser and a real user agent.
#include "protocols/qor_net_ice.h"
#include "protocols/qor_sdp.h"

#include "qor_sdp_samples.h"
#include "qor_test_baresip.h"
#include "qor_test_capture.h"
#include "qor_test_child.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"
#include "qor_test_sdp_sofia.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
namespace sdp = qor::sdp;
using text = qor::array_const_ref<char>;

// Runs the text through our parser and then our writer, so what the other implementations get is
// our output and not the sample itself. A sample that fails to parse is recorded without ending
// the test.
std::string written(const std::string& input)
{
    sdp::session_description d;
    EXPECT_TRUE(sdp::parse(d, text(input.data(), int32_t(input.size())))) << input;
    const qor::string out = d.to_string();
    return std::string(out.data(), size_t(out.size()));
}

using qor_test::sdp::strict_parse_error;

// The text of a SIP INVITE from 127.0.0.1 that carries the description as its body.
std::string invite(const std::string& body, uint16_t local_port, uint16_t remote_port, const std::string& call_id)
{
    const std::string local = "127.0.0.1:" + std::to_string(local_port);
    const std::string remote = "127.0.0.1:" + std::to_string(remote_port);
    // The call id serves as branch suffix, From tag and Call-ID at once, so each id must be new
    // for the peer to see a separate call. The branch has to begin with z9hG4bK, which marks it as
    // an RFC 3261 transaction id. Content-Length counts the bytes of the body alone, after the
    // blank line.
    return "INVITE sip:peer@" + remote + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + local + ";rport;branch=z9hG4bK" +
           call_id + "\r\n" + "Max-Forwards: 70\r\n" + "From: <sip:qor@" + local + ">;tag=" + call_id + "\r\n" +
           "To: <sip:peer@" + remote + ">\r\n" + "Call-ID: " + call_id + "@127.0.0.1\r\n" + "CSeq: 1 INVITE\r\n" +
           "Contact: <sip:qor@" + local + ">\r\n" + "Content-Type: application/sdp\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SdpInterop, WrittenDescriptionsParseInSofiaSipStrictMode)
{
    // EXPECT keeps the loop going, so one run reports each sample that the strict parser refuses,
    // along with its text.
    for (const std::string& sample : qor::test::sdp_samples::well_formed()) {
        const std::string rewritten = written(sample);
        EXPECT_EQ(strict_parse_error(rewritten), "") << rewritten;
    }
    // The check itself refuses what strict SDP refuses.
    EXPECT_NE(strict_parse_error("v=0\r\ns=-\r\n"), "");
}

// Each description inside an INVITE of a capture file: every frame must show its SDP to tshark, none malformed.
void expect_tshark_reads_cleanly(const std::vector<std::string>& descriptions)
{
    std::vector<std::string> datagrams;
    // The size before the append numbers the calls: call0, call1 and so on. Port 5060 on both
    // sides is what makes tshark decode the datagrams as SIP, and through that the bodies as SDP.
    for (const std::string& description : descriptions)
        datagrams.push_back(invite(description, 5060, 5060, "call" + std::to_string(datagrams.size())));
    qor::test::temp_folder folder;
    // ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(folder.valid());
    folder.write("invites.pcap", qor::test::udp_capture_file(datagrams, 5060));
    auto frames_matching = [&](const std::string& filter) {
        // The display filter picks frames and the field output prints one frame number per line,
        // so the result can be compared as plain text. -n keeps tshark from looking up names for
        // the addresses.
        const qor::test::child_result result = qor::test::run_child(
            {"tshark", "-n", "-r", folder.path("invites.pcap"), "-Y", filter, "-T", "fields", "-e", "frame.number"},
            folder);
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        return result.output;
    };
    // tshark counts frames from 1, so three descriptions must give "1\n2\n3\n". A frame whose SDP
    // was not recognised would be missing from that list, which the malformed filter alone would
    // not show.
    std::string every_frame;
    for (size_t i = 1; i <= datagrams.size(); ++i)
        every_frame += std::to_string(i) + "\n";
    EXPECT_EQ(frames_matching("sdp.version"), every_frame);
    EXPECT_EQ(frames_matching("_ws.malformed"), "");
}

// tshark reads capture files only: the peer stands for the program, which the peer tests' rule requires.
const qor::test::peer::settings tshark_program{.command = {"tshark"}, .package = "tshark"};

TEST(SdpInterop, WrittenDescriptionsInsideAnInviteShowNothingMalformedToTshark)
{
    qor::test::peer tshark(tshark_program);
    QOR_REQUIRE_PEER_PROGRAM(tshark);
    std::vector<std::string> descriptions;
    for (const std::string& sample : qor::test::sdp_samples::well_formed())
        descriptions.push_back(written(sample));
    expect_tshark_reads_cleanly(descriptions);
}

// A UDP socket of the test on 127.0.0.1 with a port of its own.
class udp_endpoint
{
public:
    udp_endpoint() : m_socket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        // Binding to port 0 lets the system choose a free port. getsockname then overwrites the
        // same structure with the real address, which is the only way to learn that port.
        sockaddr_in local = loopback(0);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    udp_endpoint(const udp_endpoint&) = delete;
    udp_endpoint& operator=(const udp_endpoint&) = delete;
    ~udp_endpoint() { ::close(m_socket); }

    uint16_t port() const { return m_port; }
    void send(const std::string& datagram, uint16_t port) const
    {
        const sockaddr_in to = loopback(port);
        ::sendto(m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next datagram, or empty text when none comes within the seconds.
    std::string receive(int seconds) const
    {
        // The limit must be above 0 seconds, since a zero SO_RCVTIMEO means waiting without end.
        timeval limit{seconds, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // No UDP datagram is larger than this buffer, so none is cut short. recv gives -1 on a
        // timeout, which becomes empty text, as does a datagram without content.
        std::string buffer(65536, '\0');
        const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? size_t(n) : 0);
        return buffer;
    }

private:
    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int m_socket;
    uint16_t m_port = 0;
};

// Our audio and video offer with its addresses on loopback.
std::string loopback_offer()
{
    std::string offer = qor::test::sdp_samples::audio_video_offer();
    for (const std::string address : {"192.0.2.10", "198.51.100.7"})
        for (size_t at = offer.find(address); at != std::string::npos; at = offer.find(address))
            offer.replace(at, address.size(), "127.0.0.1");
    return offer;
}

// Matches the start of an entry only, so "tool:" finds the attribute whatever value follows it.
bool has(const sdp::text_list& list, const std::string& prefix)
{
    for (const qor::string& item : list)
        if (std::string(item.data(), size_t(item.size())).starts_with(prefix))
            return true;
    return false;
}

// baresip on 127.0.0.1 with ICE and SDES, answering every call at once.
class baresip_answerer
{
public:
    // mediaenc and medianat name the encryption and NAT handling for the account, and each needs
    // its module loaded as well. regint=0 turns registration off, as there is no registrar here.
    baresip_answerer()
        : baresip(
              {.account = "<sip:peer@127.0.0.1>;mediaenc=srtp;medianat=ice;regint=0", .modules = {"srtp.so", "ice.so"}})
    {
    }

    // Sends the offer in an INVITE and gives the SDP of the 200 response.
    ::testing::AssertionResult answer(const std::string& offer, const std::string& call_id, std::string& out)
    {
        udp_endpoint endpoint;
        // The endpoint's own port goes into Via and Contact, so the responses come back to the
        // socket that receive reads from.
        endpoint.send(invite(offer, endpoint.port(), baresip.sip_port(), call_id), baresip.sip_port());
        std::string response;
        // Provisional responses such as 100 or 180 may come before the final one and are passed
        // over. Ten rounds of at most five seconds bound the wait to about 50 seconds.
        for (int i = 0; i < 10 && !response.starts_with("SIP/2.0 200"); ++i)
            response = endpoint.receive(5);
        const size_t body = response.find("\r\n\r\n");
        if (!response.starts_with("SIP/2.0 200") || body == std::string::npos)
            return ::testing::AssertionFailure() << "no answer with a body: " << response;
        // Skips the four characters of the blank line. On failure the function returns earlier and
        // leaves the output text as it was.
        out = response.substr(body + 4);
        return ::testing::AssertionSuccess();
    }

    qor::test::baresip_peer baresip;
};

TEST(SdpInteropPeers, BaresipAnswersOurOfferWithADescriptionWeReadAndWriteBack)
{
    baresip_answerer peer;
    ASSERT_TRUE(peer.baresip.folder.valid());
    QOR_START_PEER(peer.baresip.program);

    // The offer goes through our writer first, so baresip judges what we write.
    const std::string offer = written(loopback_offer());
    std::string answer_text;
    ASSERT_TRUE(peer.answer(offer, "sdp43", answer_text));

    sdp::session_description answer;
    ASSERT_TRUE(sdp::parse(answer, text(answer_text.data(), int32_t(answer_text.size())))) << answer_text;
    ASSERT_FALSE(answer.media.empty()) << answer_text;
    // An answer keeps its media sections in the order of the offer, so index 0 answers the first
    // section we offered.
    const sdp::media_attributes& audio = answer.media[0]->attributes;
    // ICE credentials may stand at session level or in the media section, so one of the two places
    // is enough.
    EXPECT_FALSE(answer.attributes.ice.ufrag.empty() && audio.ice.ufrag.empty()) << answer_text;
    EXPECT_FALSE(audio.ice.candidates.empty()) << answer_text;
    ASSERT_FALSE(audio.crypto.empty()) << answer_text;
    EXPECT_FALSE(audio.crypto[0]->key_params.empty());
    EXPECT_FALSE(audio.rtcp.port.empty()) << answer_text;
    ASSERT_FALSE(audio.ssrc.empty()) << answer_text;
    EXPECT_FALSE(audio.ssrc.at(0).value.cname.empty());
    // Attributes without a field of their own must land in the other lists, at either level. Any
    // one of these three shows that.
    EXPECT_TRUE(has(answer.attributes.other, "tool:") || has(audio.other, "label:") || has(audio.other, "minptime:"))
        << answer_text;

    const qor::string rewritten = answer.to_string();
    sdp::session_description reread;
    ASSERT_TRUE(sdp::parse(reread, rewritten));
    // Compares the parsed descriptions and not the texts, so a different order or spelling in
    // baresip's own text does not count as a loss.
    EXPECT_TRUE(reread == answer) << std::string(rewritten.data(), size_t(rewritten.size()));

    const std::string rewritten_text(rewritten.data(), size_t(rewritten.size()));
    EXPECT_EQ(strict_parse_error(offer), "") << offer;
    EXPECT_EQ(strict_parse_error(rewritten_text), "") << rewritten_text;
    qor::test::peer tshark(tshark_program);
    QOR_REQUIRE_PEER_PROGRAM(tshark);
    expect_tshark_reads_cleanly({offer, rewritten_text});
}
// A candidate line of theirs as we write it: the extension pairs left out, and IPv6 addresses in our text form
// (every group, upper case), which RFC 4566 allows as well as the shortened one.
std::string as_we_write_it(const std::string& line)
{
    std::vector<std::string> words;
    // The last word ends at the line's size, which moves the position one past it and stops the
    // loop: "a b" has size 3 and stops at 4. Even an empty line gives one empty word, so words[0]
    // exists.
    for (size_t at = 0; at <= line.size();) {
        const size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    auto address = [](const std::string& word) {
        qor::network::address a;
        // Whatever does not read as IPv6, such as an IPv4 address, stays as it is.
        if (!qor::network::ipv6_address::parse(text(word.data(), int32_t(word.size())), a.ipv6))
            return word;
        return qor_test::std_text(a.numeric_host_text({}));
    };
    std::string out = words[0];
    // The first eight words have fixed places: foundation, component, transport, priority,
    // address, port, "typ" and the type. Index 4 is therefore the address.
    for (size_t i = 1; i < 8 && i < words.size(); ++i)
        out += " " + (i == 4 ? address(words[i]) : words[i]);
    // From the ninth word on come name and value pairs. Only raddr and rport are kept; a pair such
    // as "generation 0" is dropped.
    for (size_t i = 8; i + 1 < words.size(); i += 2) {
        if (words[i] == "raddr")
            out += " raddr " + address(words[i + 1]);
        else if (words[i] == "rport")
            out += " rport " + words[i + 1];
    }
    return out;
}

// The "a=candidate:" lines of an SDP text, without their line ends.
std::vector<std::string> candidate_lines(const std::string& description)
{
    std::vector<std::string> lines;
    // On a last line without a line end, find gives npos and substr stops at the end of the text.
    for (size_t at = description.find("a=candidate:"); at != std::string::npos;
         at = description.find("a=candidate:", at + 1))
        lines.push_back(description.substr(at, description.find("\r\n", at) - at));
    return lines;
}

TEST(SdpInteropPeers, BaresipsCandidateLinesReadIntoIceRecordsAndWriteBackTheSame)
{
    baresip_answerer peer;
    ASSERT_TRUE(peer.baresip.folder.valid());
    QOR_START_PEER(peer.baresip.program);
    std::string answer_text;
    ASSERT_TRUE(peer.answer(written(loopback_offer()), "ice44", answer_text));
    sdp::session_description answer;
    ASSERT_TRUE(sdp::parse(answer, text(answer_text.data(), int32_t(answer_text.size())))) << answer_text;
    ASSERT_FALSE(answer.media.empty()) << answer_text;
    const std::vector<std::string> theirs = candidate_lines(answer_text);
    // Their lines are counted over the whole answer but ours in the first section only. Equal
    // counts are needed before the two can be paired by index below.
    ASSERT_EQ(theirs.size(), size_t(answer.media[0]->attributes.ice.candidates.size())) << answer_text;

    qor::network::ice::candidate_list records;
    records.assign_from_sdp(answer.media[0]->attributes.ice.candidates);
    // An equal size shows that no candidate was refused on its way into a record.
    ASSERT_EQ(records.size(), int32_t(theirs.size())) << answer_text;
    // Host candidates of local preference 0 for RTP and RTCP.
    bool rtp = false;
    bool rtcp = false;
    for (const auto& c : records) {
        // ICE priority is 2^24 times the type preference, plus 256 times the local preference,
        // plus 256 minus the component. For a host (126) with local preference 0 that is
        // 2113929216 + 255 for component 1 and + 254 for component 2.
        rtp |= c->component == 1 && c->priority == 2113929471u && c->type == qor::network::ice::candidate_type::host;
        rtcp |= c->component == 2 && c->priority == 2113929470u && c->type == qor::network::ice::candidate_type::host;
    }
    EXPECT_TRUE(rtp && rtcp) << answer_text;

    // A new description gets only the media line from the answer; its candidates come from the
    // records alone, so nothing can pass from the parsed text unnoticed.
    sdp::session_description ours;
    ours.version = "0";
    ours.session_name = "-";
    ours.media.emplace_back(new sdp::media_description());
    ours.media[0]->line = answer.media[0]->line;
    for (const auto& c : records)
        c->add_to_sdp(*ours.media[0]);
    const std::vector<std::string> written_back = candidate_lines(qor_test::std_text(ours.to_string()));
    ASSERT_EQ(written_back.size(), theirs.size());
    // Pairs by position, so the records must also keep the order of the lines.
    for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(written_back[i], as_we_write_it(theirs[i]));
}
} // namespace
