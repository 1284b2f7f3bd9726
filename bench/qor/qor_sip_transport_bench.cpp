// The SIP transport: OPTIONS pairs per second over one TCP channel against kamailio beside sipp sending the
// same OPTIONS to the same kamailio; the channel's own cost per message beside the reader's and the
// writer's; a soak of 10 000 messages that must leave no queue, record or heap growth behind; a REGISTER to
// a name from the send until its datagram arrives, cold DNS cache, against a local unbound beside c-ares
// resolving the same SRV and A (target within 2x); and a send to one channel among 50 beside the same send
// to a transport's only channel (target at most 2x).
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_bench_peer_runs.h"
#include "qor_bench_unbound.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sip_transport.h"

#include "core/qor_message_loop.h"
#include "sip/qor_net_sip_layer_message.h"

#include <ares.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
namespace layer = qor::network::sip::layer;
namespace message = qor::network::sip::layer::message;
using layer::transport2;
using qor_test::sip::scripted_transport;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

// Requests in one timed run, the same for the channel and for sipp, so that the two rates divide
// the same count.
constexpr int options_pairs = 5000;
// Requests that may be unanswered at once: sipp gets it as its call limit, the channel as the size
// of its first burst.
constexpr int window = 50;

// Gives an empty pointer when the reader makes no message of the text. The tree is moved out of
// the queue's front entry, so it outlives the local queue.
tree_ptr parse(const std::string& text)
{
    message::reader reader(message::reader::framing::datagram);
    message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    return queue.empty() ? tree_ptr() : std::move(queue.front()->tree);
}

// The number goes into the branch and the Call-ID alike, so requests with different numbers are
// different transactions: 7 gives z9hG4bKb7 and bench7. The port appears only in the request URI
// and in To.
tree_ptr options(uint16_t port, int number)
{
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const std::string n = std::to_string(number);
    return parse("OPTIONS sip:" + server + " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bKb" + n +
                 "\r\nTo: <sip:" + server + ">\r\nFrom: <sip:bench@127.0.0.1>;tag=b\r\nCall-ID: bench" + n +
                 "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
}

// Every request gets a stateless 200 from the route block, so kamailio keeps no transaction for
// it. UDP and TCP listen on the same port number.
std::string kamailio_config(const std::string& modules, uint16_t port)
{
    const std::string p = std::to_string(port);
    return "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nchildren=1\ntcp_children=2\nauto_aliases=no\n"
           "listen=udp:127.0.0.1:" +
           p + "\nlisten=tcp:127.0.0.1:" + p + "\nmpath=\"" + modules +
           "\"\nloadmodule \"sl.so\"\nloadmodule \"textops.so\"\n"
           "request_route {\n    sl_send_reply(\"200\", \"OK\");\n}\n";
}

// sipp's OPTIONS over one TCP connection, 50 at a time, as fast as kamailio answers.
const char* const sipp_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send><![CDATA[
OPTIONS sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
)";

// The call rate of 100000 is set far above what is reached, so it is the limit of 50 open calls
// that paces sipp, just as the window paces the channel. With t1 all calls share one TCP
// connection. Gives 0 when the run did not end properly.
double sipp_pairs_per_second(qor::test::temp_folder& folder, uint16_t port)
{
    folder.write("options.xml", sipp_scenario);
    qor::test::peer sipp({.command = {"sipp",     "127.0.0.1:" + std::to_string(port),
                                      "-sf",      folder.path("options.xml"),
                                      "-t",       "t1",
                                      "-i",       "127.0.0.1",
                                      "-cp",      "{port}",
                                      "-m",       std::to_string(options_pairs),
                                      "-r",       "100000",
                                      "-l",       std::to_string(window),
                                      "-nostdin", "-timeout",
                                      "60s",      "-timeout_error"},
                          .package = "sip-tester",
                          .ready = qor::test::peer::at_once()});
    const double seconds = qor_bench::seconds_until_ended(sipp);
    return seconds > 0 ? options_pairs / seconds : 0;
}

// A closed loop: 50 requests go out at first, then each answer releases one more. The first 4950
// answers bring the number sent to 5000, and the last 50 release nothing. Building each request
// with options() falls within the timed span, so the rate includes it.
double channel_pairs_per_second(uint16_t port)
{
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator({}, dispatcher);
    transport2::remote_table remotes;
    scripted_transport transport(communicator, remotes, {}, "Bench");
    int sent = 0;
    int answered = 0;
    transport2::stream_channel1& channel = transport.open({"127.0.0.1:" + std::to_string(port)});
    transport.on_response = [&](tree_ptr) {
        ++answered;
        if (sent < options_pairs)
            channel.send(options(port, sent++));
    };
    // Ends the wait early on a transport error; the answers are then short of 5000 and the run
    // counts as 0.
    bool failed = false;
    transport.on_error = [&](qor::auto_ptr<layer::abstract_transport::error_info>) { failed = true; };
    const auto start = std::chrono::steady_clock::now();
    while (sent < window)
        channel.send(options(port, sent++));
    qor::message_loop::run_until([&] { return failed || answered == options_pairs; }, 60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Only a full run has a rate. A partial one would divide 5000 by a time in which fewer pairs
    // were made.
    return answered == options_pairs ? options_pairs / seconds : 0;
}

// One kamailio serves all rounds, and the two clients take turns against it within each round, so
// a slow spell of the machine tends to touch both.
void sip_transport_options_vs_sipp(benchmark::State& state)
{
    qor::test::temp_folder folder;
    // Made before it is started, because its port has to go into the configuration written below.
    qor::test::peer kamailio(qor::test::kamailio_peer(folder, 64, 8));
    const std::string modules = qor::test::kamailio_module_folder(folder, "sl.so");
    if (modules.empty() || !kamailio.installed()) {
        state.SkipWithError("kamailio is not installed");
        return;
    }
    // Must come before start(), and after the checks above, as it needs the module folder and the
    // port.
    folder.write("kamailio.cfg", kamailio_config(modules, kamailio.port()));
    if (!kamailio.start()) {
        state.SkipWithError("kamailio did not start");
        return;
    }
    // One rate per round from each side; a 0 among them stands for a run that did not complete.
    std::vector<double> ours;
    std::vector<double> anchor;
    for (auto _ : state) {
        ours.push_back(channel_pairs_per_second(kamailio.port()));
        anchor.push_back(sipp_pairs_per_second(folder, kamailio.port()));
    }
    qor_bench::report_ratio(state, ours, anchor, "ours_pairs_per_s", "sipp_pairs_per_s", 0.5,
                            "a run did not complete (is sip-tester missing?)");
}
BENCHMARK(sip_transport_options_vs_sipp)->Unit(benchmark::kMillisecond)->Iterations(3);

// These same bytes answer each scripted request, whatever its number. The Content-Length of 0
// tells a reader of a stream that the message ends at the blank line.
const std::string response_200 = "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:40000;branch=z9hG4bKb1;rport\r\n"
                                 "To: <sip:127.0.0.1:5060>;tag=k\r\nFrom: <sip:bench@127.0.0.1>;tag=b\r\n"
                                 "Call-ID: bench1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

// A connected channel over the scripted socket of the tests, on the manual clock.
struct scripted_bench
{
    // Members are built in the order they are declared: the communicator takes the factory and the
    // dispatcher, and the transport takes the communicator and the remote table, so these have to
    // stand before their users.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    qor::network::communicator2 communicator{{factory, {}, {}}, dispatcher};
    transport2::remote_table remotes;
    scripted_transport transport{communicator, remotes, {}, "Bench"};
    // Refers to the channel that open() returned; this struct does not delete it.
    transport2::stream_channel1* channel = nullptr;
    int responses = 0;

    // Opens the channel and sends request 0 before anything is timed. No response is fed for it,
    // so the count of responses still starts at 0 and the pairs number theirs from 1.
    scripted_bench()
    {
        transport.on_response = [this](tree_ptr) { ++responses; };
        // Set before the channel is opened, so that it is in place when the socket is made.
        factory->initial_flags = 0;
        channel = &transport.open({"127.0.0.1:5060"});
        channel->send(options(5060, 0));
        clock.run_ready();
    }

    // One OPTIONS out and its 200 in, through the whole channel.
    void pair(int number)
    {
        channel->send(options(5060, number));
        // Keeps the scripted socket's text from piling up over thousands of pairs, which the soak
        // would see as heap growth.
        factory->last().written.clear();
        // Queued before the change is signalled, so that the bytes are there when the channel
        // comes to read.
        factory->last().incoming.push_back(response_200);
        factory->last().change(0);
        clock.run_ready();
    }
};

// The mean wall time of a call. The call through std::function is part of each figure, and the
// count must not be 0.
double nanoseconds_per(const std::function<void()>& run, int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        run();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
}

// The channel's cost per message is a pair's cost less the reader's and the writer's for the same messages
// (and less building the request, which the caller pays).
void sip_transport_channel_cost_per_message(benchmark::State& state)
{
    // Built outside the timed calls, so that opening the channel is not in the cost of a pair.
    scripted_bench bench;
    constexpr int count = 2000;
    double pair_ns = 0;
    double build_ns = 0;
    double writer_ns = 0;
    double reader_ns = 0;
    // Parsed once, so that the writer's figure holds the formatting alone.
    const tree_ptr sample = options(5060, 1);
    for (auto _ : state) {
        // The number runs on from one measurement to the next: the pairs use 1 to 2000, the bare
        // builds 2001 to 4000.
        int number = 1;
        pair_ns = nanoseconds_per([&] { bench.pair(number++); }, count);
        // pair() builds its request itself, so that cost is measured on its own here in order to
        // be taken off below.
        build_ns = nanoseconds_per([&] { benchmark::DoNotOptimize(options(5060, number++)); }, count);
        writer_ns = nanoseconds_per(
            [&] {
                qor::string out;
                message::formatter::write_message(out, *sample, {});
                benchmark::DoNotOptimize(out);
            },
            count);
        reader_ns = nanoseconds_per(
            [&] {
                // Stream framing, as for bytes from a TCP connection, where parse() reads a whole
                // datagram.
                message::reader reader(message::reader::framing::stream);
                message::raw_message_queue queue;
                qor::array_const_ref<char> input(response_200.data(), int32_t(response_200.size()));
                reader.feed(queue, input);
                benchmark::DoNotOptimize(queue);
            },
            count);
    }
    state.counters["pair_ns"] = pair_ns;
    state.counters["writer_ns"] = writer_ns;
    state.counters["reader_ns"] = reader_ns;
    // A pair is two messages, one out and one in, hence the halving. With 10000 ns for the pair,
    // 3000 for the build, 1500 for the writer and 2500 for the reader, 3000 remain, which is 1500
    // per message. The terms are timed separately, so noise in any of them lands in this result.
    state.counters["channel_ns"] = (pair_ns - build_ns - writer_ns - reader_ns) / 2;
}
BENCHMARK(sip_transport_channel_cost_per_message)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10 000 messages, 5 000 out and 5 000 in: the send queue ends empty, the remote table keeps its one record
// and the heap stays where it was after the first thousand.
void sip_transport_soak(benchmark::State& state)
{
    scripted_bench bench;
    int64_t growth = 0;
    for (auto _ : state) {
        // Lets buffers and caches reach their working size first, so that the growth measured
        // later is not this one-time filling.
        for (int i = 1; i <= 1000; ++i)
            bench.pair(i);
        // The test dispatcher keeps the delay of every post; that record is the bench's, not the channel's.
        bench.dispatcher->forget_posts();
        // Read just after the post record was emptied, as the second reading is, so that the two
        // compare like with like.
        const int64_t settled = qor_bench::heap_bytes.load();
        for (int i = 1001; i <= 5000; ++i)
            bench.pair(i);
        // Without this the posts of 4000 more pairs would count as growth of the channel.
        bench.dispatcher->forget_posts();
        growth = qor_bench::heap_bytes.load() - settled;
    }
    state.counters["responses"] = bench.responses;
    state.counters["send_queue"] = bench.channel->send_queue().size();
    state.counters["remote_records"] = bench.remotes.record_count();
    // Covers pairs 1001 to 5000, which are 8000 messages, so the limit of 1024 below allows about
    // 0.13 byte per message. A heap that shrank gives a negative value and passes.
    state.counters["heap_growth_bytes"] = double(growth);
    // Less than a byte per message: what the runtime's caches keep, not a queue that grows.
    const bool held = bench.channel->send_queue().empty() && bench.remotes.record_count() == 1 && growth < 1024 &&
                      bench.responses == 5000;
    // The verdict is only a label: a run that grew still reports its counters and is not marked as
    // an error.
    state.SetLabel(held ? "no growth" : "GROWTH");
}
// The check expects exactly 5000 responses, and the fixture's count carries over between
// iterations: a second one would bring it to 10000 and turn the label to GROWTH.
BENCHMARK(sip_transport_soak)->Unit(benchmark::kMillisecond)->Iterations(1);
// Where the REGISTER goes: a UDP socket on loopback.
struct udp_sink
{
    // Has to be declared before the port, whose initialiser binds this socket.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port;

    udp_sink() : port(qor_bench::bind_loopback(fd)) {}
    // Not copyable, because the destructor closes the descriptor and a copy would close it a
    // second time.
    udp_sink(const udp_sink&) = delete;
    udp_sink& operator=(const udp_sink&) = delete;
    ~udp_sink() { ::close(fd); }
    // One datagram taken, without waiting.
    bool received() const
    {
        char buffer[2048];
        // With nothing waiting recv gives -1, so the answer is false. A true answer has taken the
        // datagram off the socket, which leaves it empty for the next round. The contents do not
        // matter, only the arrival.
        return ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
    }
};

// The c-ares side sends these bytes as they stand; the other side parses them into a tree and
// hands that to the transport.
const std::string register_text = "REGISTER sip:sip.bench SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKr1\r\n"
                                  "To: <sip:bench@sip.bench>\r\nFrom: <sip:bench@sip.bench>;tag=b\r\n"
                                  "Call-ID: register1\r\nCSeq: 1 REGISTER\r\nContact: <sip:bench@127.0.0.1>\r\n"
                                  "Expires: 60\r\nContent-Length: 0\r\n\r\n";

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The communicator's cache emptied and a fresh transport; timed from the send until the datagram arrived.
double register_by_name_qor(qor::network::communicator2& comm, const udp_sink& sink, bool& failed)
{
    // The records live for 300 seconds, so without this the later rounds would be answered from
    // the cache and no lookup would be timed.
    comm.dns_client().clear_cache();
    transport2::remote_table remotes;
    // New in each round, so that no channel opened by an earlier round can be used again.
    transport2 transport(comm, remotes, {}, "Bench");
    transport.on_error = [&](qor::auto_ptr<layer::abstract_transport::error_info>) { failed = true; };
    tree_ptr message = parse(register_text);
    // A name instead of an address, and no port attribute: the sink's port is known only from the
    // SRV record, so the datagram arrives only if the lookup worked.
    message->attributes["host"] = qor::array_const_ref<char>("sip.bench");
    message->attributes["transport"] = qor::array_const_ref<char>("udp");
    // Parsing and building the transport are done by now and stay out of the time.
    const auto start = std::chrono::steady_clock::now();
    transport.send(std::move(message));
    while (!sink.received() && !failed && ms_since(start) < 5000)
        qor::message_loop::dispatch_one(0);
    return ms_since(start);
}

// c-ares on a fresh channel asking the same server: SRV, then A of its target, then the same text sent.
double register_by_name_cares(const qor_bench::unbound& server, const udp_sink& sink, bool& failed)
{
    // What the two nested callbacks share, handed to them as their void pointer. It must live
    // until the channel is destroyed.
    struct round
    {
        ares_channel channel;
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        uint16_t port = 0;
        bool sent = false;
        bool* failed;
    } r{};
    r.failed = &failed;
    ares_options options{};
    // Limits c-ares to DNS, so that a hosts file cannot answer. The option takes a pointer to
    // non-const char, hence the array.
    char lookups[] = "b";
    options.lookups = lookups;
    ares_init_options(&r.channel, &options, ARES_OPT_LOOKUPS);
    const std::string servers = "127.0.0.1:" + std::to_string(server.port);
    ares_set_servers_ports_csv(r.channel, servers.c_str());
    // Started after the channel is set up, as on the other side, so that both times begin with the
    // first lookup.
    const auto start = std::chrono::steady_clock::now();
    // Class 1 is IN and type 33 is SRV. The A lookup starts from within this callback, since its
    // name is known only from the answer.
    ares_query(
        r.channel, "_sip._udp.sip.bench", 1, 33,
        [](void* arg, int status, int, unsigned char* answer, int length) {
            auto* k = static_cast<round*>(arg);
            ares_srv_reply* replies = nullptr;
            if (status != ARES_SUCCESS || ares_parse_srv_reply(answer, length, &replies) != ARES_SUCCESS || !replies) {
                *k->failed = true;
                return;
            }
            // Takes the first record without weighing priorities, which is enough as the zone
            // holds a single SRV.
            k->port = replies->port;
            // Copied, because the reply that owns the name is freed before the name is used.
            const std::string target = replies->host;
            ares_free_data(replies);
            ares_gethostbyname(
                k->channel, target.c_str(), AF_INET,
                [](void* inner, int found, int, hostent* host) {
                    auto* q = static_cast<round*>(inner);
                    // The status is tested first: the host entry may be null when the lookup
                    // failed.
                    if (found != ARES_SUCCESS || !host->h_addr_list[0]) {
                        *q->failed = true;
                        return;
                    }
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    // The address is already in network byte order and is copied as it is, while
                    // the parsed SRV port is in host order and needs htons.
                    std::memcpy(&to.sin_addr, host->h_addr_list[0], sizeof to.sin_addr);
                    to.sin_port = htons(q->port);
                    q->sent = ::sendto(q->fd, register_text.data(), register_text.size(), 0,
                                       reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
                },
                k);
        },
        &r);
    bool arrived = false;
    while (!arrived && !failed && ms_since(start) < 5000) {
        fd_set readers;
        fd_set writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int n = ares_fds(r.channel, &readers, &writers);
        // The sink is watched along with the resolver's sockets, so that the datagram's arrival
        // ends the wait at once.
        FD_SET(sink.fd, &readers);
        // At most 10 ms per turn, so that c-ares gets to handle its own timeouts and the 5000 ms
        // limit is checked even when no socket stirs.
        timeval wait{0, 10'000};
        ::select(std::max(n, sink.fd + 1), &readers, &writers, nullptr, &wait);
        ares_process(r.channel, &readers, &writers);
        // The sink is read only after this round has sent its datagram.
        arrived = r.sent && sink.received();
    }
    // Taken before the clean-up, which is not part of the lookup.
    const double ms = ms_since(start);
    // Queries still pending are ended here by calling their callbacks with an error status, and
    // those write through r, so the channel goes first while r is alive.
    ares_destroy(r.channel);
    ::close(r.fd);
    return ms;
}

void sip_transport_register_to_a_name_vs_cares(benchmark::State& state)
{
    // Bound before the server is configured, because its port is written into the SRV record.
    udp_sink sink;
    // A static zone is answered from the local data alone, so no query leaves the machine. The SRV
    // fields are priority 10, weight 0, the sink's port and the target, whose A record leads back
    // to loopback.
    const qor_bench::unbound server("  local-zone: \"sip.bench.\" static\n"
                                    "  local-data: \"_sip._udp.sip.bench. 300 IN SRV 10 0 " +
                                        std::to_string(sink.port) +
                                        " pbx.sip.bench.\"\n"
                                        "  local-data: \"pbx.sip.bench. 300 IN A 127.0.0.1\"\n",
                                    "pbx.sip.bench");
    if (!server.ready) {
        state.SkipWithError("unbound did not answer");
        return;
    }
    qor::message_loop loop;
    // Its sockets outlive the rounds, as an application's do; only the cache starts cold.
    qor::network::communicator2 comm;
    server.serve(comm);
    ares_library_init(ARES_LIB_INIT_ALL);
    // Shared by all rounds of both sides: once it is set, the wait loops of later rounds end at
    // once and no figures are reported.
    bool failed = false;
    const auto [ours_ms, anchor_ms] = qor_bench::hidden::medians_in_turns(
        state, [&] { return register_by_name_qor(comm, sink, failed); },
        [&] { return register_by_name_cares(server, sink, failed); });
    // Pairs with the initialisation above and comes after the last round, when each round has
    // destroyed its own channel. The early return stands before the initialisation and needs no
    // clean-up.
    ares_library_cleanup();
    if (failed) {
        state.SkipWithError("a round did not reach the server");
        return;
    }
    // The ratio is anchor over ours, so 0.5 lets ours take twice as long. With 0.5 ms for c-ares,
    // 0.8 ms gives 0.625 and passes, while 1.2 ms gives about 0.42 and misses.
    qor_bench::hidden::report(state, "ours_ms", ours_ms, "anchor_ms", anchor_ms, anchor_ms / ours_ms, "target", 0.5,
                              anchor_ms / ours_ms >= 0.5);
}
BENCHMARK(sip_transport_register_to_a_name_vs_cares)->Unit(benchmark::kMillisecond)->Iterations(40);

// Transports over the scripted sockets whose channels connected at once, one with 50 channels and one with
// a single channel; every send is written and the socket's text cleared.
struct many_channels
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    qor::network::communicator2 communicator{{factory, {}, {}}, dispatcher};
    // One table for both transports, declared ahead of them because they take it when built.
    transport2::remote_table remotes;
    transport2 crowded{communicator, remotes, {}, "Bench"};
    transport2 alone{communicator, remotes, {}, "Bench"};
    qor::xml::tree to_last;
    qor::xml::tree to_only;

    many_channels()
    {
        factory->initial_flags = 0;
        for (int i = 1; i <= 50; ++i)
            crowded.send(addressed(i));
        // Comes after the crowded sends, and the benchmark relies on it: the sockets lie in the
        // order they were made, 0 to 49 for the crowded transport and 50 for this one.
        alone.send(addressed(50));
        clock.run_ready();
        to_last = *addressed(50);
        // The same message for both, so that the transports differ only in how many channels they
        // hold.
        to_only = to_last;
    }
    static tree_ptr addressed(int host)
    {
        tree_ptr made = options(5060, host);
        made->attributes["host"] = qor::array_const_ref<char>(("10.0.0." + std::to_string(host)).c_str());
        made->attributes["port"] = qor::array_const_ref<char>("5060");
        made->attributes["transport"] = qor::array_const_ref<char>("tcp");
        return made;
    }
    // send() takes the tree over, so a copy goes in and the template stays for the next call. The
    // copy and the clearing cost the same on both sides. The socket passed must be the one the
    // message is written to, or its text would build up.
    void send(transport2& transport, const qor::xml::tree& message, qor::test::scripted_platform& socket)
    {
        transport.send(tree_ptr(new qor::xml::tree(message)));
        clock.run_ready();
        socket.written.clear();
    }
};

void sip_transport_do_send_among_50_channels_vs_one(benchmark::State& state)
{
    many_channels bench;
    qor::test::scripted_platform& last = *bench.factory->made[49];
    qor::test::scripted_platform& only = *bench.factory->made[50];
    if (bench.crowded.channels().size() != 50 || bench.alone.channels().size() != 1) {
        state.SkipWithError("the channels were not made");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { bench.send(bench.crowded, bench.to_last, last); },
        [&] { bench.send(bench.alone, bench.to_only, only); }, 0.5);
}
BENCHMARK(sip_transport_do_send_among_50_channels_vs_one);

} // namespace
