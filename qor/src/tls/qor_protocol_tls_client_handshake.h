// The client's side of a full handshake, shared by both generations of client: the settings check, the
// ClientHello, the checks of every server message, the key computation and signature as background work, the
// second flight and the check of the server's Finished.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_background_work_launcher.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_handshake_transport.h"
#include "tls/qor_protocol_tls_record.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>

namespace qor::public_key_cryptography
{
struct certificate;
}

namespace qor::protocol::tls
{
class private_certificate;

// What the client starts a handshake with; the TLS socket converts it from the TLS settings.
struct client_settings
{
    network::tls_version min_version;
    network::tls_version max_version;
    // TLS codes in order of preference.
    array<uint16_t> cipher_suites;
    // Named-curve numbers in order of preference.
    array<uint16_t> named_curves;
    array<server_name> server_names;
    array<uint16_t> srtp_protection_profiles;
    array<unsigned char> srtp_mki;
    int32_t min_rsa_modulus_bits = 1024;
    int32_t min_dh_modulus_bits = 1024;
    int32_t dh_prime_test_iterations = 0;
    // The owner authenticates the server by its certificate's fingerprint alone (DTLS-SRTP), so an empty
    // Extensions list reads as none; a chain that is validated keeps the strict rule.
    bool server_checked_by_fingerprint = false;

    void swap(client_settings& other) noexcept;
};

// The renegotiation signalling value that every ClientHello carries after the offered suites.
inline constexpr cipher_suite empty_renegotiation_info_scsv = 0x00FF;
// The renegotiation_info extension; a first handshake must see it empty.
inline constexpr uint16_t renegotiation_info_extension = 0xFF01;

// Exists from the client's start until it is connected; destroying it abandons running background work.
class client_handshake
{
public:
    // What the handshake needs of the client that runs it.
    class host
    {
    public:
        virtual ~host() = default;
        virtual void set_pending_parameters(const security_parameters& parameters) = 0;
        virtual void send_handshake_flight(handshake::flight&& out) = 0;
        // A failure found by a background computation's completion: the fatal alert goes out.
        virtual void handshake_failed(alert failure, qor::location where) = 0;
    };

    // The result of the key computation: the parameters with the master secret, an alert when it failed,
    // and the encoded ClientKeyExchange message.
    struct final_security_parameters
    {
        security_parameters parameters;
        alert failure = no_alert;
        array<unsigned char> client_key_exchange;
    };

    // Where the client stands when a flight comes.
    enum class stage
    {
        other,
        waiting_for_server_hello_done,
        connecting,
    };
    // The stage of a client whose states have these two names.
    template <typename State>
    static stage stage_of(State current) noexcept
    {
        return current == State::waiting_for_server_hello_done ? stage::waiting_for_server_hello_done
               : current == State::connecting                  ? stage::connecting
                                                               : stage::other;
    }
    // What a received flight did.
    enum class outcome
    {
        // Nothing for the client to do (a HelloVerifyRequest answered).
        handled,
        // A HelloRequest: the client answers with a no_renegotiation warning.
        renegotiation_refused,
        // The server's first flight is accepted and the key computation runs: Received Server Hello Done.
        server_hello_done,
        // The server's Finished holds: Connected.
        finished,
        // The fatal alert is set.
        failed,
    };

    // The note naming what is wrong with the settings for the kind, or null.
    static const char* settings_fault(transport_kind kind, const client_settings& settings);

    // The record layer and the parameters are the client's: the handshake reads the record version and epoch,
    // and fills the randoms, the suite and the master secret. Draws the client random and prepares the
    // ClientHello, which offers the application protocols when there are any.
    client_handshake(host& owner, const record_layer& record, security_parameters& parameters,
                     const shared_ptr<message::dispatcher>& dispatcher, const client_settings& settings,
                     const array<array<unsigned char>>& application_protocols);
    client_handshake(const client_handshake&) = delete;
    client_handshake& operator=(const client_handshake&) = delete;
    ~client_handshake();

    protocol_version min_version() const noexcept { return m_min_version; }
    protocol_version max_version() const noexcept { return m_max_version; }
    // Posts the handshake time-out; cancelled when the handshake goes.
    message::sender& timer() noexcept { return m_timer; }
    bool client_hello_sent() const noexcept { return m_next_message_seq != 0; }
    void send_client_hello();

    // A flight of the server to the client whose handshake it is; null once connected, where only a
    // HelloRequest is answered.
    static outcome process_flight(client_handshake* handshake, const handshake::flight& received, stage current,
                                  alert& failure);

    // The hand-off of Received Server Hello Done.
    const shared_ptr<array<array<unsigned char>>>& server_certificates() const noexcept { return m_certificates; }
    const certificate_request* received_certificate_request() const noexcept { return m_request.get(); }
    const tls::server_hello* server_hello() const noexcept { return m_received_hello.get(); }
    // Kept only when a certificate was requested and this one is usable.
    void set_client_certificate(shared_ptr<const private_certificate> certificate);
    // The second flight follows once the key computation completes; false when none was launched.
    bool await_keys();
    // For a connection that ends: completed work loses its continuation, running work is abandoned.
    void abandon_work();

private:
    struct server_keys;
    outcome process(const handshake::flight& received, stage current, alert& failure);
    using key_result = auto_ptr<final_security_parameters>;
    using signature_result = optional<signature>;

    alert process_server_hello_flight(const handshake::flight& received);
    // Logs message i of the flight and moves past it.
    alert accept(const handshake::flight& received, int32_t& i);
    alert process_server_hello(const handshake::flight& received, int32_t& i);
    alert process_server_certificate(const handshake::flight& received, int32_t& i);
    alert process_server_key_exchange(const handshake::flight& received, int32_t& i);
    alert process_certificate_request(const handshake::flight& received, int32_t& i);
    alert process_server_hello_done(const handshake::flight& received, int32_t& i);
    alert process_hello_verify_request(const handshake::flight& received);
    alert process_server_finished(const handshake::flight& received);
    alert generate_final_security_parameters();
    void generate_final_security_parameters_complete();
    void finish_client_flight();
    void append_handshake(handshake::flight& out, handshake_type type, array_const_ref<unsigned char> body,
                          uint32_t epoch);

    host& m_host;
    const record_layer& m_record;
    security_parameters& m_parameters;
    const transport_kind m_kind;
    const shared_ptr<message::dispatcher> m_dispatcher;
    protocol_version m_min_version{0, 0};
    protocol_version m_max_version{0, 0};
    int32_t m_min_rsa_modulus_bits = 0;
    int32_t m_min_dh_modulus_bits = 0;
    int32_t m_dh_prime_test_iterations = 0;
    bool m_server_checked_by_fingerprint = false;
    uint32_t m_next_message_seq = 0;
    handshake::message_log m_log;
    shared_ptr<const private_certificate> m_own_certificate;
    auto_ptr<public_key_cryptography::certificate> m_server_certificate;
    auto_ptr<server_keys> m_keys;
    handshake::flight m_flight;
    auto_ptr<background_work_handle<key_result>> m_key_computation;
    auto_ptr<background_work_handle<signature_result>> m_signing;
    client_hello m_hello;
    auto_ptr<tls::server_hello> m_received_hello;
    shared_ptr<array<array<unsigned char>>> m_certificates;
    auto_ptr<certificate_request> m_request;
    // Last, so that its pending time-out is cancelled first.
    message::sender m_timer;
};
} // namespace qor::protocol::tls
