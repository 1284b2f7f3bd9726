// One whole ZRTP exchange, both sides from Hello to confirmation on the manual clock with the packets handed over:
// two of our engines beside two libbzrtp contexts doing the same DH3k exchange (at most 1.5 times its time), and
// our EC25 exchange beside the same, for reference (the library offers no elliptic curves).
#include "qor_bench_pair.h"

#include "Rtp_TestBzrtp.h"
#include "Rtp_TestZrtp.h"
#include "qor_test_dispatcher.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
using namespace Rtp::Test;
using State = Zrtp::State;

// Two of our engines, new for each exchange, their caches kept.
struct OurPair
{
    OurPair(qor::test::manual_clock& time, const char* agreement) : clock(time)
    {
        for (EngineSide* side : {&a, &b})
            side->settings.keyAgreements = entries({agreement});
        dispatcher->keeps_records = false;
    }
    static bool confirmed(const EngineSide& side)
    {
        return side.zrtp->state() == State::Confirmed1 || side.zrtp->state() == State::Confirmed2;
    }
    bool exchange()
    {
        a.make();
        b.make();
        a.zrtp->start(false);
        b.zrtp->start(false);
        for (int i = 0; i < 100; ++i) {
            clock.advance(std::chrono::milliseconds(50));
            for (Packet& packet : a.takeSent())
                b.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
            for (Packet& packet : b.takeSent())
                a.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
            if (confirmed(a) && confirmed(b))
                return true;
        }
        return false;
    }

    qor::test::manual_clock& clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>(true);
    EngineSide a{0xAA, dispatcher};
    EngineSide b{0xBB, dispatcher};
};

// Two library contexts, new for each exchange, their SQLite caches kept, on the same clock.
struct BzrtpPair
{
    explicit BzrtpPair(qor::test::manual_clock& time) : clock(time) {}
    bool exchange()
    {
        BzrtpPeer a(cacheA, {}, 0x0A0A0001);
        BzrtpPeer b(cacheB, {}, 0x0B0B0001);
        a.start();
        b.start();
        for (int i = 0; i < 100; ++i) {
            clock.advance(std::chrono::milliseconds(50));
            const auto now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count());
            a.iterate(now);
            b.iterate(now);
            for (std::vector<unsigned char>& packet : a.takeSent())
                b.receive(0, packet);
            for (std::vector<unsigned char>& packet : b.takeSent())
                a.receive(0, packet);
            if (a.secure() && b.secure())
                return a.channel().selfKey == b.channel().peerKey;
        }
        return false;
    }

    qor::test::manual_clock& clock;
    BzrtpCache cacheA;
    BzrtpCache cacheB;
};

void exchangeBesideBzrtp(benchmark::State& state, const char* agreement, double target)
{
    // One clock and loop for both: a manual clock replaces the process's clock while it lives.
    qor::test::manual_clock clock;
    qor::message_loop loop;
    OurPair ours(clock, agreement);
    BzrtpPair theirs(clock);
    bool good = ours.exchange() && theirs.exchange();
    if (!good) {
        state.SkipWithError("an exchange failed");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { good &= ours.exchange(); }, [&] { good &= theirs.exchange(); }, target);
    if (!good)
        state.SkipWithError("an exchange failed");
}

void BM_RtpZrtpDh3kExchangeBesideBzrtp(benchmark::State& state)
{
    exchangeBesideBzrtp(state, "DH_P3072", 1 / 1.5);
}

void BM_RtpZrtpEc25ExchangeBesideBzrtpDh3k(benchmark::State& state)
{
    exchangeBesideBzrtp(state, "ECDH_P256", 0);
}
} // namespace

BENCHMARK(BM_RtpZrtpDh3kExchangeBesideBzrtp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpZrtpEc25ExchangeBesideBzrtpDh3k)->Unit(benchmark::kMillisecond);
