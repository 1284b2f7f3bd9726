// The TLS socket: TLS over an owned socket below, through the engine that runs the protocol. A socket made
// for SASL carries plain data until its handshake is asked for.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_address.h"
#include "net/qor_net_certificate_operation.h"
#include "net/qor_net_socket.h"
#include "net/qor_net_socket_decorator.h"
#include "net/qor_tls_settings.h"
#include "tls/qor_protocol_tls_client.h"

#include <cstdint>

namespace qor::protocol::tls
{
class private_certificate;
} // namespace qor::protocol::tls

namespace qor::network::tlsimpl2
{
// The alert of a refused server chain: the fatal (2) bad_certificate (42).
inline constexpr uint16_t bad_certificate_alert = 0x2A02;

// Runs TLS over the connected socket below on behalf of a TLS socket; every outcome it reports through a
// callback arrives from a posted message, never from inside one of its calls.
class engine
{
public:
    engine() noexcept = default;
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;
    virtual ~engine() = default;

    // The server's chain (DER, its own certificate first) and whether it asked for a client certificate,
    // asked once per handshake; the handshake waits for `continue_handshake` or `refuse_certificate`.
    using certificate_question =
        callback<void(shared_ptr<array<array<unsigned char>>> chain, bool client_certificate_requested)>;

    // Starts the handshake with the server; `done` is called with true once it has succeeded, with false
    // when it failed. False when no handshake can start at all.
    virtual bool start_handshake(socket& below, const protocol::tls::client_settings& settings, const address& server,
                                 certificate_question judge, callback<void(bool)> done) = 0;
    // The chain was accepted: the handshake goes on, with the client certificate when one is given.
    virtual void continue_handshake(shared_ptr<const protocol::tls::private_certificate> client_certificate) = 0;
    // The chain was refused: the engine sends the alert and the handshake fails.
    virtual void refuse_certificate(uint16_t alert) = 0;
    // Application data, protected on the way; as a socket's write and read.
    virtual int32_t write(socket& below, array_const_ref<unsigned char> plain) = 0;
    virtual int32_t read(socket& below, array_ref<unsigned char> plain) = 0;
    // Ends the TLS connection; `closed` is called once it has ended.
    virtual void close(socket& below, callback<void()> closed) = 0;
    virtual void append_errors(error_stack& out) const = 0;
};

// The engine of the TLS sockets that the communicator makes. Until the TLS client is built, no handshake
// can start: a TLS socket fails with "Cannot Connect" where it would begin one.
auto_ptr<engine> make_engine();

class tls_socket final : public socket_decorator
{
public:
    using certificate_callback = callback<void(certificate_async_operation)>;

    // Takes the socket below even when it fails. With `deferred_handshake` the socket passes plain data
    // once Connected and starts TLS only on `start_handshake`. The certificate callback answers the
    // engine's certificate question; without one every chain is refused.
    tls_socket(auto_ptr<socket> below, const tls_settings& settings, certificate_callback certificate_question,
               bool deferred_handshake, auto_ptr<engine> protocol = make_engine());
    ~tls_socket() override;

    // The minimum and maximum versions in force; the codes of the enabled suites and the numbers of the
    // enabled curves in list order, unknown names skipped; no ECDHE suite without a curve, and no curve
    // without an ECDHE suite; the moduli and the prime-test count in force.
    static protocol::tls::client_settings make_client_settings(const tls_settings& settings);

    // For a socket made with the deferred flag that is Connected and carries plain data: Connecting while
    // the handshake runs, then Connected, or Error when it fails. False, changing nothing, otherwise.
    bool start_handshake();

    void connect(const address& remote) override;
    // In Connected; with TLS up, Disconnecting while the TLS connection closes, then Disconnected.
    void disconnect() override;
    void notify_can_write(notify_callback callback) override;
    int32_t write(array_const_ref<unsigned char> bytes) override;
    void notify_can_read(notify_callback callback) override;
    int32_t read(array_ref<unsigned char> buffer) override;
    // Its own errors, the engine's, then those of the socket below.
    void append_errors(error_stack& out) const override;

    const protocol::tls::client_settings& client_settings() const noexcept { return m_settings; }
    // The remote address given to `connect`.
    const address& server() const noexcept { return m_server; }

private:
    enum class phase
    {
        // No TLS yet: plain data for a deferred socket, the wait for the connection otherwise.
        plain,
        handshaking,
        secured,
        closing,
    };

    socket_state own_state(socket_state state) const override;
    void below_changed() override;
    void begin_handshake();
    void certificate_asked(shared_ptr<array<array<unsigned char>>> chain, bool client_certificate_requested);
    void certificate_answered(shared_ptr<certificate_async_operation::info> answer);
    void refuse_certificate();
    void handshake_done(bool secured);
    void closed();
    // Connected and carrying data, plain or protected.
    bool carrying() const noexcept;

    auto_ptr<engine> m_engine;
    address m_server;
    certificate_callback m_certificate_question;
    protocol::tls::client_settings m_settings;
    bool m_deferred;
    phase m_phase = phase::plain;
    // The certificate question that waits for its answer.
    shared_ptr<certificate_async_operation::info> m_waiting;
};
} // namespace qor::network::tlsimpl2
