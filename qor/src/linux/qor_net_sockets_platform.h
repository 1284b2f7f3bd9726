// The platform's low-latency sockets: creation, connection setup and operations on socket groups, the
// traffic priority of marked sockets, and the communicator with its table of named groups.
#pragma once

#include "net/qor_net_low_latency_sockets.h"
#include "qor_net_socket_group_platform.h"

#include <cstdint>
#include <utility>

namespace qor::network::low_latency::platform
{
using group_reference = shared_ptr<socket_group_manager::shared>;

// Gives a marked socket's traffic the queueing priority of its type of service, once the destination is
// known; a failure is logged and tried again at the next destination.
class qos_manager
{
public:
    enum traffic_type : int32_t
    {
        best_effort = 0,
        background = 1,
        audio_video = 3,
        control = 5,
    };

    explicit qos_manager(int32_t type_of_service) noexcept;

    // Callers hold the holder's lock.
    void handle_remote_address(int socket, const address& destination);

    static traffic_type traffic_type_of(int32_t type_of_service) noexcept;
    static int32_t dscp_of(int32_t type_of_service) noexcept { return (type_of_service & 0xFF) >> 2; }
    // The SO_PRIORITY value of the traffic type.
    static int32_t priority_of(traffic_type type) noexcept;

    traffic_type type() const noexcept { return m_type; }
    bool flow_set() const noexcept { return m_flow_set; }

private:
    traffic_type m_type;
    bool m_flow_set = false;
    int32_t m_type_of_service;
};

struct qos_holder
{
    explicit qos_holder(int32_t type_of_service) noexcept : manager(type_of_service) {}
    thread::mutex lock;
    qos_manager manager;
};

// What datagram and stream sockets share: the record in the group, the counters and the group reference.
class socket_object
{
public:
    socket_object(const socket_object&) = delete;
    socket_object& operator=(const socket_object&) = delete;

    uint32_t do_flags();
    uint32_t do_start(flags_changed_callback callback);
    void do_set_would_block(uint32_t bits);
    void do_errors(array<error_stack::entry>& out);
    void do_set_error(array<error_stack::entry> errors);
    void do_post_flags_changed();
    void do_construct_object(background_object& object);
    void do_attach_counter(shared_ptr<traffic_counter> counter);
    void do_detach_counter(const traffic_counter* counter);

    socket_group_manager::registered_socket* record() const noexcept { return m_record; }
    const group_reference& group() const noexcept { return m_group; }

protected:
    // Hands the record to the group's created list.
    socket_object(group_reference group, auto_ptr<socket_group_manager::registered_socket> record,
                  auto_ptr<qos_holder> qos);
    ~socket_object();

    // Sets the would-block and interest flags of the direction; {0, would_block}.
    io_result would_block(bool write);
    enum class traffic_direction
    {
        stream_received,
        stream_sent,
        datagram_received,
        datagram_sent,
    };
    // Adds the bytes (and for datagrams one packet) to every counter that somebody else still refers to.
    void count(traffic_direction direction, int64_t bytes);
    endpoints endpoints_of(array_const_ref<char> origin, bool datagram);

    socket_group_manager::registered_socket* m_record;
    thread::mutex m_counter_lock;
    array<shared_ptr<traffic_counter>> m_counters;
    group_reference m_group;
    auto_ptr<qos_holder> m_qos;
};

class datagram_socket final : public socket_object
{
public:
    datagram_socket(group_reference group, auto_ptr<socket_group_manager::registered_socket> record,
                    auto_ptr<qos_holder> qos)
        : socket_object(std::move(group), std::move(record), std::move(qos))
    {
    }

    io_result do_read(array_ref<unsigned char> buffer, address* source);
    io_result do_write(array_const_ref<unsigned char> bytes, const address* destination);
    endpoints do_endpoints();
};

class stream_socket final : public socket_object
{
public:
    class listener;

    stream_socket(group_reference group, auto_ptr<socket_group_manager::registered_socket> record,
                  auto_ptr<qos_holder> qos)
        : socket_object(std::move(group), std::move(record), std::move(qos))
    {
    }

    // {9801FD49-26F6-4B04-BFFC-7990E159B2AC} in its byte form.
    static const uint8_t platform_type[16];

    void* do_query_platform(const uint8_t (&type)[16]);
    io_result do_read(array_ref<unsigned char> buffer);
    io_result do_write(array_const_ref<unsigned char> bytes);
    uint32_t do_finish_write();
    endpoints do_endpoints();
};

class stream_socket::listener
{
public:
    listener(group_reference listener_group, group_reference accepted_group,
             auto_ptr<socket_group_manager::registered_socket> record, int32_t type_of_service);
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;
    ~listener();

    uint32_t do_flags();
    std::pair<auto_ptr<low_latency::stream_socket::abstract_concept>, result_code> accept();
    uint32_t do_start(flags_changed_callback callback);
    void do_request_accept();
    endpoint do_endpoint();
    void do_errors(array<error_stack::entry>& out);
    void do_set_error(array<error_stack::entry> errors);
    void do_post_flags_changed();
    void do_construct_object(background_object& object);

    socket_group_manager::registered_socket* record() const noexcept { return m_record; }

private:
    socket_group_manager::registered_socket* m_record;
    group_reference m_listener_group;
    group_reference m_accepted_group;
    int32_t m_type_of_service;
};

// The request functions: each creates, configures, binds and connects (or joins, or listens) a socket on
// the caller's thread. Null only when the socket cannot be created or configured; a failed bind, connect,
// join or listen gives a socket in the error state.
struct socket_requests
{
    static auto_ptr<low_latency::datagram_socket::abstract_concept>
    connect_datagram(const group_reference& group, const optional<address>& local, const optional<address>& remote,
                     const datagram_options& options, int32_t type_of_service);
    static auto_ptr<low_latency::datagram_socket::abstract_concept> listen_datagram(const group_reference& group,
                                                                                    const optional<address>& local,
                                                                                    const datagram_options& options,
                                                                                    int32_t type_of_service);
    static auto_ptr<low_latency::stream_socket::abstract_concept>
    connect_stream(const group_reference& group, const optional<address>& local, const optional<address>& remote,
                   const stream_options& options, int32_t type_of_service);
    static auto_ptr<low_latency::stream_socket::listener::abstract_concept>
    listen_stream(const group_reference& listener_group, const optional<address>& local, const stream_options& options,
                  const group_reference& accepted_group, int32_t type_of_service);

    // The system's interface index of the socket's local address; 0 when unknown.
    static uint32_t interface_index_of(int socket);
};

class communicator final : public low_latency::communicator
{
public:
    communicator() = default;
    // Groups that only the table refers to stop their threads here.
    ~communicator() override;

    auto_ptr<low_latency::stream_socket::abstract_concept> connect_stream(const optional<address>& local,
                                                                          const optional<address>& remote,
                                                                          const stream_options& options,
                                                                          string group) override;
    auto_ptr<low_latency::stream_socket::listener::abstract_concept>
    listen_stream(const optional<address>& local, const stream_options& options, string group) override;
    auto_ptr<low_latency::datagram_socket::abstract_concept> connect_datagram(const optional<address>& local,
                                                                              const optional<address>& remote,
                                                                              const datagram_options& options,
                                                                              string group) override;
    auto_ptr<low_latency::datagram_socket::abstract_concept>
    listen_datagram(const optional<address>& local, const datagram_options& options, string group) override;
    void construct_object(background_object& object, string group) override;

    // Prunes groups that nobody but the table refers to, except the named ones, then finds or creates
    // the group; a dead group is replaced.
    group_reference get_or_create_group(const string& name);
    // For tests: the number of groups in the table.
    int32_t group_count();

private:
    struct group_entry
    {
        string name;
        group_reference group;
    };

    group_reference find_or_create(const string& name);
    void prune(const string& keep, const string* also_keep, array<group_reference>& released);

    thread::mutex m_groups_lock;
    array<group_entry> m_groups;
};
} // namespace qor::network::low_latency::platform
