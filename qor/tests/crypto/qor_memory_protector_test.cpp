/*
 * Checks that a protector encrypts a secret's bytes in place, decrypts them for the first user and
 * encrypts them again after the last one. The access count drives this: it is 0 while sealed,
 * rises with each unprotect and falls with each matching protect. Scopes pair the two calls, even
 * when an exception leaves them. The tests compare raw snapshots of the bytes with a known
 * pattern, so they see ciphertext or plaintext depending on the state at that moment.
 */
#include "crypto/qor_memory_protector.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using qor::memory_protector;
using qor::protected_bytes;
using bytes = std::vector<unsigned char>;

// Copies the bytes as they stand, without opening the secret, so the result is ciphertext while it
// is sealed.
bytes contents(const protected_bytes& p)
{
    return bytes(p.bytes.data(), p.bytes.data() + p.bytes.size());
}

// The cast wraps the pattern after 255, so in the 1000-byte case byte 256 is 0 again.
bytes plain(int32_t size)
{
    bytes b;
    for (int32_t i = 0; i < size; ++i)
        b.push_back(static_cast<unsigned char>(i));
    return b;
}

// A sealed secret holding the bytes 0, 1, 2, ...
std::unique_ptr<protected_bytes> sealed(int32_t size)
{
    auto secret = std::make_unique<protected_bytes>();
    const bytes b = plain(size);
    secret->bytes.assign(qor::array_const_ref<unsigned char>(b.data(), int32_t(b.size())));
    // A new protector accepts this first protect without an unprotect before it. The count is then
    // 0, and another protect would be unbalanced.
    secret->protector.protect(secret->range());
    return secret;
}

// XOR of ciphertext and its plaintext yields the key stream that was applied. b must be at least
// as long as a.
bytes xor_of(const bytes& a, const bytes& b)
{
    bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] ^ b[i];
    return out;
}

TEST(MemoryProtector, ProtectEncryptsAndUnprotectRestores)
{
    // The sizes lie around the 16-byte block: below it, exactly on it, one above, and longer ones
    // with a partial last block, such as 37 = 2 * 16 + 5.
    for (int32_t size : {32, 1, 15, 16, 17, 37, 1000}) {
        auto secret = sealed(size);
        EXPECT_EQ(secret->protector.access_count(), 0);
        // One byte encrypts to itself once in 256 runs; four or more bytes practically never.
        if (size >= 4) {
            EXPECT_NE(contents(*secret), plain(size)) << size;
        }
        secret->protector.unprotect(secret->range());
        EXPECT_EQ(contents(*secret), plain(size)) << size;
        EXPECT_EQ(secret->protector.access_count(), 1);
    }
    // Each protector has its own key.
    auto a = sealed(32);
    auto b = sealed(32);
    // Both hold the same plaintext, so equal ciphertext would mean that they share a key stream.
    EXPECT_NE(contents(*a), contents(*b));
}

TEST(MemoryProtector, NestedUsersDecryptOnceAndTheLastOneEncrypts)
{
    auto secret = sealed(32);
    const bytes ciphertext = contents(*secret);
    {
        memory_protector::unprotect_scope outer(*secret);
        EXPECT_EQ(contents(*secret), plain(32));
        {
            memory_protector::unprotect_scope inner(*secret);
            // A second decryption here would apply the key stream again and garble the bytes, so
            // the inner scope may only raise the count.
            EXPECT_EQ(contents(*secret), plain(32));
            EXPECT_EQ(secret->protector.access_count(), 2);
        }
        // The inner scope has lowered the count from 2 to 1, which must not encrypt while the
        // outer user is still reading.
        EXPECT_EQ(contents(*secret), plain(32));
    }
    EXPECT_EQ(secret->protector.access_count(), 0);
    // Resealing unchanged bytes uses the counter values after those of the first sealing.
    EXPECT_NE(contents(*secret), ciphertext);
}

TEST(MemoryProtector, NoKeyStreamIsUsedTwice)
{
    auto secret = sealed(48);
    bytes previous_stream = xor_of(contents(*secret), plain(48));
    bytes expected = plain(48);
    for (int round = 0; round < 5; ++round) {
        secret->protector.unprotect(secret->range());
        ASSERT_EQ(contents(*secret), expected);
        // One plaintext byte changes per round, from 7 up to 12 after five. The expected copy must
        // follow, or the stream computed from it would be wrong at that byte.
        secret->bytes[7] = static_cast<unsigned char>(secret->bytes[7] + 1);
        expected[7] = static_cast<unsigned char>(expected[7] + 1);
        secret->protector.protect(secret->range());
        const bytes stream = xor_of(contents(*secret), expected);
        // The 48 bytes are three blocks. Each is compared with the block at the same place in the
        // sealing just before, so reuse in even one block is noticed.
        for (int block = 0; block < 3; ++block)
            EXPECT_FALSE(std::equal(stream.begin() + 16 * block, stream.begin() + 16 * block + 16,
                                    previous_stream.begin() + 16 * block))
                << round << " " << block;
        previous_stream = stream;
    }
}

TEST(MemoryProtector, ManyProtectorsCreatedAndDestroyedKeepTheirKeys)
{
    std::vector<std::unique_ptr<protected_bytes>> live;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 50; ++i)
            live.push_back(sealed(24));
        // Destroying every third leaves gaps that the next ones fill.
        for (size_t i = 0; i < live.size(); i += 3)
            live[i].reset();
        // Removes the emptied pointers, so the next round's every third counts live secrets only.
        // The first round goes from 50 to 33, and 80 are left after the fourth.
        std::erase(live, nullptr);
    }
    for (auto& secret : live) {
        memory_protector::unprotect_scope open(*secret);
        ASSERT_EQ(contents(*secret), plain(24));
    }
}

TEST(MemoryProtector, ScopeReencryptsWhenAnExceptionPasses)
{
    auto secret = sealed(32);
    try {
        memory_protector::unprotect_scope open(*secret);
        ASSERT_EQ(contents(*secret), plain(32));
        // Unwinding destroys the scope before the handler runs, so the secret is already sealed
        // again at the checks below.
        throw std::runtime_error("while open");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(secret->protector.access_count(), 0);
    EXPECT_NE(contents(*secret), plain(32));
    // Opening once more shows that the bytes were encrypted properly and not merely overwritten.
    memory_protector::unprotect_scope again(*secret);
    EXPECT_EQ(contents(*secret), plain(32));
}

#if !QOR_THREAD_CHECKS
TEST(MemoryProtector, UnbalancedProtectChangesNothingAndReportsABug)
{
    auto secret = sealed(32);
    const bytes ciphertext = contents(*secret);
    // The recorder has to exist before the unbalanced calls to collect their entries.
    qor_test::incident_recorder recorder;
    secret->protector.protect(secret->range());
    secret->protector.protect(secret->range());
    const std::vector<qor_test::logged_entry> entries = recorder.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const qor_test::logged_entry& entry : entries) {
        EXPECT_EQ(entry.level, qor::incident::level::bug);
        EXPECT_EQ(entry.message, "qor::memory_protector::protect\nProtect without a matching unprotect.");
    }
    // Neither encrypted again nor counted below zero: the next user reads the secret.
    EXPECT_EQ(contents(*secret), ciphertext);
    EXPECT_EQ(secret->protector.access_count(), 0);
    memory_protector::unprotect_scope open(*secret);
    EXPECT_EQ(contents(*secret), plain(32));
}
#else
// With thread checks on, the same misuse ends the process instead of being logged. EXPECT_DEATH
// runs the call in a child process, so the test program itself goes on.
TEST(MemoryProtectorDeathTest, UnbalancedProtectEndsACheckedBuild)
{
    auto secret = sealed(32);
    EXPECT_DEATH(secret->protector.protect(secret->range()),
                 "Assertion failed: .*protect without a matching unprotect");
}
#endif
} // namespace
