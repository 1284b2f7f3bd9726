/*
 * Tests a hash computer whose algorithm is chosen at run time by comparing it with the dedicated
 * class for each of nine algorithms. A table gives the expected sizes, a known digest and a
 * function that hashes a string with the dedicated class, and most tests loop over it. Finishing
 * returns a view of the computer's own digest buffer and starts a new message, so a view has to be
 * used before the next finish. Other tests cover reset, copying, switching the algorithm and
 * wiping old data.
 */
#include "crypto/qor_hash_computer.h"
#include "qor_test_dead_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

namespace
{
using bytes_view = qor::array_const_ref<unsigned char>;
using qor::hash::computer;

// Borrows the string's bytes. A literal passed here makes a temporary string that lives until the
// end of the full expression, so the view may be an argument of update but must not be stored.
bytes_view view_of(const std::string& s)
{
    return bytes_view(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

std::string hex_of(bytes_view bytes)
{
    std::string text;
    char pair[3];
    for (int32_t i = 0; i < bytes.size(); ++i) {
        // The buffer holds two digits and the terminator; the zero padding keeps a byte such as
        // 0x0b as "0b".
        std::snprintf(pair, sizeof pair, "%02x", bytes.data()[i]);
        text += pair;
    }
    return text;
}

// A new computer is made on each call, so the result cannot depend on earlier messages and can
// serve as the expected value.
template <typename C>
std::string typed_hex(const std::string& message)
{
    C c;
    // The MD4 class takes a pointer and a length instead of a view. The choice must be made at
    // compile time, since both branches would otherwise have to compile for every C.
    if constexpr (std::is_same_v<C, qor::hash::md4::computer>)
        c.update(reinterpret_cast<const unsigned char*>(message.data()), uint32_t(message.size()));
    else
        c.update(view_of(message));
    // The digest needs a name because the view on the next line points into it.
    const auto d = c.finish();
    return hex_of(bytes_view(d.data(), d.size()));
}

struct algorithm_case
{
    computer::algorithm id;
    int32_t digest_bits;
    int32_t digest_bytes;
    int32_t block_bytes;
    // Points to typed_hex for the same algorithm, so loops can call the dedicated class without
    // knowing its type.
    std::string (*typed)(const std::string&);
    const char* abc;
};

// Block size does not follow digest size: SHA-384 and SHA-512/256 use 128-byte blocks like
// SHA-512. SHA-512/256 also has its own initial values, so its digest is not the start of the
// SHA-512 one.
const algorithm_case cases[] = {
    {computer::md4, 128, 16, 64, typed_hex<qor::hash::md4::computer>, "a448017aaf21d8525fc10ae87aa6729d"},
    {computer::md5, 128, 16, 64, typed_hex<qor::hash::md5::computer_optimized>, "900150983cd24fb0d6963f7d28e17f72"},
    {computer::ripemd160, 160, 20, 64, typed_hex<qor::hash::ripemd160::computer>,
     "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {computer::sha1, 160, 20, 64, typed_hex<qor::hash::sha1::computer_optimized>,
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {computer::sha224, 224, 28, 64, typed_hex<qor::hash::sha224::computer_optimized>,
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {computer::sha256, 256, 32, 64, typed_hex<qor::hash::sha256::computer_optimized>,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {computer::sha384, 384, 48, 128, typed_hex<qor::hash::sha384::computer_optimized>,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {computer::sha512, 512, 64, 128, typed_hex<qor::hash::sha512::computer_optimized>,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f"},
    {computer::sha512_256, 256, 32, 128, typed_hex<qor::hash::sha512_256::computer_optimized>,
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
};

TEST(HashComputer, UnknownIdentifiersSwallowDataAndYieldNothing)
{
    // Values that name no algorithm, including a negative one, all turn into unspecified. Such a
    // computer accepts data without failing and finishes with an empty view.
    for (int32_t id : {0, 10, -1, 1000}) {
        SCOPED_TRACE(id);
        computer c{computer::algorithm(id)};
        EXPECT_EQ(c.id(), computer::unspecified);
        EXPECT_EQ(c.digest_bits(), 0);
        EXPECT_EQ(c.digest_size(), 0);
        EXPECT_EQ(c.block_size(), 0);
        c.update(view_of("ignored"));
        EXPECT_TRUE(c.finish().empty());
        computer copy = c;
        EXPECT_TRUE(copy.finish().empty());
    }
}

TEST(HashComputer, EveryAlgorithmMatchesItsTypedComputer)
{
    // 1000 bytes fill 15 blocks of 64 with 40 left over, or 7 blocks of 128 with 104 left over, so
    // whole blocks and final padding are tested at both sizes.
    const std::string long_message(1000, 'q');
    for (const algorithm_case& a : cases) {
        SCOPED_TRACE(a.id);
        computer c(a.id);
        EXPECT_EQ(c.id(), a.id);
        EXPECT_EQ(c.digest_bits(), a.digest_bits);
        EXPECT_EQ(c.digest_size(), a.digest_bytes);
        EXPECT_EQ(c.block_size(), a.block_bytes);
        const bytes_view abc = c.update(view_of("abc")).finish();
        EXPECT_EQ(abc.size(), a.digest_bytes);
        EXPECT_EQ(hex_of(abc), a.abc);
        // Nothing is reset after "abc", so a match also proves that finish began a new message.
        EXPECT_EQ(hex_of(c.update(view_of(long_message)).finish()), a.typed(long_message));
    }
}

TEST(HashComputer, SecondFinishGivesEmptyDigestInSameBuffer)
{
    for (const algorithm_case& a : cases) {
        SCOPED_TRACE(a.id);
        computer c(a.id);
        const bytes_view first = c.update(view_of("abc")).finish();
        const bytes_view second = c.finish();
        // Both views have the same address, so the second finish has overwritten the digest that
        // first referred to.
        EXPECT_EQ(first.data(), second.data());
        EXPECT_EQ(hex_of(second), a.typed(""));
    }
}

TEST(HashComputer, ListOfRangesEqualsConcatenation)
{
    // The third part is longer than either block size, and the empty one must add nothing. The
    // strings have to outlive the views made from them.
    const std::string parts[] = {"first piece ", "", std::string(130, 'x'), "last"};
    const bytes_view views[] = {view_of(parts[0]), view_of(parts[1]), view_of(parts[2]), view_of(parts[3])};
    for (const algorithm_case& a : cases) {
        SCOPED_TRACE(a.id);
        computer c(a.id);
        EXPECT_EQ(hex_of(c.update(qor::array_const_ref<bytes_view>(views)).finish()),
                  a.typed(parts[0] + parts[1] + parts[2] + parts[3]));
    }
}

TEST(HashComputer, ResetDiscardsDataButKeepsLastDigest)
{
    for (const algorithm_case& a : cases) {
        SCOPED_TRACE(a.id);
        computer c(a.id);
        const bytes_view digest = c.update(view_of("abc")).finish();
        c.update(view_of("pending"));
        c.reset();
        // Read through the view taken before the update and the reset, which shows that neither of
        // them touches the digest buffer.
        EXPECT_EQ(hex_of(digest), a.abc);
        EXPECT_EQ(hex_of(c.update(view_of("abc")).finish()), a.abc);
    }
}

TEST(HashComputer, CopyContinuesIndependently)
{
    // 77 bytes are one 64-byte block plus 13, or part of a 128-byte block, so a copy must bring
    // along buffered input as well as hash state.
    const std::string head(77, 'h');
    for (const algorithm_case& a : cases) {
        SCOPED_TRACE(a.id);
        computer source(a.id);
        source.update(view_of(head));
        computer copy = source;
        copy.update(view_of("one"));
        source.update(view_of("two"));
        EXPECT_EQ(hex_of(copy.finish()), a.typed(head + "one"));
        EXPECT_EQ(hex_of(source.finish()), a.typed(head + "two"));

        // Starts as MD5, so in every other row the assignment has to replace the algorithm along
        // with the state. The source has just been finished, so it is given the head again first.
        computer assigned(computer::md5);
        source.update(view_of(head));
        assigned = source;
        EXPECT_EQ(assigned.id(), a.id);
        EXPECT_EQ(hex_of(assigned.update(view_of("two")).finish()), a.typed(head + "two"));
    }
}

TEST(HashComputer, SetAlgorithmDiscardsPendingData)
{
    for (const algorithm_case& a : cases) {
        SCOPED_TRACE(a.id);
        // The SHA-256 row sets the algorithm already in use, and the pending data must be dropped
        // in that case too.
        computer c(computer::sha256);
        c.update(view_of("pending"));
        c.set_algorithm(a.id);
        EXPECT_EQ(c.digest_size(), a.digest_bytes);
        EXPECT_EQ(hex_of(c.update(view_of("abc")).finish()), a.abc);
    }
}

// Secret input must not survive in the computer's storage once it is switched or destroyed.
TEST(HashComputer, OldStateIsWiped)
{
    // At 25 bytes it is shorter than the smallest block, so an update leaves it waiting in the
    // input buffer instead of hashing it away.
    const std::string secret = "SECRET-PATTERN-0123456789";
    for (const algorithm_case& a : cases) {
        SCOPED_TRACE(a.id);
        // The computer is built in a local byte array so that its memory can still be searched
        // after the destructor has run.
        alignas(computer) unsigned char storage[sizeof(computer)];
        auto* c = new (storage) computer(a.id);
        c->update(view_of(secret));
        c->set_algorithm(computer::unspecified);
        EXPECT_EQ(std::search(storage, storage + sizeof storage, secret.begin(), secret.end()),
                  storage + sizeof storage);

        c->set_algorithm(a.id);
        const bytes_view digest = c->update(view_of(secret)).finish();
        // The digest bytes are copied out first, because the view is of no use once the computer
        // is destroyed.
        const std::string digest_bytes(reinterpret_cast<const char*>(digest.data()), size_t(digest.size()));
        // Feeds the secret again so that pending input and a finished digest are both present when
        // the destructor runs. The searches then expect the end of the storage, which std::search
        // returns when it finds no full match.
        c->update(view_of(secret));
        c->~computer();
        qor::test::read_back(storage);
        EXPECT_EQ(std::search(storage, storage + sizeof storage, secret.begin(), secret.end()),
                  storage + sizeof storage);
        EXPECT_EQ(std::search(storage, storage + sizeof storage, digest_bytes.begin(), digest_bytes.end()),
                  storage + sizeof storage);
    }
}
} // namespace
