/*
 * Checks counter-mode AES stream adapters byte for byte against the openssl tool and against each
 * other. One adapter reads plaintext from an inner stream and hands out ciphertext, the other
 * takes ciphertext and writes plaintext to its inner stream. Both work on a memory_stream held by
 * reference, so a test can change or inspect that stream while the adapter is in use, and the
 * stream must outlive it. The random data comes from fixed seeds, so a failure repeats on the next
 * run.
 */
#include "crypto/qor_encrypting_serializer.h"

#include "core/qor_exception.h"
#include "qor_cipher_test_support.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

namespace
{
using qor::test::byte_vector;
using qor::test::hex_from_bytes;
using qor::test::view;

class EncryptingSerializer : public qor::test::cipher_path_test
{};
QOR_CIPHER_PATHS(EncryptingSerializer);

// A seekable byte stream in memory; writes may be cut short to imitate a full sink.
class memory_stream final : public qor::seekable
{
public:
    byte_vector bytes;
    // One position serves both reads and writes. The seek methods do not clamp it, so it may lie
    // past the end of bytes.
    int64_t at = 0;
    // Caps a single write call, not the total; INT32_MAX means no cap in practice.
    int32_t write_limit = INT32_MAX;

    // The qor:: prefix is needed, because inside this class the plain name seekable denotes this
    // method.
    qor::seekable* seekable() { return this; }
    int32_t read(qor::array_ref<unsigned char> buffer)
    {
        // The minimum is taken in 64 bits before narrowing, so a long stream cannot overflow it.
        // With 9 bytes left and a buffer of 100, n is 9; at or past the end it is 0.
        const int32_t n = int32_t(std::min<int64_t>(buffer.size(), remaining()));
        if (n > 0)
            std::memcpy(buffer.data(), bytes.data() + at, size_t(n));
        at += n > 0 ? n : 0;
        return n > 0 ? n : 0;
    }
    int64_t remaining() { return std::max<int64_t>(int64_t(bytes.size()) - at, 0); }
    int32_t write(qor::array_const_ref<unsigned char> data)
    {
        const int32_t n = std::min(data.size(), write_limit);
        // Only a write that passes the end makes the vector grow, so rewriting a middle region
        // keeps the bytes after it. A gap left by seeking past the end is filled with zeros by
        // resize.
        if (bytes.size() < size_t(at + n))
            bytes.resize(size_t(at + n));
        if (n > 0)
            std::memcpy(bytes.data() + at, data.data(), size_t(n));
        at += n;
        return n;
    }
    int64_t room() { return INT64_MAX; }
    int64_t seek(int64_t position) override { return at = position; }
    int64_t seek_relative(int64_t offset) override { return at += offset; }
    int64_t seek_from_end(int64_t offset) override { return at = int64_t(bytes.size()) + offset; }
};

// Each byte is the low 8 bits of one generator call. The caller's generator is advanced, so a key
// and a plaintext drawn one after the other come from different parts of the sequence.
byte_vector random_bytes(std::mt19937& random, size_t size)
{
    byte_vector out(size);
    for (auto& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

byte_vector read_some(qor::encrypting_deserializer& source, size_t count)
{
    byte_vector out(count);
    const int32_t n = source.read(qor::array_ref<unsigned char>(out.data(), int32_t(out.size())));
    // Shrinks the result to what was delivered, so comparing with a slice also checks the length
    // of a short read.
    out.resize(size_t(std::max(n, 0)));
    return out;
}

// The end is clamped but the start is not: from must be at most b.size(), or the iterators would
// form an invalid range.
byte_vector slice(const byte_vector& b, size_t from, size_t count)
{
    return byte_vector(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + count)));
}

// The whole file encrypted by the openssl tool, counter starting at zero.
byte_vector openssl_encrypt(const qor::test::temp_folder& folder, const byte_vector& key, const byte_vector& plain)
{
    folder.write("plain", std::string(plain.begin(), plain.end()));
    // The 32 hex zeros are the 16-byte initial counter block. The cipher name fixes the key at 16
    // bytes, which callers must supply. Counter mode adds no padding, so the output is as long as
    // the input.
    const int status =
        qor::test::run_program({"openssl", "enc", "-aes-128-ctr", "-K", hex_from_bytes(key), "-iv",
                                std::string(32, '0'), "-in", folder.path("plain"), "-out", folder.path("cipher")},
                               {}, folder / "errors");
    EXPECT_EQ(status, 0) << folder.read("errors");
    const std::string cipher = folder.read("cipher");
    return byte_vector(cipher.begin(), cipher.end());
}

TEST_P(EncryptingSerializer, ReadsWhatOpensslWritesWithRewindsAndSeeks)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    std::mt19937 random(117);
    const byte_vector key = random_bytes(random, 16);
    const byte_vector plain = random_bytes(random, 1000);
    const byte_vector cipher = openssl_encrypt(folder, key, plain);
    ASSERT_EQ(cipher.size(), plain.size());

    memory_stream file;
    file.bytes = plain;
    qor::encrypting_deserializer source(qor::deserializer2::make_ref(file), view(key));
    ASSERT_EQ(source.seekable(), &source);

    byte_vector whole;
    while (source.remaining() > 0) {
        // Lengths run from 0 to 69, so reads start and stop inside 16-byte keystream blocks, and
        // an empty read must leave the position alone. The loop therefore ends on remaining(), not
        // on an empty piece.
        const byte_vector piece = read_some(source, random() % 70);
        whole.insert(whole.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(whole, cipher);
    EXPECT_EQ(source.position(), 1000);

    EXPECT_EQ(source.seek(0), 0);
    EXPECT_EQ(read_some(source, 20), slice(cipher, 0, 20));
    EXPECT_EQ(source.seek(0), 0);
    EXPECT_EQ(read_some(source, 20), slice(cipher, 0, 20));
    // Keystream byte 5 of counter 2.
    EXPECT_EQ(source.seek(37), 37);
    EXPECT_EQ(read_some(source, 30), slice(cipher, 37, 30));
    // The previous read ended at 37 + 30 = 67, so going back 50 lands on 17, which is keystream
    // byte 1 of counter 1.
    EXPECT_EQ(source.seek_relative(-50), 17);
    EXPECT_EQ(read_some(source, 100), slice(cipher, 17, 100));
    EXPECT_EQ(source.seek_from_end(-9), 991);
    // Only 9 bytes are left after 991, so a request for 100 returns 9 and no error.
    EXPECT_EQ(read_some(source, 100), slice(cipher, 991, 9));
}

TEST_P(EncryptingSerializer, DecryptsOpensslOutputWrittenInPiecesWithSeeks)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    std::mt19937 random(1117);
    const byte_vector key = random_bytes(random, 16);
    const byte_vector plain = random_bytes(random, 777);
    const byte_vector cipher = openssl_encrypt(folder, key, plain);

    memory_stream file;
    qor::decrypting_serializer sink(qor::serializer2::make_ref(file), view(key));
    for (size_t at = 0; at < cipher.size();) {
        // A piece may be empty, in which case write must return 0 and the loop simply draws again.
        const size_t piece = std::min(cipher.size() - at, size_t(random() % 90));
        EXPECT_EQ(sink.write(view(slice(cipher, at, piece))), int32_t(piece));
        at += piece;
    }
    EXPECT_EQ(file.bytes, plain);

    // Writing a region again after seeking back gives the same plaintext.
    file.bytes.assign(file.bytes.size(), 0);
    // The four writes cover 0-40, 600-777, 377-600 and 40-377, so each byte is written once and
    // the final comparison proves that every seek moved the keystream along with the file.
    EXPECT_EQ(sink.seek(0), 0);
    EXPECT_EQ(sink.write(view(slice(cipher, 0, 40))), 40);
    EXPECT_EQ(sink.seek(600), 600);
    EXPECT_EQ(sink.write(view(slice(cipher, 600, 177))), 177);
    EXPECT_EQ(sink.seek_relative(-400), 377);
    EXPECT_EQ(sink.write(view(slice(cipher, 377, 223))), 223);
    EXPECT_EQ(sink.seek_from_end(-777), 0);
    EXPECT_EQ(sink.seek(40), 40);
    EXPECT_EQ(sink.write(view(slice(cipher, 40, 337))), 337);
    EXPECT_EQ(file.bytes, plain);
}

// The caller resends what the sink did not take; the keystream must follow the sink, not the caller.
TEST_P(EncryptingSerializer, ShortWriteKeepsKeystreamAligned)
{
    std::mt19937 random(2117);
    const byte_vector key = random_bytes(random, 32);
    const byte_vector plain = random_bytes(random, 48);
    memory_stream source_file;
    source_file.bytes = plain;
    qor::encrypting_deserializer source(qor::deserializer2::make_ref(source_file), view(key));
    const byte_vector cipher = read_some(source, 48);

    memory_stream file;
    qor::decrypting_serializer sink(qor::serializer2::make_ref(file), view(key));
    file.write_limit = 10;
    // The sink takes 10 of 16 bytes. Had the keystream advanced by 16, the resent byte 10 would be
    // decrypted with keystream byte 16 and the final comparison would fail.
    EXPECT_EQ(sink.write(view(slice(cipher, 0, 16))), 10);
    EXPECT_EQ(sink.position(), 10);
    file.write_limit = INT32_MAX;
    EXPECT_EQ(sink.write(view(slice(cipher, 10, 38))), 38);
    EXPECT_EQ(file.bytes, plain);
}

TEST_P(EncryptingSerializer, StartsAtTheInnerStreamsPosition)
{
    std::mt19937 random(3117);
    const byte_vector key = random_bytes(random, 24);
    const byte_vector plain = random_bytes(random, 100);
    memory_stream from_start;
    from_start.bytes = plain;
    qor::encrypting_deserializer whole(qor::deserializer2::make_ref(from_start), view(key));
    const byte_vector cipher = read_some(whole, 100);

    memory_stream midway;
    midway.bytes = plain;
    // Must be set before the adapter is built, since the adapter takes its starting counter from
    // here: 37 is byte 5 of counter 2. The 63 bytes left then match the tail of a full encryption.
    midway.at = 37;
    const qor::deserializer2 source =
        qor::deserializer2::make<qor::encrypting_deserializer>(qor::deserializer2::make_ref(midway), view(key));
    ASSERT_NE(source.seekable(), nullptr);
    byte_vector rest(63);
    EXPECT_EQ(source.read(qor::test::range(rest)), 63);
    EXPECT_EQ(rest, slice(cipher, 37, 63));
}

TEST(StreamKey, GeneratesRandomKeysOfTheThreeSizes)
{
    for (const int32_t size : {16, 24, 32}) {
        const qor::fixed_bytes<32> first = qor::generate_stream_key(size);
        const qor::fixed_bytes<32> second = qor::generate_stream_key(size);
        EXPECT_EQ(first.size(), size);
        // Two independent random keys of even the smallest size, 16 bytes, are equal with a chance
        // of 1 in 2^128, so equality means the generator repeated itself.
        EXPECT_NE(std::memcmp(first.data(), second.data(), size_t(size)), 0);
    }
    // A try block is used because the message is checked too: it must be the text of the failed
    // condition.
    try {
        qor::generate_stream_key(20);
        ADD_FAILURE() << "no exception";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), qor::array_const_ref<char>("!is_valid_key_size(key_size)"));
    }
}
} // namespace
