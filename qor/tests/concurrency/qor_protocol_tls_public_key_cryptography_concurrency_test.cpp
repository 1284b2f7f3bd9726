#include "core/qor_background_work.h"
#include "crypto/qor_pem.h"
#include "qor_test_repository.h"
#include "tls/qor_protocol_tls_prf.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
namespace pkc = qor::public_key_cryptography;
using view_t = qor::array_const_ref<unsigned char>;

qor::shared_ptr<const tls::private_certificate> endpoint(const std::string& certificate, const std::string& key)
{
    const std::string folder = std::string(qor::test::repository_root()) + "/qor/tests/data/tls/keys/";
    const std::string text = qor::test::read_file(folder + certificate) + qor::test::read_file(folder + key);
    qor::shared_ptr<pkc::pem::binary_data> pem = qor::make_shared<pkc::pem::binary_data>();
    pem->read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    qor::shared_ptr<tls::private_certificate> made = qor::make_shared<tls::private_certificate>();
    EXPECT_TRUE(made->from_pem(pem)) << certificate;
    return made;
}

// Pool threads share the two certificates read-only: RSA decryptions, RSA signatures (deterministic) and
// ECDSA signatures all come out as one thread alone makes them.
TEST(PrivateCertificateConcurrency, PoolThreadsShareOneCertificateForExchangesAndSignatures)
{
    const qor::shared_ptr<const tls::private_certificate> rsa = endpoint("rsa2048.crt", "rsa2048.key");
    const qor::shared_ptr<const tls::private_certificate> ec = endpoint("ec_P-256.crt", "ec_P-256_sec1.key");
    ASSERT_TRUE(rsa->is_usable() && ec->is_usable());
    tls::peer_public_key ec_peer;
    ASSERT_TRUE(ec_peer.from_certificate(ec->certificate));

    tls::security_parameters client;
    qor::array<unsigned char> encrypted;
    ASSERT_EQ(tls::client_rsa_key_exchange(client, tls::transport_kind::tls, tls::tls_1_2, rsa->key, encrypted),
              tls::no_alert);
    const std::vector<unsigned char> data(100, 0x42);
    const view_t signed_bytes(data.data(), int32_t(data.size()));
    const tls::signature_and_hash rsa_pair{tls::hash_algorithm::sha256, tls::signature_algorithm::rsa};
    const tls::signature_and_hash ec_pair{tls::hash_algorithm::sha256, tls::signature_algorithm::ecdsa};
    const qor::array_const_ref<tls::signature_and_hash> rsa_peer(&rsa_pair, 1);
    const qor::array_const_ref<tls::signature_and_hash> ec_peer_list(&ec_pair, 1);
    tls::signature reference;
    rsa->sign(reference, tls::tls_1_2, rsa_peer, signed_bytes);
    ASSERT_FALSE(reference.bytes.empty());

    std::atomic<int> wrong{0};
    std::atomic<int> runs{0};
    qor::auto_ptr<qor::posix::thread_pool_work> work = qor::posix::thread_pool_work::create([&] {
        for (int i = 0; i < 4; ++i) {
            tls::security_parameters server;
            tls::server_rsa_key_exchange(server, tls::transport_kind::tls, tls::tls_1_2, view_t(encrypted), *rsa);
            wrong += std::equal(server.master_secret, server.master_secret + 48, client.master_secret) ? 0 : 1;
            tls::signature by_rsa;
            rsa->sign(by_rsa, tls::tls_1_2, rsa_peer, signed_bytes);
            wrong += by_rsa == reference ? 0 : 1;
            tls::signature by_ec;
            ec->sign(by_ec, tls::tls_1_2, ec_peer_list, signed_bytes);
            wrong += ec_peer.verify(by_ec, signed_bytes) ? 0 : 1;
        }
        ++runs;
    });
    ASSERT_TRUE(work);
    for (int i = 0; i < 8; ++i)
        work->submit();
    work->wait_for_callbacks(false);
    EXPECT_EQ(runs.load(), 8);
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace
