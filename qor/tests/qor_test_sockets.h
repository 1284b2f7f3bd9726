// Scripted sockets for the socket tests: platform socket objects and a socket factory whose flags the test
// sets, and a socket of the socket contract whose state and room the test controls.
#pragma once

#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_low_latency_sockets.h"
#include "net/qor_net_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::test
{
namespace ll = qor::network::low_latency;

inline array_const_ref<unsigned char> bytes_of(const std::string& s)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

// 127.0.0.1 with the port.
inline network::address loopback(uint16_t port)
{
    network::address a;
    a.ipv4 = 0x7F000001;
    a.port = port;
    return a;
}

// Runs what the loop has ready now.
inline void run_ready()
{
    while (message_loop::dispatch_one(0)) {
    }
}

// Runs the loop until the test's condition holds, for ten seconds at most; the condition is also asked between
// messages, since it may itself do what lets the next message come (a server reading).
inline bool pump_until(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        message_loop::dispatch_one(5);
    }
    return true;
}

// A UDP socket on 127.0.0.1 with a port of its own, closed with the object; port 0 when it could not be bound.
// `flags` adds socket type flags such as SOCK_NONBLOCK.
class udp_loopback
{
public:
    explicit udp_loopback(int flags = 0) : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | flags, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
    }
    udp_loopback(const udp_loopback&) = delete;
    udp_loopback& operator=(const udp_loopback&) = delete;
    ~udp_loopback()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int fd() const noexcept { return m_fd; }
    uint16_t port() const noexcept { return m_port; }

private:
    int m_fd;
    uint16_t m_port = 0;
};

// A listening TCP socket on 127.0.0.1 whose connections the test serves with plain system calls.
class tcp_listener
{
public:
    tcp_listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        socklen_t length = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    tcp_listener(const tcp_listener&) = delete;
    tcp_listener& operator=(const tcp_listener&) = delete;
    ~tcp_listener()
    {
        for (int fd : m_accepted)
            ::close(fd);
        ::close(m_fd);
    }
    // The next connection, accepted while the loop runs; -1 when none came. `meanwhile` runs before each
    // try (a test clock moved on).
    int accept_one(const std::function<void()>& meanwhile = {})
    {
        int fd = -1;
        pump_until([&] {
            if (meanwhile)
                meanwhile();
            fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            return fd >= 0;
        });
        if (fd >= 0)
            m_accepted.push_back(fd);
        return fd;
    }
    // What the connection has sent once at least `count` bytes have come, while the loop runs.
    std::string receive(int fd, size_t count)
    {
        std::string got;
        pump_until([&] {
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, size_t(n));
            return got.size() >= count;
        });
        return got;
    }
    // Closes the connection with a reset rather than an orderly close.
    void reset(int fd)
    {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        std::erase(m_accepted, fd);
    }

    uint16_t port = 0;

private:
    int m_fd = -1;
    std::vector<int> m_accepted;
};

// "DOMAIN text note" of each error, the note left out when it is empty.
inline std::vector<std::string> error_texts(const error_stack& errors)
{
    std::vector<std::string> out;
    for (const error_stack::entry& e : errors.entries) {
        string message;
        e.error.domain->append_message(message, e.error.code);
        std::string line(e.error.domain->name().data(), size_t(e.error.domain->name().size()));
        line.append(" ").append(message.data(), size_t(message.size()));
        if (!e.text.empty())
            line.append(" ").append(e.text.data(), size_t(e.text.size()));
        out.push_back(line);
    }
    return out;
}

// The same for the errors that the socket records.
inline std::vector<std::string> error_texts(const network::socket& s)
{
    error_stack errors;
    s.append_errors(errors);
    return error_texts(errors);
}

// The byte pieces a scripted socket reads, in order. A piece is handed over (a moved text) or shared (a text the
// test keeps and refills once it has been read), never copied; a read takes from the front piece without moving
// the rest, so that a large piece read in small slices costs only what the reads copy out.
class scripted_incoming
{
public:
    using piece = std::shared_ptr<const std::string>;

    scripted_incoming() = default;
    scripted_incoming(std::initializer_list<std::string> pieces)
    {
        for (const std::string& p : pieces)
            push_back(p);
    }

    bool empty() const noexcept { return m_pieces.empty(); }
    size_t size() const noexcept { return m_pieces.size(); }
    void push_back(std::string bytes) { m_pieces.push_back(std::make_shared<const std::string>(std::move(bytes))); }
    void push_back(piece bytes) { m_pieces.push_back(std::move(bytes)); }
    template <typename... Args>
    void emplace_back(Args&&... args)
    {
        push_back(std::string(std::forward<Args>(args)...));
    }
    void pop_front()
    {
        m_pieces.pop_front();
        m_read = 0;
    }
    // The unread rest of the front piece.
    std::string_view front() const noexcept { return std::string_view(*m_pieces.front()).substr(m_read); }
    // Takes up to `count` bytes of the front piece into `out`, dropping the piece once it is read whole.
    size_t take(unsigned char* out, size_t count)
    {
        const std::string_view rest = front();
        const size_t n = std::min(count, rest.size());
        std::copy(rest.begin(), rest.begin() + ptrdiff_t(n), out);
        m_read += n;
        if (m_read == m_pieces.front()->size())
            pop_front();
        return n;
    }

private:
    std::deque<piece> m_pieces;
    size_t m_read = 0;
};

// What a scripted platform socket shares with its test; the adapter owns the socket object itself.
struct scripted_platform
{
    // Read and write would block: a connection under way.
    std::atomic<uint32_t> flags{ll::socket_flags::read_would_block | ll::socket_flags::write_would_block};
    ll::flags_changed_callback notify;
    // Each read takes the front; an empty front reads as the end of the stream (status 3).
    scripted_incoming incoming;
    // The read that takes the last bytes also reports the end of the stream.
    bool data_ends_stream = false;
    std::string written;
    // What a write takes at most.
    int32_t room = 1 << 30;
    // What writes take in all until the test gives more, as a full send buffer does; negative: no bound.
    int64_t budget = -1;
    ll::result_code write_code = ll::result_code::no_error;
    // Datagrams: each one written with a destination, and those to read with their source.
    std::vector<std::pair<network::address, std::string>> sent_to;
    std::deque<std::pair<network::address, std::string>> datagrams;
    // Runs at each datagram read (a test clock moved on, as a slow read).
    std::function<void()> reading_datagram;
    // The status of a datagram write to a destination; empty: write_code.
    std::function<ll::result_code(const network::address&)> write_result;
    int flag_change_requests = 0;
    int finished_writes = 0;
    bool destroyed = false;
    qor::array<qor::error_stack::entry> errors;
    // What the endpoints query reports as the local address.
    network::address local_endpoint = loopback(40000);

    // As a network thread does: new flags, then the callback.
    void change(uint32_t value)
    {
        flags = value;
        if (notify)
            notify(ll::flags_changed_parameters());
    }
};

// The object of a platform socket model.
class scripted_object
{
public:
    explicit scripted_object(std::shared_ptr<scripted_platform> s) : m_s(std::move(s)) {}
    ~scripted_object() { m_s->destroyed = true; }

    void* do_query_platform(const uint8_t (&)[16]) { return nullptr; }
    uint32_t do_flags() { return m_s->flags; }
    ll::io_result do_read(array_ref<unsigned char> buffer, network::address* source = nullptr)
    {
        if (source) {
            if (m_s->reading_datagram)
                m_s->reading_datagram();
            if (m_s->datagrams.empty())
                return {0, ll::result_code::would_block};
            const auto [from, bytes] = m_s->datagrams.front();
            m_s->datagrams.pop_front();
            // As the platform does, a datagram too large for the buffer is lost.
            if (int32_t(bytes.size()) > buffer.size())
                return {0, ll::result_code::message_too_long};
            *source = from;
            std::copy(bytes.begin(), bytes.end(), buffer.begin());
            return {int32_t(bytes.size()), ll::result_code::no_error};
        }
        // As the platform does, a read that finds nothing leaves the socket waiting for data.
        if (m_s->incoming.empty()) {
            m_s->flags |= ll::socket_flags::read_would_block;
            return {0, ll::result_code::would_block};
        }
        if (m_s->incoming.front().empty()) {
            m_s->incoming.pop_front();
            return {0, ll::result_code::message_too_long};
        }
        const int32_t n = int32_t(m_s->incoming.take(buffer.data(), size_t(buffer.size())));
        if (m_s->data_ends_stream && m_s->incoming.empty())
            return {n, ll::result_code::message_too_long};
        return {n, ll::result_code::no_error};
    }
    ll::io_result do_write(array_const_ref<unsigned char> bytes, const network::address* destination = nullptr)
    {
        if (destination) {
            m_s->sent_to.emplace_back(*destination,
                                      std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())));
            const ll::result_code code = m_s->write_result ? m_s->write_result(*destination) : m_s->write_code;
            return {code == ll::result_code::no_error ? bytes.size() : 0, code};
        }
        if (m_s->write_code != ll::result_code::no_error)
            return {0, m_s->write_code};
        int32_t n = std::min(bytes.size(), m_s->room);
        if (m_s->budget >= 0) {
            n = int32_t(std::min<int64_t>(n, m_s->budget));
            m_s->budget -= n;
            // As the platform does, a write that takes nothing leaves the socket waiting for room.
            if (n == 0) {
                m_s->flags |= ll::socket_flags::write_would_block;
                return {0, ll::result_code::would_block};
            }
        }
        m_s->written.append(reinterpret_cast<const char*>(bytes.data()), size_t(n));
        return {n, ll::result_code::no_error};
    }
    uint32_t do_finish_write()
    {
        ++m_s->finished_writes;
        return m_s->flags |= 0x08;
    }
    uint32_t do_start(ll::flags_changed_callback callback)
    {
        m_s->notify = std::move(callback);
        return m_s->flags;
    }
    void do_set_would_block(uint32_t) {}
    ll::endpoints do_endpoints()
    {
        ll::endpoints e;
        e.local = m_s->local_endpoint;
        return e;
    }
    void do_errors(qor::array<qor::error_stack::entry>& out)
    {
        for (const qor::error_stack::entry& e : m_s->errors)
            out.push_back(e);
    }
    void do_set_error(qor::array<qor::error_stack::entry>) {}
    void do_post_flags_changed() { ++m_s->flag_change_requests; }
    void do_construct_object(ll::background_object&) {}
    void do_attach_counter(qor::shared_ptr<ll::traffic_counter>) {}
    void do_detach_counter(const ll::traffic_counter*) {}

private:
    std::shared_ptr<scripted_platform> m_s;
};

// A socket factory that hands out scripted sockets, or none, and keeps the options it was given.
class scripted_communicator final : public ll::communicator
{
public:
    auto_ptr<ll::stream_socket::abstract_concept> connect_stream(const optional<network::address>& local,
                                                                 const optional<network::address>& remote,
                                                                 const ll::stream_options& options, string) override
    {
        stream_options.push_back(options);
        note(local, remote);
        if (refuse)
            return {};
        return auto_ptr<ll::stream_socket::abstract_concept>(new ll::stream_socket::model<scripted_object>(next()));
    }
    auto_ptr<ll::stream_socket::listener::abstract_concept> listen_stream(const optional<network::address>&,
                                                                          const ll::stream_options&, string) override
    {
        return {};
    }
    auto_ptr<ll::datagram_socket::abstract_concept> connect_datagram(const optional<network::address>& local,
                                                                     const optional<network::address>& remote,
                                                                     const ll::datagram_options& options,
                                                                     string) override
    {
        datagram_options.push_back(options);
        note(local, remote);
        if (refuse)
            return {};
        return auto_ptr<ll::datagram_socket::abstract_concept>(new ll::datagram_socket::model<scripted_object>(next()));
    }
    auto_ptr<ll::datagram_socket::abstract_concept>
    listen_datagram(const optional<network::address>& local, const ll::datagram_options& options, string group) override
    {
        datagram_options.push_back(options);
        groups.push_back(std::string(group.data(), size_t(group.size())));
        note(local, {});
        if (refuse)
            return {};
        const std::shared_ptr<scripted_platform> made_now = next();
        if (binding && !binding(*made_now, local ? *local : network::address())) {
            made.pop_back();
            return {};
        }
        return auto_ptr<ll::datagram_socket::abstract_concept>(
            new ll::datagram_socket::model<scripted_object>(made_now));
    }
    void construct_object(ll::background_object&, string) override {}

    // The state of the socket made last.
    scripted_platform& last() { return *made.back(); }

    bool refuse = false;
    // How the next socket starts.
    uint32_t initial_flags = ll::socket_flags::read_would_block | ll::socket_flags::write_would_block;
    network::address initial_local_endpoint = loopback(40000);
    std::vector<std::shared_ptr<scripted_platform>> made;
    std::vector<ll::stream_options> stream_options;
    std::vector<ll::datagram_options> datagram_options;
    std::vector<network::address> locals;
    std::vector<network::address> remotes;
    // The group of each datagram socket listened on.
    std::vector<std::string> groups;
    // Runs on each datagram socket listened on, with its local address, before it is handed out: it may
    // flag the socket or give it errors, and refuses the socket by returning false.
    std::function<bool(scripted_platform&, const network::address&)> binding;

private:
    std::shared_ptr<scripted_platform> next()
    {
        made.push_back(std::make_shared<scripted_platform>());
        made.back()->flags = initial_flags;
        made.back()->local_endpoint = initial_local_endpoint;
        return made.back();
    }
    void note(const optional<network::address>& local, const optional<network::address>& remote)
    {
        locals.push_back(local ? *local : network::address());
        remotes.push_back(remote ? *remote : network::address());
    }
};

// A socket of the contract whose state, room and incoming bytes the test sets; it notifies through the
// dispatcher it is given, as every socket does.
class scripted_socket final : public network::socket
{
public:
    explicit scripted_socket(shared_ptr<message::dispatcher> dispatcher)
        : m_dispatcher(dispatcher), m_notifications(dispatcher)
    {
    }

    int32_t create(notify_callback state_changed, int32_t id) override
    {
        if (m_state != invalid || id < 0) {
            set_state(error);
            return 2;
        }
        m_state_changed = std::move(state_changed);
        m_id = id;
        m_state = not_connected;
        return 0;
    }
    void set_local_address(const network::address& address) override { local = address; }
    void connect(const network::address& address) override
    {
        remote = address;
        set_state(m_state == not_connected ? connecting : error);
    }
    void disconnect() override
    {
        ++disconnects;
        set_state(m_state == connected ? disconnected : error);
    }
    void notify_can_write(notify_callback callback) override
    {
        ++can_write_requests;
        if (m_state != connected || m_can_write)
            return set_state(error);
        m_can_write = std::move(callback);
        if (room > 0)
            post_can_write();
    }
    int32_t write(array_const_ref<unsigned char> bytes) override
    {
        if (m_state != connected) {
            set_state(error);
            return 0;
        }
        const int32_t n = std::min(bytes.size(), room);
        room -= n;
        written.append(reinterpret_cast<const char*>(bytes.data()), size_t(n));
        writes.push_back(bytes.size());
        return n;
    }
    void notify_can_read(notify_callback callback) override
    {
        ++can_read_requests;
        if (m_state != connected)
            return set_state(error);
        if (reads_wait && incoming.empty()) {
            m_can_read = std::move(callback);
            return;
        }
        m_notifications.post(auto_ptr<message>(new notify_msg(std::move(callback), m_id)));
    }
    int32_t read(array_ref<unsigned char> buffer) override
    {
        if (reading)
            reading();
        const int32_t n = std::min({buffer.size(), int32_t(incoming.size()), read_size});
        std::copy(incoming.begin(), incoming.begin() + n, buffer.begin());
        incoming.erase(0, size_t(n));
        return n;
    }
    const shared_ptr<message::dispatcher>& sender() const noexcept override { return m_dispatcher; }
    socket_state state() const noexcept override { return m_state; }
    void append_errors(error_stack& out) const override
    {
        out.entries.push_back(
            error_stack::entry{generic_error::make(generic_error::no_error), QOR_LOCATION, string("scripted")});
    }
    int32_t id() const noexcept override { return m_id; }
    bool get_local_host(network::address& out) override
    {
        out = local;
        return !local.empty();
    }
    void set_traffic_callback(traffic_callback callback) override { traffic = std::move(callback); }

    // As the platform would: a new state and its notification.
    void set_state(socket_state next)
    {
        if (m_state == error || next == m_state)
            return;
        m_state = next;
        if (m_state_changed)
            m_notifications.post(auto_ptr<message>(new notify_msg(m_state_changed, m_id)));
    }
    // More room: a can-write notification that waits for it is posted.
    void make_room(int32_t bytes)
    {
        room += bytes;
        if (m_can_write && room > 0)
            post_can_write();
    }
    bool can_write_armed() const { return bool(m_can_write); }
    // Bytes from the peer: a can-read notification that waits for them is posted.
    void deliver(const std::string& bytes)
    {
        incoming += bytes;
        if (m_can_read)
            m_notifications.post(auto_ptr<message>(new notify_msg(std::move(m_can_read), m_id)));
        m_can_read = notify_callback();
    }

    int32_t room = 1 << 30;
    // A can-read notification waits for `deliver` rather than being posted at once.
    bool reads_wait = false;
    // The most one read returns, and what runs at each read (a test clock moved on, as a slow read).
    int32_t read_size = 1 << 30;
    std::function<void()> reading;
    int can_read_requests = 0;
    std::string written;
    std::vector<int32_t> writes;
    std::string incoming;
    int disconnects = 0;
    int can_write_requests = 0;
    network::address local;
    network::address remote;
    traffic_callback traffic;

private:
    void post_can_write()
    {
        m_notifications.post(auto_ptr<message>(new notify_msg(std::move(m_can_write), m_id)));
        m_can_write = notify_callback();
    }

    shared_ptr<message::dispatcher> m_dispatcher;
    socket_state m_state = invalid;
    int32_t m_id = -1;
    notify_callback m_state_changed;
    notify_callback m_can_write;
    notify_callback m_can_read;
    message::sender m_notifications;
};
} // namespace qor::test
