#include "crypto/qor_argon2.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using qor::key_derivation_function::argon2;

std::string derive_hex(int32_t type, int32_t lanes, int32_t memory)
{
    const std::vector<unsigned char> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), associated(12, 0x04);
    const auto view = [](const std::vector<unsigned char>& v) {
        return qor::array_const_ref<unsigned char>(v.data(), int32_t(v.size()));
    };
    unsigned char tag[32];
    argon2 kdf(lanes, memory, 3, type);
    kdf.derive(qor::array_ref<unsigned char>(tag, 32), view(password), view(salt), view(secret), view(associated));
    std::string text;
    for (unsigned char c : tag) {
        text += "0123456789abcdef"[c >> 4];
        text += "0123456789abcdef"[c & 15];
    }
    return text;
}

// The lanes of each slice run on pool threads: the RFC 9106 tags come out, also while several
// derivations share the pool, and a larger memory keeps the lanes' threads busy at once.
TEST(argon2_lanes_concurrency, pool_threads_give_the_published_tags)
{
    std::vector<std::string> tags(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < tags.size(); ++t)
        threads.emplace_back(
            [&, t] { tags[t] = derive_hex(t % 2 == 0 ? argon2::type_argon2d : argon2::type_argon2i, 4, 32); });
    for (std::thread& t : threads)
        t.join();
    for (size_t t = 0; t < tags.size(); ++t)
        EXPECT_EQ(tags[t], t % 2 == 0 ? "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"
                                      : "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8");
    EXPECT_EQ(derive_hex(argon2::type_argon2d, 4, 2048), derive_hex(argon2::type_argon2d, 4, 2048));
}
} // namespace
