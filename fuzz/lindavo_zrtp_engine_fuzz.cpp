// Fuzzes the ZRTP engine: two engines run back to back on the manual clock for as many ticks as the first byte
// says, which leaves them in any state of an exchange; then each step of the input either hands a datagram of the
// input to the first engine, hands it one the second engine sent with the input's bytes mixed in (CRC made
// right), or moves the clock. The first engine installs keys only after a valid Confirm: its send keys then
// equal the receive keys its peer derived.
#include "qor_fuzz_support.h"
#include "qor_test_dispatcher.h"

#include "Rtp_TestZrtp.h"
#include "core/qor_hash_crc32c.h"
#include "core/qor_message_loop.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace
{
using namespace Rtp::Test;

struct Endpoint
{
    explicit Endpoint(unsigned char zid) : cache(zid) { settings.maxPacketRetransmissionCount = 1000; }

    MemoryCache cache;
    Rtp::Settings::Srtp::Zrtp settings;
    Rtp::Private::ZrtpTotalHashes hashes;
    FakeStream stream;
    std::unique_ptr<Zrtp> zrtp;
};

struct Run
{
    explicit Run(uint8_t setup)
    {
        ours.settings.keyAgreements = entries({(setup & 1) != 0 ? "ECDH_P256" : "DH_P2048"});
        theirs.settings.keyAgreements = ours.settings.keyAgreements;
        ours.settings.enablePreShared = theirs.settings.enablePreShared = (setup & 2) != 0;
        for (Endpoint* side : {&ours, &theirs})
            side->zrtp = std::make_unique<Zrtp>([&] {
                Zrtp::Options options;
                options.settings = &side->settings;
                options.cache = &side->cache;
                options.totalHashes = &side->hashes;
                options.stream = &side->stream;
                options.dispatcher = dispatcher;
                options.clock = [] { return int64_t(1700000000); };
                return options;
            }());
        ours.zrtp->start((setup & 4) != 0);
        theirs.zrtp->start(false);
        for (int32_t i = 0; i < (setup >> 3); ++i)
            tick();
    }

    void tick()
    {
        clock.advance(std::chrono::milliseconds(50));
        std::vector<Packet> fromOurs, fromTheirs;
        fromOurs.swap(ours.stream.sent);
        fromTheirs.swap(theirs.stream.sent);
        for (const Packet& packet : fromOurs)
            theirs.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
        for (const Packet& packet : fromTheirs) {
            ours.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
            lastFromTheirs = packet;
        }
    }

    void step(qor_fuzz::input_cursor& input)
    {
        const uint8_t choice = input.take_byte();
        Packet taken(input.take_byte());
        for (unsigned char& byte : taken)
            byte = input.take_byte();
        const bytes_view bytes(taken.data(), int32_t(taken.size()));
        switch (choice % 4) {
        case 0:
            ours.zrtp->processIncomingPacket(bytes.data(), bytes.size());
            break;
        case 1: {
            Packet packet = lastFromTheirs;
            if (packet.size() < 16)
                break;
            for (int32_t i = 0; i < bytes.size(); ++i)
                packet[size_t(12 + i) % (packet.size() - 16) + 12] ^= bytes[i];
            qor::hash::crc32c::computer crc;
            const uint32_t value = crc.update(packet.data(), uint32_t(packet.size() - 4)).finish();
            for (size_t i = 0; i < 4; ++i)
                packet[packet.size() - 4 + i] = (unsigned char)(value >> (8 * i));
            ours.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
            break;
        }
        case 2:
            ours.zrtp->secureMediaReceived(bytes);
            break;
        default:
            tick();
            break;
        }
        if (ours.stream.succeeded > 0) {
            const Rtp::Private::SrtpKeySet& peer = theirs.zrtp->keys().receiveKeys;
            if (ours.stream.sendKey != hex(peer.masterKey.view()) + hex(peer.masterSalt.view()))
                qor_fuzz::fail("keys installed without a valid Confirm", __FILE__, __LINE__);
        }
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    Endpoint ours{0xAA};
    Endpoint theirs{0xBB};
    Packet lastFromTheirs;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Run run(input.take_byte());
    for (int32_t steps = 0; steps < 200 && !input.empty(); ++steps)
        run.step(input);
    return 0;
}
