// Fuzzes the media socket over the tests' backend: the input's first bytes pick the NAT traversal mode and the
// server's credentials; then each byte picks a step: a datagram from the server, the peer or a stranger (raw,
// as ChannelData of a bound channel, or as a response that carries the transaction id of the request sent
// last, so that gathering moves through its states), a number of elapsed ticks, a selection of the host or the
// relayed address, a media write, the ICE agent's operations, or a fresh gathering run.
#include "Rtp_TestUdpBackend.h"
#include "qor_fuzz_support.h"
#include "qor_test_dispatcher.h"

#include "core/qor_message_loop.h"
#include "protocols/qor_net_stun.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Rtp::Private::UdpSocket;
namespace stun = qor::network::stun;

const char* const sources[] = {"203.0.113.1:3478", "198.51.100.77:7000", "192.0.2.66:3478"};

class Sink final : public Rtp::Bridge::IIncomingUdpDataSink
{
public:
    void incomingUdpDataSinkWrite(const qor::network::address&, const qor::network::address*, const void* data,
                                  int size) override
    {
        // Touch every byte handed up, so that a pointer outside the datagram shows.
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (int i = 0; i < size; ++i)
            sum += bytes[i];
    }
    uint32_t sum = 0;
};

struct Run
{
    Run(UdpSocket::NatTraversalMode modeToUse, bool credentials) : mode(modeToUse), withCredentials(credentials)
    {
        int32_t error = -1;
        socket = rtp_test::makeSocketOnFake(
            backend, sent, {rtp_test::localAt("192.0.2.10:5004"), rtp_test::localAt("[2001:db8::5]:5004", "eth1")},
            qor::network::address::parse("198.51.100.1:5060"), sink, error);
        gather();
    }

    void gather()
    {
        qor::auto_ptr<UdpSocket::ServerSettings> settings(new UdpSocket::ServerSettings);
        settings->server = qor::network::address::parse("203.0.113.1:3478");
        settings->server.ipv6 = qor::network::address::parse("[2001:db8::1]").ipv6;
        if (withCredentials) {
            settings->userName = "alice";
            settings->password = "secret";
        }
        settings->substituteIpv4 = 0xCB007107;
        socket->resetAndGatherCandidates(mode, std::move(settings), {});
    }

    void step(qor_fuzz::input_cursor& input)
    {
        const uint8_t op = input.take_byte();
        const qor::network::address from = qor::network::address::parse(sources[(op >> 4) % 3]);
        switch (op % 8) {
        case 0:
        case 1: {
            const size_t length = input.take_byte();
            const qor::array_const_ref<unsigned char> rest = input.rest_bytes();
            std::string bytes(reinterpret_cast<const char*>(rest.data()), std::min(size_t(rest.size()), length));
            for (size_t i = 0; i < bytes.size(); ++i)
                input.take_byte();
            // A response to what was sent last.
            if (op % 8 == 1 && !sent.empty() && sent.back().bytes.size() >= 20 && bytes.size() >= 20)
                std::memcpy(&bytes[4], sent.back().bytes.data() + 4, 16);
            deliver(from, bytes);
            break;
        }
        case 2:
            socket->tick(1 + input.take_byte() % 12);
            break;
        case 3:
            socket->start(qor::network::address::parse("192.0.2.10:5004"), from);
            break;
        case 4: {
            qor::array<qor::network::ice::ref<qor::network::ice::candidate>> candidates;
            socket->appendLocalCandidates(candidates);
            if (!candidates.empty())
                socket->update(candidates[input.take_byte() % uint8_t(candidates.size())]->address, from);
            break;
        }
        case 5: {
            const uint8_t length = input.take_byte();
            const std::string payload(length, 'm');
            socket->writePacket(payload.data(), int(payload.size()));
            break;
        }
        case 6: {
            // ChannelData of a channel the socket wrote to, with up to 7 bytes after the payload.
            std::string bytes(4, '\0');
            for (auto it = sent.rbegin(); it != sent.rend(); ++it)
                if (it->bytes.size() >= 4 && uint8_t(it->bytes[0]) >= 0x40) {
                    bytes = it->bytes.substr(0, 4);
                    break;
                }
            const uint8_t length = input.take_byte();
            bytes[2] = char(length >> 5);
            bytes[3] = char(length);
            bytes.append(size_t(length >> 5) * 256 + length % 32 + input.take_byte() % 8, 'c');
            deliver(from, bytes);
            break;
        }
        default:
            if (op & 0x80)
                gather();
            else
                ice(input, (op >> 5) & 3, from);
            break;
        }
        // Keep what the backend keeps bounded.
        if (sent.size() > 64)
            sent.erase(sent.begin(), sent.end() - 8);
    }

    // The agent's side: its callback armed, a check or a response from one of the candidates, a cancel of the
    // last one, or a reset. What the socket hands back is taken when the loop runs.
    void ice(qor_fuzz::input_cursor& input, int what, const qor::network::address& to)
    {
        switch (what) {
        case 0:
            arm();
            break;
        case 1: {
            qor::array<qor::network::ice::ref<qor::network::ice::candidate>> candidates;
            socket->appendLocalCandidates(candidates);
            const uint8_t pick = input.take_byte();
            qor::auto_ptr<Rtp::Private::IcePacket> packet(new Rtp::Private::IcePacket);
            packet->component = 1;
            if (!candidates.empty())
                packet->localAddress = candidates[pick % uint8_t(candidates.size())]->address;
            packet->remoteAddress = to;
            packet->message.kind = (pick & 0x80) ? stun::message_class::success : stun::message_class::request;
            packet->message.id.bytes[15] = ++lastId;
            packet->message.write_short_term(packet->received, "password", true);
            socket->iceWritePacket(std::move(packet));
            break;
        }
        case 2: {
            stun::transaction_id id;
            id.bytes[15] = lastId;
            socket->iceCancelRequest(id);
            break;
        }
        default:
            socket->iceReset();
            break;
        }
        clock.run_ready();
    }
    void arm()
    {
        socket->setIceCallback(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                         while (socket->popIcePacket())
                                                             ++taken;
                                                         arm();
                                                     })));
    }

    void deliver(const qor::network::address& from, const std::string& bytes)
    {
        socket->incomingUdpDataSinkWrite(qor::network::address::parse("192.0.2.10:5004"), &from, bytes.data(),
                                         int(bytes.size()));
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    UdpSocket::NatTraversalMode mode;
    bool withCredentials;
    rtp_test::FakeBackend* backend = nullptr;
    std::vector<rtp_test::Sent> sent;
    Sink sink;
    qor::auto_ptr<UdpSocket> socket;
    unsigned char lastId = 0;
    int64_t taken = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    const uint8_t setup = input.take_byte();
    Run run(UdpSocket::NatTraversalMode(setup % 7), (setup & 0x80) != 0);
    for (int32_t steps = 0; steps < 300 && !input.empty(); ++steps)
        run.step(input);
    return 0;
}
