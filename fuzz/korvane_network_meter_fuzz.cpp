// Fuzzes the STUN network meter's read path: a measurement runs over the tests' scripted sockets on the manual clock,
// and each record of the input is a step of the clock, a failure of the socket, or one datagram, optionally carrying
// the transaction id of one of the probes sent so far. The measurement reports once, with figures in range, and
// sends no more probes than configured.
#include "qor_fuzz_support.h"

#include "Softphone/Softphone_NetworkMeter.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
using Softphone::NetworkConditions;
using Softphone::NetworkMeter::Stun;
namespace ll = qor::network::low_latency;
// A Binding Request without attributes; its cookie and transaction id follow the first four bytes.
constexpr size_t requestBytes = 20;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    qor::test::manual_clock clock;
    const qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    const qor::shared_ptr<qor::test::scripted_communicator> sockets =
        qor::make_shared<qor::test::scripted_communicator>();
    sockets->initial_flags = ll::socket_flags::read_would_block;
    qor::network::communicator2 communicator{{sockets, {}, {}}, dispatcher};
    int results = 0;
    {
        Stun meter(communicator);
        Stun::Settings settings;
        settings.packetCount = 1 + (input.take_byte() & 0x1F);
        settings.time = int32_t(input.take_byte()) * 4;
        settings.gracefulTime = int32_t(input.take_byte()) * 4;
        settings.server = qor::test::loopback(3478);
        meter.configure(settings);
        int key = 0;
        QOR_FUZZ_CHECK(meter.measure(&key, Stun::Completion([&](const void* from, const NetworkConditions& got) {
            QOR_FUZZ_CHECK(from == &key);
            QOR_FUZZ_CHECK(got.packetLossPercentage >= 0 && got.packetLossPercentage <= 100);
            QOR_FUZZ_CHECK(got.roundtripMean >= 0 && got.roundtripStdDev >= 0);
            ++results;
        })));
        clock.run_ready();
        QOR_FUZZ_CHECK(!sockets->made.empty());
        qor::test::scripted_platform& platform = sockets->last();
        // Records: a selector byte, then for a datagram a length byte and the payload.
        while (!input.empty() && results == 0) {
            const uint8_t selector = input.take_byte();
            if ((selector & 0x80) != 0) {
                clock.advance(std::chrono::milliseconds(int32_t(selector & 0x7F) * 5));
                continue;
            }
            if (selector == 0x7F) {
                platform.change(ll::socket_flags::error);
                clock.run_ready();
                continue;
            }
            const int32_t wanted = input.take_byte();
            const qor::array_const_ref<unsigned char> rest = input.rest_bytes();
            const int32_t length = std::min(wanted, rest.size());
            std::string payload(reinterpret_cast<const char*>(rest.data()), size_t(length));
            for (int32_t i = 0; i < length; ++i)
                input.take_byte();
            const size_t sent = platform.written.size() / requestBytes;
            // Only answers that carry a probe's cookie and id get past the matching.
            if ((selector & 0x40) != 0 && sent > 0 && payload.size() >= requestBytes)
                std::memcpy(payload.data() + 4, platform.written.data() + (selector % sent) * requestBytes + 4, 16);
            platform.incoming.push_back(std::move(payload));
            platform.change(0);
            clock.run_ready();
        }
        clock.advance(std::chrono::milliseconds(settings.time + settings.gracefulTime + 10));
        QOR_FUZZ_CHECK(results == 1);
        QOR_FUZZ_CHECK(platform.written.size() <= size_t(settings.packetCount) * requestBytes);
        QOR_FUZZ_CHECK(bool(meter.networkConditions()));
    }
    clock.run_ready();
    return 0;
}
