// The client stream connection of the protocol stacks: one communicator socket at a time behind a small
// state machine with a remembered disconnect reason, an error stack and three posted notifications.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket.h"
#include "net/qor_net_socket_options.h"

#include <cstdint>

namespace qor::network
{
// Runs on the communicator's loop. Every notification to the owner carries the connection's id and is
// posted, never called from inside an operation; a state change that finds no prepared state
// notification reaches nobody, so the owner prepares the next one in its handler.
class connection2
{
public:
    enum connection_state : int32_t
    {
        not_connected = 0,
        connecting = 1,
        connected = 2,
        // Never entered; `disconnect` treats it like Not Connected.
        disconnecting = 3,
    };
    // Why the connection last entered Not Connected; the first reason since `connect` wins.
    enum disconnect_state : int32_t
    {
        disconnected = 0,
        disconnected_by_peer = 1,
        error = 2,
    };
    // "Not Connected", "Connecting", "Connected", "Disconnecting"; "!!!" for other values.
    static array_const_ref<char> connection_state_name(int32_t state) noexcept;
    // "Disconnected", "Disconnected by Peer", "Error"; "!!!" for other values.
    static array_const_ref<char> state_name(int32_t reason) noexcept;

    using notify_callback = socket::notify_callback;

    connection2(communicator2& comm, int32_t id);
    connection2(const connection2&) = delete;
    connection2& operator=(const connection2&) = delete;
    // Closes the socket; nobody is notified.
    ~connection2();

    // Prepares the next state notification, replacing a prepared one.
    void set_state_callback(notify_callback callback);
    // Drops the prepared state notification and cancels one already posted.
    void cancel_state_callback() { m_state_notifier.cancel(); }
    template <typename Owner>
    void set_state_callback(Owner* owner, void (Owner::*member)(int32_t))
    {
        set_state_callback(notify_callback(owner, member));
    }

    // Enters Connecting on a fresh socket; the local address applies when it has an IP or a port.
    void connect(const address& local, const address& remote, const stream_socket_options& options);
    // For a Connected SASL connection: Connecting until the TLS handshake is over.
    void start_sasl_handshake();
    // One-shot, each replacing a prepared one; while not yet Connected they wait for the connection.
    void notify_can_read(notify_callback callback);
    void notify_can_write(notify_callback callback);
    // 0 outside Connected.
    int32_t read(array_ref<unsigned char> buffer);
    int32_t write(array_const_ref<unsigned char> bytes);
    // Not Connected with the reason kept; the socket stays open until `reset` or the next `connect`.
    void disconnect();
    // Back to the constructed state without notifying: the socket closed, every notification dropped.
    void reset();
    void set_traffic_callback(socket::traffic_callback callback);
    bool get_local_address(address& out);
    error_stack& append_error(error_stack& out) const;

    connection_state state() const noexcept { return m_state; }
    disconnect_state reason() const noexcept { return m_reason; }
    int32_t id() const noexcept { return m_id; }
    // The communicator's socket id, -1 when there is none.
    int32_t socket_id() const noexcept { return m_socket_id; }

private:
    void fail(error_code failure, qor::location where, array_const_ref<char> note);
    // "GENERIC" 3 with the note.
    void fail(qor::location where, array_const_ref<char> note);
    void set_disconnected(disconnect_state reason);
    void enter(connection_state next);
    void close_socket();
    void withdraw_readiness();
    void on_socket_event(int32_t socket_id);
    void on_can_read(int32_t socket_id);
    void on_can_write(int32_t socket_id);
    // The readiness of the socket, passed on to the owner when it is still Connected.
    void ready(message::notifier& notifier);
    using request = bool (communicator2::*)(int32_t, notify_callback);
    using handler = void (connection2::*)(int32_t);
    void arm(message::notifier& notifier, bool& armed, notify_callback callback, request ask, handler on_ready,
             array_const_ref<char> refused);
    // The count of a read or write once the socket's state has been looked at; a negative count is a
    // socket the communicator does not know.
    int32_t after_transfer(int32_t count, array_const_ref<char> refused);

    communicator2& m_comm;
    const int32_t m_id;
    connection_state m_state = not_connected;
    disconnect_state m_reason = disconnected;
    error_stack m_errors;
    int32_t m_socket_id = -1;
    message::notifier m_state_notifier;
    message::notifier m_can_read_notifier;
    bool m_read_armed = false;
    message::notifier m_can_write_notifier;
    bool m_write_armed = false;
    socket::traffic_callback m_traffic;
};
} // namespace qor::network
