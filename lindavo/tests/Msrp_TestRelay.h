// An MSRP user agent on a real communicator and the test clock against a scripted relay on 127.0.0.1: the test
// reads the messages the agent wrote on each accepted connection and writes the relay's answers.
#pragma once

#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include "msrp/Msrp_Core.h"

#include "core/qor_message.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <sys/socket.h>

namespace Msrp::Test
{
inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

inline qor::array_const_ref<char> view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

inline std::string pathText(const Core::Path& path)
{
    qor::string out;
    return text(path.format(out));
}

inline std::string uriText(const Core::Uri& uri)
{
    qor::string out;
    return text(uri.format(out));
}

inline std::string headerOf(const Core::Message& m, const char* name)
{
    const Core::Header* h = m.header(name);
    return h ? text(h->value) : std::string();
}

// Counts the runs of a one-shot notifier, installing the next one each time.
struct NotifierCount
{
    explicit NotifierCount(qor::message::notifier& target) : notifier(target) { arm(); }
    void arm()
    {
        notifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                               ++runs;
                                               arm();
                                           })));
    }
    qor::message::notifier& notifier;
    int runs = 0;
};

struct ScriptedRelay
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    struct Drain
    {
        ~Drain() { qor::test::run_ready(); }
    } drained;
    qor::test::tcp_listener listener;
    qor::network::communicator2 comm{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};
    qor::auto_ptr<Core::UserAgent> agent;
    std::map<int, std::string> pending;

    explicit ScriptedRelay(bool sharing = true, int relays = 1, const std::function<void(Core::Settings&)>& change = {})
    {
        Core::Settings settings;
        settings.EnableConnectionSharing = sharing;
        for (int i = 0; i < relays; ++i) {
            Core::Settings::Relay& relay = settings.relays.emplace_back();
            relay.Address = qor::string(("127.0.0.1:" + std::to_string(listener.port)).c_str());
            relay.UserName = "alice";
            relay.Password = "secret";
        }
        if (change)
            change(settings);
        agent.reset(new Core::UserAgent(comm, std::move(settings), "Test"));
    }
    ~ScriptedRelay() { agent.reset(); }

    std::string relayUri() const { return "msrp://127.0.0.1:" + std::to_string(listener.port) + ";tcp"; }
    std::string usePath(const char* session = "r1") const
    {
        return "msrp://127.0.0.1:" + std::to_string(listener.port) + "/" + session + ";tcp";
    }

    // The next connection, the clock moved on meanwhile.
    int accept()
    {
        return listener.accept_one([this] { clock.advance(std::chrono::milliseconds(10)); });
    }

    // The next complete message the agent wrote on the connection; null when none came within `wait`.
    qor::auto_ptr<Core::Message> next(int fd, std::string* raw = nullptr,
                                      std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        std::string& buffer = pending[fd];
        int32_t length = 0;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (buffer.size() >= 5)
                length = Core::packetLength(view(buffer));
            if (length > 0 || std::chrono::steady_clock::now() > deadline)
                break;
            qor::message_loop::dispatch_one(2);
            char bytes[4096];
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n > 0)
                buffer.append(bytes, size_t(n));
        }
        if (length == 0)
            return {};
        const std::string packet = buffer.substr(0, size_t(length));
        buffer.erase(0, size_t(length));
        if (raw)
            *raw = packet;
        qor::auto_ptr<Core::Message> m = Core::Message::parse(view(packet));
        EXPECT_TRUE(m) << packet;
        return m;
    }
    // True when nothing more comes within a short while.
    bool quiet(int fd) { return !next(fd, nullptr, std::chrono::milliseconds(300)); }

    void write(int fd, const std::string& bytes)
    {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // A response from the relay to a request of the agent.
    static std::string response(const Core::Message& request, const std::string& status, const std::string& extra = {})
    {
        const std::string id = text(request.transactionId);
        return "MSRP " + id + " " + status + "\r\nTo-Path: " + pathText(request.fromPath) +
               "\r\nFrom-Path: " + uriText(request.toPath.uris[0]) + "\r\n" + extra + "-------" + id + "$\r\n";
    }

    // Answers the pass of a new session on the connection: a challenge, then 200 with a Use-Path.
    void authenticate(int fd, Core::PrivateSession& session, const std::string& expires = "3600")
    {
        qor::auto_ptr<Core::Message> first = next(fd);
        ASSERT_TRUE(first && first->asRequest());
        write(fd, response(*first, "401 Unauthorized",
                           "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\", qop=\"auth\"\r\n"));
        qor::auto_ptr<Core::Message> second = next(fd);
        ASSERT_TRUE(second);
        write(fd, response(*second, "200 OK", "Use-Path: " + usePath() + "\r\nExpires: " + expires + "\r\n"));
        ASSERT_TRUE(qor::test::pump_until([&] { return session.state() == Core::Session::State::Ready; }));
    }

    // A session that passed authentication on a new connection.
    qor::auto_ptr<Core::PrivateSession> readySession(int& fd)
    {
        qor::auto_ptr<Core::PrivateSession> session = agent->createSession();
        fd = accept();
        EXPECT_GE(fd, 0);
        authenticate(fd, *session);
        return session;
    }

    // A request to the session from the peer whose URI ends `from`.
    static std::string request(const Core::PrivateSession& session, const std::string& method, const std::string& id,
                               const std::string& from, const std::string& headers, const std::string& body = {},
                               char flag = '$')
    {
        std::string out = "MSRP " + id + " " + method + "\r\nTo-Path: " + uriText(session.localUri()) +
                          "\r\nFrom-Path: " + from + "\r\n" + headers;
        if (!body.empty())
            out += "\r\n" + body + "\r\n";
        return out + "-------" + id + flag + "\r\n";
    }
};
} // namespace Msrp::Test
