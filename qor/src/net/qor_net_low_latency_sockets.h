// The low-latency sockets as their owners see them: options, results, counters, the owning handles with
// their type-erased interfaces, the flags-changed subscription and the communicator that makes them.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "net/qor_net_address.h"
#include "net/qor_net_low_latency.h"
#include "net/qor_net_socket_options.h"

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
// The texts of the codes that an endpoints query ("no_error", "general"), a datagram read (up to
// "message_too_long") and a datagram write (up to "host_unreachable") return; "!!!" for any other.
array_const_ref<char> endpoints_result_name(result_code code) noexcept;
array_const_ref<char> read_result_name(result_code code) noexcept;
array_const_ref<char> write_result_name(result_code code) noexcept;

struct io_result
{
    int32_t length = 0;
    result_code code = result_code::no_error;
};

// Appends "0x%{08X}", then ':' and the names of the set bits joined by ',' in the order read_would_block,
// write_would_block, posted_flags_changed, error, custom_flags (any bit from 0x80 up):
// "0x00000043:read_would_block,write_would_block,error".
string& flags_text(uint32_t flags, string& out);

struct datagram_options
{
    int32_t traffic_class = 0;
    datagram_protocol protocol = datagram_protocol::udp;
    bool fail_on_io_error = false;
    // The kernel's receive buffer in bytes, as far as the system allows; 0 keeps the system's default.
    int32_t receive_buffer_bytes = 0;
};

struct stream_options
{
    int32_t traffic_class = 0;
    stream_protocol protocol = stream_protocol::tcp;
    bool buffered = false;
    // Small segments leave at once (TCP_NODELAY), not held until the peer acknowledges the last one.
    bool no_delay = false;
};

// The bytes and packets of the sockets it is attached to, by kind and direction; a socket updates it
// while anybody else refers to it.
struct traffic_counter
{
    thread::mutex lock;
    int64_t stream_bytes_received = 0;
    int64_t stream_bytes_sent = 0;
    int64_t datagram_bytes_received = 0;
    int64_t datagram_bytes_sent = 0;
    int64_t datagram_packets_received = 0;
    int64_t datagram_packets_sent = 0;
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

// An owning handle of a platform datagram socket; it may be empty.
class datagram_socket
{
public:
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

    datagram_socket() noexcept = default;
    datagram_socket(auto_ptr<abstract_concept> object) noexcept : m_object(std::move(object)) {}

    explicit operator bool() const noexcept { return bool(m_object); }
    abstract_concept* get() const noexcept { return m_object.get(); }
    abstract_concept* operator->() const noexcept { return m_object.get(); }
    void reset() noexcept { m_object.reset(); }
    // The socket's own errors; for an empty handle a precondition error "Usage of null datagram socket object.".
    error_stack& append_errors(error_stack& out) const;

private:
    auto_ptr<abstract_concept> m_object;
};

// An owning handle of a platform stream socket; it may be empty.
class stream_socket
{
public:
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

    class listener
    {
    public:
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
            std::pair<auto_ptr<stream_socket::abstract_concept>, result_code> accept() override
            {
                return m_object.accept();
            }
            uint32_t do_start(flags_changed_callback callback) override
            {
                return m_object.do_start(std::move(callback));
            }
            void do_request_accept() override { m_object.do_request_accept(); }
            endpoint do_endpoint() override { return m_object.do_endpoint(); }
            void do_errors(array<error_stack::entry>& out) override { m_object.do_errors(out); }
            void do_set_error(array<error_stack::entry> errors) override { m_object.do_set_error(std::move(errors)); }
            void do_post_flags_changed() override { m_object.do_post_flags_changed(); }
            void do_construct_object(background_object& object) override { m_object.do_construct_object(object); }

        private:
            T m_object;
        };
    };

    stream_socket() noexcept = default;
    stream_socket(auto_ptr<abstract_concept> object) noexcept : m_object(std::move(object)) {}

    explicit operator bool() const noexcept { return bool(m_object); }
    abstract_concept* get() const noexcept { return m_object.get(); }
    abstract_concept* operator->() const noexcept { return m_object.get(); }
    void reset() noexcept { m_object.reset(); }
    // The socket's own errors; for an empty handle a precondition error "Usage of null stream socket object.".
    error_stack& append_errors(error_stack& out) const;

private:
    auto_ptr<abstract_concept> m_object;
};

// Moves a platform socket's flag changes from the network thread to the owner's loop: every change posts one
// message, which calls the owner's callback unless the subscription has been released by then.
class simple_flags_changed
{
public:
    struct hidden
    {
        // Shared by the handle, the platform side's callback and every posted message.
        struct shared_info
        {
            flags_changed_callback callback;
            shared_ptr<message::dispatcher::multi_thread_context> dispatcher;
            // Written and read on the owner's loop only.
            bool cancelled = false;
        };
        // The platform side's callback: on the network thread it only takes a reference and posts.
        static flags_changed_callback notify_flags_changed(const shared_ptr<shared_info>& info);
        static void post(const shared_ptr<shared_info>& info, qor::location where);
    };

    // Installs the callback on the platform socket and returns the socket's current flags.
    using stream_registration = uint32_t (*)(stream_socket& socket, flags_changed_callback notify);
    using datagram_registration = uint32_t (*)(datagram_socket& socket, flags_changed_callback notify);

    simple_flags_changed() noexcept = default;
    simple_flags_changed(simple_flags_changed&& other) noexcept = default;
    simple_flags_changed& operator=(simple_flags_changed&& other) noexcept;
    ~simple_flags_changed() { release(); }

    // A null dispatcher stands for the platform loop. When the current flags are anything but read and
    // write would block, one message is posted at once. With no loop to post to, answers an empty handle.
    static simple_flags_changed subscribe(stream_socket& socket, stream_registration registration,
                                          const shared_ptr<message::dispatcher>& dispatcher,
                                          flags_changed_callback callback);
    static simple_flags_changed subscribe(datagram_socket& socket, datagram_registration registration,
                                          const shared_ptr<message::dispatcher>& dispatcher,
                                          flags_changed_callback callback);

    // Cancels: what was posted before still runs, but calls nothing. On the owner's loop.
    void release() noexcept;
    explicit operator bool() const noexcept { return bool(m_info); }

private:
    template <typename Socket, typename Registration>
    static simple_flags_changed start(Socket& socket, Registration registration,
                                      const shared_ptr<message::dispatcher>& dispatcher,
                                      flags_changed_callback callback);

    shared_ptr<hidden::shared_info> m_info;
};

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
    virtual auto_ptr<stream_socket::listener::abstract_concept>
    listen_stream(const optional<address>& local, const stream_options& options, string group) = 0;
    virtual auto_ptr<datagram_socket::abstract_concept> connect_datagram(const optional<address>& local,
                                                                         const optional<address>& remote,
                                                                         const datagram_options& options,
                                                                         string group) = 0;
    virtual auto_ptr<datagram_socket::abstract_concept>
    listen_datagram(const optional<address>& local, const datagram_options& options, string group) = 0;
    virtual void construct_object(background_object& object, string group) = 0;

    // Sets the class's type-of-service byte, keeping the table sorted by class.
    void set_type_of_service(int32_t traffic_class, int32_t type_of_service);
    // Replaces the whole table; a class listed twice keeps its last byte.
    void set_type_of_service_table(array_const_ref<traffic_class_entry> table);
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
