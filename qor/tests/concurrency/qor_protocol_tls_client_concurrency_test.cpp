// The TLS client's key computation on real pool threads: a handshake that completes through them, and
// clients destroyed while their computation runs, at varied moments, with nothing reaching them afterwards.
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_tls_server.h"
#include "tls/qor_protocol_tls_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::scripted_tls_server;
using namespace std::chrono_literals;

// Runs the loop until the condition holds, for a minute at most: the sanitized programs share the machine.
bool pump_until(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        qor::message_loop::dispatch_one(5);
    }
    return true;
}

struct handshake
{
    explicit handshake(const qor::shared_ptr<qor::test::test_dispatcher>& dispatcher)
        : c(new tls::client(tls::transport_kind::tls, dispatcher))
    {
        tls::client_settings s;
        s.min_version = tls::tls_1_2;
        s.max_version = tls::tls_1_2;
        s.cipher_suites.push_back(0x002F);
        c->start(s);
        EXPECT_TRUE(pump_until([&] { return !c->bytes_out().empty(); }));
        to_server();
        deliver(server.flight(
            {server.server_hello(0x002F), server.certificate(), scripted_tls_server::server_hello_done()}));
        EXPECT_TRUE(pump_until([&] { return c->current_state() == tls::client::state::received_server_hello_done; }));
    }
    void to_server()
    {
        while (!c->bytes_out().empty())
            server.take(qor::test::text_of(c->bytes_out().take()));
    }
    void deliver(const std::string& bytes)
    {
        c->bytes_in().push(qor::test::bytes_of_text(bytes));
        c->bytes_in_notifier().notify();
    }

    scripted_tls_server server;
    qor::auto_ptr<tls::client> c;
};

TEST(TlsClientConcurrency, TheHandshakeCompletesThroughAPoolThread)
{
    const qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    handshake h(dispatcher);
    h.c->continue_handshake();
    ASSERT_TRUE(pump_until([&] {
        h.to_server();
        return !h.server.message(tls::handshake_type::finished).empty();
    }));
    h.deliver(h.server.finished());
    EXPECT_TRUE(pump_until([&] { return h.c->current_state() == tls::client::state::connected; }));
}

TEST(TlsClientConcurrency, AClientDestroyedDuringItsKeyComputationHearsNothing)
{
    const qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    for (int round = 0; round < 12; ++round) {
        {
            handshake h(dispatcher);
            if (round % 2 == 1)
                h.c->continue_handshake();
            std::this_thread::sleep_for(std::chrono::microseconds(round * 300));
        }
        // Whatever the pool thread was doing, its completion finds no client.
        const auto settle = std::chrono::steady_clock::now() + 20ms;
        while (std::chrono::steady_clock::now() < settle)
            qor::message_loop::dispatch_one(2);
    }
}
} // namespace
