// The asynchronous socket that the communicator owns under a socket id: one contract for the platform
// adapters at the bottom and the decorators stacked on them.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_address.h"
#include "net/qor_net_socket_options.h"

#include <cstdint>

namespace qor::network
{
// Every operation runs on the loop of the socket's sender. Results never come back through a call from inside
// an operation: state changes and readiness arrive as messages posted to that sender, each carrying the id.
//
// Call order: `create` -> optionally `set_local_address` and `set_traffic_callback` -> `connect` -> wait
// for Connected -> `notify_can_read`/`read` and `notify_can_write`/`write` cycles, each notification armed
// again after it fired -> `disconnect` or destruction. An operation in a state that does not allow it
// records "GENERIC" 2 (Precondition Violation) and moves the socket to Error, which is final.
class socket
{
public:
    enum socket_state : int32_t
    {
        invalid = 0,
        not_connected = 1,
        looking_up = 2,
        connecting = 3,
        connected = 4,
        disconnecting = 5,
        disconnected = 6,
        error = 7,
    };
    // "Invalid", "Not Connected", "Looking Up", "Connecting", "Connected", "Disconnecting", "Disconnected",
    // "Error"; "!!!" for other values.
    static array_const_ref<char> socket_state_name(int32_t state) noexcept;

    // Called with the socket id.
    using notify_callback = callback<void(int32_t)>;
    // Bytes written, bytes read.
    using traffic_callback = callback<void(int32_t, int32_t)>;

    // Calls its callback with the id when it runs.
    class notify_msg final : public message
    {
    public:
        notify_msg(notify_callback callback, int32_t id, qor::location where = qor::location()) noexcept
            : message(where), m_callback(std::move(callback)), m_id(id)
        {
        }
        void run() override { m_callback(m_id); }
        // A new message with a copy of the callback.
        auto_ptr<notify_msg> copy() const { return auto_ptr<notify_msg>(new notify_msg(m_callback, m_id, location)); }

    private:
        notify_callback m_callback;
        int32_t m_id;
    };

    socket() noexcept = default;
    socket(const socket&) = delete;
    socket& operator=(const socket&) = delete;
    // Destroys every socket it owns as well.
    virtual ~socket() = default;

    // In Invalid with an id of 0 or more: keeps the callback and the id, enters Not Connected without
    // notifying and returns 0. Otherwise returns 2 and fails.
    virtual int32_t create(notify_callback state_changed, int32_t id) = 0;
    // In Not Connected: the local address to bind when connecting.
    virtual void set_local_address(const address& local) = 0;
    // In Not Connected; the outcome arrives as state changes.
    virtual void connect(const address& remote) = 0;
    // In Connected.
    virtual void disconnect() = 0;
    // In Connected, one at a time: posted with the id as soon as the socket can take data.
    virtual void notify_can_write(notify_callback callback) = 0;
    // In Connected: the number of bytes taken; 0 in any other state.
    virtual int32_t write(array_const_ref<unsigned char> bytes) = 0;
    // In Connected, one at a time: posted as soon as `read` has data or the end of the stream to report.
    virtual void notify_can_read(notify_callback callback) = 0;
    // In Connected: the number of bytes read, 0 when there are none.
    virtual int32_t read(array_ref<unsigned char> buffer) = 0;
    // Where the socket posts its messages; decorators take it from the socket below. Null stands for the
    // platform loop.
    virtual const shared_ptr<message::dispatcher>& sender() const noexcept = 0;
    virtual socket_state state() const noexcept = 0;
    // This socket's errors, then those of the sockets below.
    virtual void append_errors(error_stack& out) const = 0;
    virtual int32_t id() const noexcept = 0;
    // False when the socket has no local address.
    virtual bool get_local_host(address& out) = 0;
    // Called with (written, 0) after every write and (0, read) after every read.
    virtual void set_traffic_callback(traffic_callback callback) = 0;
};
} // namespace qor::network
