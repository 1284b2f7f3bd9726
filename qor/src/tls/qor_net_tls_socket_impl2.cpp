#include "tls/qor_net_tls_socket_impl2.h"

#include "net/qor_net_socket_error.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

namespace qor::network::tlsimpl2
{
namespace
{
class unavailable_engine final : public engine
{
public:
    bool start_handshake(socket&, const protocol::tls::client_settings&, const address&, certificate_question,
                         callback<void(bool)>) override
    {
        return false;
    }
    void continue_handshake(shared_ptr<const protocol::tls::private_certificate>) override {}
    void refuse_certificate(uint16_t) override {}
    int32_t write(socket&, array_const_ref<unsigned char>) override { return 0; }
    int32_t read(socket&, array_ref<unsigned char>) override { return 0; }
    void close(socket&, callback<void()>) override {}
    void append_errors(error_stack&) const override {}
};
} // namespace

auto_ptr<engine> make_engine()
{
    return auto_ptr<engine>(new unavailable_engine);
}

tls_socket::tls_socket(auto_ptr<socket> below, const tls_settings& settings, certificate_callback certificate_question,
                       bool deferred_handshake, auto_ptr<engine> protocol)
    : socket_decorator(std::move(below)),
      m_engine(std::move(protocol)),
      m_certificate_question(std::move(certificate_question)),
      m_settings(make_client_settings(settings)),
      m_deferred(deferred_handshake)
{
}

tls_socket::~tls_socket()
{
    // An answer that comes after this finds nobody waiting.
    if (m_waiting) {
        m_waiting->waiting = nullptr;
        m_waiting.reset();
    }
}

protocol::tls::client_settings tls_socket::make_client_settings(const tls_settings& settings)
{
    protocol::tls::client_settings out;
    out.min_version = settings.min_version;
    out.max_version = settings.max_version;
    array<bool> needs_curve;
    for (const tls_settings::entry& e : settings.cipher_suites) {
        protocol::tls::cipher_suite suite = 0;
        if (e.second_flag != 0 && protocol::tls::cipher_suite_from_name(e.name, suite)) {
            out.cipher_suites.push_back(suite);
            needs_curve.push_back(protocol::tls::uses_curve(
                protocol::tls::get_cipher_suite_attributes(suite, settings.min_version).key_exchange));
        }
    }
    for (const tls_settings::entry& e : settings.named_curves) {
        protocol::tls::named_curve curve = 0;
        if (e.second_flag != 0 && protocol::tls::named_curve_from_name(e.name, curve))
            out.named_curves.push_back(curve);
    }
    bool any_ecdhe = false;
    int32_t kept = 0;
    for (int32_t i = 0; i < out.cipher_suites.size(); ++i) {
        if (needs_curve[i] && out.named_curves.empty())
            continue;
        any_ecdhe = any_ecdhe || needs_curve[i];
        out.cipher_suites[kept++] = out.cipher_suites[i];
    }
    out.cipher_suites.pop_back(out.cipher_suites.size() - kept);
    if (!any_ecdhe)
        out.named_curves.clear();
    out.min_rsa_modulus_bits = settings.min_rsa_modulus_bits;
    out.min_dh_modulus_bits = settings.min_dh_modulus_bits;
    out.dh_prime_test_iterations = settings.dh_prime_test_iterations;
    return out;
}

socket::socket_state tls_socket::own_state(socket_state state) const
{
    if (state != connected)
        return state;
    switch (m_phase) {
    case phase::plain:
        return m_deferred ? connected : connecting;
    case phase::handshaking:
        return connecting;
    case phase::secured:
        return connected;
    case phase::closing:
        return disconnecting;
    }
    return state;
}

void tls_socket::below_changed()
{
    if (!m_deferred && m_phase == phase::plain && below().state() == connected)
        begin_handshake();
}

void tls_socket::begin_handshake()
{
    m_phase = phase::handshaking;
    if (!m_engine->start_handshake(below(), m_settings, m_server,
                                   engine::certificate_question(this, &tls_socket::certificate_asked),
                                   callback<void(bool)>(this, &tls_socket::handshake_done)))
        fail(socket_error::make(socket_error::cannot_connect), "_engine->start_handshake()", QOR_LOCATION);
}

void tls_socket::certificate_asked(shared_ptr<array<array<unsigned char>>> chain, bool client_certificate_requested)
{
    if (m_phase != phase::handshaking || m_waiting)
        return;
    if (!m_certificate_question)
        return refuse_certificate();
    shared_ptr<certificate_async_operation::info> question = make_shared<certificate_async_operation::info>();
    question->peer_address = m_server;
    question->certificates = std::move(chain);
    question->completion_channel = sender();
    question->continuation =
        callback<void(shared_ptr<certificate_async_operation::info>)>(this, &tls_socket::certificate_answered);
    question->client_certificate_requested = client_certificate_requested;
    question->waiting = &m_waiting;
    m_waiting = question;
    m_certificate_question(certificate_async_operation(std::move(question)));
}

void tls_socket::certificate_answered(shared_ptr<certificate_async_operation::info> answer)
{
    if (m_phase != phase::handshaking || state() == error)
        return;
    if (!answer->accepted)
        return refuse_certificate();
    shared_ptr<protocol::tls::private_certificate> mine;
    if (answer->client_certificate_requested && answer->client_certificate) {
        mine = make_shared<protocol::tls::private_certificate>();
        if (!mine->from_pem(answer->client_certificate))
            mine.reset();
    }
    m_engine->continue_handshake(std::move(mine));
}

void tls_socket::refuse_certificate()
{
    m_engine->refuse_certificate(bad_certificate_alert);
    fail(socket_error::make(socket_error::bad_server_certificate), "The server's certificate chain was refused.",
         QOR_LOCATION);
}

void tls_socket::handshake_done(bool secured)
{
    if (m_phase != phase::handshaking)
        return;
    if (!secured)
        return fail(socket_error::make(socket_error::cannot_connect), "The TLS handshake failed.", QOR_LOCATION);
    m_phase = phase::secured;
    update_state();
}

bool tls_socket::start_handshake()
{
    if (!m_deferred || m_phase != phase::plain || state() != connected)
        return false;
    begin_handshake();
    update_state();
    return true;
}

void tls_socket::connect(const address& remote)
{
    if (state() == not_connected)
        m_server = remote;
    socket_decorator::connect(remote);
}

void tls_socket::disconnect()
{
    if (state() != connected)
        return precondition_failed(QOR_LOCATION);
    if (m_phase == phase::secured) {
        m_phase = phase::closing;
        m_engine->close(below(), callback<void()>(this, &tls_socket::closed));
    } else {
        below().disconnect();
    }
    update_state();
}

void tls_socket::closed()
{
    if (m_phase != phase::closing)
        return;
    if (below().state() == connected)
        below().disconnect();
    update_state();
}

bool tls_socket::carrying() const noexcept
{
    return state() == connected;
}

void tls_socket::notify_can_write(notify_callback callback)
{
    if (!carrying())
        return precondition_failed(QOR_LOCATION);
    below().notify_can_write(std::move(callback));
    update_state();
}

int32_t tls_socket::write(array_const_ref<unsigned char> bytes)
{
    if (!carrying()) {
        precondition_failed(QOR_LOCATION);
        return 0;
    }
    const int32_t n = m_phase == phase::secured ? m_engine->write(below(), bytes) : below().write(bytes);
    update_state();
    return n;
}

void tls_socket::notify_can_read(notify_callback callback)
{
    if (!carrying())
        return precondition_failed(QOR_LOCATION);
    socket_decorator::notify_can_read(std::move(callback));
}

int32_t tls_socket::read(array_ref<unsigned char> buffer)
{
    if (!carrying()) {
        precondition_failed(QOR_LOCATION);
        return 0;
    }
    if (m_phase != phase::secured)
        return socket_decorator::read(buffer);
    const int32_t n = m_engine->read(below(), buffer);
    update_state();
    return n;
}

void tls_socket::append_errors(error_stack& out) const
{
    append_own_errors(out);
    m_engine->append_errors(out);
    below().append_errors(out);
}
} // namespace qor::network::tlsimpl2
