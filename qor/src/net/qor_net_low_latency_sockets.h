// The low-latency sockets as their owners see them: options, results, counters, the type-erased socket
// interfaces and the communicator that makes them.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "net/qor_net_address.h"
#include "net/qor_net_low_latency.h"

#include <cstdint>
#include <utility>

namespace qor::network::low_latency
{
enum class result_code : int32_t
{
    no_error = 0,
    general = 1,
    would_block = 2,
    // For stream reads: the peer has finished sending.
    message_too_long = 3,
    network_unreachable = 4,
    host_unreachable = 5,
};
// "no_error", "general" and so on; "???" for other values.
array_const_ref<char> result_code_name(result_code code) noexcept;

struct io_result
{
    int32_t length = 0;
    result_code code = result_code::no_error;
};

// "read_would_block write_would_block ... 0x%{08X}": the names of the set public bits, then the word.
string socket_flags_text(uint32_t flags);

struct datagram_options
{
    enum protocol_kind : int32_t
    {
        unspecified = 0,
        icmp = 1,
        udp = 2,
    };
    int32_t traffic_class = 0;
    int32_t protocol = udp;
    bool fail_on_io_error = false;
};
array_const_ref<char> datagram_protocol_name(int32_t protocol) noexcept;

struct stream_options
{
    enum protocol_kind : int32_t
    {
        unspecified = 0,
        sasl = 1,
        tcp = 2,
        tls = 3,
    };
    int32_t traffic_class = 0;
    int32_t protocol = tcp;
    bool buffered = false;
};
array_const_ref<char> stream_protocol_name(int32_t protocol) noexcept;

// Packets and bytes of the sockets it is attached to; a socket updates it while anybody else refers to it.
struct traffic_counter
{
    thread::mutex lock;
    // Datagram sockets only.
    int64_t packets = 0;
    int64_t bytes = 0;
};

struct endpoints
{
    optional<address> local;
    optional<address> remote;
    bool failed = false;
};

struct endpoint
{
    optional<address> local;
    bool failed = false;
};

namespace datagram_socket
{
class abstract_concept
{
public:
    abstract_concept() noexcept = default;
    abstract_concept(const abstract_concept&) = delete;
    abstract_concept& operator=(const abstract_concept&) = delete;
    virtual ~abstract_concept() = default;

    virtual uint32_t do_flags() = 0;
    // The source of the datagram goes to `source` when it is given.
    virtual io_result do_read(array_ref<unsigned char> buffer, address* source) = 0;
    // Without a destination the socket must be connected.
    virtual io_result do_write(array_const_ref<unsigned char> bytes, const address* destination) = 0;
    virtual uint32_t do_start(flags_changed_callback callback) = 0;
    // Bits: 1 read, 2 write.
    virtual void do_set_would_block(uint32_t bits) = 0;
    virtual endpoints do_endpoints() = 0;
    virtual void do_errors(array<error_stack::entry>& out) = 0;
    virtual void do_set_error(array<error_stack::entry> errors) = 0;
    virtual void do_post_flags_changed() = 0;
    virtual void do_construct_object(background_object& object) = 0;
    virtual void do_attach_counter(shared_ptr<traffic_counter> counter) = 0;
    virtual void do_detach_counter(const traffic_counter* counter) = 0;
};

// Owns a platform socket object and forwards every operation to it.
template <typename T>
class model final : public abstract_concept
{
public:
    template <typename... Args>
    explicit model(Args&&... args) : m_object(std::forward<Args>(args)...)
    {
    }
    T& object() noexcept { return m_object; }

    uint32_t do_flags() override { return m_object.do_flags(); }
    io_result do_read(array_ref<unsigned char> buffer, address* source) override
    {
        return m_object.do_read(buffer, source);
    }
    io_result do_write(array_const_ref<unsigned char> bytes, const address* destination) override
    {
        return m_object.do_write(bytes, destination);
    }
    uint32_t do_start(flags_changed_callback callback) override { return m_object.do_start(std::move(callback)); }
    void do_set_would_block(uint32_t bits) override { m_object.do_set_would_block(bits); }
    endpoints do_endpoints() override { return m_object.do_endpoints(); }
    void do_errors(array<error_stack::entry>& out) override { m_object.do_errors(out); }
    void do_set_error(array<error_stack::entry> errors) override { m_object.do_set_error(std::move(errors)); }
    void do_post_flags_changed() override { m_object.do_post_flags_changed(); }
    void do_construct_object(background_object& object) override { m_object.do_construct_object(object); }
    void do_attach_counter(shared_ptr<traffic_counter> counter) override
    {
        m_object.do_attach_counter(std::move(counter));
    }
    void do_detach_counter(const traffic_counter* counter) override { m_object.do_detach_counter(counter); }

private:
    T m_object;
};
} // namespace datagram_socket

namespace stream_socket
{
class abstract_concept
{
public:
    abstract_concept() noexcept = default;
    abstract_concept(const abstract_concept&) = delete;
    abstract_concept& operator=(const abstract_concept&) = delete;
    virtual ~abstract_concept() = default;

    // The platform object when the identifier names its type, else null.
    virtual void* do_query_platform(const uint8_t (&type)[16]) = 0;
    virtual uint32_t do_flags() = 0;
    virtual io_result do_read(array_ref<unsigned char> buffer) = 0;
    virtual io_result do_write(array_const_ref<unsigned char> bytes) = 0;
    virtual uint32_t do_finish_write() = 0;
    virtual uint32_t do_start(flags_changed_callback callback) = 0;
    virtual void do_set_would_block(uint32_t bits) = 0;
    virtual endpoints do_endpoints() = 0;
    virtual void do_errors(array<error_stack::entry>& out) = 0;
    virtual void do_set_error(array<error_stack::entry> errors) = 0;
    virtual void do_post_flags_changed() = 0;
    virtual void do_construct_object(background_object& object) = 0;
    virtual void do_attach_counter(shared_ptr<traffic_counter> counter) = 0;
    virtual void do_detach_counter(const traffic_counter* counter) = 0;
};

template <typename T>
class model final : public abstract_concept
{
public:
    template <typename... Args>
    explicit model(Args&&... args) : m_object(std::forward<Args>(args)...)
    {
    }
    T& object() noexcept { return m_object; }

    void* do_query_platform(const uint8_t (&type)[16]) override { return m_object.do_query_platform(type); }
    uint32_t do_flags() override { return m_object.do_flags(); }
    io_result do_read(array_ref<unsigned char> buffer) override { return m_object.do_read(buffer); }
    io_result do_write(array_const_ref<unsigned char> bytes) override { return m_object.do_write(bytes); }
    uint32_t do_finish_write() override { return m_object.do_finish_write(); }
    uint32_t do_start(flags_changed_callback callback) override { return m_object.do_start(std::move(callback)); }
    void do_set_would_block(uint32_t bits) override { m_object.do_set_would_block(bits); }
    endpoints do_endpoints() override { return m_object.do_endpoints(); }
    void do_errors(array<error_stack::entry>& out) override { m_object.do_errors(out); }
    void do_set_error(array<error_stack::entry> errors) override { m_object.do_set_error(std::move(errors)); }
    void do_post_flags_changed() override { m_object.do_post_flags_changed(); }
    void do_construct_object(background_object& object) override { m_object.do_construct_object(object); }
    void do_attach_counter(shared_ptr<traffic_counter> counter) override
    {
        m_object.do_attach_counter(std::move(counter));
    }
    void do_detach_counter(const traffic_counter* counter) override { m_object.do_detach_counter(counter); }

private:
    T m_object;
};

namespace listener
{
class abstract_concept
{
public:
    abstract_concept() noexcept = default;
    abstract_concept(const abstract_concept&) = delete;
    abstract_concept& operator=(const abstract_concept&) = delete;
    virtual ~abstract_concept() = default;

    virtual uint32_t do_flags() = 0;
    // The accepted socket, or null with the reason.
    virtual std::pair<auto_ptr<stream_socket::abstract_concept>, result_code> accept() = 0;
    virtual uint32_t do_start(flags_changed_callback callback) = 0;
    virtual void do_request_accept() = 0;
    virtual endpoint do_endpoint() = 0;
    virtual void do_errors(array<error_stack::entry>& out) = 0;
    virtual void do_set_error(array<error_stack::entry> errors) = 0;
    virtual void do_post_flags_changed() = 0;
    virtual void do_construct_object(background_object& object) = 0;
};

template <typename T>
class model final : public abstract_concept
{
public:
    template <typename... Args>
    explicit model(Args&&... args) : m_object(std::forward<Args>(args)...)
    {
    }
    T& object() noexcept { return m_object; }

    uint32_t do_flags() override { return m_object.do_flags(); }
    std::pair<auto_ptr<stream_socket::abstract_concept>, result_code> accept() override { return m_object.accept(); }
    uint32_t do_start(flags_changed_callback callback) override { return m_object.do_start(std::move(callback)); }
    void do_request_accept() override { m_object.do_request_accept(); }
    endpoint do_endpoint() override { return m_object.do_endpoint(); }
    void do_errors(array<error_stack::entry>& out) override { m_object.do_errors(out); }
    void do_set_error(array<error_stack::entry> errors) override { m_object.do_set_error(std::move(errors)); }
    void do_post_flags_changed() override { m_object.do_post_flags_changed(); }
    void do_construct_object(background_object& object) override { m_object.do_construct_object(object); }

private:
    T m_object;
};
} // namespace listener
} // namespace stream_socket

// Makes sockets in named groups, each group with a network thread of its own.
class communicator
{
public:
    struct traffic_class_entry
    {
        int32_t traffic_class = 0;
        int32_t type_of_service = 0;
    };

    communicator() noexcept = default;
    communicator(const communicator&) = delete;
    communicator& operator=(const communicator&) = delete;
    virtual ~communicator() = default;

    virtual auto_ptr<stream_socket::abstract_concept> connect_stream(const optional<address>& local,
                                                                     const optional<address>& remote,
                                                                     const stream_options& options, string group) = 0;
    virtual auto_ptr<stream_socket::listener::abstract_concept> listen_stream(const optional<address>& local,
                                                                              const stream_options& options,
                                                                              string group) = 0;
    virtual auto_ptr<datagram_socket::abstract_concept> connect_datagram(const optional<address>& local,
                                                                         const optional<address>& remote,
                                                                         const datagram_options& options,
                                                                         string group) = 0;
    virtual auto_ptr<datagram_socket::abstract_concept> listen_datagram(const optional<address>& local,
                                                                        const datagram_options& options,
                                                                        string group) = 0;
    virtual void construct_object(background_object& object, string group) = 0;

    // Sets the class's type-of-service byte, keeping the table sorted by class.
    void set_type_of_service(int32_t traffic_class, int32_t type_of_service);
    // The byte of the class; 0 when the table has none.
    int32_t type_of_service(int32_t traffic_class);

protected:
    thread::mutex m_lock;
    // Sorted by class; guarded by the lock.
    array<traffic_class_entry> m_traffic_classes;
};

// The platform's communicator, whose groups run on network threads of their own.
shared_ptr<communicator> make_platform_communicator();
} // namespace qor::network::low_latency
