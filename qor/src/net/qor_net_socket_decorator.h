// The base of the sockets that stack on another one and own it: they follow every state change of the
// socket below, keep a state of their own and post their own notifications.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "net/qor_net_socket.h"

#include <cstdint>

namespace qor::network
{
class socket_decorator : public socket
{
public:
    explicit socket_decorator(auto_ptr<socket> below);
    ~socket_decorator() override;

    // Passes the id down with a state callback of its own.
    int32_t create(notify_callback state_changed, int32_t id) override;
    void set_local_address(const address& local) override;
    void connect(const address& remote) override;
    void notify_can_read(notify_callback callback) override;
    int32_t read(array_ref<unsigned char> buffer) override;
    const shared_ptr<message::dispatcher>& sender() const noexcept override { return m_below->sender(); }
    socket_state state() const noexcept override { return m_state; }
    void append_errors(error_stack& out) const override;
    int32_t id() const noexcept override { return m_below->id(); }
    bool get_local_host(address& out) override { return m_below->get_local_host(out); }
    void set_traffic_callback(traffic_callback callback) override;

    // The socket below, for diagnostics.
    const socket& lower() const noexcept { return *m_below; }

protected:
    socket& below() const noexcept { return *m_below; }
    // The own state while the socket below is in `state`; by default the same.
    virtual socket_state own_state(socket_state state) const { return state; }
    // The socket below has reported a change; runs before the own state is brought up to date.
    virtual void below_changed() {}
    // The own state has changed; the earlier notification is already withdrawn, the new one not yet posted.
    virtual void leaving(socket_state previous, socket_state next);
    // Brings the own state up to date with the socket below and posts its notification when it changed.
    // Every operation that may have changed the socket below ends with it.
    void update_state();
    // Records the error and enters Error for good.
    void fail(error_code failure, array_const_ref<char> note, qor::location where);
    void precondition_failed(qor::location where);
    void append_own_errors(error_stack& out) const;

private:
    void below_state_changed(int32_t id);

    auto_ptr<socket> m_below;
    socket_state m_state = invalid;
    bool m_failed = false;
    error_stack m_errors;
    auto_ptr<notify_msg> m_state_notification;
    message::sender m_state_sender;
};
} // namespace qor::network
