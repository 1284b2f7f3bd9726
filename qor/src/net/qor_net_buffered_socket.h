// A socket that takes every write whole: what the socket below cannot take at once waits in a buffer and
// goes out as soon as it can, also after `disconnect`, which drains the buffer before it closes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "net/qor_net_socket.h"
#include "net/qor_net_socket_decorator.h"

#include <cstdint>

namespace qor::network
{
class buffered_socket final : public socket_decorator
{
public:
    // A buffer up to this size stays allocated for reuse once it has drained; a larger one is wiped and freed.
    static constexpr int32_t kept_capacity = 2048;
    // How long a close waits for the buffer to drain before it drops the rest, as long as a connection may
    // take to come up.
    static constexpr int32_t drain_timeout_ms = 15000;

    explicit buffered_socket(auto_ptr<socket> below);
    // Drops whatever is still buffered.
    ~buffered_socket() override;

    // While bytes remain the socket is Disconnecting: they go out on the can-write notifications of the
    // socket below, which is then disconnected; after the time-out the rest is dropped with a Warning.
    void disconnect() override;
    // Posted at once while Connected, each with its own callback; dropped in any other state.
    void notify_can_write(notify_callback callback) override;
    // In Connected: all of the bytes, which the socket below takes now or later; 0 in any other state.
    int32_t write(array_const_ref<unsigned char> bytes) override;

    int32_t buffered_bytes() const noexcept { return m_buffer.size(); }
    int32_t buffer_capacity() const noexcept { return m_buffer.capacity(); }

private:
    socket_state own_state(socket_state state) const override;
    void leaving(socket_state previous, socket_state next) override;
    // Hands the socket below what it takes and keeps the rest.
    void flush();
    void can_write(int32_t id);
    void wait_for_room();
    void finish_draining();
    void drain_timed_out();
    void release_buffer() noexcept;

    array<unsigned char> m_buffer;
    // Posts the can-write notifications to the owner, so that they can be withdrawn together.
    message::notifier m_notifier;
    // A can-write notification is armed on the socket below.
    bool m_waiting = false;
    bool m_draining = false;
    message::sender m_drain_timer;
};
} // namespace qor::network
