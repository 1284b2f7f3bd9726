// The communicator's adapters: the socket contract over the platform's low-latency stream and datagram
// sockets, whose readiness flags change on a network thread.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_low_latency_sockets.h"
#include "net/qor_net_socket.h"
#include "net/qor_net_socket_options.h"

#include <cstdint>

namespace qor::network
{
// What the two adapters differ in.
struct legacy_stream
{
    using platform_socket = low_latency::stream_socket;
    using options = stream_socket_options;
    // The flags under which a pending notification waits.
    static constexpr uint32_t read_waits = 0x01 | 0x04 | 0x40;
    static constexpr uint32_t write_waits = 0x02 | 0x08 | 0x10 | 0x40;
};

struct legacy_datagram
{
    using platform_socket = low_latency::datagram_socket;
    using options = datagram_socket_options;
    static constexpr uint32_t read_waits = 0x01 | 0x40;
    static constexpr uint32_t write_waits = 0x02 | 0x40;
};

// The state machine of both adapters, on the communicator's loop. Connecting ends in Connected once the
// platform socket is writable, or in Error on its error flag or after 15000 ms.
template <typename Kind>
class legacy_socket : public socket
{
public:
    static constexpr int32_t connect_timeout_ms = 15000;

    legacy_socket(shared_ptr<low_latency::communicator> platform, const typename Kind::options& options,
                  shared_ptr<message::dispatcher> dispatcher);
    ~legacy_socket() override;

    int32_t create(notify_callback state_changed, int32_t id) override;
    void set_local_address(const address& local) override;
    void connect(const address& remote) override;
    void disconnect() override;
    void notify_can_write(notify_callback callback) override;
    int32_t write(array_const_ref<unsigned char> bytes) override;
    void notify_can_read(notify_callback callback) override;
    int32_t read(array_ref<unsigned char> buffer) override;
    const shared_ptr<message::dispatcher>& sender() const noexcept override { return m_dispatcher; }
    socket_state state() const noexcept override { return m_state; }
    void append_errors(error_stack& out) const override;
    int32_t id() const noexcept override { return m_id; }
    bool get_local_host(address& out) override;
    void set_traffic_callback(traffic_callback callback) override;

private:
    // What a connection attempt needs; dropped when the socket leaves Connecting.
    struct connect_info
    {
        connect_info(shared_ptr<low_latency::communicator> platform, const typename Kind::options& o,
                     shared_ptr<message::dispatcher> dispatcher)
            : comm(std::move(platform)), options(o), timeout(std::move(dispatcher))
        {
        }
        shared_ptr<low_latency::communicator> comm;
        typename Kind::options options;
        address local;
        // Posts the time-out.
        message::sender timeout;
    };

    bool change_state(socket_state next);
    // Records the error and the platform socket's own, then enters Error.
    void fail(error_code failure, array_const_ref<char> note, qor::location where);
    void precondition_failed(qor::location where);
    void arm(auto_ptr<notify_msg>& slot, notify_callback callback, uint32_t waits);
    void flags_changed(const low_latency::flags_changed_parameters& parameters);
    void timed_out();
    // A read or a write on the platform socket, told to the traffic callback.
    template <typename Bytes>
    int32_t transfer(Bytes bytes, qor::location where);
    // The platform's status after a read or write: asks for a flag change on a failure.
    void after_io(low_latency::result_code code, bool read);

    shared_ptr<message::dispatcher> m_dispatcher;
    socket_state m_state = invalid;
    int32_t m_id = -1;
    error_stack m_errors;
    traffic_callback m_traffic;
    auto_ptr<notify_msg> m_can_write;
    auto_ptr<notify_msg> m_can_read;
    typename Kind::platform_socket m_platform;
    low_latency::simple_flags_changed m_subscription;
    // Holds the state callback and the id; copied for each change, given away on entering Error.
    auto_ptr<notify_msg> m_state_notification;
    // Every state change withdraws what this one posted before.
    message::sender m_state_sender;
    // Withdrawn when the socket leaves Connected.
    message::sender m_readiness_sender;
    auto_ptr<connect_info> m_connect;
};

extern template class legacy_socket<legacy_stream>;
extern template class legacy_socket<legacy_datagram>;

class communicator2::tcp_socket final : public legacy_socket<legacy_stream>
{
public:
    using legacy_socket::legacy_socket;
};

class communicator2::udp_socket final : public legacy_socket<legacy_datagram>
{
public:
    using legacy_socket::legacy_socket;
};
} // namespace qor::network
