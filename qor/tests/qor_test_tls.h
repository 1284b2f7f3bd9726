// The ClientHello of a TLS connection's default offer, for the tests and benchmarks of the TLS formats, and a
// certificate store that trusts one root, for the tests that connect over TLS.
#pragma once

#include "crypto/qor_certificate_store.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"
#include "tls/qor_protocol_tls.h"
#include "tls/qor_tls_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::test
{
// The default suites and curves, both point formats, the ten signature pairs of TLS 1.2 and the server name.
inline protocol::tls::client_hello default_offer(protocol::tls::transport_kind kind)
{
    namespace tls = protocol::tls;
    const tls::client_settings settings = network::tlsimpl2::tls_socket::make_client_settings(network::tls_settings());
    tls::client_hello hello;
    hello.kind = kind;
    hello.client_version = tls::tls_1_2;
    tls::generate_random(hello.random);
    for (uint16_t suite : settings.cipher_suites)
        hello.cipher_suites.push_back(suite);
    hello.compression_methods.push_back(tls::null_compression);
    tls::hello_extensions& e = hello.extensions;
    for (uint16_t curve : settings.named_curves)
        e.named_curves.push_back(curve);
    e.ec_point_formats = {0, 1};
    using h = tls::hash_algorithm;
    using s = tls::signature_algorithm;
    for (s signature : {s::ecdsa, s::rsa})
        for (h hash : {h::sha512, h::sha384, h::sha256, h::sha224, h::sha1})
            e.signature_algorithms.push_back(tls::signature_and_hash{hash, signature});
    const std::string name = "localhost";
    e.server_names.push_back(
        tls::server_name{0, array<unsigned char>(array_const_ref<unsigned char>(
                                reinterpret_cast<const unsigned char*>(name.data()), int32_t(name.size())))});
    return hello;
}

// A store whose trusted TLS server roots are the PEM bundle's one certificate.
inline shared_ptr<network::communicator2::guarded_store> store_trusting(const std::string& root_pem)
{
    using public_key_cryptography::certificate_store;
    auto store = make_shared<network::communicator2::guarded_store>();
    certificate_store::collection& trusted = store->lock()->collection_for(
        certificate_store::purpose_name(certificate_store::trusted_tls_server_certificates));
    EXPECT_EQ(
        certificate_store::add_pem_bundle(trusted, array_const_ref<char>(root_pem.data(), int32_t(root_pem.size()))),
        1);
    return store;
}
} // namespace qor::test
