#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_transaction.h"
#include "sip/qor_net_sip_layer_transport.h"

#include "qor_bench_pair.h"
#include "qor_bench_peer_runs.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sip_transaction.h"
#include "qor_test_sip_udp_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace layer = qor::network::sip::layer;
namespace message = qor::network::sip::layer::message;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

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
    tree->attributes["host"] = "192.0.2.10";
    tree->attributes["port"] = "5060";
    tree->attributes["transport"] = "udp";
    return tree;
}

// Nanoseconds per received retransmission among `open` server transactions: each is matched by its
// branch and absorbed by its transaction. The retransmissions are of ten transactions spread over the
// table in both cases, so that what differs is the search, not how much of the requests' memory is cold.
double match_among(int open)
{
    constexpr int rounds = 2000;
    constexpr int most_open = 10000;
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    auto transport = qor::make_shared<qor_test::sip::recording_transport>(qor::shared_ptr<qor::message::dispatcher>());
    layer::transaction transactions(communicator, transport, "Bench");
    transactions.request_observer = [](int32_t, tree_ptr) {};
    transactions.authenticate_hook = [](qor::xml::tree&) {};
    // As many requests live in both cases, so that the heap is alike and only the open transactions differ.
    std::vector<tree_ptr> requests;
    for (int i = 0; i < most_open; ++i)
        requests.push_back(register_request(i));
    for (int i = 0; i < open; ++i)
        transactions.on_transport_request(requests[size_t(i)]->clone());
    qor::message_loop::run_for(0);
    std::vector<tree_ptr> retransmissions;
    for (int i = 0; i < rounds; ++i)
        retransmissions.push_back(requests[size_t((i % 10) * (open / 10))]->clone());
    const auto start = std::chrono::steady_clock::now();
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
BENCHMARK(sip_server_match_growth)->Unit(benchmark::kMicrosecond)->Iterations(9);
} // namespace

namespace
{
// The layer, on the standard transport's UDP channel, answers INVITE and BYE with 200, and, as a user agent does,
// resends each 200 to an INVITE every 500 ms until its ACK comes; 0 when sipp could not complete its calls.
double layer_calls_per_second()
{
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    const uint16_t sipp_port = qor::test::free_port();
    layer::transport2::remote_table remotes;
    auto transport =
        qor::make_shared<layer::transport2>(communicator, remotes, layer::transport2::parameters(), "Bench");
    layer::transaction transactions(communicator, transport, "Bench");
    transactions.authenticate_hook = [](qor::xml::tree&) {};
    transactions.request_error_observer = [](int32_t, qor::shared_ptr<const qor::error_stack>) {};
    // The 200s not yet acknowledged, by Call-ID.
    std::map<std::string, std::pair<int32_t, tree_ptr>> unacknowledged;
    const auto call_id = [](const qor::xml::tree& m) {
        const qor::stable_string& text = m.children.get("Headers").children.get("Call-ID").text;
        return std::string(text.data(), size_t(text.size()));
    };
    transactions.request_observer = [&](int32_t id, tree_ptr request) {
        const qor::array_const_ref<char> method = request->attributes.get("method").value;
        if (method == qor::array_const_ref<char>("ACK")) {
            unacknowledged.erase(call_id(*request));
            return;
        }
        if (method != qor::array_const_ref<char>("INVITE") && method != qor::array_const_ref<char>("BYE"))
            return;
        tree_ptr ok = message::create_response("200", "OK", *request);
        (*ok)["Headers"]["To"]["Params"].attributes["tag"] = "bench";
        if (method == qor::array_const_ref<char>("INVITE"))
            unacknowledged[call_id(*request)] = {id, ok->clone()};
        transactions.send_server_response(id, std::move(ok));
    };
    qor::message::sender resend;
    resend.post_repeating(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] {
                                                    for (const auto& [key, pending] : unacknowledged)
                                                        transactions.send_server_response(pending.first,
                                                                                          pending.second->clone());
                                                })),
                          500);
    const uint16_t local_port = qor_test::sip::open_udp_channel(transactions, *transport, sipp_port);
    if (local_port == 0)
        return 0;
    return qor_bench::sipp_calls_per_second(local_port, sipp_port);
}

// Calls per second of sipp's client scenario against the layer beside the same against kamailio's tm; the
// target is at least half of kamailio's rate.
void sip_sipp_calls_vs_kamailio(benchmark::State& state)
{
    qor_bench::compare_rates(state, layer_calls_per_second, qor_bench::kamailio_calls_per_second, "ours_cps",
                             "anchor_cps", 0.5, "sipp did not complete its calls (is sip-tester or kamailio missing?)");
}
BENCHMARK(sip_sipp_calls_vs_kamailio)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
