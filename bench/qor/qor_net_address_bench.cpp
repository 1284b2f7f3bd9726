#include "net/qor_net_address.h"
#include "qor_bench_heap.h"

#include <benchmark/benchmark.h>

#include <cstdint>

#include <arpa/inet.h>

// Target: parsing and printing an address within 2x of inet_pton and inet_ntop, and no heap allocation.
namespace
{
constexpr const char* texts[] = {
    "192.0.2.1",   "10.0.0.254",    "255.255.255.255",  "127.0.0.1",
    "2001:db8::1", "fe80::1:2:3:4", "::ffff:192.0.2.1", "2001:db8:85a3:8d3:1319:8a2e:370:7348",
};
constexpr int count = int(sizeof texts / sizeof texts[0]);

void report(benchmark::State& state, int64_t allocations_before)
{
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["allocations_per_address"] = double(qor_bench::heap_allocations.load() - allocations_before) /
                                                double(state.iterations() > 0 ? state.iterations() * count : 1);
}

// Each text read as an endpoint (IPv4 first, then IPv6) and its value printed back.
void address_parse_and_print_qor(benchmark::State& state)
{
    qor::array_const_ref<char> views[count];
    for (int i = 0; i < count; ++i)
        views[i] = qor::array_const_ref<char>(texts[i]);
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state) {
        for (const qor::array_const_ref<char>& text : views) {
            const qor::network::address a = qor::network::address::parse(text);
            if (a.ipv4 != 0) {
                const qor::network::ipv4_text printed = qor::network::ipv4_to_text(a.ipv4);
                benchmark::DoNotOptimize(printed.data());
            } else {
                const qor::network::ipv6_text printed = qor::network::ipv6_to_text(a.ipv6.groups);
                benchmark::DoNotOptimize(printed.data());
            }
        }
    }
    report(state, before);
}
BENCHMARK(address_parse_and_print_qor);

// The same with glibc, tried in the same order.
void address_parse_and_print_libc(benchmark::State& state)
{
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state) {
        for (const char* text : texts) {
            unsigned char value[16];
            char printed[INET6_ADDRSTRLEN];
            if (::inet_pton(AF_INET, text, value) == 1)
                benchmark::DoNotOptimize(::inet_ntop(AF_INET, value, printed, sizeof printed));
            else if (::inet_pton(AF_INET6, text, value) == 1)
                benchmark::DoNotOptimize(::inet_ntop(AF_INET6, value, printed, sizeof printed));
        }
    }
    report(state, before);
}
BENCHMARK(address_parse_and_print_libc);
} // namespace
