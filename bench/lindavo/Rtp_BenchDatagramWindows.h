// The load of the media receive rows: windows of 20 ms G.711 RTP packets sent over loopback, each window
// waited for until the receiver has counted it.
#pragma once

#include "core/qor_time_platform.h"
#include "qor_bench_epoll.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace qor::bench
{
// Packets of one source with consecutive sequence numbers and timestamps; what is not counted within a second
// is lost.
inline void sendWindows(benchmark::State& state, const sockaddr_in& target, const std::atomic<int64_t>& counted)
{
    constexpr int window = 64;
    constexpr int rounds = 500;
    const int client = bound_udp_socket(0);
    unsigned char packet[172] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    uint16_t sequence = 0;
    int64_t expected = 0;
    int64_t lost = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < window; ++i) {
                ++sequence;
                const uint32_t timestamp = uint32_t(sequence) * 160;
                packet[2] = uint8_t(sequence >> 8);
                packet[3] = uint8_t(sequence);
                packet[4] = uint8_t(timestamp >> 24);
                packet[5] = uint8_t(timestamp >> 16);
                packet[6] = uint8_t(timestamp >> 8);
                packet[7] = uint8_t(timestamp);
                (void)::sendto(client, packet, sizeof packet, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                               sizeof target);
            }
            expected += window;
            const int64_t deadline = qor::time::performance_counter() + qor::time::milliseconds_to_counter(1000);
            while (counted.load(std::memory_order_relaxed) < expected && qor::time::performance_counter() < deadline)
                std::this_thread::yield();
            const int64_t now = counted.load(std::memory_order_relaxed);
            if (now < expected) {
                lost += expected - now;
                expected = now;
            }
        }
    }
    state.SetItemsProcessed(counted.load());
    state.counters["lost"] = double(lost);
    ::close(client);
}
} // namespace qor::bench
