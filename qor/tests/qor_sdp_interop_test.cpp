// Our written SDP as other implementations read it: a strict SDP parser, a protocol analyser and a real user agent.
#include "protocols/qor_sdp.h"

#include "qor_sdp_samples.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
namespace sdp = qor::sdp;
using text = qor::array_const_ref<char>;

std::string written(const std::string& input)
{
    sdp::session_description d;
    EXPECT_TRUE(sdp::parse(d, text(input.data(), int32_t(input.size())))) << input;
    const qor::string out = d.to_string();
    return std::string(out.data(), size_t(out.size()));
}

// Sofia-SIP's parser in strict mode; empty when it accepts the text, else its complaint.
std::string strict_parse_error(const std::string& description)
{
    su_home_t* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
    sdp_parser_t* parser = sdp_parse(home, description.data(), isize_t(description.size()), sdp_f_strict);
    std::string error;
    if (const char* complaint = sdp_parsing_error(parser))
        error = complaint;
    else if (!sdp_session(parser))
        error = "no session";
    sdp_parser_free(parser);
    su_home_unref(home);
    return error;
}

// The text of a SIP INVITE from 127.0.0.1 that carries the description as its body.
std::string invite(const std::string& body, uint16_t local_port, uint16_t remote_port, const std::string& call_id)
{
    const std::string local = "127.0.0.1:" + std::to_string(local_port);
    const std::string remote = "127.0.0.1:" + std::to_string(remote_port);
    return "INVITE sip:peer@" + remote + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + local +
           ";rport;branch=z9hG4bK" + call_id + "\r\n" + "Max-Forwards: 70\r\n" + "From: <sip:qor@" + local +
           ">;tag=" + call_id + "\r\n" + "To: <sip:peer@" + remote + ">\r\n" + "Call-ID: " + call_id +
           "@127.0.0.1\r\n" + "CSeq: 1 INVITE\r\n" + "Contact: <sip:qor@" + local + ">\r\n" +
           "Content-Type: application/sdp\r\n" + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void append_be(std::string& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char(value >> (8 * i)));
}

void append_le(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(value >> (8 * i)));
}

// A capture file of raw IPv4 frames, each one UDP datagram from port 5060 to port 5060 on loopback.
std::string capture_file(const std::vector<std::string>& datagrams)
{
    std::string file;
    append_le(file, 0xA1B2C3D4);
    append_le(file, 0x00040002);
    append_le(file, 0);
    append_le(file, 0);
    append_le(file, 65535);
    append_le(file, 101);
    uint32_t second = 1;
    for (const std::string& payload : datagrams) {
        std::string frame;
        const uint32_t total = uint32_t(20 + 8 + payload.size());
        append_be(frame, 0x4500, 2);
        append_be(frame, total, 2);
        append_be(frame, second, 2);
        append_be(frame, 0, 2);
        append_be(frame, 0x4011, 2);
        append_be(frame, 0, 2);
        append_be(frame, 0x7F000001, 4);
        append_be(frame, 0x7F000001, 4);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += uint32_t(uint8_t(frame[i]) << 8 | uint8_t(frame[i + 1]));
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        frame[10] = char(~sum >> 8);
        frame[11] = char(~sum);
        append_be(frame, 5060, 2);
        append_be(frame, 5060, 2);
        append_be(frame, uint32_t(8 + payload.size()), 2);
        append_be(frame, 0, 2);
        frame += payload;
        append_le(file, second++);
        append_le(file, 0);
        append_le(file, uint32_t(frame.size()));
        append_le(file, uint32_t(frame.size()));
        file += frame;
    }
    return file;
}

TEST(SdpInterop, WrittenDescriptionsParseInSofiaSipStrictMode)
{
    for (const std::string& sample : qor::test::sdp_samples::well_formed()) {
        const std::string text = written(sample);
        EXPECT_EQ(strict_parse_error(text), "") << text;
    }
    // The check itself refuses what strict SDP refuses.
    EXPECT_NE(strict_parse_error("v=0\r\ns=-\r\n"), "");
}

TEST(SdpInterop, WrittenDescriptionsInsideAnInviteShowNothingMalformedToTshark)
{
    if (qor::test::run_program({"sh", "-c", "command -v tshark"}, "/dev/null", "/dev/null") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/install-deps)";
    std::vector<std::string> datagrams;
    for (const std::string& sample : qor::test::sdp_samples::well_formed())
        datagrams.push_back(invite(written(sample), 5060, 5060, "call" + std::to_string(datagrams.size())));
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    folder.write("invites.pcap", capture_file(datagrams));
    auto frames_matching = [&](const std::string& filter) {
        const qor::test::child_result result = qor::test::run_child(
            {"tshark", "-n", "-r", folder.path("invites.pcap"), "-Y", filter, "-T", "fields", "-e", "frame.number"},
            folder);
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        return result.output;
    };
    std::string every_frame;
    for (size_t i = 1; i <= datagrams.size(); ++i)
        every_frame += std::to_string(i) + "\n";
    EXPECT_EQ(frames_matching("sdp.version"), every_frame);
    EXPECT_EQ(frames_matching("_ws.malformed"), "");
}
} // namespace
