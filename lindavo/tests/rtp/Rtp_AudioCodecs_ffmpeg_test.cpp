// Our encoders' RTP streams decoded by ffmpeg from an SDP, and ffmpeg's streams decoded by ours, each to the
// tone that was sent.
#include "rtp/Rtp_AudioCodecs.h"

#include "Rtp_TestTone.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Rtp::CodecOptions;

using rtp_test::peakFrequency;

// Owns one IPv4 datagram socket for the length of a test; the destructor closes it, also when an
// ASSERT returns early.
struct Udp
{
    // Closed on exec, so a program started while the socket is open does not inherit it.
    int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Udp() { ::close(socket); }
    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
};

// One codec as our encoder is set up for it and as the SDP describes it to ffmpeg. The packet time
// is in milliseconds, and the SDP lines must name payload type 97, the type the media line and
// each packet carry.
struct Outgoing
{
    const char* name;
    int32_t identifier;
    int32_t packetTime;
    const char* sdpFormat;

    // gtest finds this by argument-dependent lookup; without it a failing row would be printed as
    // raw bytes.
    friend void PrintTo(const Outgoing& row, std::ostream* out) { *out << row.name; }
};

class FfmpegDecodesPeers : public testing::TestWithParam<Outgoing>
{};

// The SDP goes to disk, ffmpeg starts listening, our packets are sent from this thread, and the
// pitch is read from the raw samples ffmpeg leaves behind.
TEST_P(FfmpegDecodesPeers, OurStreamToTheSentTone)
{
    const Outgoing& c = GetParam();
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // ffmpeg stops by itself after one second of output, less than the 1.5 seconds sent, so a few
    // packets missed at the start do not keep it waiting. Output is forced to mono 16-bit at 8000
    // Hz, which lets one measurement serve each codec.
    qor::test::peer ffmpeg({.command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                        "file,udp,rtp", "-i", folder.path("stream.sdp"), "-t", "1", "-f", "s16le",
                                        "-ac", "1", "-ar", "8000", "-y", folder.path("out.raw")},
                            .package = "ffmpeg",
                            .ready = qor::test::peer::binds_udp()});
    QOR_REQUIRE_PEER_PROGRAM(ffmpeg);
    // Written before start(), because ffmpeg opens the SDP at once, but after the peer exists,
    // because the media line needs its port.
    folder.write("stream.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                   std::to_string(ffmpeg.port()) + " RTP/AVP 97\r\n" + c.sdpFormat);
    ASSERT_TRUE(ffmpeg.start());

    CodecOptions options;
    options.packetTime = c.packetTime;
    options.opus.bandwidth = 48000;
    const qor::auto_ptr<Rtp::Codec::AudioInfo> info = Rtp::Codec::createAudioCodecInfo(c.identifier);
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info->createEncoder(options);
    const int32_t rate = info->sampleRate(options);
    const int32_t samples = encoder->samplesPerPacket();
    // RTP timestamps count the clock rate, not the sample rate. For G.722 a 20 ms packet has 320
    // samples at 16000 Hz against a clock of 8000, so the step is 320 * 8000 / 16000 = 160.
    const uint32_t step = uint32_t(int64_t(samples) * info->clockRate() / rate);
    std::vector<int16_t> frame(static_cast<size_t>(samples));
    // Room for the 12-byte RTP header in front of the largest payload; the encoder writes straight
    // behind the header.
    std::vector<unsigned char> packet(size_t(12 + encoder->maximumPayloadSize()));
    Udp udp;
    const sockaddr_in to = Udp::loopback(ffmpeg.port());
    int64_t sample = 0;
    // About 1.5 seconds of sound: 75 packets of 20 ms, 50 of 30 ms, or 37 of 40 ms.
    const int32_t packets = 1500 / c.packetTime;
    for (int32_t p = 0; p < packets; ++p) {
        // The sample counter runs on from packet to packet, so the sine has no phase jump at
        // packet borders that would smear the measured peak.
        for (int16_t& s : frame)
            s = int16_t(std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * double(sample++) / rate)));
        const int32_t length = encoder->encode(packet.data() + 12, frame.data());
        const uint32_t timestamp = htonl(uint32_t(p) * step);
        const uint16_t sequence = htons(uint16_t(p));
        const uint32_t ssrc = htonl(0x1234);
        // Version 2 with no padding, extension or contributing sources, then payload type 97 with
        // the marker bit clear. The multi-byte fields are already in network order and are copied
        // in bytewise.
        packet[0] = 0x80;
        packet[1] = 97;
        std::memcpy(&packet[2], &sequence, 2);
        std::memcpy(&packet[4], &timestamp, 4);
        std::memcpy(&packet[8], &ssrc, 4);
        ::sendto(udp.socket, packet.data(), size_t(12 + length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // Half the packet time, so the stream runs at about twice real time: a 20 ms packet leaves
        // every 10 ms, which spreads the datagrams instead of flooding the receiver's socket
        // buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.packetTime / 2));
    }
    ASSERT_EQ(ffmpeg.wait_exit(15s), 0) << ffmpeg.output();
    const std::string raw = folder.read("out.raw");
    // More than 8000 bytes means over 4000 samples, so at least 3200 remain once the first 800 are
    // skipped below.
    ASSERT_GT(raw.size(), 8000u) << ffmpeg.output();
    std::vector<int16_t> decoded(raw.size() / 2);
    std::memcpy(decoded.data(), raw.data(), decoded.size() * 2);
    // The first 100 ms may still be the decoder's start.
    EXPECT_NEAR(peakFrequency(decoded.data() + 800, decoded.size() - 800, 8000), 440, 3) << c.name;
}

// Each name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores. The 40 ms rows put two 20 ms frames into each packet.
INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegDecodesPeers,
                         testing::Values(Outgoing{"PCMU", 0, 20, "a=rtpmap:97 PCMU/8000\r\n"},
                                         Outgoing{"PCMA", 8, 20, "a=rtpmap:97 PCMA/8000\r\n"},
                                         Outgoing{"G722", 9, 20, "a=rtpmap:97 G722/8000\r\n"},
                                         Outgoing{"GSM", 3, 40, "a=rtpmap:97 GSM/8000\r\n"},
                                         Outgoing{"iLBC20", 102, 20, "a=rtpmap:97 iLBC/8000\r\na=fmtp:97 mode=20\r\n"},
                                         Outgoing{"iLBC30", 102, 30, "a=rtpmap:97 iLBC/8000\r\na=fmtp:97 mode=30\r\n"},
                                         Outgoing{"Opus", 103, 20, "a=rtpmap:97 opus/48000/2\r\n"},
                                         Outgoing{"AmrwbOctetAligned", 107, 40,
                                                  "a=rtpmap:97 AMR-WB/16000\r\na=fmtp:97 octet-align=1\r\n"}),
                         [](const testing::TestParamInfo<Outgoing>& row) { return std::string(row.param.name); });

// One codec as ffmpeg encodes it: its encoder's name, our identifier for the matching decoder, and
// the rate used both for generating the tone and for measuring it.
struct Incoming
{
    const char* name;
    int32_t identifier;
    const char* encoder;
    int32_t rate;

    friend void PrintTo(const Incoming& row, std::ostream* out) { *out << row.name; }
};

class FfmpegSendsPeers : public testing::TestWithParam<Incoming>
{};

// The roles are reversed here: our socket is bound first, so packets queue from the moment ffmpeg
// sends them, and the loop strips the RTP framing before handing payloads to our decoder.
TEST_P(FfmpegSendsPeers, ItsStreamToTheSentTone)
{
    const Incoming& c = GetParam();
    Udp udp;
    const uint16_t port = qor::test::free_port();
    const sockaddr_in at = Udp::loopback(port);
    ASSERT_EQ(::bind(udp.socket, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    // A receive gives up after 200 ms, so the loop below gets to look at its deadline even when no
    // packet arrives.
    const timeval wait{0, 200000};
    ::setsockopt(udp.socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The -re option paces the input in real time. The tone lasts 1.2 seconds while the loop needs
    // one second of samples, which leaves room for a little loss. ffmpeg listens on nothing here,
    // so there is no port to wait for.
    qor::test::peer ffmpeg(
        {.command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=" + std::to_string(c.rate) + ":duration=1.2", "-c:a", c.encoder,
                     "-ac", "1", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)},
         .package = "ffmpeg",
         .ports = 0,
         .ready = qor::test::peer::at_once()});
    QOR_REQUIRE_PEER_PROGRAM(ffmpeg);
    ASSERT_TRUE(ffmpeg.start());

    CodecOptions options;
    options.opus.bandwidth = c.rate;
    const qor::auto_ptr<Rtp::Codec::AudioInfo> info = Rtp::Codec::createAudioCodecInfo(c.identifier);
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info->createDecoder(options);
    std::vector<int16_t> decoded;
    unsigned char datagram[2048];
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (decoded.size() < size_t(c.rate) && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::recv(udp.socket, datagram, sizeof datagram, 0);
        // RTP only: version 2, and not the sender reports' types 200 to 204.
        if (n < 12 || (datagram[0] & 0xC0) != 0x80 || (datagram[1] >= 200 && datagram[1] <= 204))
            continue;
        // The payload starts behind the fixed header, four bytes per contributing source, and an
        // extension whose own length counts 32-bit words. Two sources and an extension of three
        // words give 12 + 8 + 4 + 12 = 36.
        size_t header = 12 + 4 * size_t(datagram[0] & 0x0F);
        if ((datagram[0] & 0x10) && size_t(n) >= header + 4)
            header += 4 + 4 * size_t(datagram[header + 2] << 8 | datagram[header + 3]);
        // With the padding bit set, the last byte tells how many bytes to drop, itself included.
        // The count is capped at what follows the header, so the end cannot fall below it.
        size_t end = size_t(n);
        if ((datagram[0] & 0x20) && end > header)
            end -= std::min<size_t>(datagram[end - 1], end - header);
        if (end <= header)
            continue;
        const int32_t length = int32_t(end - header);
        // The decoder says first how many samples the payload yields, since that sizes the buffer
        // it then writes to; a payload yielding none is skipped.
        const int32_t count = decoder->decodedSampleCount(datagram + header, length);
        if (count <= 0)
            continue;
        const size_t at0 = decoded.size();
        decoded.resize(at0 + size_t(count));
        decoder->decode(decoded.data() + at0, datagram + header, length);
    }
    ffmpeg.stop();
    // One full second is required, which also makes the skip of the first 100 ms below stay inside
    // the buffer.
    ASSERT_GE(decoded.size(), size_t(c.rate)) << ffmpeg.output();
    EXPECT_NEAR(peakFrequency(decoded.data() + c.rate / 10, decoded.size() - size_t(c.rate / 10), c.rate), 440, 3)
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegSendsPeers,
                         testing::Values(Incoming{"PCMU", 0, "pcm_mulaw", 8000}, Incoming{"PCMA", 8, "pcm_alaw", 8000},
                                         Incoming{"G722", 9, "g722", 16000}, Incoming{"Opus", 103, "libopus", 48000}),
                         [](const testing::TestParamInfo<Incoming>& row) { return std::string(row.param.name); });
// ffmpeg's RTP muxer carries no GSM: its libgsm frames, written raw, decode in ours as packets of two frames.
TEST(FfmpegGsmPeers, ItsFramesToTheSentTone)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // The 1.2 seconds of tone are about 60 frames of 20 ms, above the 50 required below.
    qor::test::peer ffmpeg({.command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=8000:duration=1.2", "-c:a", "libgsm", "-f",
                                        "gsm", "-y", folder.path("out.gsm")},
                            .package = "ffmpeg",
                            .ports = 0,
                            .ready = qor::test::peer::at_once()});
    QOR_REQUIRE_PEER_PROGRAM(ffmpeg);
    ASSERT_TRUE(ffmpeg.start());
    ASSERT_EQ(ffmpeg.wait_exit(15s), 0) << ffmpeg.output();
    const std::string frames = folder.read("out.gsm");
    // A raw file has no framing of its own: a frame is 33 bytes, and a remainder would mean that
    // the packets cut below do not start on frame borders.
    ASSERT_EQ(frames.size() % 33, 0u);
    ASSERT_GE(frames.size(), 33u * 50);

    const qor::auto_ptr<Rtp::Codec::AudioInfo> info = Rtp::Codec::createAudioCodecInfo(3);
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info->createDecoder(CodecOptions());
    std::vector<int16_t> decoded;
    // Takes two frames at a time, 66 bytes for 320 samples; a single frame left at the end is not
    // decoded.
    for (size_t at = 0; at + 66 <= frames.size(); at += 66) {
        const auto* payload = reinterpret_cast<const unsigned char*>(frames.data() + at);
        ASSERT_EQ(decoder->decodedSampleCount(payload, 66), 320);
        decoded.resize(decoded.size() + 320);
        decoder->decode(decoded.data() + decoded.size() - 320, payload, 66);
    }
    EXPECT_NEAR(peakFrequency(decoded.data() + 800, decoded.size() - 800, 8000), 440, 3);
}

} // namespace
