#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2_legacy_socket.h"
#include "qor_bench_heap.h"
#include "qor_test_sockets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#if __has_include(<asio.hpp>)
#include <asio.hpp>
#define QOR_BENCH_ASIO 1
#endif

// Target: 64-byte ping-pong round trips through two TCP adapters, and through two communicator ids, on
// loopback at 0.5x asio or better, with no heap allocation beyond the notification made at each arming and
// the message made at each flag change.
namespace
{
namespace ll = qor::network::low_latency;
using qor::network::address;
using qor::network::communicator2;
using qor::network::socket;

constexpr int32_t message_size = 64;

// Hands the adapter a connection that a listener accepted, so that the server side is an adapter too.
class accepted_factory final : public ll::communicator
{
public:
    explicit accepted_factory(qor::auto_ptr<ll::stream_socket::abstract_concept> accepted)
        : m_accepted(std::move(accepted))
    {
    }
    qor::auto_ptr<ll::stream_socket::abstract_concept> connect_stream(const qor::optional<address>&,
                                                                      const qor::optional<address>&,
                                                                      const ll::stream_options&, qor::string) override
    {
        return std::move(m_accepted);
    }
    qor::auto_ptr<ll::stream_socket::listener::abstract_concept>
    listen_stream(const qor::optional<address>&, const ll::stream_options&, qor::string) override
    {
        return {};
    }
    qor::auto_ptr<ll::datagram_socket::abstract_concept> connect_datagram(const qor::optional<address>&,
                                                                          const qor::optional<address>&,
                                                                          const ll::datagram_options&,
                                                                          qor::string) override
    {
        return {};
    }
    qor::auto_ptr<ll::datagram_socket::abstract_concept>
    listen_datagram(const qor::optional<address>&, const ll::datagram_options&, qor::string) override
    {
        return {};
    }
    void construct_object(ll::background_object&, qor::string) override {}

private:
    qor::auto_ptr<ll::stream_socket::abstract_concept> m_accepted;
};

// One side of the exchange: collects a whole message from its adapter, then hands it on.
class side
{
public:
    side(socket& s, std::function<void()> whole) : m_s(s), m_whole(std::move(whole)) {}
    void arm() { m_s.notify_can_read(socket::notify_callback(this, &side::readable)); }
    int32_t received = 0;

private:
    void readable(int32_t)
    {
        unsigned char buffer[message_size];
        for (;;) {
            const int32_t n = m_s.read(qor::array_ref<unsigned char>(buffer, message_size - received));
            received += n;
            if (received == message_size) {
                received = 0;
                m_whole();
            }
            if (n == 0)
                break;
        }
        if (m_s.state() == socket::connected)
            arm();
    }

    socket& m_s;
    std::function<void()> m_whole;
};

// The connection that the listener accepts within a second; empty when none came.
qor::auto_ptr<ll::stream_socket::abstract_concept> accept_one(ll::stream_socket::listener::abstract_concept& listener)
{
    qor::auto_ptr<ll::stream_socket::abstract_concept> accepted;
    for (int i = 0; i < 10000 && !accepted; ++i) {
        accepted = listener.accept().first;
        if (!accepted)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return accepted;
}

// Round trips and the heap allocations made since `before`, per round trip.
void report_round_trips(benchmark::State& state, int64_t before)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["allocations_per_round_trip"] =
        double(qor_bench::heap_allocations.load() - before) / double(state.iterations() > 0 ? state.iterations() : 1);
}

bool pump_until(const std::function<bool()>& done)
{
    return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), 10000);
}

void socket_adapter_ping_pong_qor(benchmark::State& state)
{
    const qor::message_loop loop;
    const qor::shared_ptr<ll::communicator> platform = ll::make_platform_communicator();
    qor::auto_ptr<ll::stream_socket::listener::abstract_concept> listener =
        platform->listen_stream(qor::test::loopback(0), ll::stream_options(), "bench");
    const qor::network::stream_socket_options options;
    communicator2::tcp_socket a(platform, options, {});
    a.create([](int32_t) {}, 1);
    a.connect(*listener->do_endpoint().local);
    qor::auto_ptr<ll::stream_socket::abstract_concept> accepted = accept_one(*listener);
    communicator2::tcp_socket b(qor::make_shared<accepted_factory>(std::move(accepted)), options, {});
    b.create([](int32_t) {}, 2);
    b.connect(qor::test::loopback(1));
    if (!pump_until([&] { return a.state() == socket::connected && b.state() == socket::connected; })) {
        state.SkipWithError("the adapters did not connect");
        return;
    }
    const unsigned char ping[message_size] = {1};
    bool back = false;
    side server(b, [&b, &ping] { b.write(qor::array_const_ref<unsigned char>(ping, message_size)); });
    side client(a, [&back] { back = true; });
    server.arm();
    client.arm();
    // One round trip first, so that the counts start on a settled exchange.
    a.write(qor::array_const_ref<unsigned char>(ping, message_size));
    pump_until([&back] { return back; });
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state) {
        back = false;
        a.write(qor::array_const_ref<unsigned char>(ping, message_size));
        if (!pump_until([&back] { return back; })) {
            state.SkipWithError("a round trip got lost");
            return;
        }
    }
    report_round_trips(state, before);
}
BENCHMARK(socket_adapter_ping_pong_qor)->UseRealTime();

// One side of the exchange through a communicator's id.
class id_side
{
public:
    id_side(communicator2& c, int32_t id, std::function<void()> whole) : m_c(c), m_id(id), m_whole(std::move(whole)) {}
    void arm() { m_c.notify_can_read(m_id, socket::notify_callback(this, &id_side::readable)); }

private:
    void readable(int32_t)
    {
        unsigned char buffer[message_size];
        for (;;) {
            const int32_t n = m_c.read(m_id, qor::array_ref<unsigned char>(buffer, message_size - m_received));
            if (n <= 0)
                break;
            m_received += n;
            if (m_received == message_size) {
                m_received = 0;
                m_whole();
            }
        }
        if (m_c.socket_state(m_id) == socket::connected)
            arm();
    }

    communicator2& m_c;
    const int32_t m_id;
    int32_t m_received = 0;
    std::function<void()> m_whole;
};

// The same exchange between two communicator ids. Argument 0: the sockets open on the client's communicator;
// argument 1: 0 puts the measured socket in the first slot, 1 in the last, behind the others. Target there:
// 1000 sockets cost at most 10 % more than 1 in the first slot; the last slot shows the linear id scan.
void communicator_ping_pong_qor(benchmark::State& state)
{
    const qor::message_loop loop;
    const qor::shared_ptr<ll::communicator> platform = ll::make_platform_communicator();
    qor::auto_ptr<ll::stream_socket::listener::abstract_concept> listener =
        platform->listen_stream(qor::test::loopback(0), ll::stream_options(), "bench");
    const qor::network::stream_socket_options options;
    communicator2 client_side({platform, {}, {}});
    const auto open_others = [&] {
        for (int64_t i = 1; i < state.range(0); ++i)
            client_side.create_socket(options);
    };
    if (state.range(1) == 1)
        open_others();
    const int32_t a = client_side.create_socket(options);
    client_side.connect(a, *listener->do_endpoint().local, socket::notify_callback([](int32_t) {}));
    qor::auto_ptr<ll::stream_socket::abstract_concept> accepted = accept_one(*listener);
    communicator2 server_side({qor::make_shared<accepted_factory>(std::move(accepted)), {}, {}});
    const int32_t b = server_side.create_socket(options);
    server_side.connect(b, qor::test::loopback(1), socket::notify_callback([](int32_t) {}));
    if (state.range(1) == 0)
        open_others();
    if (!pump_until([&] {
            return client_side.socket_state(a) == socket::connected && server_side.socket_state(b) == socket::connected;
        })) {
        state.SkipWithError("the sockets did not connect");
        return;
    }
    const unsigned char ping[message_size] = {1};
    bool back = false;
    id_side server(server_side, b, [&server_side, b, &ping] {
        server_side.write(b, qor::array_const_ref<unsigned char>(ping, message_size));
    });
    id_side client(client_side, a, [&back] { back = true; });
    server.arm();
    client.arm();
    client_side.write(a, qor::array_const_ref<unsigned char>(ping, message_size));
    pump_until([&back] { return back; });
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state) {
        back = false;
        client_side.write(a, qor::array_const_ref<unsigned char>(ping, message_size));
        if (!pump_until([&back] { return back; })) {
            state.SkipWithError("a round trip got lost");
            return;
        }
    }
    report_round_trips(state, before);
}
BENCHMARK(communicator_ping_pong_qor)->Args({1, 0})->Args({1000, 0})->Args({1000, 1})->UseRealTime();

#if QOR_BENCH_ASIO
// The same exchange between two asio sockets on one io_context; the reference of both exchanges above.
void socket_adapter_ping_pong_asio(benchmark::State& state)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ip::tcp::socket client(io);
    asio::ip::tcp::socket server(io);
    acceptor.async_accept(server, [](const asio::error_code&) {});
    client.connect(acceptor.local_endpoint());
    io.run();
    io.restart();
    unsigned char server_buffer[message_size];
    unsigned char client_buffer[message_size];
    const unsigned char ping[message_size] = {1};
    std::function<void()> serve = [&] {
        asio::async_read(server, asio::buffer(server_buffer), [&](const asio::error_code& e, size_t) {
            if (e)
                return;
            asio::async_write(server, asio::buffer(server_buffer), [&](const asio::error_code& w, size_t) {
                if (!w)
                    serve();
            });
        });
    };
    serve();
    bool back = false;
    const auto round_trip = [&] {
        back = false;
        asio::async_write(client, asio::buffer(ping), [](const asio::error_code&, size_t) {});
        asio::async_read(client, asio::buffer(client_buffer),
                         [&back](const asio::error_code&, size_t) { back = true; });
        while (!back)
            io.run_one();
    };
    round_trip();
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state)
        round_trip();
    report_round_trips(state, before);
}
BENCHMARK(socket_adapter_ping_pong_asio)->UseRealTime();
#endif
} // namespace
