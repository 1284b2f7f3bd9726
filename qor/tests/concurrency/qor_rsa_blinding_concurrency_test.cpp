#include "crypto/qor_rsa.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
namespace pkc = qor::public_key_cryptography;

// Threads signing with one key share its blinding factors; every signature stays the deterministic one.
TEST(rsa_blinding_concurrency, threads_sharing_a_key_give_the_same_signature)
{
    pkc::private_key key;
    ASSERT_TRUE(pkc::private_key::generate(key, 1024, 65537));
    const std::vector<unsigned char> digest(32, 0x3C);
    const qor::array_const_ref<unsigned char> d(digest.data(), 32);
    // The plain path's signature of the encoded message that a first signature opens to.
    std::vector<unsigned char> reference(128);
    {
        qor::secure_buffer em;
        pkc::private_key::sign_digest(em, d, key, 6);
        ASSERT_EQ(em.size(), 128);
        std::copy(em.begin(), em.end(), reference.begin());
        qor::array_ref<unsigned char> block(reference.data(), 128);
        pkc::public_key::public_operation(block, key);
        ASSERT_TRUE(pkc::private_key::private_operation(block, key, pkc::rsa_arithmetic::plain));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                qor::secure_buffer signature;
                pkc::private_key::sign_digest(signature, d, key, 6);
                if (signature.size() != 128 || !std::equal(signature.begin(), signature.end(), reference.begin()))
                    ++mismatches[t];
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
}
} // namespace
