// A TLS server that the test plays by hand over the bytes of a client: it reads the client's records and
// handshake messages, and writes the server's flights as the test composes them, RSA key exchange and
// record protection included, so that every check of the client can be met or broken on purpose.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "qor_test_folder.h"
#include "qor_test_repository.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_protocol_tls_handshake_transport.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"
#include "tls/qor_protocol_tls_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qor::test
{
namespace tls = protocol::tls;

inline std::string text_of(array_const_ref<unsigned char> data)
{
    return std::string(reinterpret_cast<const char*>(data.data()), size_t(data.size()));
}

inline array<unsigned char> bytes_of_text(const std::string& text)
{
    return array<unsigned char>(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size())));
}

// The test key and certificate of the TLS data folder, as the server's endpoint.
inline shared_ptr<tls::private_certificate> tls_test_endpoint(const std::string& certificate, const std::string& key)
{
    std::string pem;
    for (const std::string& name : {certificate, key})
        pem += read_file(std::string(qor::test::repository_root()) + "/qor/tests/data/tls/keys/" + name);
    shared_ptr<public_key_cryptography::pem::binary_data> data =
        make_shared<public_key_cryptography::pem::binary_data>();
    data->read(array_const_ref<char>(pem.data(), int32_t(pem.size())));
    shared_ptr<tls::private_certificate> made = make_shared<tls::private_certificate>();
    EXPECT_TRUE(made->from_pem(data)) << certificate;
    return made;
}

// Inside a test namespace: a TLS socket of a communicator to 127.0.0.1 "port suite" sends a line; the final
// socket state, the line that came back and the errors, each on a line.
std::string tls_socket_exchange(const std::string& argument);

class scripted_tls_server
{
public:
    explicit scripted_tls_server(tls::protocol_version chosen = tls::tls_1_2)
        : scripted_tls_server(tls_test_endpoint("rsa2048.crt", "rsa2048.key"), chosen)
    {
    }
    // An RSA endpoint.
    explicit scripted_tls_server(shared_ptr<tls::private_certificate> own, tls::protocol_version chosen = tls::tls_1_2)
        : endpoint(std::move(own)), version(chosen)
    {
        tls::generate_random(server_random);
    }

    // Reads the client's bytes: its records, opened once its ChangeCipherSpec came and the keys exist.
    void take(const std::string& wire)
    {
        m_pending += wire;
        while (m_pending.size() >= 5) {
            const size_t length = (size_t((unsigned char)m_pending[3]) << 8) | (unsigned char)m_pending[4];
            if (m_pending.size() < 5 + length)
                return;
            array<unsigned char> record = bytes_of_text(m_pending.substr(0, 5 + length));
            m_pending.erase(0, 5 + length);
            if (m_client_protected) {
                if (!m_read)
                    derive_keys();
                ASSERT_TRUE(m_read);
                ASSERT_EQ(m_read->unprotect(record), tls::no_alert);
            }
            const tls::content_type type = tls::content_type(record[0]);
            const std::string body = text_of(array_const_ref<unsigned char>(record.data() + 5, record.size() - 5));
            records.push_back({type, body});
            if (type == tls::content_type::change_cipher_spec)
                m_client_protected = true;
            if (type == tls::content_type::handshake)
                split_messages(body);
        }
    }

    // The client's handshake message of the type; empty when it sent none.
    std::string message(tls::handshake_type type) const
    {
        for (const std::string& m : messages)
            if (!m.empty() && (unsigned char)m[0] == (unsigned char)type)
                return m;
        return {};
    }
    tls::client_hello client_hello() const
    {
        tls::client_hello hello;
        const std::string m = message(tls::handshake_type::client_hello);
        array<unsigned char> body = bytes_of_text(m.size() > 4 ? m.substr(4) : std::string());
        array_const_ref<unsigned char> in = body;
        EXPECT_TRUE(hello.read(in));
        return hello;
    }

    static std::string handshake_message(tls::handshake_type type, const std::string& body)
    {
        std::string m(1, char(type));
        m += char(body.size() >> 16);
        m += char(body.size() >> 8);
        m += char(body.size());
        return m + body;
    }
    std::string server_hello(tls::cipher_suite selected, const std::string& extensions = {}) const
    {
        tls::server_hello hello;
        hello.server_version = version;
        hello.random = server_random;
        hello.suite = selected;
        array<unsigned char> body;
        hello.write(body);
        return handshake_message(tls::handshake_type::server_hello, text_of(body) + extensions);
    }
    std::string certificate() const { return certificate_of(endpoint->chain); }
    static std::string certificate_of(const array<array<unsigned char>>& chain)
    {
        std::string list;
        for (const array<unsigned char>& der : chain) {
            list += char(der.size() >> 16);
            list += char(der.size() >> 8);
            list += char(der.size());
            list += text_of(der);
        }
        std::string body;
        body += char(list.size() >> 16);
        body += char(list.size() >> 8);
        body += char(list.size());
        return handshake_message(tls::handshake_type::certificate, body + list);
    }
    std::string certificate_request() const
    {
        tls::certificate_request request;
        request.version = version;
        request.certificate_types = {1, 64};
        for (const tls::signature_and_hash& pair : tls::default_signature_algorithms)
            request.signature_algorithms.push_back(pair);
        array<unsigned char> body;
        request.write(body);
        return handshake_message(tls::handshake_type::certificate_request, text_of(body));
    }
    static std::string server_hello_done() { return handshake_message(tls::handshake_type::server_hello_done, {}); }

    // One record of the type in the record version, protected once the server's keys are in use.
    std::string record(tls::content_type type, const std::string& body, tls::protocol_version header)
    {
        array<unsigned char> r;
        r.push_back((unsigned char)type);
        r.push_back(header.major);
        r.push_back(header.minor);
        r.push_back((unsigned char)(body.size() >> 8));
        r.push_back((unsigned char)body.size());
        r.append(bytes_of_text(body));
        if (m_server_protected) {
            EXPECT_EQ(m_write->protect(r), tls::no_alert);
        }
        return text_of(r);
    }
    std::string record(tls::content_type type, const std::string& body) { return record(type, body, version); }
    // The server's first flight in one handshake record; the messages are logged for the Finished.
    std::string flight(const std::vector<std::string>& sent)
    {
        std::string all;
        for (const std::string& m : sent) {
            all += m;
            m_server_messages.push_back(m);
        }
        return record(tls::content_type::handshake, all);
    }

    // The RSA key exchange of the client's ClientKeyExchange: both directions keyed.
    void derive_keys()
    {
        parameters.client_random = client_hello().random;
        parameters.server_random = server_random;
        const tls::cipher_suite_attributes a = tls::get_cipher_suite_attributes(suite, version);
        parameters.key_exchange = a.key_exchange;
        parameters.bulk_cipher = a.bulk_cipher;
        parameters.mac = a.mac;
        parameters.prf = a.prf;
        const std::string kx = message(tls::handshake_type::client_key_exchange);
        ASSERT_GT(kx.size(), 6u);
        array<unsigned char> encrypted = bytes_of_text(kx.substr(6));
        ASSERT_EQ(tls::server_rsa_key_exchange(parameters, tls::transport_kind::tls, client_hello().client_version,
                                               encrypted, *endpoint),
                  tls::no_alert);
        m_read.reset(new tls::connection_state(tls::role::server, tls::transport_kind::tls, version, 1, parameters));
        m_write.reset(new tls::connection_state(tls::role::server, tls::transport_kind::tls, version, 1, parameters));
    }
    // ChangeCipherSpec and the server's Finished over every message so far; `verify_data` replaces the
    // right one when given.
    std::string finished(const std::string* verify_data = nullptr)
    {
        tls::handshake::message_log log;
        auto add = [&log](const std::string& m) {
            tls::handshake::flight::entry e;
            e.record.type = tls::content_type::handshake;
            e.record.fragment = bytes_of_text(m);
            log.add(std::move(e));
        };
        // The client's messages up to its Finished, with the server's flight after its ClientHello.
        add(message(tls::handshake_type::client_hello));
        for (const std::string& m : m_server_messages)
            add(m);
        for (size_t i = 1; i < messages.size(); ++i)
            add(messages[i]);
        unsigned char right[12];
        log.compute_server_finished(array_ref<unsigned char>(right, 12), parameters);
        std::string out = record(tls::content_type::change_cipher_spec, std::string(1, '\1'));
        m_server_protected = true;
        return out + record(tls::content_type::handshake,
                            handshake_message(tls::handshake_type::finished,
                                              verify_data ? *verify_data
                                                          : text_of(array_const_ref<unsigned char>(right, 12))));
    }

    struct received
    {
        tls::content_type type;
        std::string body;
    };
    shared_ptr<tls::private_certificate> endpoint;
    tls::protocol_version version;
    tls::cipher_suite suite = 0x002F;
    tls::random server_random;
    tls::security_parameters parameters;
    std::vector<received> records;
    // The client's handshake messages, whole, in order.
    std::vector<std::string> messages;

private:
    void split_messages(const std::string& body)
    {
        m_partial += body;
        while (m_partial.size() >= 4) {
            const size_t length = (size_t((unsigned char)m_partial[1]) << 16) |
                                  (size_t((unsigned char)m_partial[2]) << 8) | (unsigned char)m_partial[3];
            if (m_partial.size() < 4 + length)
                return;
            messages.push_back(m_partial.substr(0, 4 + length));
            m_partial.erase(0, 4 + length);
        }
    }

    std::string m_pending;
    std::string m_partial;
    std::vector<std::string> m_server_messages;
    bool m_client_protected = false;
    bool m_server_protected = false;
    auto_ptr<tls::connection_state> m_read;
    auto_ptr<tls::connection_state> m_write;
};
} // namespace qor::test
