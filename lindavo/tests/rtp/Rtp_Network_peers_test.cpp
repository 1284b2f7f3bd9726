// A network stream against real peers on 127.0.0.1: ffmpeg's RTP stream into our receive path and our stream
// decoded by ffmpeg, each to its 1 kHz tone; tshark's analysis of our RTP and RFC 4733 packets.
#include "rtp/Rtp_Network.h"
#include "rtp/Rtp_NetworkSrtp.h"

#include "Rtp_TestNetwork.h"
#include "Rtp_TestTone.h"

#include "codecs/G711Ulaw.h"

#include "core/qor_base64.h"
#include "core/qor_message_loop.h"
#include "qor_test_capture.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Rtp::Private::NetworkStream;
using NetState = Rtp::Private::Network::State;

// A stream on real media sockets bound to 127.0.0.1, gathered and Ready.
struct LoopbackStream
{
    LoopbackStream() : sockets(qor::network::low_latency::make_platform_communicator())
    {
        Rtp::Private::UdpSocket::Context context;
        context.sockets = sockets.get();
        // Loopback is the one interface offered, so the sockets bind there whatever interfaces the
        // machine has.
        qor::network::interface_info lo;
        lo.name = "lo";
        lo.address = qor::test::loopback(0);
        qor::array<qor::network::interface_info> interfaces;
        interfaces.push_back(lo);
        factory = qor::auto_ptr<Rtp::Private::UdpNetworkSocketFactory>(
            new Rtp::Private::UdpNetworkSocketFactory(context, {}, std::move(interfaces)));
        NetworkStream::Config config;
        uint16_t port = qor::test::free_port();
        // RTP takes an even port and RTCP the odd one above it, so an odd port is drawn again. The
        // upper bound keeps port + 2 within 16 bits. A draw of 40002 gives the range 40002 to
        // 40004.
        while (port % 2 != 0 || port > 65000)
            port = qor::test::free_port();
        config.lowestPort = port;
        config.highestPort = uint16_t(port + 2);
        state.ssrc = 0x5EED0001;
        // 0 is the static payload type of PCMU, the codec of the ffmpeg tests; 101 is a dynamic
        // one, so tshark has to be told of it.
        state.sendPayloadType = 0;
        state.telephoneEventPayloadType = 101;
        network = qor::auto_ptr<NetworkStream>(new NetworkStream(config, state, &sink, *factory));
        // The wait ends on any state other than Gathering, a failed one included, so each test
        // asserts Ready for itself.
        qor::test::pump_until([&] { return network->state() != NetState::Gathering; });
    }

    // Takes the peer's RTP port and assumes its RTCP on the next one up. Without keys the stream
    // runs plain RTP.
    void start(uint16_t remotePort, qor::auto_ptr<Rtp::Private::SrtpKeySet> keys = {})
    {
        const uint16_t port = network->rtpPort();
        const qor::network::address local[2] = {qor::test::loopback(port), qor::test::loopback(uint16_t(port + 1))};
        const qor::network::address remote[2] = {qor::test::loopback(remotePort),
                                                 qor::test::loopback(uint16_t(remotePort + 1))};
        network->startOrUpdate(local, remote, false, Rtp::Private::Network::DtlsRole::Unspecified, {}, std::move(keys));
    }

    // The order matters: the network stream refers to the state, the sink and the factory, so it
    // comes last and is destroyed first, while the loop outlives them all.
    qor::message_loop loop;
    qor::shared_ptr<qor::network::low_latency::communicator> sockets;
    qor::auto_ptr<Rtp::Private::UdpNetworkSocketFactory> factory;
    Rtp::Private::StreamState state;
    rtp_test::RecordingPacketSink sink;
    qor::auto_ptr<NetworkStream> network;
};

TEST(RtpNetworkPeers, FfmpegsToneReachesOurSinkInOrder)
{
    LoopbackStream s;
    ASSERT_EQ(s.network->state(), NetState::Ready);
    const uint16_t port = s.network->rtpPort();
    // -re makes ffmpeg send at the pace of real time instead of in one burst. 8 kHz mono μ-law
    // gives the RTP payload type 0 that is checked below.
    qor::test::peer ffmpeg({.command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                        "sine=frequency=1000:sample_rate=8000:duration=1.2", "-c:a", "pcm_mulaw", "-ac",
                                        "1", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)},
                            .package = "ffmpeg",
                            .ports = 0,
                            .ready = qor::test::peer::at_once()});
    QOR_REQUIRE_PEER_PROGRAM(ffmpeg);
    // Started ahead of ffmpeg so that its first packets find the stream running. No media is sent
    // from here, so nothing needs to listen on port 40000.
    s.start(40000);
    ASSERT_TRUE(ffmpeg.start());
    // ffmpeg ends once it has sent its 1.2 s; its last packets are still read afterwards.
    int exit = -1;
    // wait_exit(0ms) merely polls, so the message loop keeps being served while ffmpeg runs; the
    // deadline ends the wait if ffmpeg hangs.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (exit < 0 && std::chrono::steady_clock::now() < deadline) {
        qor::message_loop::dispatch_one(20);
        exit = ffmpeg.wait_exit(0ms);
    }
    ASSERT_EQ(exit, 0) << ffmpeg.output();
    const auto settle = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < settle)
        qor::message_loop::dispatch_one(20);

    // The sink's packets are guarded by its lock, which is held for as long as the loop refers to
    // them.
    const std::lock_guard<std::mutex> hold(s.sink.lock);
    ASSERT_FALSE(s.sink.packets.empty()) << ffmpeg.output();
    std::vector<int16_t> samples;
    for (size_t i = 0; i < s.sink.packets.size(); ++i) {
        const rtp_test::DeliveredPacket& p = s.sink.packets[i];
        EXPECT_EQ(p.payloadType, 0);
        if (i > 0) {
            // Consecutive extended sequence numbers mean that no packet was lost, doubled or
            // delivered out of order.
            EXPECT_EQ(p.extendedSequence, s.sink.packets[i - 1].extendedSequence + 1) << i;
        }
        // μ-law has one byte per sample, so the samples grow by the payload's size. The offset is
        // kept as an index because the resize may move the buffer.
        const size_t at = samples.size();
        samples.resize(at + p.payload.size());
        g711UlawDecode(reinterpret_cast<const unsigned char*>(p.payload.data()), samples.data() + at,
                       int32_t(p.payload.size()));
    }
    // 1.2 s at 8000 samples a second make 9600, so a packet missing at the start or the end shows
    // here, where the sequence check cannot see it.
    EXPECT_EQ(samples.size(), 9600u);
    EXPECT_NEAR(rtp_test::peakFrequency(samples.data(), samples.size(), 8000, 900, 1100), 1000, 3);
    // ffmpeg sends its own RTCP reports to the port above the RTP one, which our second socket
    // reads.
    EXPECT_GE(s.network->rtcpDatagramsRead(), 1u);
}

TEST(RtpNetworkPeers, FfmpegDecodesOurStreamToTheTone)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // The whitelist is needed because the SDP file leads ffmpeg from the file protocol on to the
    // network ones. -t 1 makes it exit by itself after a second of decoded audio.
    qor::test::peer ffmpeg({.command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                        "file,udp,rtp", "-i", folder.path("stream.sdp"), "-t", "1", "-f", "s16le",
                                        "-ac", "1", "-ar", "8000", "-y", folder.path("out.raw")},
                            .package = "ffmpeg",
                            // ffmpeg binds the RTCP port beside the RTP one.
                            .next_port_too = true,
                            .ready = qor::test::peer::binds_udp()});
    QOR_REQUIRE_PEER_PROGRAM(ffmpeg);
    // The μ-law frames, made by ffmpeg beforehand.
    const qor::test::child_result made = qor::test::run_child(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=frequency=1000:sample_rate=8000:duration=1.6", "-ac", "1", "-f", "mulaw", "-y", folder.path("tone.ul")},
        folder);
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    const std::string tone = folder.read("tone.ul");
    // 1.6 s of μ-law is about 12800 bytes, which leaves more than the one second that ffmpeg waits
    // for.
    ASSERT_GE(tone.size(), 12000u);
    // ffmpeg learns its port and the codec from this file, so it has to be written before ffmpeg
    // starts.
    folder.write("stream.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                   std::to_string(ffmpeg.port()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");
    ASSERT_TRUE(ffmpeg.start());

    LoopbackStream s;
    ASSERT_EQ(s.network->state(), NetState::Ready);
    s.start(ffmpeg.port());
    Rtp::Private::IPayloadSink& sink = *s.network->payloadSink();
    ASSERT_TRUE(sink.isSending());
    uint32_t timestamp = 1000;
    // A frame is 160 samples, 20 ms of audio, and the timestamp counts samples. At one frame every
    // 10 ms the 80 or so frames go out at twice the pace of real time, in about 0.8 s. A shorter
    // rest at the end would be left out.
    for (size_t at = 0; at + 160 <= tone.size(); at += 160, timestamp += 160) {
        sink.writePayload(false, timestamp, reinterpret_cast<const unsigned char*>(tone.data() + at), 160);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(ffmpeg.wait_exit(15s), 0) << ffmpeg.output();
    const std::string raw = folder.read("out.raw");
    // More than 8000 bytes of 16-bit samples is over half a second of audio, enough for the skip
    // and the frequency measurement below.
    ASSERT_GT(raw.size(), 8000u) << ffmpeg.output();
    std::vector<int16_t> decoded(raw.size() / 2);
    std::memcpy(decoded.data(), raw.data(), decoded.size() * 2);
    // The first 800 samples, 100 ms, are left out, so that the start of the stream does not bear
    // on the peak.
    EXPECT_NEAR(rtp_test::peakFrequency(decoded.data() + 800, decoded.size() - 800, 8000, 900, 1100), 1000, 3);
}

// The SDES suites that ffmpeg protects and unprotects with.
struct FfmpegSuite
{
    // The name goes into ffmpeg's options and the SDP, the value into our key set; the two must
    // mean the same suite.
    const char* name;
    qor::srtp::crypto_suite suite;
};
// Both suites take a 16-byte key and a 14-byte salt and differ in the RTP tag, 80 or 32 bits, so
// one key routine serves them.
const FfmpegSuite ffmpegSuites[] = {{"AES_CM_128_HMAC_SHA1_80", qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80},
                                    {"AES_CM_128_HMAC_SHA1_32", qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_32}};

// Our SDES keys: ffmpeg's 16-byte key and 14-byte salt in one direction, others in the other; `ffmpegKey` is
// ffmpeg's pair as its inline parameter.
qor::auto_ptr<Rtp::Private::SrtpKeySet> sdesKeys(qor::srtp::crypto_suite suite, bool ffmpegReceives,
                                                 std::string& ffmpegKey)
{
    qor::auto_ptr<Rtp::Private::SrtpKeySet> keys(new Rtp::Private::SrtpKeySet);
    keys->suite = suite;
    qor::srtp::make_policy(suite, keys->policy);
    std::vector<unsigned char> theirs(30), ours(30);
    // Two patterns that differ from the first byte on, 0x31 against 0xC5, so that keys set for the
    // wrong direction cannot match.
    for (size_t i = 0; i < 30; ++i) {
        theirs[i] = (unsigned char)(0x31 + 7 * i);
        ours[i] = (unsigned char)(0xC5 ^ (3 * i));
    }
    const auto assign = [](qor::secure_buffer& key, qor::secure_buffer& salt, const std::vector<unsigned char>& k) {
        // SDES joins key and salt into one value of 30 bytes: the first 16 are the key, the
        // remaining 14 the salt.
        key.assign(qor::array_const_ref<unsigned char>(k.data(), 16));
        salt.assign(qor::array_const_ref<unsigned char>(k.data() + 16, 14));
    };
    // ffmpeg takes one key for both directions of its session.
    assign(keys->masterKey, keys->masterSalt, ffmpegReceives ? theirs : ours);
    // When ffmpeg receives, we send under its pair and this side gets the other one; when it
    // sends, its pair belongs here.
    assign(keys->receiveMasterKey, keys->receiveMasterSalt, ffmpegReceives ? ours : theirs);
    qor::string text;
    // The inline parameter is the base64 of key and salt together: 30 bytes become 40 characters
    // with no padding.
    qor::base64::append_encoded(text, qor::array_const_ref<unsigned char>(theirs.data(), 30),
                                qor::base64::standard_alphabet);
    ffmpegKey.assign(text.data(), size_t(text.size()));
    return keys;
}

TEST(RtpNetworkPeers, FfmpegsSrtpToneReachesOurSinkDecrypted)
{
    for (const FfmpegSuite& suite : ffmpegSuites) {
        LoopbackStream s;
        ASSERT_EQ(s.network->state(), NetState::Ready);
        std::string key;
        // With false, ffmpeg is the sender, so its pair becomes our receive key. The call also
        // fills in the key text, so it must come before the command line below is put together.
        qor::auto_ptr<Rtp::Private::SrtpKeySet> keys = sdesKeys(suite.suite, false, key);
        qor::test::peer ffmpeg({.command = {"ffmpeg",
                                            "-hide_banner",
                                            "-loglevel",
                                            "error",
                                            "-re",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=1000:sample_rate=8000:duration=1.2",
                                            "-c:a",
                                            "pcm_mulaw",
                                            "-ac",
                                            "1",
                                            "-f",
                                            "rtp",
                                            "-srtp_out_suite",
                                            suite.name,
                                            "-srtp_out_params",
                                            key,
                                            "srtp://127.0.0.1:" + std::to_string(s.network->rtpPort())},
                                .package = "ffmpeg",
                                .ports = 0,
                                .ready = qor::test::peer::at_once()});
        QOR_REQUIRE_PEER_PROGRAM(ffmpeg);
        // The key set is handed over here, and the stream runs before ffmpeg sends its first
        // protected packet.
        s.start(40000, std::move(keys));
        ASSERT_TRUE(ffmpeg.start());
        int exit = -1;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (exit < 0 && std::chrono::steady_clock::now() < deadline) {
            qor::message_loop::dispatch_one(20);
            exit = ffmpeg.wait_exit(0ms);
        }
        ASSERT_EQ(exit, 0) << ffmpeg.output();
        // ffmpeg has ended, but its last datagrams may still wait in the socket, so the loop is
        // served for another 300 ms.
        const auto settle = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < settle)
            qor::message_loop::dispatch_one(20);

        // Declared after the stream, so the lock is released before the sink that holds it is
        // destroyed at the end of the round.
        const std::lock_guard<std::mutex> hold(s.sink.lock);
        std::vector<int16_t> samples;
        for (const rtp_test::DeliveredPacket& p : s.sink.packets) {
            const size_t at = samples.size();
            samples.resize(at + p.payload.size());
            g711UlawDecode(reinterpret_cast<const unsigned char*>(p.payload.data()), samples.data() + at,
                           int32_t(p.payload.size()));
        }
        // The full 1.2 s came through, so no packet was refused under this suite's keys.
        EXPECT_EQ(samples.size(), 9600u) << suite.name << ffmpeg.output();
        // Stops the test here when nothing arrived, since a peak cannot be looked for in an empty
        // buffer.
        ASSERT_FALSE(samples.empty()) << suite.name;
        EXPECT_NEAR(rtp_test::peakFrequency(samples.data(), samples.size(), 8000, 900, 1100), 1000, 3) << suite.name;
    }
}

TEST(RtpNetworkPeers, FfmpegDecryptsOurSrtpStreamToTheTone)
{
    for (const FfmpegSuite& suite : ffmpegSuites) {
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        // Unlike the plain test, the whitelist also has to name srtp, as the SDP below asks for
        // that transport.
        qor::test::peer ffmpeg({.command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                            "file,udp,rtp,srtp", "-i", folder.path("stream.sdp"), "-t", "1", "-f",
                                            "s16le", "-ac", "1", "-ar", "8000", "-y", folder.path("out.raw")},
                                .package = "ffmpeg",
                                .next_port_too = true,
                                .ready = qor::test::peer::binds_udp()});
        QOR_REQUIRE_PEER_PROGRAM(ffmpeg);
        const qor::test::child_result made =
            qor::test::run_child({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=1000:sample_rate=8000:duration=1.6", "-ac", "1", "-f", "mulaw", "-y",
                                  folder.path("tone.ul")},
                                 folder);
        ASSERT_EQ(made.exit_code, 0) << made.errors;
        const std::string tone = folder.read("tone.ul");
        std::string key;
        // With true, ffmpeg is the receiver: its pair becomes our sending key, and its text goes
        // into the SDP.
        qor::auto_ptr<Rtp::Private::SrtpKeySet> keys = sdesKeys(suite.suite, true, key);
        // RTP/SAVP and the crypto line are what make ffmpeg unprotect the stream; suite name and
        // key must be those of our key set, or it decodes nothing.
        folder.write("stream.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                       std::to_string(ffmpeg.port()) +
                                       " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:1 " + suite.name +
                                       " inline:" + key + "\r\n");
        ASSERT_TRUE(ffmpeg.start());

        LoopbackStream s;
        ASSERT_EQ(s.network->state(), NetState::Ready);
        s.start(ffmpeg.port(), std::move(keys));
        Rtp::Private::IPayloadSink& sink = *s.network->payloadSink();
        ASSERT_TRUE(sink.isSending());
        uint32_t timestamp = 1000;
        // The same pace as in the plain test: 20 ms of audio every 10 ms, with the timestamp
        // counting samples.
        for (size_t at = 0; at + 160 <= tone.size(); at += 160, timestamp += 160) {
            sink.writePayload(false, timestamp, reinterpret_cast<const unsigned char*>(tone.data() + at), 160);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(ffmpeg.wait_exit(15s), 0) << ffmpeg.output();
        const std::string raw = folder.read("out.raw");
        ASSERT_GT(raw.size(), 8000u) << suite.name << ffmpeg.output();
        std::vector<int16_t> decoded(raw.size() / 2);
        std::memcpy(decoded.data(), raw.data(), decoded.size() * 2);
        EXPECT_NEAR(rtp_test::peakFrequency(decoded.data() + 800, decoded.size() - 800, 8000, 900, 1100), 1000, 3)
            << suite.name;
    }
}

// Our packets as tshark reads them from a capture: the named fields of each RTP frame, one line per frame.
std::vector<std::string> dissect(const std::vector<std::string>& datagrams, const std::vector<std::string>& options,
                                 qor::test::child_result& result)
{
    qor::test::temp_folder folder;
    folder.write("rtp.pcap", qor::test::udp_capture_file(datagrams, 5004));
    // A bare capture holds no signalling that would tell tshark what the UDP packets are, so -d
    // names port 5004 as RTP; -n keeps it from looking up names.
    std::vector<std::string> command = {"tshark", "-n", "-r", folder.path("rtp.pcap"), "-d", "udp.port==5004,rtp"};
    command.insert(command.end(), options.begin(), options.end());
    // The result goes back to the caller, which checks the exit code and prints the output when an
    // expectation fails.
    result = qor::test::run_child(command, folder);
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(RtpNetworkPeers, TsharkFindsOurStreamWholeAndOurEvents)
{
    // This peer is never started: it serves to check for the program, which dissect then runs once
    // for each question.
    qor::test::peer tshark({.command = {"tshark"}, .package = "tshark"});
    QOR_REQUIRE_PEER_PROGRAM(tshark);
    qor::message_loop loop;
    // Scripted sockets are enough here: the packets are taken from them and written to a capture
    // file, so no port is opened.
    rtp_test::ScriptedStream s;
    s.state.ssrc = 0x5EED0002;
    s.state.sendPayloadType = 0;
    s.state.telephoneEventPayloadType = 101;
    s.run();
    Rtp::Private::IPayloadSink& sink = *s.network.payloadSink();
    // 0xFF is silence in μ-law; 160 bytes of it are a 20 ms frame.
    const std::string frame(160, '\xFF');
    uint32_t timestamp = 0;
    for (int i = 0; i < 20; ++i)
        sink.writePayload(false, timestamp += 160, reinterpret_cast<const unsigned char*>(frame.data()), 160);
    // Taken before the events are written, so that each capture holds one kind of packet.
    const std::vector<std::string> media = s.sockets.rtp->takeWritten();
    // One event for digit 5, reported three times as time goes on; the last call ends it.
    sink.writeDtmf(timestamp += 160, 5, false);
    sink.writeDtmf(timestamp += 160, 5, false);
    sink.writeDtmf(timestamp += 160, 5, true);
    const std::vector<std::string> events = s.sockets.rtp->takeWritten();

    qor::test::child_result result;
    const std::vector<std::string> markers =
        dissect(media, {"-T", "fields", "-E", "separator=|", "-e", "rtp.seq", "-e", "rtp.marker"}, result);
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    ASSERT_EQ(markers.size(), 20u) << result.output;
    // The part after the separator is the marker bit: the first three packets of the stream carry
    // it, the other 17 do not.
    for (size_t i = 0; i < markers.size(); ++i)
        EXPECT_EQ(markers[i].substr(markers[i].find('|') + 1), i < 3 ? "1" : "0") << markers[i];

    const std::vector<std::string> streams = dissect(media, {"-q", "-z", "rtp,streams"}, result);
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    bool found = false;
    for (const std::string& line : streams) {
        // The hex digits of the SSRC may come in either case, so both are looked for; headings and
        // rules are passed over.
        if (line.find("0x5EED0002") == std::string::npos && line.find("0x5eed0002") == std::string::npos)
            continue;
        found = true;
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        // After the SSRC: the payload name, the packets and the lost ones.
        size_t at = 0;
        // Columns are counted from the SSRC, so the number of those before it does not matter.
        // With no such word, at runs to the end and the assertion fails instead of reading past
        // the words.
        while (at < words.size() && words[at].find("0x") != 0)
            ++at;
        ASSERT_GE(words.size(), at + 4) << line;
        EXPECT_EQ(words[at + 2], "20") << line;
        EXPECT_EQ(words[at + 3], "0") << line;
        // A stream with a wrong sequence or timestamp ends its line with "X".
        EXPECT_NE(words.back(), "X") << line;
    }
    EXPECT_TRUE(found) << result.output;

    // tshark has to be told that payload type 101 carries telephone events, the type set in the
    // stream's state above.
    const std::vector<std::string> dissected =
        dissect(events,
                {"-o", "rtpevent.event_payload_type_value:101", "-T", "fields", "-E", "separator=|", "-e",
                 "rtpevent.event_id", "-e", "rtpevent.end_of_event", "-e", "rtpevent.duration"},
                result);
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    // Each line is the digit, the end flag and the duration since the event began. The timestamps
    // are 3360, 3520 and 3680, so the later two give 160 and 320; the first, with no time passed,
    // is sent as 1.
    EXPECT_EQ(dissected, (std::vector<std::string>{"5|0|1", "5|0|160", "5|1|320"})) << result.output;
}
} // namespace
