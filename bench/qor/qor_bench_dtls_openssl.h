// A libssl DTLS 1.2 client and server in one process, joined by memory BIOs: the anchor of the DTLS handshake
// benchmarks, with one suite, curve and SRTP profile and the key tests' certificates.
#pragma once

#include "qor_test_dtls_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace qor_bench
{
namespace openssl_dtls
{
using qor::test::dtls_server::key_path;

inline int accept_any(int, X509_STORE_CTX*)
{
    return 1;
}

// A libssl context of one role with the fixture's certificate and key, offering only the benchmark's suite,
// curve and SRTP profile, without session caching or tickets so that every handshake is a full one.
inline SSL_CTX* openssl_context(bool server, const std::string& fixture, const char* group)
{
    SSL_CTX* context = SSL_CTX_new(server ? DTLS_server_method() : DTLS_client_method());
    const std::string crt = key_path(fixture + ".crt");
    const std::string key = key_path(fixture + ".key");
    const bool made = context && SSL_CTX_set_min_proto_version(context, DTLS1_2_VERSION) == 1 &&
                      SSL_CTX_set_max_proto_version(context, DTLS1_2_VERSION) == 1 &&
                      SSL_CTX_use_certificate_file(context, crt.c_str(), SSL_FILETYPE_PEM) == 1 &&
                      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                      SSL_CTX_set_cipher_list(context, "ECDHE-ECDSA-AES128-GCM-SHA256") == 1 &&
                      SSL_CTX_set1_groups_list(context, group) == 1 &&
                      // This one call answers 0 on success.
                      SSL_CTX_set_tlsext_use_srtp(context, "SRTP_AES128_CM_SHA1_80") == 0;
    if (!made) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_QUERY_MTU);
    SSL_CTX_set_verify(context, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                       accept_any);
    return context;
}

// An empty memory BIO answers "retry" rather than end of file, as a socket without a datagram does.
inline BIO* retrying_memory_bio()
{
    BIO* bio = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(bio, -1);
    return bio;
}

// Each side's datagrams go into the other's read BIO whole; a DTLS read takes what is there as one datagram.
inline void move(BIO* from, BIO* to)
{
    char chunk[4096];
    int n;
    while ((n = BIO_read(from, chunk, sizeof chunk)) > 0)
        BIO_write(to, chunk, n);
}

// One handshake step: 1 when the handshake is complete, 0 when it waits for the peer, -1 when it failed.
inline int step(SSL* ssl)
{
    const int result = SSL_do_handshake(ssl);
    if (result == 1)
        return 1;
    const int error = SSL_get_error(ssl, result);
    return error == SSL_ERROR_WANT_READ ? 0 : -1;
}

struct openssl_side
{
    openssl_side(const std::string& fixture, const char* group)
        : server(openssl_context(true, fixture, group)), client(openssl_context(false, fixture, group))
    {
    }
    openssl_side(const openssl_side&) = delete;
    openssl_side& operator=(const openssl_side&) = delete;
    ~openssl_side()
    {
        SSL_CTX_free(client);
        SSL_CTX_free(server);
    }

    bool handshake() const
    {
        SSL* c = SSL_new(client);
        SSL* s = SSL_new(server);
        BIO* client_in = retrying_memory_bio();
        BIO* client_out = retrying_memory_bio();
        BIO* server_in = retrying_memory_bio();
        BIO* server_out = retrying_memory_bio();
        SSL_set_bio(c, client_in, client_out);
        SSL_set_bio(s, server_in, server_out);
        SSL_set_mtu(c, 1200);
        SSL_set_mtu(s, 1200);
        SSL_set_connect_state(c);
        SSL_set_accept_state(s);
        bool done = false;
        for (int round = 0; round < 32 && !done; ++round) {
            const int client_step = step(c);
            move(client_out, server_in);
            const int server_step = step(s);
            move(server_out, client_in);
            if (client_step < 0 || server_step < 0)
                break;
            done = client_step == 1 && server_step == 1;
        }
        done = done && SSL_get_selected_srtp_profile(c) != nullptr;
        SSL_free(c);
        SSL_free(s);
        ERR_clear_error();
        return done;
    }

    SSL_CTX* server;
    SSL_CTX* client;
};
} // namespace openssl_dtls

using openssl_dtls::openssl_side;
} // namespace qor_bench
