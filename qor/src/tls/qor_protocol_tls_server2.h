// The TLS and DTLS server over pipes: received bytes in, protected bytes out, application data both ways; it
// pauses after the client's Finished so that its owner can judge the client's certificate.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_background_work_launcher.h"
#include "core/qor_default_comparator.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_pipe.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "crypto/qor_dh.h"
#include "crypto/qor_ecc_encoding.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_endpoint2.h"
#include "tls/qor_protocol_tls_handshake_transport2.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"
#include "tls/qor_protocol_tls_record2.h"

#include <cstdint>

namespace qor::protocol::tls
{
// Host names, compared ignoring ASCII case, to the certificate presented for them; "*" is the wildcard entry.
using certificate_map = array_map<string, shared_ptr<private_certificate>, nocase_comparator>;

struct server_settings
{
    protocol_version min_version = tls_1_1;
    protocol_version max_version = tls_1_2;
    // Most preferred first.
    array<cipher_suite> cipher_suites;
    array<named_curve> elliptic_curves;
    certificate_map certificates;
    // Send a CertificateRequest and require the client's Certificate and CertificateVerify.
    bool request_client_certificate = false;
    // The owner authenticates the client by its certificate's fingerprint alone (DTLS-SRTP), so an empty
    // Extensions list reads as none.
    bool client_checked_by_fingerprint = false;
    // DER distinguished names for the CertificateRequest.
    array<array<unsigned char>> certificate_authorities;
    // Two-byte codes in wire order; empty when SRTP is not negotiated.
    array<uint16_t> srtp_profiles;
    int32_t min_rsa_bits = 1024;
    int32_t dh_bits = 2048;
    int32_t handshake_timeout_ms = 15000;
};

enum class server2_state : int32_t
{
    not_started = 0,
    // Reserved; nothing enters it.
    inactive = 1,
    waiting_for_client_hello = 2,
    waiting_for_client_finished = 3,
    received_client_finished = 4,
    connected = 5,
    disconnected = 6,
    error = 7,
};

class server2 final : public endpoint2_machine<server2_state>
{
public:
    using state = server2_state;
    // "!!!" for a value outside the states.
    static array_const_ref<char> state_name(int32_t value) noexcept
    {
        return endpoint2::state_name(
            value, {"Waiting for Client Hello", "Waiting for Client Finished", "Received Client Finished"});
    }

    // The ephemeral-key work's result: the DH or EC key pair and the signed ServerKeyExchange message.
    struct ephemeral_private_key
    {
        public_key_cryptography::dh::ephemeral_key dh;
        public_key_cryptography::ecc::private_key ecc;
        array<unsigned char> server_key_exchange;
    };
    // The key-exchange work's result.
    struct final_security_parameters
    {
        security_parameters parameters;
        alert result = no_alert;
    };

    // The owner's pipes, which outlive the server: decrypted application data (one element per record on
    // DTLS), and bytes to transmit.
    server2(transport_kind kind, shared_ptr<message::dispatcher> dispatcher, pipe<array<unsigned char>>& application_in,
            pipe<array<unsigned char>>& bytes_out);
    ~server2();

    // Only in Not Started: checks the settings and waits for the ClientHello, or fails with GENERIC 2.
    void start(const server_settings& settings);
    // Only in Received Client Finished: sends ChangeCipherSpec and Finished and becomes Connected.
    void continue_handshake();
    // Only with the record layer open in Received Client Finished or Connected: fails with the alert.
    void abort(alert failure, qor::location where, array_const_ref<char> note);

    void append_errors(error_stack& out) const;
    // The client's chain (DER, leaf first), or null before it came or after the handshake state is gone.
    const array<array<unsigned char>>* client_certificates() const noexcept;
    // The ServerHello (version, suite, SRTP profile), or null without a handshake state.
    const tls::server_hello* server_hello() const noexcept;

private:
    struct handshake_state;

    void on_bytes_in() override;
    void on_application_out() override;
    void take_flights() override;
    void dispatch_received_records() override;
    void on_record_state() override;
    void check_disconnected() override;
    array_const_ref<char> name_of(state value) const noexcept override { return state_name(int32_t(value)); }
    void set_state(state next) override;
    void set_state_error(alert failure, qor::location where, array_const_ref<char> note) override;
    void set_state_error(error_code failure, qor::location where, array_const_ref<char> note) override;
    bool has_handshake() const noexcept override;
    void drop_handshake() noexcept override;
    void arm_timer() override;
    void cancel_timer() override;
    void stop_work() override;
    void handshake_timed_out();
    void add_entry(handshake_type type, array<unsigned char>&& bytes);

    void handshake_client_hello(handshake::flight& received);
    alert negotiate(handshake::flight& received, array_const_ref<char>& note);
    // The steps of negotiate, in order: an alert other than no_alert refuses the hello.
    static alert negotiate_renegotiation(const client_hello& hello, bool& secure);
    alert negotiate_version(const client_hello& hello, protocol_version& version) const;
    alert negotiate_suite(client_hello& hello, protocol_version version, array_const_ref<char>& note);
    alert negotiate_profiles(const client_hello& hello, array_const_ref<char>& note);
    void generate_ephemeral_keys();
    void ephemeral_keys_ready();
    void send_server_hello_flight();
    void add_certificate_request();

    void handshake_client_key_exchange_flight(handshake::flight& received);
    alert handshake_client_certificate(handshake::flight& received, int32_t& index);
    alert handshake_client_key_exchange(handshake::flight& received, int32_t& index);
    alert handshake_client_certificate_verify(handshake::flight& received, int32_t& index);
    void certificate_verify_done();
    void key_exchange_done();
    void handshake_client_finished(handshake::flight& received);

    auto_ptr<handshake_state> m_handshake;
    // Every public call runs on the owner's loop thread: the one that built the object.
    void check_thread(const char* call) const noexcept;
    thread::affinity m_owner_thread;
};
} // namespace qor::protocol::tls
