// Fuzzes a network stream's receive path on scripted sockets: the first byte picks RTCP multiplexing; then
// each step is a datagram of the input, or one built from it (an RTP header with the input's flags, a new
// source, a jump or a wrap of the sequence), on the RTP or the RTCP socket, from one of three addresses, or a
// restart or stop of the stream. A checking sink asserts that payload, extension and padding lie inside what
// was delivered.
#include "Rtp_TestNetwork.h"
#include "qor_fuzz_support.h"
#include "qor_test_dispatcher.h"

#include "core/qor_message_loop.h"

#include <cstdint>
#include <string>

namespace
{
const char* const sources[] = {"192.0.2.1:7000", "192.0.2.1:7002", "198.51.100.9:4000"};

#define RTP_FUZZ_CHECK(condition)                                                                                      \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            qor_fuzz::fail(#condition, __FILE__, __LINE__);                                                            \
    } while (false)

class CheckingSink final : public Rtp::Private::IPacketSink
{
public:
    void packetSinkWrite(bool, uint8_t payloadType, uint32_t, uint32_t, uint32_t, int32_t csrcCount,
                         const uint32_t* csrcs, int32_t paddingLength, const unsigned char* extension,
                         int32_t extensionLength, const unsigned char* payload, int32_t payloadLength,
                         uint64_t) override
    {
        RTP_FUZZ_CHECK(payloadType < 128);
        RTP_FUZZ_CHECK(csrcCount >= 0 && csrcCount <= 15);
        RTP_FUZZ_CHECK(payloadLength >= 1 && payload);
        RTP_FUZZ_CHECK(paddingLength >= 0 && paddingLength < payloadLength);
        RTP_FUZZ_CHECK(extensionLength >= 0 && (extension != nullptr || extensionLength == 0));
        const auto inside = [this](const unsigned char* p, int32_t n) { return p >= begin && p + n <= end; };
        // The packet being delivered lies inside its datagram; a held one in its own copies, which the
        // sanitizer checks as every byte is read.
        if (inside(payload, 0)) {
            RTP_FUZZ_CHECK(inside(payload, payloadLength));
            if (extension)
                RTP_FUZZ_CHECK(inside(extension, extensionLength + 4) && extension + extensionLength + 4 <= payload);
        }
        for (int32_t i = 0; i < csrcCount; ++i)
            sum += csrcs[i];
        for (int32_t i = 0; i < payloadLength; ++i)
            sum += payload[i];
        for (int32_t i = 0; extension && i < extensionLength + 4; ++i)
            sum += extension[i];
    }

    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    uint32_t sum = 0;
};

struct Run
{
    explicit Run(bool rtcpMux) : network(config(), state, &sink, sockets), mux(rtcpMux)
    {
        sockets.rtp->finishGathering();
        sockets.rtcp->finishGathering();
        start();
    }

    static Rtp::Private::NetworkStream::Config config()
    {
        Rtp::Private::NetworkStream::Config c;
        c.lowestPort = 5000;
        c.highestPort = 5002;
        return c;
    }

    void start()
    {
        const qor::network::address local[2] = {qor::network::address::parse("192.0.2.10:5000"),
                                                qor::network::address::parse("192.0.2.10:5001")};
        const qor::network::address remote[2] = {qor::network::address::parse(sources[0]),
                                                 qor::network::address::parse(sources[1])};
        network.startOrUpdate(local, remote, mux, Rtp::Private::Network::DtlsRole::Unspecified, {}, {});
    }

    void step(qor_fuzz::input_cursor& input)
    {
        const uint8_t op = input.take_byte();
        const char* from = sources[(op >> 4) % 3];
        std::string bytes;
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            // A header from the input's flags, then a body of the input.
            const uint8_t flags = input.take_byte();
            const uint8_t kind = input.take_byte();
            if (kind % 4 == 1)
                ++ssrc;
            sequence = uint16_t(kind % 4 == 2   ? sequence + 3000 + input.take_byte()
                                : kind % 4 == 3 ? 65535
                                                : sequence + 1);
            bytes =
                rtp_test::rtpPacket(sequence, uint32_t(sequence) * 160, ssrc, "", uint8_t(input.take_byte() & 0x7F));
            bytes[0] = char(0x80 | (flags & 0x3F));
            bytes += take(input, input.take_byte());
            break;
        }
        case 3:
        case 4:
            bytes = take(input, input.take_byte());
            break;
        case 5:
            bytes = take(input, input.take_byte());
            deliver(bytes, from, false);
            return;
        case 6:
            mux = (op & 0x80) != 0;
            start();
            return;
        default:
            network.stop();
            clock.run_ready();
            return;
        }
        deliver(bytes, from, true);
        if (op & 0x80)
            clock.run_ready();
    }

    static std::string take(qor_fuzz::input_cursor& input, size_t length)
    {
        std::string out;
        while (out.size() < length && !input.empty())
            out.push_back(char(input.take_byte()));
        return out;
    }

    void deliver(const std::string& bytes, const char* from, bool rtp)
    {
        // Its own allocation, so that a read past the datagram shows.
        std::string datagram(bytes);
        datagram.shrink_to_fit();
        sink.begin = reinterpret_cast<const unsigned char*>(datagram.data());
        sink.end = sink.begin + datagram.size();
        const qor::network::address source = qor::network::address::parse(from);
        rtp_test::ScriptedSocket* socket = rtp ? sockets.rtp : sockets.rtcp;
        socket->sink->incomingUdpDataSinkWrite(qor::network::address::parse("192.0.2.10:5000"), &source,
                                               datagram.data(), int(datagram.size()));
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    Rtp::Private::StreamState state;
    CheckingSink sink;
    rtp_test::ScriptedSockets sockets;
    Rtp::Private::NetworkStream network;
    bool mux;
    uint32_t ssrc = 1;
    uint16_t sequence = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Run run((input.take_byte() & 1) != 0);
    for (int32_t steps = 0; steps < 400 && !input.empty(); ++steps)
        run.step(input);
    run.clock.run_ready();
    return 0;
}
