// An XMPP account on a real communicator and the test clock against a scripted server on 127.0.0.1: the test
// reads what the account wrote and writes the server's slices, in TLS records once it has played the TLS
// handshake after proceed; name lookups come from a table the test fills.
#pragma once

#include "qor_test_base64.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"
#include "qor_test_tls_server.h"

#include "xmpp/Xmpp.h"

#include "core/qor_message.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace Xmpp::Test
{
// SRV and A answers by name; other names are not answered here.
class TableDns final : public qor::network::dns::preprocessor
{
public:
    qor::auto_ptr<qor::array<qor::network::dns::srv::record>> query_srv(qor::array_const_ref<char> name) override
    {
        const auto found = srv.find(std::string(name.data(), size_t(name.size())));
        if (found == srv.end())
            return {};
        qor::auto_ptr<qor::array<qor::network::dns::srv::record>> out(new qor::array<qor::network::dns::srv::record>);
        for (const auto& [target, port] : found->second) {
            qor::network::dns::srv::record& r = out->emplace_back();
            r.target = qor::string(qor::array_const_ref<char>(target.data(), int32_t(target.size())));
            r.port = port;
        }
        return out;
    }
    qor::auto_ptr<qor::array<qor::network::dns::a::record>> query_a(qor::array_const_ref<char> name) override
    {
        if (!a.count(std::string(name.data(), size_t(name.size()))))
            return {};
        qor::auto_ptr<qor::array<qor::network::dns::a::record>> out(new qor::array<qor::network::dns::a::record>);
        out->emplace_back().address = 0x7F000001;
        return out;
    }

    // An empty list answers "nothing found".
    std::map<std::string, std::vector<std::pair<std::string, uint16_t>>> srv;
    // Names that resolve to 127.0.0.1.
    std::map<std::string, int> a;
};

using qor::test::base64;
using qor::test::unbase64;

constexpr char serverHeader[] = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                                "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' "
                                "version='1.0'>";

struct ScriptedServer
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    struct Drain
    {
        ~Drain() { qor::test::run_ready(); }
    } drained;
    qor::test::tcp_listener listener;
    qor::shared_ptr<TableDns> dns = qor::make_shared<TableDns>();
    qor::network::communicator2 comm{
        {.preprocessor = dns, .tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};
    Shared* account = nullptr;
    std::vector<int32_t> states;
    int fd = -1;
    std::string received;

    explicit ScriptedServer(const std::function<void(Settings&)>& change = {})
    {
        qor::auto_ptr<Settings> settings(new Settings);
        settings->accountId = "account-1";
        settings->username = "alice";
        settings->domain = "localhost";
        settings->password = "secret";
        settings->server = "127.0.0.1";
        settings->port = qor::string(std::to_string(listener.port).c_str());
        if (change)
            change(*settings);
        // The certificate is not what these tests check; the name it is checked against is.
        comm.certificate_verifier = qor::network::communicator2::verifier_callback(
            [this](const qor::network::address& peer, const qor::network::communicator2::certificate_chain&) {
                certificateNames.push_back(qor_test::std_text(peer.second_text));
                return true;
            });
        account = new Shared(comm, std::move(settings), "Test");
        account->addRef();
        listen();
    }
    ~ScriptedServer() { account->release(); }

    void listen()
    {
        account->mStateListener.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                              states.push_back(account->mState);
                                                              listen();
                                                          })));
    }

    // Registers and accepts the connection; the account's stream header has come.
    bool connect()
    {
        account->registerWithServer();
        return accept();
    }
    // The next connection, the clock moved on meanwhile for what waits on timers; its header has come.
    bool accept()
    {
        fd = listener.accept_one([this] { clock.advance(std::chrono::milliseconds(100)); });
        return fd >= 0 && waitFor("xmlns=\"jabber:client\">\n");
    }
    // Once TLS is up each slice goes in records of its own.
    void send(const std::string& bytes)
    {
        if (!tlsUp) {
            sendRaw(bytes);
            return;
        }
        for (size_t at = 0; at < bytes.size(); at += 16000)
            sendRaw(tls->record(qor::protocol::tls::content_type::application_data, bytes.substr(at, 16000)));
    }
    void sendRaw(const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // What has come since, through the TLS server while it plays.
    void pull()
    {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return;
        if (!tls) {
            received.append(buffer, size_t(n));
            return;
        }
        tls->take(std::string(buffer, size_t(n)));
        for (; tlsRecordsRead < tls->records.size(); ++tlsRecordsRead)
            if (tls->records[tlsRecordsRead].type == qor::protocol::tls::content_type::application_data)
                received += tls->records[tlsRecordsRead].body;
    }
    // Runs the loop until what the account wrote holds the text (after what was already taken); the text
    // before its end is taken.
    bool waitFor(const std::string& text)
    {
        const bool found = qor::test::pump_until([&] {
            pull();
            return received.find(text) != std::string::npos;
        });
        if (found)
            taken = received.substr(0, received.find(text) + text.size()), received.erase(0, taken.size());
        return found;
    }
    // After proceed: the server's side of the handshake (RSA key exchange); then the account's new stream
    // header has come.
    bool startTls()
    {
        tls.emplace();
        tlsRecordsRead = 0;
        // What the clear stream still held ends with it.
        received.clear();
        if (!handshakeUntil(qor::protocol::tls::handshake_type::client_hello))
            return false;
        sendRaw(tls->flight(
            {tls->server_hello(tls->suite), tls->certificate(), qor::test::scripted_tls_server::server_hello_done()}));
        if (!handshakeUntil(qor::protocol::tls::handshake_type::finished))
            return false;
        sendRaw(tls->finished());
        tlsUp = true;
        return waitFor("xmlns=\"jabber:client\">\n");
    }
    bool handshakeUntil(qor::protocol::tls::handshake_type type)
    {
        return qor::test::pump_until([&] {
            pull();
            return !tls->message(type).empty();
        });
    }
    bool waitForState(Shared::State state)
    {
        return qor::test::pump_until([&] { return account->mState == state; });
    }
    // Runs what is ready for a short while: messages in flight arrive.
    void settle()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < end)
            qor::message_loop::dispatch_one(5);
    }
    // The text that the last wait took.
    std::string taken;
    std::optional<qor::test::scripted_tls_server> tls;
    size_t tlsRecordsRead = 0;
    bool tlsUp = false;
    // The names that certificates were checked against.
    std::vector<std::string> certificateNames;
};
} // namespace Xmpp::Test
