#include "qor_net_sockets_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
namespace ll = qor::network::low_latency;
namespace platform = qor::network::low_latency::platform;

// Threads asking for sockets in a few groups at once: each name keeps one group while a socket of it
// lives, and pruning never stops a group that somebody still uses.
TEST(LowLatencyCommunicatorConcurrency, LookupsFromManyThreadsShareGroupsByName)
{
    platform::communicator communicator;
    const char* names[] = {"Rtp-Audio", "Rtp-Video", "Rtp-Other"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const char* name = names[(t + i) % 3];
                qor::network::address local;
                local.ipv4 = 0x7F000001;
                qor::auto_ptr<ll::datagram_socket::abstract_concept> s =
                    communicator.listen_datagram(local, ll::datagram_options(), name);
                const platform::group_reference g = communicator.get_or_create_group(name);
                auto& model = dynamic_cast<ll::datagram_socket::model<platform::datagram_socket>&>(*s);
                if (model.object().group().get() != g.get() || (s->do_flags() & ll::socket_flags::error) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(communicator.group_count(), 3);
}
} // namespace
