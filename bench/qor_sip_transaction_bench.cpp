/*
 * Measures whether recognising a retransmitted SIP request stays cheap as the number of open
 * server transactions grows. match_among opens the transactions with distinct REGISTER requests,
 * then feeds clones of those requests back in and returns the mean time per clone. The benchmark
 * passes this measurement for 10 and for 10000 transactions to qor_bench::compare_growth.
 */
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_transaction.h"

#include "qor_bench_pair.h"
#include "qor_test_sip_transaction.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
namespace layer = qor::network::sip::layer;
namespace message = qor::network::sip::layer::message;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

// The number goes into the branch, the user and the Call-ID, so different numbers give separate
// transactions: 7 yields the branch z9hG4bK1000007. Adding 1000000 keeps branches equally long for
// the numbers used here.
tree_ptr register_request(int number)
{
    const std::string text = "REGISTER sip:example.net SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" +
                             std::to_string(1000000 + number) +
                             ";rport\r\n"
                             "Max-Forwards: 70\r\n"
                             "From: <sip:user" +
                             std::to_string(number) +
                             "@example.net>;tag=9fxced76sl\r\n"
                             "To: <sip:user" +
                             std::to_string(number) +
                             "@example.net>\r\n"
                             "Call-ID: 3848276298220188511-" +
                             std::to_string(number) +
                             "\r\n"
                             "CSeq: 1 REGISTER\r\n"
                             "Contact: <sip:user@192.0.2.10:5060>\r\n"
                             "Content-Length: 0\r\n\r\n";
    message::reader reader;
    message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    tree_ptr tree = std::move(queue.take()->tree);
    // The tree comes straight from the reader, so the sender's address is filled in by hand,
    // matching the Via line.
    tree->attributes["host"] = "192.0.2.10";
    tree->attributes["port"] = "5060";
    tree->attributes["transport"] = "udp";
    return tree;
}

// Nanoseconds per received retransmission among `open` server transactions: each is matched by its
// branch and absorbed by its transaction.
double match_among(int open)
{
    constexpr int rounds = 2000;
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    auto transport = qor::make_shared<qor_test::sip::recording_transport>(qor::shared_ptr<qor::message::dispatcher>());
    layer::transaction transactions(communicator, transport, "Bench");
    transactions.request_observer = [](int32_t, tree_ptr) {};
    transactions.authenticate_hook = [](qor::xml::tree&) {};
    std::vector<tree_ptr> requests;
    for (int i = 0; i < open; ++i) {
        requests.push_back(register_request(i));
        // The call takes ownership of the tree it is given, so a clone is passed and the original
        // stays available for the retransmissions.
        transactions.on_transport_request(requests.back()->clone());
    }
    // The message loop gets its turn here, before the clock starts.
    qor::message_loop::run_for(0);
    std::vector<tree_ptr> retransmissions;
    for (int i = 0; i < rounds; ++i)
        retransmissions.push_back(requests[size_t(i * 7919 % open)]->clone());
    const auto start = std::chrono::steady_clock::now();
    // Only these calls lie between the two clock readings.
    for (tree_ptr& r : retransmissions)
        transactions.on_transport_request(std::move(r));
    const double ns =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(transactions.server_count());
    return ns / rounds;
}

// Matching a request among 10 000 open server transactions against among 10; target at most 2×.
void sip_server_match_growth(benchmark::State& state)
{
    qor_bench::compare_growth(
        state, [] { return match_among(10); }, 1, [] { return match_among(10000); }, 1, 2.0);
}
// A fixed count replaces the library's own choice of iterations, since each one may open thousands
// of transactions.
BENCHMARK(sip_server_match_growth)->Unit(benchmark::kMicrosecond)->Iterations(9);
} // namespace
