/*
 * Implements datagram sockets, stream sockets and listeners on non-blocking Linux descriptors. A
 * request creates and configures a descriptor, binds it, connects or listens, and hands its
 * socket_record to a group, whose network thread reports flag changes to the owner. A call that
 * would block sets an interest bit in the record and, where needed, marks the record dirty so that
 * the thread takes a turn. Once a group holds a record, its flags and errors are read and changed
 * under the record's lock. The communicator keeps the groups by name and drops those that nobody
 * else holds.
 */
#include "qor_net_sockets_platform.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_posix_error.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::network::low_latency::platform
{
namespace
{
using socket_record = socket_group_manager::registered_socket;

constexpr array_const_ref<char> manager_origin = "qor::network::low_latency::platform::socket_group_manager::";

string error_text(int32_t code)
{
    string text;
    posix::network::socket_error::domain().append_message(text, code);
    return text;
}

// One failed call of an operation: "Socket" and "Error Code".
void log_failure(array_const_ref<char> origin, array_const_ref<char> message, int socket, int32_t code) noexcept
{
    // Runs on failure paths of noexcept code, where building the texts may throw in turn; the
    // result of the socket call must not depend on the log.
    try {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message(origin)
                .message(message)
                .attribute("Socket", uint64_t(uint32_t(socket)))
                .attribute("Error Code", error_text(code));
    } catch (...) {
        // An incident that cannot be made is dropped.
    }
}

// The type of service is treated as a hint: callers log that it could not be set and go on with
// the socket.
void log_tos_failure(array_const_ref<char> origin, array_const_ref<char> message, int32_t type_of_service,
                     array_const_ref<char> reason, int32_t code) noexcept
{
    try {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message(origin)
                .message(message)
                .attribute("Type of Service", type_of_service)
                .attribute("Reason", reason)
                .attribute("Error Code", error_text(code));
    } catch (...) {
        // An incident that cannot be made is dropped.
    }
}

// Puts the failure into the record itself, where the owner sees it, unlike log_failure, which only
// writes an incident. It takes r.lock; code that already holds the lock, such as do_finish_write,
// calls the record's own function instead.
void record_failure(socket_record& r, int32_t code, array_const_ref<char> operation)
{
    thread::mutex::lock hold(r.lock);
    r.record_failure(code, operation, QOR_LOCATION);
}

// On false, errno still holds the reason, so the caller must read it before making another call.
bool set_int_option(int socket, int level, int name, int value) noexcept
{
    return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

// A local address with no IP, host or port asks for nothing, and bind_socket then leaves the
// choice to the system. A port alone is a request and does get bound.
bool unspecified(const address& a) noexcept
{
    return !a.has_ip() && a.host.empty() && a.port == 0;
}

// The port does not matter here. A host name without an IP passes this test but not
// refused_destination, so do_write gives EAFNOSUPPORT for an empty destination and EADDRNOTAVAIL
// for an unresolved name.
bool no_destination(const address& a) noexcept
{
    return a.host.empty() && !a.has_ip();
}

// Linux takes these for the local host where Windows refuses them: no IP at all, 0.0.0.0/8 and ::, also
// in the IPv4-mapped form.
bool refused_destination(const address& a) noexcept
{
    if (!a.has_ip())
        return true;
    uint32_t v4 = a.ipv4;
    if (v4 == 0 && !ipv6_address::get_mapped_ipv4(a.ipv6, v4))
        return false;
    return (v4 >> 24) == 0;
}

// A connect that reported EINPROGRESS and is over already, as one to a loopback listener is: the owner then
// hears of it at once instead of after a turn of the network thread.
bool connected_already(int socket) noexcept
{
    pollfd p{socket, POLLOUT, 0};
    // A timeout of 0 makes this a check without waiting. The comparison is for equality, not for
    // one bit: a failed connect reports POLLERR or POLLHUP beside POLLOUT and must not count as
    // connected.
    return ::poll(&p, 1, 0) == 1 && p.revents == POLLOUT;
}

bool is_multicast(const address& a) noexcept
{
    if (a.ipv4 != 0)
        return (a.ipv4 >> 28) == 0xE;
    return a.ipv6.groups[0] >= 0xFF00;
}

// Transient failures of accept4 that concern only the connection that was lost.
bool transient_accept_error(int32_t code) noexcept
{
    // Linux passes pending network errors of the new connection on through accept, while the next
    // one in the queue may be fine, so accept tries again on these. EAGAIN and shortages such as
    // EMFILE must stay out of the list, or the retry loop would spin.
    switch (code) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// The failure incident of one request: committed with its attributes only when a step failed.
class request_incident
{
public:
    request_incident(array_const_ref<char> origin, array_const_ref<char> message) : m_text(origin)
    {
        m_text.append(message);
    }
    request_incident(const request_incident&) = delete;
    request_incident& operator=(const request_incident&) = delete;
    // Runs on each way out of a request function, so the early returns there need no logging of
    // their own. An exception must not leave a destructor, hence the catch.
    ~request_incident()
    {
        if (!m_failed)
            return;
        try {
            if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
                log.message(m_text);
                for (const std::pair<string, string>& a : m_attributes)
                    log.attribute(a.first, a.second);
            }
        } catch (...) {
            // An incident that cannot be made is dropped.
        }
    }

    // Adding an attribute is what marks the request as failed; a request that adds none logs
    // nothing.
    request_incident& add(array_const_ref<char> key, array_const_ref<char> value)
    {
        m_failed = true;
        m_attributes.push_back({string(key), string(value)});
        return *this;
    }
    // The step "bind()" gives the Reason "bind() failed", followed by the text of the errno value.
    void failed_step(array_const_ref<char> step, int32_t code)
    {
        string reason(step);
        reason.append(" failed");
        add("Reason", reason).add("Error Code", error_text(code));
    }
    // The attributes stay in place, but the destructor looks only at m_failed.
    void dismiss() noexcept { m_failed = false; }

private:
    string m_text;
    bool m_failed = false;
    array<std::pair<string, string>> m_attributes;
};

struct created_socket
{
    // Null when no usable descriptor could be made; the incident then holds the reason.
    auto_ptr<socket_record> made;
    // The default serves the case where no address decides: one IPv6 socket in dual-stack mode
    // carries both families.
    int family = AF_INET6;
};

enum class socket_kind
{
    datagram,
    stream,
};

// Picks the family from the addresses, then creates and configures the socket. Null on failure, with the
// reason added to the incident.
created_socket create_socket(socket_kind kind, int32_t protocol, const optional<address>& local,
                             const optional<address>& remote, int32_t type_of_service, bool no_delay,
                             request_incident& failure)
{
    created_socket result;
    bool dual_stack = false;
    const address* decisive = nullptr;
    if (local && local->has_ip())
        decisive = &*local;
    else if (remote && remote->has_ip())
        decisive = &*remote;
    if (decisive)
        result.family = decisive->ipv4 != 0 ? AF_INET : AF_INET6;
    else
        dual_stack = true;

    const bool datagram = kind == socket_kind::datagram;
    int descriptor = -1;
    array_const_ref<char> step;
    if (datagram && protocol == int32_t(datagram_protocol::udp)) {
        step = "try_create_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP)";
        descriptor = ::socket(result.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    } else if (datagram && protocol == int32_t(datagram_protocol::icmp)) {
        step = "try_create_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMP)";
        // ICMP for IPv6 is a protocol with its own number, so the protocol has to follow the
        // chosen family.
        const int icmp = result.family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
        descriptor = ::socket(result.family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, icmp);
        // Without the right to raw sockets the kernel's ping sockets carry echo traffic.
        if (descriptor < 0 && (errno == EPERM || errno == EACCES))
            descriptor = ::socket(result.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, icmp);
    } else if (!datagram && protocol == int32_t(stream_protocol::tcp)) {
        step = "try_create_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP)";
        descriptor = ::socket(result.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    } else {
        failure.add("Reason", "The desired socket protocol is not supported.")
            .add("Desired Socket Protocol", datagram ? datagram_protocol_name(datagram_protocol(protocol))
                                                     : stream_protocol_name(stream_protocol(protocol)));
        return result;
    }
    if (descriptor < 0) {
        failure.failed_step(step, errno);
        return result;
    }
    // Owns the descriptor until release() passes it to the record, so the return after a refused
    // option does not leak it.
    auto_generic_handle owned(descriptor);

    // One row per socket option: the text for the incident, the setsockopt arguments, and whether
    // the option applies to this socket.
    struct option_step
    {
        array_const_ref<char> text;
        int level;
        int name;
        const void* value;
        socklen_t size;
        bool wanted;
    };
    const int on = 1;
    const int off = 0;
    // The first field turns lingering off: close returns at once, and the kernel still tries to
    // deliver what is queued.
    const linger no_linger = {0, 0};
    // The connection gives up after 30 s without acknowledgement.
    const unsigned int user_timeout = 30000;
    const bool v6 = result.family == AF_INET6;
    // The two IPV6_V6ONLY rows exclude each other, and an IPv6 socket gets exactly one of them,
    // because the system-wide default can be changed. The option has to be set before bind.
    const option_step steps[] = {
        {"enable_ipv6_dual_stack()", IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off, v6 && dual_stack},
        // Linux makes IPv6 sockets dual stack by default.
        {"setsockopt(IPPROTO_IPV6, IPV6_V6ONLY = 1)", IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on, v6 && !dual_stack},
        {"setsockopt(SOL_SOCKET, SO_KEEPALIVE = 1)", SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on, !datagram},
        {"setsockopt(SOL_SOCKET, SO_LINGER = {false, 0})", SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger,
         !datagram},
        {"setsockopt(IPPROTO_TCP, TCP_MAXRT = 30)", IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout,
         !datagram},
        // Sockets accepted from a listener inherit it.
        {"setsockopt(IPPROTO_TCP, TCP_NODELAY = 1)", IPPROTO_TCP, TCP_NODELAY, &on, sizeof on, !datagram && no_delay},
    };
    // The rows are applied in order, and the first refusal abandons the socket: the caller gets a
    // null record, unlike after a failed bind or connect.
    for (const option_step& s : steps) {
        if (s.wanted && ::setsockopt(descriptor, s.level, s.name, s.value, s.size) != 0) {
            failure.failed_step(s.text, errno);
            return result;
        }
    }

    if (type_of_service != 0) {
        string origin(manager_origin);
        origin.append("create_socket");
        const array_const_ref<char> message =
            datagram ? "\nFailed to set TOS byte for datagram socket." : "\nFailed to set TOS byte for stream socket.";
        // A dual-stack socket needs both options: IP_TOS marks its IPv4 traffic and IPV6_TCLASS
        // its IPv6 traffic. A refusal is logged and the socket is kept.
        if ((!v6 || dual_stack) && !set_int_option(descriptor, IPPROTO_IP, IP_TOS, type_of_service))
            log_tos_failure(origin, message, type_of_service, "setsockopt(IPPROTO_IP, IP_TOS) failed", errno);
        if (v6 && !set_int_option(descriptor, IPPROTO_IPV6, IPV6_TCLASS, type_of_service))
            log_tos_failure(origin, message, type_of_service, "setsockopt(IPPROTO_IPV6, IPV6_TCLASS) failed", errno);
    }

    // The converter is fixed together with the family. An IPv6 socket takes IPv4 destinations only
    // in mapped form, which to_sockaddr_in6 writes.
    result.made.reset(
        new socket_record(owned.release(), v6 ? posix::network::to_sockaddr_in6 : posix::network::to_sockaddr_in));
    return result;
}

void bind_socket(socket_record& r, const optional<address>& local, request_incident& failure)
{
    // bind_socket, connect_socket and listen_socket leave the descriptor alone once the record has
    // an error, so the first failure is the one that is reported.
    if (!local || !r.errors.empty() || unspecified(*local))
        return;
    sockaddr_storage storage;
    const socklen_t length = r.converter(*local, storage);
    if (::bind(r.socket, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
        return;
    // Saved at once, because building the texts below may change errno.
    const int32_t code = errno;
    failure.add("Local Address", local->text());
    failure.failed_step("bind()", code);
    record_failure(r, code, "bind()");
}

void connect_socket(socket_record& r, const optional<address>& remote, qos_holder* qos, request_incident& failure)
{
    // Stored even when the connect is skipped or fails, so that endpoints_of can name the peer.
    // The record is in no group yet, so this is written without its lock.
    r.remote_address = remote;
    if (!r.errors.empty())
        return;
    int32_t code = 0;
    array_const_ref<char> operation = "connect()";
    if (!remote) {
        // Refusals decided here without a system call use errno values too, so they share the
        // reporting at the end with a failed connect().
        code = EAFNOSUPPORT;
    } else if (refused_destination(*remote)) {
        code = EADDRNOTAVAIL;
    } else {
        if (qos) {
            // This lock guards the manager's once-only flag; datagram_socket::do_write takes it
            // for the same call.
            thread::mutex::lock hold(qos->lock);
            qos->manager.handle_remote_address(r.socket, *remote);
        }
        // A multicast destination is joined, not connected: a connected datagram socket accepts
        // only datagrams whose source is the connected address, and a group address is never a
        // source.
        if (is_multicast(*remote)) {
            group_req request;
            std::memset(&request, 0, sizeof request);
            // Needs the bind to have run already, since the interface is found by the socket's
            // local address. Index 0 leaves the choice to the system.
            request.gr_interface = socket_requests::interface_index_of(r.socket);
            const bool v4 = remote->ipv4 != 0;
            if (v4)
                posix::network::to_sockaddr_in(*remote, request.gr_group);
            else
                posix::network::to_sockaddr_in6(*remote, request.gr_group);
            const int level = v4 ? IPPROTO_IP : IPPROTO_IPV6;
            operation = v4 ? "setsockopt(IPPROTO_IP, MCAST_JOIN_GROUP)" : "setsockopt(IPPROTO_IPV6, MCAST_JOIN_GROUP)";
            if (::setsockopt(r.socket, level, MCAST_JOIN_GROUP, &request, sizeof request) != 0) {
                code = errno;
            } else {
                // A hop limit of 3 lets a datagram pass two routers, where the default of 1 keeps
                // it on the local network. The operation text changes first, so that a failure
                // names this step and not the join.
                operation = v4 ? "setsockopt(IPPROTO_IP, IP_MULTICAST_TTL = 3)"
                               : "setsockopt(IPPROTO_IPV6, IPV6_MULTICAST_HOPS = 3)";
                if (!set_int_option(r.socket, level, v4 ? IP_MULTICAST_TTL : IPV6_MULTICAST_HOPS, 3))
                    code = errno;
            }
        } else {
            sockaddr_storage storage;
            const socklen_t length = r.converter(*remote, storage);
            if (::connect(r.socket, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
                code = errno;
                if (code == EINPROGRESS && connected_already(r.socket))
                    return;
                // A connect in progress counts as a blocked write, since the socket becomes
                // writable once the connection is made or has failed. The connecting bit records
                // that this wait is for the connection and not for buffer space.
                if (code == EINPROGRESS) {
                    thread::mutex::lock hold(r.lock);
                    r.flags |=
                        socket_flags::write_would_block | socket_record::write_interest | socket_record::connecting;
                    return;
                }
            }
        }
    }
    if (code == 0)
        return;
    failure.add("Remote Address", remote ? remote->text() : string("nullptr"));
    failure.failed_step(operation, code);
    record_failure(r, code, operation);
}

void listen_socket(socket_record& r, request_incident& failure)
{
    if (!r.errors.empty())
        return;
    // Without a bind before it, as for an unspecified local address, listen picks a free port
    // itself; do_endpoint then tells which one.
    if (::listen(r.socket, SOMAXCONN) == 0)
        return;
    const int32_t code = errno;
    record_failure(r, code, "listen()");
    failure.failed_step("listen()", code);
}

// Logs the non-zero byte and opens the request's incident.
string request_origin(array_const_ref<char> function, int32_t type_of_service)
{
    string origin(manager_origin);
    origin.append(function);
    if (type_of_service != 0) {
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
            log.message(origin)
                .message("\nCreating socket with non-zero TOS byte.")
                .attribute("Type of Service", type_of_service);
    }
    return origin;
}

// Null for a type of service of 0, so the callers' null tests skip the priority setting.
auto_ptr<qos_holder> qos_for(int32_t type_of_service)
{
    return type_of_service != 0 ? auto_ptr<qos_holder>(new qos_holder(type_of_service)) : auto_ptr<qos_holder>();
}

auto_ptr<low_latency::datagram_socket::abstract_concept>
datagram_request(array_const_ref<char> function, const group_reference& group, const optional<address>& local,
                 const optional<address>* remote, const datagram_options& options, int32_t type_of_service)
{
    // A null `remote` means a listening request. A pointer to an empty optional is a connect
    // without an address, which connect_socket fails with EAFNOSUPPORT.
    const string origin = request_origin(function, type_of_service);
    request_incident failure(origin, "\nCannot create datagram socket.");
    created_socket created = create_socket(socket_kind::datagram, int32_t(options.protocol), local,
                                           remote ? *remote : optional<address>(), type_of_service, false, failure);
    if (!created.made)
        return auto_ptr<low_latency::datagram_socket::abstract_concept>();
    created.made->fail_on_io_error = options.fail_on_io_error;
    // A smaller buffer than asked only loses more datagrams in a burst, so a refusal is no failure.
    if (options.receive_buffer_bytes > 0)
        set_int_option(created.made->socket, SOL_SOCKET, SO_RCVBUF, options.receive_buffer_bytes);
    auto_ptr<qos_holder> qos = qos_for(type_of_service);
    bind_socket(*created.made, local, failure);
    if (remote)
        connect_socket(*created.made, *remote, qos.get(), failure);
    if (created.made->errors.empty())
        failure.dismiss();
    // The socket is returned even when bind or connect failed; its record then carries the error,
    // and the caller learns of it from the flags and errors. Only a failed create_socket gives
    // null.
    return auto_ptr<low_latency::datagram_socket::abstract_concept>(
        new low_latency::datagram_socket::model<datagram_socket>(group, std::move(created.made), std::move(qos)));
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Quality of service

qos_manager::qos_manager(int32_t type_of_service) noexcept
    : m_type(traffic_type_of(type_of_service)), m_type_of_service(type_of_service)
{
}

qos_manager::traffic_type qos_manager::traffic_type_of(int32_t type_of_service) noexcept
{
    // Only the top three bits, the former IP precedence, count. 0xB8 & 0xE0 is 0xA0, so it is
    // audio_video and gets priority 5 from priority_of; 0x28 & 0xE0 is 0x20, which is background
    // with priority 1.
    switch (type_of_service & 0xE0) {
    case 0x00:
        return best_effort;
    case 0x20:
        return background;
    case 0xC0:
    case 0xE0:
        return control;
    default:
        return audio_video;
    }
}

int32_t qos_manager::priority_of(traffic_type type) noexcept
{
    // The kernel's bands: bulk, best effort, video, interactive; all below those that need privileges.
    switch (type) {
    case background:
        return 1;
    case audio_video:
        return 5;
    case control:
        return 6;
    default:
        return 0;
    }
}

// The priority belongs to the whole socket, so the address is not looked at and one success is
// enough. After a failure m_flow_set stays false, and the next destination tries again. Callers
// hold the qos_holder's lock.
void qos_manager::handle_remote_address(int socket, const address&)
{
    if (m_flow_set)
        return;
    if (!set_int_option(socket, SOL_SOCKET, SO_PRIORITY, priority_of(m_type))) {
        log_tos_failure("qor::network::low_latency::platform::socket_group_manager::qos_manager::handle_remote_address",
                        "\nFailed to set TOS byte for socket.", m_type_of_service,
                        "setsockopt(SOL_SOCKET, SO_PRIORITY) failed", errno);
        return;
    }
    m_flow_set = true;
}

// ---------------------------------------------------------------------------------------------------------
// Operations shared by datagram and stream sockets

socket_object::socket_object(group_reference group, auto_ptr<socket_record> made, auto_ptr<qos_holder> qos)
    : m_record(nullptr), m_group(std::move(group)), m_qos(std::move(qos))
{
    // The group takes over the record, and m_record is a plain pointer to it from here until
    // detach_socket in the destructor. This is done in the body because m_group must be set first.
    m_record = m_group->add_socket(std::move(made));
}

socket_object::~socket_object()
{
    m_group->detach_socket(m_record);
}

// The result is a snapshot; the network thread may change the flags as soon as the lock is left.
uint32_t socket_object::do_flags()
{
    thread::mutex::lock hold(m_record->lock);
    return m_record->flags;
}

namespace
{
// Under the list's lock: drops the entries that only the list still holds and those of `dropped`, closes up
// the others in their order and hands each of them to `each`.
template <typename Each>
void walk_counters(array<shared_ptr<traffic_counter>>& counters, const traffic_counter* dropped, const Each& each)
{
    // A use count of 1 means that the list is the only holder, so nobody can read the counter any
    // more. With A, B, C and B dropped, A stays at 0, C moves to 1, and the one surplus element is
    // popped at the end.
    int32_t kept = 0;
    for (int32_t i = 0; i < counters.size(); ++i) {
        if (counters[i].get() == dropped || counters[i].use_count() == 1)
            continue;
        each(*counters[i]);
        if (kept != i)
            counters[kept] = std::move(counters[i]);
        ++kept;
    }
    counters.pop_back(counters.size() - kept);
}

uint32_t start_record(const group_reference& group, socket_record* r, flags_changed_callback callback)
{
    // After the swap `holder` has the previous callback and is destroyed on return, so the
    // callback's destructor does not run under the record's lock.
    shared_ptr<flags_changed_callback> holder = make_shared<flags_changed_callback>(std::move(callback));
    uint32_t flags = 0;
    {
        thread::mutex::lock hold(r->lock);
        // The callback is installed and the flags are read under one lock: the caller gets the
        // state at that moment, and later changes find the new callback in place.
        r->callback_holder.swap(holder);
        flags = r->flags;
    }
    if (group->activate_socket(r))
        group->wake();
    return flags;
}

void set_would_block_bits(const group_reference& group, socket_record* r, uint32_t bits)
{
    bool changed = false;
    {
        thread::mutex::lock hold(r->lock);
        // Bit 1 stands for reading and bit 2 for writing; 3 sets both. The group hears of it only
        // when a flag really changed, so repeated calls give the network thread no extra work.
        const uint32_t before = r->flags;
        if ((bits & 1) != 0)
            r->flags |= socket_flags::read_would_block;
        if ((bits & 2) != 0)
            r->flags |= socket_flags::write_would_block;
        changed = r->flags != before;
    }
    if (changed)
        group->mark_dirty(r);
}

void copy_errors(socket_record* r, array<error_stack::entry>& out)
{
    // Appends to whatever `out` already holds, under the lock so that the list cannot change
    // midway.
    thread::mutex::lock hold(r->lock);
    for (const error_stack::entry& e : r->errors)
        out.push_back(e);
}

void set_error_on(const group_reference& group, socket_record* r, array<error_stack::entry> errors)
{
    {
        thread::mutex::lock hold(r->lock);
        // The first error wins: a later call finds the bit set and leaves the stored entries
        // alone. mark_dirty follows after the lock is left, as in the neighbouring functions.
        if ((r->flags & socket_flags::error) != 0)
            return;
        r->flags |= socket_flags::error | socket_record::error_pending;
        r->errors = std::move(errors);
    }
    group->mark_dirty(r);
}

void post_flags_changed_on(const group_reference& group, socket_record* r)
{
    {
        thread::mutex::lock hold(r->lock);
        // A set bit already stands for a report on its way, so several posts collapse into one.
        if ((r->flags & socket_flags::posted_flags_changed) != 0)
            return;
        r->flags |= socket_flags::posted_flags_changed;
    }
    group->mark_dirty(r);
}

// Input that arrives while nothing waits for it.
bool input_pending(int socket) noexcept
{
    pollfd p{socket, POLLIN, 0};
    // A result other than 0 counts as pending, a hang-up or a failure of poll itself included. A
    // needless turn of the network thread costs little, while overlooked input would leave the
    // reader waiting.
    return ::poll(&p, 1, 0) != 0;
}

io_result would_block_on(const group_reference& group, socket_record* r, bool write)
{
    const uint32_t interest = write ? socket_record::write_interest : socket_record::read_interest;
    bool armed = false;
    bool watched = false;
    {
        thread::mutex::lock hold(r->lock);
        // True only for the call that sets the interest, so a second would-block result before the
        // thread reacts does not mark the record again. The interest must be set before
        // input_pending looks: what came earlier is found by the poll, and what comes later finds
        // the interest set.
        armed = (r->flags & interest) == 0;
        r->flags |= interest | (write ? socket_flags::write_would_block : socket_flags::read_would_block);
        watched = !write && r->watching_input && (r->flags & socket_flags::error) == 0;
    }
    // An edge-triggered watch for input reports whatever arrives from now on, and the interest is set:
    // the network thread needs no turn unless input came before, which only its re-arming reports.
    if (armed && watched && !input_pending(r->socket))
        return io_result{0, result_code::would_block};
    if (armed)
        group->mark_dirty(r);
    return io_result{0, result_code::would_block};
}
} // namespace

uint32_t socket_object::do_start(flags_changed_callback callback)
{
    return start_record(m_group, m_record, std::move(callback));
}

void socket_object::do_set_would_block(uint32_t bits)
{
    set_would_block_bits(m_group, m_record, bits);
}

void socket_object::do_errors(array<error_stack::entry>& out)
{
    copy_errors(m_record, out);
}

void socket_object::do_set_error(array<error_stack::entry> errors)
{
    set_error_on(m_group, m_record, std::move(errors));
}

void socket_object::do_post_flags_changed()
{
    post_flags_changed_on(m_group, m_record);
}

void socket_object::do_construct_object(background_object& object)
{
    socket_group_manager::shared::construct_object(m_group, object);
}

void socket_object::do_attach_counter(shared_ptr<traffic_counter> counter)
{
    thread::mutex::lock hold(m_counter_lock);
    m_counters.push_back(std::move(counter));
}

void socket_object::do_detach_counter(const traffic_counter* counter)
{
    thread::mutex::lock hold(m_counter_lock);
    // A counter that is not in the list is no error; the walk then only drops the entries that
    // nobody else holds.
    walk_counters(m_counters, counter, [](traffic_counter&) {});
}

io_result socket_object::would_block(bool write)
{
    return would_block_on(m_group, m_record, write);
}

void socket_object::count(traffic_direction direction, int64_t bytes)
{
    // Two locks are taken in a fixed order: the list's first, then that of one counter at a time.
    // The null argument names no counter to drop, so only abandoned ones leave the list here.
    thread::mutex::lock hold(m_counter_lock);
    walk_counters(m_counters, nullptr, [direction, bytes](traffic_counter& c) {
        thread::mutex::lock hold_counter(c.lock);
        switch (direction) {
        case traffic_direction::stream_received:
            c.stream_bytes_received += bytes;
            break;
        case traffic_direction::stream_sent:
            c.stream_bytes_sent += bytes;
            break;
        // An empty datagram adds 0 bytes and still counts as one packet.
        case traffic_direction::datagram_received:
            c.datagram_bytes_received += bytes;
            ++c.datagram_packets_received;
            break;
        case traffic_direction::datagram_sent:
            c.datagram_bytes_sent += bytes;
            ++c.datagram_packets_sent;
            break;
        }
    });
}

endpoints socket_object::endpoints_of(array_const_ref<char> origin, bool datagram)
{
    // A stored remote address is preferred to getpeername, which would fail while a connect is in
    // progress and for a multicast group that was joined but not connected. Accepted sockets store
    // none, so they are asked.
    optional<address> stored;
    {
        thread::mutex::lock hold(m_record->lock);
        stored = m_record->remote_address;
    }
    sockaddr_storage local;
    socklen_t local_length = sizeof local;
    posix::network::clear_sockaddr(local);
    const bool local_read = ::getsockname(m_record->socket, reinterpret_cast<sockaddr*>(&local), &local_length) == 0;
    // Taken before getpeername can overwrite errno.
    const int32_t local_error = local_read ? 0 : errno;
    sockaddr_storage peer;
    posix::network::clear_sockaddr(peer);
    bool peer_read = false;
    int32_t peer_error = 0;
    if (!stored) {
        socklen_t peer_length = sizeof peer;
        peer_read = ::getpeername(m_record->socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0;
        peer_error = peer_read ? 0 : errno;
    }
    endpoints result;
    // ENOTCONN is normal for a listening datagram socket, which has no single peer, and its remote
    // address then comes out empty. For a stream the same error is a failure.
    const bool peer_ok = stored || peer_read || (datagram && peer_error == ENOTCONN);
    if (local_read && peer_ok) {
        address a;
        posix::network::to_address(local, a);
        result.local = std::move(a);
        if (stored) {
            result.remote = stored;
        } else {
            address b;
            if (peer_read)
                posix::network::to_address(peer, b);
            result.remote = std::move(b);
        }
        return result;
    }
    if (!local_read)
        log_failure(origin, "\ngetsockname() failed.", m_record->socket, local_error);
    if (!peer_ok)
        log_failure(origin, "\ngetpeername() failed.", m_record->socket, peer_error);
    // A failure gives two empty addresses with `failed` set, even when one of the two calls
    // succeeded, so the caller does not get half a pair.
    result.local = address();
    result.remote = address();
    result.failed = true;
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Datagram sockets

io_result datagram_socket::do_read(array_ref<unsigned char> buffer, address* source)
{
    static constexpr array_const_ref<char> origin = "qor::network::low_latency::platform::datagram_socket::do_read";
    for (;;) {
        sockaddr_storage from;
        socklen_t from_length = sizeof from;
        posix::network::clear_sockaddr(from);
        // MSG_TRUNC gives the datagram's whole length, so that one too large for the buffer shows.
        const ssize_t n = ::recvfrom(m_record->socket, buffer.data(), size_t(buffer.size()), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        // With a buffer of 1000 bytes a datagram of 1500 gives n = 1500, fails this test and
        // becomes EMSGSIZE below; the receive has already taken it off the queue. n = 0 is an
        // empty datagram and a success.
        if (n >= 0 && n <= buffer.size()) {
            if (source)
                posix::network::to_address(from, *source);
            count(traffic_direction::datagram_received, n);
            return io_result{int32_t(n), result_code::no_error};
        }
        const int32_t code = n >= 0 ? EMSGSIZE : errno;
        if (code == EAGAIN || code == EWOULDBLOCK)
            return would_block(false);
        // An ICMP error for an earlier datagram: it concerns no datagram waiting here.
        if (code == ECONNREFUSED || code == EINTR)
            continue;
        log_failure(origin, "\nrecvfrom() failed.", m_record->socket, code);
        if (code == EMSGSIZE)
            return io_result{0, result_code::message_too_long};
        // The option decides whether an unexpected error marks the whole socket as failed or costs
        // only this call. An oversized datagram has returned above and does not mark the socket.
        if (m_record->fail_on_io_error)
            record_failure(*m_record, code, "recvfrom()");
        return io_result{0, result_code::general};
    }
}

io_result datagram_socket::do_write(array_const_ref<unsigned char> bytes, const address* destination)
{
    static constexpr array_const_ref<char> origin = "qor::network::low_latency::platform::datagram_socket::do_write";
    const array_const_ref<char> call = destination ? "sendto()" : "send()";
    int32_t code = 0;
    if (destination && no_destination(*destination)) {
        code = EAFNOSUPPORT;
    } else if (destination && refused_destination(*destination)) {
        code = EADDRNOTAVAIL;
    } else {
        if (destination && m_qos) {
            thread::mutex::lock hold(m_qos->lock);
            m_qos->manager.handle_remote_address(m_record->socket, *destination);
        }
        sockaddr_storage to;
        socklen_t to_length = 0;
        if (destination)
            to_length = m_record->converter(*destination, to);
        // The failed first call clears the pending error, so the second one normally sends. If
        // that fails in the same way, the error is reported like others, and the call cannot loop.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ssize_t n = destination ? ::sendto(m_record->socket, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL,
                                                     reinterpret_cast<const sockaddr*>(&to), to_length)
                                          : ::send(m_record->socket, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (n >= 0) {
                count(traffic_direction::datagram_sent, n);
                return io_result{int32_t(n), result_code::no_error};
            }
            code = errno;
            // A pending ICMP error of an earlier datagram fails this call once; this datagram is still to go.
            if (code != ECONNREFUSED && code != EINTR)
                break;
        }
        if (code == EAGAIN || code == EWOULDBLOCK)
            return would_block(true);
    }
    string message("\n");
    format_append(message, "%{} failed.", call);
    log_failure(origin, message, m_record->socket, code);
    // Returned before the failure can be recorded, because a shorter datagram may still go through
    // the same socket. The unreachable results further down are recorded first if fail_on_io_error
    // is set.
    if (code == EMSGSIZE)
        return io_result{0, result_code::message_too_long};
    if (m_record->fail_on_io_error)
        record_failure(*m_record, code, call);
    if (code == ENETUNREACH)
        return io_result{0, result_code::network_unreachable};
    if (code == EHOSTUNREACH)
        return io_result{0, result_code::host_unreachable};
    return io_result{0, result_code::general};
}

endpoints datagram_socket::do_endpoints()
{
    return endpoints_of("qor::network::low_latency::platform::datagram_socket::do_endpoints", true);
}

// ---------------------------------------------------------------------------------------------------------
// Stream sockets

const uint8_t stream_socket::platform_type[16] = {0x49, 0xFD, 0x01, 0x98, 0xF6, 0x26, 0x04, 0x4B,
                                                  0xBF, 0xFC, 0x79, 0x90, 0xE1, 0x59, 0xB2, 0xAC};

void* stream_socket::do_query_platform(const uint8_t (&type)[16])
{
    // Only an exact match of all 16 bytes gives a pointer. It comes from a stream_socket and loses
    // its type here, so the caller must cast it back to exactly that type.
    return std::memcmp(type, platform_type, 16) == 0 ? this : nullptr;
}

io_result stream_socket::do_read(array_ref<unsigned char> buffer)
{
    // recv into no room returns 0 as the end of the stream does.
    if (buffer.empty())
        return io_result{0, result_code::no_error};
    ssize_t n = 0;
    do
        n = ::recv(m_record->socket, buffer.data(), size_t(buffer.size()), 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        count(traffic_direction::stream_received, n);
        return io_result{int32_t(n), result_code::no_error};
    }
    if (n == 0) {
        int32_t reset = 0;
        {
            thread::mutex::lock hold(m_record->lock);
            reset = m_record->reset_after_input;
            // The test for a kept reset and the end_of_stream bit share one lock, so do_write
            // cannot store a reset between them.
            if (reset == 0) {
                m_record->flags |= socket_record::end_of_stream;
                // Zero bytes with message_too_long is how a stream read returns the orderly end;
                // no_error with zero bytes is left to the empty buffer.
                return io_result{0, result_code::message_too_long};
            }
        }
        // The end of what came before a reset is the reset's failure.
        log_failure("qor::network::low_latency::platform::stream_socket::do_read", "\nrecv() failed.", m_record->socket,
                    reset);
        record_failure(*m_record, reset, "recv()");
        return io_result{0, result_code::general};
    }
    const int32_t code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK)
        return would_block(false);
    log_failure("qor::network::low_latency::platform::stream_socket::do_read", "\nrecv() failed.", m_record->socket,
                code);
    // Recorded without asking for an option, unlike in datagram sockets: a byte stream cannot go
    // on after a failed read.
    record_failure(*m_record, code, "recv()");
    return io_result{0, result_code::general};
}

io_result stream_socket::do_write(array_const_ref<unsigned char> bytes)
{
    // After a reset only the reads go on; the group reports no writability.
    bool reset = false;
    {
        thread::mutex::lock hold(m_record->lock);
        // reset_after_input is the errno value of a reset that came while received bytes were
        // still waiting. Until do_read has taken those bytes and reported the reset, writes only
        // claim to be blocked.
        reset = m_record->reset_after_input != 0;
    }
    if (reset)
        return would_block(true);
    ssize_t n = 0;
    // MSG_NOSIGNAL makes a write to a broken connection fail with EPIPE; otherwise SIGPIPE would
    // by default end the process.
    do
        n = ::send(m_record->socket, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // The kernel may take fewer bytes than offered; the result tells how many, and the rest is
    // left to the caller.
    if (n >= 0) {
        count(traffic_direction::stream_sent, n);
        return io_result{int32_t(n), result_code::no_error};
    }
    const int32_t code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK)
        return would_block(true);
    // The send took the reset's error, or the group took it first and the send met the broken pipe: kept
    // for the reads, which take what the peer sent before it first.
    if (code == ECONNRESET || code == EPIPE) {
        bool kept = false;
        {
            thread::mutex::lock hold(m_record->lock);
            // If ECONNRESET meets waiting input, the code is stored and the write looks blocked;
            // the reads drain the input, and the one that gets 0 bytes reports the reset. Without
            // waiting input the failure is recorded below at once. EPIPE is not stored itself; it
            // only respects a reset that is already kept.
            if (code == ECONNRESET && m_record->reset_after_input == 0 && m_record->input_waiting())
                m_record->reset_after_input = code;
            kept = m_record->reset_after_input != 0;
        }
        if (kept)
            return would_block(true);
    }
    log_failure("qor::network::low_latency::platform::stream_socket::do_write", "\nsend() failed.", m_record->socket,
                code);
    record_failure(*m_record, code, "send()");
    return io_result{0, result_code::general};
}

uint32_t stream_socket::do_finish_write()
{
    // Closes the sending side only: the peer sees the end of the stream, while reads here go on.
    // On both paths the flags are returned under the lock that covered the change, so they include
    // its effect.
    if (::shutdown(m_record->socket, SHUT_WR) == 0) {
        thread::mutex::lock hold(m_record->lock);
        m_record->flags |= socket_record::write_finished;
        return m_record->flags;
    }
    const int32_t code = errno;
    log_failure("qor::network::low_latency::platform::stream_socket::do_finish_write", "\nshutdown_write() failed.",
                m_record->socket, code);
    thread::mutex::lock hold(m_record->lock);
    m_record->record_failure(code, "shutdown_write()", QOR_LOCATION);
    return m_record->flags;
}

endpoints stream_socket::do_endpoints()
{
    return endpoints_of("qor::network::low_latency::platform::stream_socket::do_endpoints", false);
}

// ---------------------------------------------------------------------------------------------------------
// Listeners

stream_socket::listener::listener(group_reference listener_group, group_reference accepted_group,
                                  auto_ptr<socket_record> made, int32_t type_of_service)
    : m_record(nullptr),
      m_listener_group(std::move(listener_group)),
      m_accepted_group(std::move(accepted_group)),
      m_type_of_service(type_of_service)
{
    // The listening record belongs to m_listener_group, while accepted sockets join
    // m_accepted_group, so the traffic of connections need not share the listener's network
    // thread. m_listener_group must be set before this call.
    m_record = m_listener_group->add_socket(std::move(made));
}

stream_socket::listener::~listener()
{
    m_listener_group->detach_socket(m_record);
}

uint32_t stream_socket::listener::do_flags()
{
    thread::mutex::lock hold(m_record->lock);
    return m_record->flags;
}

std::pair<auto_ptr<low_latency::stream_socket::abstract_concept>, result_code> stream_socket::listener::accept()
{
    static constexpr array_const_ref<char> origin =
        "qor::network::low_latency::platform::stream_socket::listener::accept";
    using result = std::pair<auto_ptr<low_latency::stream_socket::abstract_concept>, result_code>;
    int accepted = -1;
    int32_t code = 0;
    // Goes on to the next queued connection after an error that concerns only a lost one. It ends
    // with a connection, an empty queue or a failure of the listener itself.
    do {
        // Linux does not pass O_NONBLOCK from the listener on to the accepted socket, so both
        // flags are asked for here. The peer's address is not fetched; endpoints_of gets it from
        // getpeername when needed.
        accepted = ::accept4(m_record->socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        code = accepted < 0 ? errno : 0;
    } while (accepted < 0 && transient_accept_error(code));
    if (accepted < 0) {
        if (code == EAGAIN || code == EWOULDBLOCK) {
            // A listener becomes readable when a connection waits, so it is the read interest that
            // gets armed.
            would_block_on(m_listener_group, m_record, false);
            return result(nullptr, result_code::would_block);
        }
        log_failure(origin, "\naccept() failed.", m_record->socket, code);
        record_failure(*m_record, code, "accept()");
        return result(nullptr, result_code::general);
    }
    // Closes the new connection on the early return below, until release() hands it to the record.
    auto_generic_handle owned(accepted);
    const int on = 1;
    const linger no_linger = {0, 0};
    array_const_ref<char> failed_step;
    if (::setsockopt(accepted, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        failed_step = "setsockopt(SOL_SOCKET, SO_KEEPALIVE = 1)";
    else if (::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger) != 0)
        failed_step = "setsockopt(SOL_SOCKET, SO_LINGER = {false, 0})";
    if (failed_step.size() > 0) {
        // Still the errno of the failed setsockopt, as nothing in between makes a system call. The
        // listener's record gets no error here: only this connection is lost, and later accepts go
        // on.
        code = errno;
        if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
            string reason(failed_step);
            reason.append(" failed");
            log.message(origin)
                .message("\nFailed to setup accepted socket.")
                .attribute("Listening Socket", uint64_t(uint32_t(m_record->socket)))
                .attribute("Accepted Socket", uint64_t(uint32_t(accepted)))
                .attribute("Reason", reason)
                .attribute("Error Code", error_text(code));
        }
        return result(nullptr, result_code::general);
    }
    if (m_type_of_service != 0) {
        if (!set_int_option(accepted, IPPROTO_IP, IP_TOS, m_type_of_service))
            log_tos_failure(origin, "\nFailed to set TOS byte for stream socket.", m_type_of_service,
                            "setsockopt(IPPROTO_IP, IP_TOS) failed", errno);
        if (!set_int_option(accepted, IPPROTO_IPV6, IPV6_TCLASS, m_type_of_service))
            log_tos_failure(origin, "\nFailed to set TOS byte for stream socket.", m_type_of_service,
                            "setsockopt(IPPROTO_IPV6, IPV6_TCLASS) failed", errno);
    }
    // An accepted socket has the listener's family, so it needs the same converter.
    auto_ptr<socket_record> made(new socket_record(owned.release(), m_record->converter));
    return result(
        auto_ptr<low_latency::stream_socket::abstract_concept>(new low_latency::stream_socket::model<stream_socket>(
            m_accepted_group, std::move(made), auto_ptr<qos_holder>())),
        result_code::no_error);
}

uint32_t stream_socket::listener::do_start(flags_changed_callback callback)
{
    // The listener's operations use the same free functions as socket_object, applied to its own
    // record and m_listener_group, so locking and wake-ups follow the same rules.
    return start_record(m_listener_group, m_record, std::move(callback));
}

void stream_socket::listener::do_request_accept()
{
    // 1 is the read bit of set_would_block_bits, which for a listener means waiting for a
    // connection.
    set_would_block_bits(m_listener_group, m_record, 1);
}

endpoint stream_socket::listener::do_endpoint()
{
    sockaddr_storage local;
    socklen_t length = sizeof local;
    posix::network::clear_sockaddr(local);
    endpoint result;
    address a;
    // After a bind to port 0 this is how the port that the system chose is learned. On failure the
    // address stays empty and `failed` is set.
    if (::getsockname(m_record->socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        log_failure("qor::network::low_latency::platform::stream_socket::listener::do_endpoint",
                    "\ngetsockname() failed.", m_record->socket, errno);
        result.failed = true;
    } else {
        posix::network::to_address(local, a);
    }
    result.local = std::move(a);
    return result;
}

void stream_socket::listener::do_errors(array<error_stack::entry>& out)
{
    copy_errors(m_record, out);
}

void stream_socket::listener::do_set_error(array<error_stack::entry> errors)
{
    set_error_on(m_listener_group, m_record, std::move(errors));
}

void stream_socket::listener::do_post_flags_changed()
{
    post_flags_changed_on(m_listener_group, m_record);
}

void stream_socket::listener::do_construct_object(background_object& object)
{
    socket_group_manager::shared::construct_object(m_listener_group, object);
}

// ---------------------------------------------------------------------------------------------------------
// Requests

auto_ptr<low_latency::datagram_socket::abstract_concept>
socket_requests::connect_datagram(const group_reference& group, const optional<address>& local,
                                  const optional<address>& remote, const datagram_options& options,
                                  int32_t type_of_service)
{
    return datagram_request("connect_datagram", group, local, &remote, options, type_of_service);
}

auto_ptr<low_latency::datagram_socket::abstract_concept>
socket_requests::listen_datagram(const group_reference& group, const optional<address>& local,
                                 const datagram_options& options, int32_t type_of_service)
{
    // The null remote skips connect_socket, so the socket takes datagrams from different senders
    // and do_read reports each source.
    return datagram_request("listen_datagram", group, local, nullptr, options, type_of_service);
}

auto_ptr<low_latency::stream_socket::abstract_concept>
socket_requests::connect_stream(const group_reference& group, const optional<address>& local,
                                const optional<address>& remote, const stream_options& options, int32_t type_of_service)
{
    const string origin = request_origin("connect_stream", type_of_service);
    request_incident failure(origin, "\nCannot create stream socket.");
    // Tested before a descriptor exists, so the return has nothing to undo and the incident gives
    // the reason.
    if (options.buffered) {
        failure.add("Reason", "Buffered mode of operation is not supported.");
        return auto_ptr<low_latency::stream_socket::abstract_concept>();
    }
    created_socket created = create_socket(socket_kind::stream, int32_t(options.protocol), local, remote,
                                           type_of_service, options.no_delay, failure);
    if (!created.made)
        return auto_ptr<low_latency::stream_socket::abstract_concept>();
    auto_ptr<qos_holder> qos = qos_for(type_of_service);
    // Must come before the connect, which would tie an unbound socket to an address and port of
    // the system's choice, after which bind fails.
    bind_socket(*created.made, local, failure);
    connect_socket(*created.made, remote, qos.get(), failure);
    if (created.made->errors.empty())
        failure.dismiss();
    return auto_ptr<low_latency::stream_socket::abstract_concept>(
        new low_latency::stream_socket::model<stream_socket>(group, std::move(created.made), std::move(qos)));
}

auto_ptr<low_latency::stream_socket::listener::abstract_concept>
socket_requests::listen_stream(const group_reference& listener_group, const optional<address>& local,
                               const stream_options& options, const group_reference& accepted_group,
                               int32_t type_of_service)
{
    const string origin = request_origin("listen_stream", type_of_service);
    request_incident failure(origin, "\nCannot create listening stream socket.");
    if (options.buffered) {
        failure.add("Reason", "Buffered mode of operation is not supported.");
        return auto_ptr<low_latency::stream_socket::listener::abstract_concept>();
    }
    // A listener has no remote address, so the local one alone decides the family; without an IP
    // there, the dual-stack socket accepts both IPv4 and IPv6 connections.
    created_socket created = create_socket(socket_kind::stream, int32_t(options.protocol), local, optional<address>(),
                                           type_of_service, options.no_delay, failure);
    if (!created.made)
        return auto_ptr<low_latency::stream_socket::listener::abstract_concept>();
    // A failed bind leaves an error in the record, and listen_socket then does nothing; otherwise
    // the socket would listen on a port that nobody asked for.
    bind_socket(*created.made, local, failure);
    listen_socket(*created.made, failure);
    if (created.made->errors.empty())
        failure.dismiss();
    return auto_ptr<low_latency::stream_socket::listener::abstract_concept>(
        new low_latency::stream_socket::listener::model<stream_socket::listener>(
            listener_group, accepted_group, std::move(created.made), type_of_service));
}

uint32_t socket_requests::interface_index_of(int socket)
{
    try {
        sockaddr_storage local;
        socklen_t length = sizeof local;
        posix::network::clear_sockaddr(local);
        if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return 0;
        address a;
        posix::network::to_address(local, a);
        array<posix::network::adapter> adapters;
        if (posix::network::get_adapters_addresses(AF_UNSPEC, adapters) != 0)
            return 0;
        for (const posix::network::adapter& adapter : adapters)
            for (const posix::network::unicast_address& u : adapter.unicast)
                if ((a.ipv4 != 0 && u.address.ipv4 == a.ipv4) || (!a.ipv6.is_zero() && u.address.ipv6 == a.ipv6))
                    return adapter.index;
    } catch (...) {
        // The system then picks the interface.
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// The communicator

communicator::~communicator()
{
    // Declared before the lock, so it is destroyed after the lock is left: ending a group joins
    // its thread, which must not happen under m_groups_lock.
    array<group_entry> groups;
    {
        thread::mutex::lock hold(m_groups_lock);
        groups = std::move(m_groups);
    }
}

void communicator::prune(const string& keep, const string* also_keep, array<group_reference>& released)
{
    // Drops the groups that only this list holds, apart from the one or two names the caller is
    // about to use, which may be idle. The references move to `released`, so the caller decides
    // when they end. The caller holds m_groups_lock.
    int32_t kept = 0;
    for (int32_t i = 0; i < m_groups.size(); ++i) {
        group_entry& e = m_groups[i];
        const bool wanted =
            e.name == keep || (also_keep && e.name == *also_keep) || !e.group || e.group.use_count() != 1;
        if (!wanted) {
            released.push_back(std::move(e.group));
            continue;
        }
        // Closes the gap without moving an entry onto itself; the surplus at the end is popped
        // after the loop.
        if (kept != i)
            m_groups[kept] = std::move(e);
        ++kept;
    }
    m_groups.pop_back(m_groups.size() - kept);
}

group_reference communicator::find_or_create(const string& name)
{
    // The caller holds m_groups_lock. An entry is added only when the search finds none, so names
    // stay unique in the list.
    group_entry* found = nullptr;
    for (group_entry& e : m_groups)
        if (e.name == name)
            found = &e;
    if (!found)
        found = &m_groups.emplace_back(group_entry{name, group_reference()});
    // A group whose thread failed serves no socket: it is replaced, and its users keep the old one.
    if (!found->group || found->group->dead())
        found->group = group_reference();
    if (!found->group)
        found->group = make_shared<socket_group_manager::shared>();
    // Returned as a counted reference, which raises the use count and so keeps the next prune from
    // dropping the group while the caller uses it.
    return found->group;
}

group_reference communicator::get_or_create_group(const string& name)
{
    // Released after the lock is left: a group's destruction joins its thread.
    array<group_reference> released;
    thread::mutex::lock hold(m_groups_lock);
    prune(name, nullptr, released);
    return find_or_create(name);
}

int32_t communicator::group_count()
{
    // Idle groups are still counted until the next request for a group prunes them.
    thread::mutex::lock hold(m_groups_lock);
    return m_groups.size();
}

auto_ptr<low_latency::stream_socket::abstract_concept> communicator::connect_stream(const optional<address>& local,
                                                                                    const optional<address>& remote,
                                                                                    const stream_options& options,
                                                                                    string group)
{
    // This reference holds the group for the whole call, so a request on another thread cannot
    // prune it before the new socket has joined.
    const group_reference g = get_or_create_group(group);
    return socket_requests::connect_stream(g, local, remote, options, type_of_service(options.traffic_class));
}

auto_ptr<low_latency::stream_socket::listener::abstract_concept>
communicator::listen_stream(const optional<address>& local, const stream_options& options, string group)
{
    group_reference accepted;
    group_reference listening;
    {
        // Declared before the lock for the same reason as in get_or_create_group: the dropped
        // groups end after the lock is left.
        array<group_reference> released;
        const string listeners;
        thread::mutex::lock hold(m_groups_lock);
        // Both names must survive this prune, since both groups are looked up next under the same
        // lock. If the two names are equal, the listener and its connections share one group.
        prune(group, &listeners, released);
        accepted = find_or_create(group);
        listening = find_or_create(listeners);
    }
    return socket_requests::listen_stream(listening, local, options, accepted, type_of_service(options.traffic_class));
}

auto_ptr<low_latency::datagram_socket::abstract_concept> communicator::connect_datagram(const optional<address>& local,
                                                                                        const optional<address>& remote,
                                                                                        const datagram_options& options,
                                                                                        string group)
{
    const group_reference g = get_or_create_group(group);
    return socket_requests::connect_datagram(g, local, remote, options, type_of_service(options.traffic_class));
}

auto_ptr<low_latency::datagram_socket::abstract_concept>
communicator::listen_datagram(const optional<address>& local, const datagram_options& options, string group)
{
    const group_reference g = get_or_create_group(group);
    return socket_requests::listen_datagram(g, local, options, type_of_service(options.traffic_class));
}

void communicator::construct_object(background_object& object, string group)
{
    // Like the socket requests, this creates the named group when it does not exist yet or when
    // its thread has failed.
    socket_group_manager::shared::construct_object(get_or_create_group(group), object);
}
} // namespace qor::network::low_latency::platform

namespace qor::network::low_latency
{
shared_ptr<communicator> make_platform_communicator()
{
    return make_shared<platform::communicator>();
}
} // namespace qor::network::low_latency
