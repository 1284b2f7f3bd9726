// Filtering and sorting 16 interfaces for a call's media, its logging included, beside std::stable_sort of the
// same entries by the same rating, precomputed.
#include "qor_bench_pair.h"

#include "Logging_BenchLogOpener.h"

#include "Rtp/Rtp_NetworkInterfaces.h"
#include "core/qor_incident.h"
#include "qor_test_interfaces.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using qor::network::address;
using qor::network::interface_info;
using qor::network::interface_kind;

// Wi-Fi, cable, cellular and tunnel links over both families, a down one and loopback among them.
qor::network::interface_snapshot sixteen()
{
    const interface_kind kinds[] = {interface_kind::wifi, interface_kind::cable, interface_kind::cellular,
                                    interface_kind::vpn};
    qor::network::interface_snapshot out;
    for (int i = 0; i < 16; ++i) {
        interface_info e;
        // Names run against the order of the list, "if15" first and "if0" last, so sorting by name
        // has to move entries.
        const std::string name = "if" + std::to_string(15 - i);
        e.name = qor::string(name.c_str());
        // Every third entry is IPv6: i = 2 gives [2001:db8::3], while i = 3 gives 192.0.2.4.
        const std::string ip =
            i % 3 == 2 ? "[2001:db8::" + std::to_string(i + 1) + "]" : "192.0.2." + std::to_string(i + 1);
        e.address = address::parse(qor::array_const_ref<char>(ip.c_str()));
        e.prefix_length = 24;
        // The kinds repeat every four entries, but entry 0 is loopback, so the first Wi-Fi link is
        // entry 4.
        e.kind = i == 0 ? interface_kind::loopback : kinds[i % 4];
        e.flags = qor::network::interface_flags::up | qor::network::interface_flags::multicast |
                  (i == 0 ? qor::network::interface_flags::loopback : 0);
        if (i == 7)
            e.flags = 0;
        out.push_back(e);
    }
    return out;
}

// The view borrows the entry's own characters and must not outlive it.
std::string_view nameOf(const interface_info& e)
{
    return std::string_view(e.name.data(), size_t(e.name.size()));
}

void FilterAndSortSixteenInterfaces_vs_std_stable_sort(benchmark::State& state)
{
    const Logging::bench::LogOpener logOn;
    const qor::network::interface_snapshot given = sixteen();
    Rtp::HintAddresses::SignallingChannel hints;
    // This is the address of entry 1, the first cable link, so the hint matches an interface in
    // the list.
    hints.local = address::parse("192.0.2.2");
    const address fallback = address::parse("8.8.8.8");
    // Not asked: the signalling address is given.
    qor::test::listed_interfaces network;

    struct Rated
    {
        const interface_info* entry;
        int rating;
    };
    std::vector<Rated> ratedOnce;
    for (const interface_info& e : given)
        ratedOnce.push_back({&e, int(e.address.ipv4 % 7)});
    std::vector<Rated> sorted;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The call works on the list in place, so every round starts from a fresh copy;
            // otherwise later rounds would get the result of the first.
            qor::network::interface_snapshot list = given;
            Softphone::filterAndSortInterfacesForRtp(list, "prefer3G", hints, fallback, network, {});
            benchmark::DoNotOptimize(list.data());
        },
        [&] {
            // The anchor sorts pointers and does not need this copy, but makes it so that both
            // sides pay for one.
            qor::network::interface_snapshot list = given;
            sorted = ratedOnce;
            // The higher rating comes first and equal ratings go by name, compared byte by byte,
            // so "if10" stands before "if2".
            std::stable_sort(sorted.begin(), sorted.end(), [](const Rated& a, const Rated& b) {
                return a.rating != b.rating ? a.rating > b.rating : nameOf(*a.entry) < nameOf(*b.entry);
            });
            qor::network::interface_snapshot out;
            for (const Rated& r : sorted)
                out.push_back(*r.entry);
            benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(list.data());
        },
        0.5);
}
BENCHMARK(FilterAndSortSixteenInterfaces_vs_std_stable_sort);
} // namespace
