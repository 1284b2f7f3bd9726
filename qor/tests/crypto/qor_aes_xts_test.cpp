/*
 * Checks AES-XTS encryption and decryption against OpenSSL, fixed vectors, the Wycheproof set and
 * the library's own portable code. A typical case passes one key string through set_keys to
 * prepare an encryptor and a decryptor, encrypts a buffer in place, compares it with an
 * independent result, then decrypts the same buffer and expects the plaintext back. The unit
 * length is state on the cipher object and has to agree with the size of the range passed in.
 * Random inputs come from generators with fixed seeds, so a failure can be repeated.
 */
#include "crypto/qor_aes_xts.h"

#include "core/qor_exception.h"
#include "qor_cipher_test_support.h"
#include "qor_wycheproof.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace
{
using xts = qor::block_cipher_mode_of_operation::xts<qor::aes_optimized2>;
using qor::test::byte_vector;
using qor::test::bytes_from_hex;
using qor::test::hex_from_bytes;
using qor::test::range;
using qor::test::view;

class AesXts : public qor::test::cipher_path_test
{};
QOR_CIPHER_PATHS(AesXts);

// Takes one generator draw per byte and keeps its low 8 bits. Adding or reordering calls therefore
// changes the data that later calls with the same generator produce.
byte_vector random_bytes(std::mt19937& random, size_t size)
{
    byte_vector out(size);
    for (auto& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// The two halves of `keys` are the data key and the tweak key.
void set_keys(xts& encryptor, xts& decryptor, const byte_vector& keys, int32_t unit)
{
    // 32 bytes of keys give two 16-byte AES-128 keys, and 64 bytes give two 32-byte AES-256 keys.
    const size_t half = keys.size() / 2;
    const qor::array_const_ref<unsigned char> data_key(keys.data(), int32_t(half));
    const qor::array_const_ref<unsigned char> tweak_key(keys.data() + half, int32_t(half));
    encryptor.data_unit_length = decryptor.data_unit_length = unit;
    encryptor.data_key.set_encryption_key(data_key);
    decryptor.data_key.set_decryption_key(data_key);
    // XTS encrypts the tweak in both directions; just the data cipher is inverted for decryption.
    // The decryptor's tweak key is therefore an encryption key too.
    encryptor.tweak_key.set_encryption_key(tweak_key);
    decryptor.tweak_key.set_encryption_key(tweak_key);
}

byte_vector openssl_xts(const byte_vector& keys, const byte_vector& tweak, const byte_vector& data, bool encrypt)
{
    // OpenSSL takes the data key and tweak key joined, in the same order as set_keys. A size other
    // than 32 selects AES-256, so callers must pass 32 or 64 bytes.
    const EVP_CIPHER* const mode = keys.size() == 32 ? EVP_aes_128_xts() : EVP_aes_256_xts();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    byte_vector out(data.size());
    int n = 0;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // It also lets a failed call still reach the free below.
    EXPECT_EQ(EVP_CipherInit_ex(context, mode, nullptr, keys.data(), tweak.data(), encrypt ? 1 : 0), 1);
    // The whole unit goes in with a single update, since ciphertext stealing needs the last two
    // blocks together.
    EXPECT_EQ(EVP_CipherUpdate(context, out.data(), &n, data.data(), int(data.size())), 1);
    EVP_CIPHER_CTX_free(context);
    return out;
}

// Every unit length from 16 to 512 bytes, so each partial-block length meets ciphertext stealing.
TEST_P(AesXts, MatchesOpenSslForUnitsOf16To512Bytes)
{
    std::mt19937 random(110);
    for (const size_t key_size : {size_t(32), size_t(64)}) {
        const byte_vector keys = random_bytes(random, key_size);
        // 16 is the shortest unit XTS can handle. A unit of 17 is one block plus 1 byte, and 31 is
        // one block plus 15.
        for (int32_t unit = 16; unit <= 512; ++unit) {
            xts encryptor, decryptor;
            set_keys(encryptor, decryptor, keys, unit);
            const byte_vector tweak = random_bytes(random, 16);
            const byte_vector plaintext = random_bytes(random, size_t(unit));
            byte_vector data = plaintext;
            encryptor.encrypt(range(data), view(tweak));
            ASSERT_EQ(data, openssl_xts(keys, tweak, plaintext, true)) << key_size << " " << unit;
            // `data` still holds our ciphertext here, so OpenSSL must be asked to decrypt it
            // before the next step overwrites it in place.
            ASSERT_EQ(openssl_xts(keys, tweak, data, false), plaintext) << key_size << " " << unit;
            decryptor.decrypt(range(data), view(tweak));
            ASSERT_EQ(data, plaintext) << key_size << " " << unit;
        }
    }
}

// Units past one run of tweaks, with and without ciphertext stealing after the last run.
TEST_P(AesXts, MatchesOpenSslForUnitsLongerThanOneRun)
{
    std::mt19937 random(111);
    const byte_vector keys = random_bytes(random, 64);
    // After 512 bytes, 513 and 527 leave 1 and 15 bytes, while 528 leaves one whole block. 1031
    // leaves 7 after 1024 and 4111 leaves 15 after 4096.
    for (const int32_t unit : {513, 527, 528, 1024, 1031, 4096, 4111}) {
        xts encryptor, decryptor;
        set_keys(encryptor, decryptor, keys, unit);
        const byte_vector tweak = random_bytes(random, 16);
        const byte_vector plaintext = random_bytes(random, size_t(unit));
        byte_vector data = plaintext;
        encryptor.encrypt(range(data), view(tweak));
        ASSERT_EQ(data, openssl_xts(keys, tweak, plaintext, true)) << unit;
        decryptor.decrypt(range(data), view(tweak));
        ASSERT_EQ(data, plaintext) << unit;
    }
}

TEST_P(AesXts, FirstIeeeVector)
{
    xts encryptor, decryptor;
    // A 32-byte unit is exactly two blocks, so this vector involves no ciphertext stealing.
    set_keys(encryptor, decryptor, byte_vector(32), 32);
    byte_vector data(32);
    encryptor.encrypt(range(data), view(byte_vector(16)));
    EXPECT_EQ(hex_from_bytes(data), "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e");
    decryptor.decrypt(range(data), view(byte_vector(16)));
    EXPECT_EQ(data, byte_vector(32));
}

// A short tweak is the 16-byte tweak with zeros on the right; a long one is a caller error.
TEST_P(AesXts, ShortTweakIsPaddedAndLongTweakRaises)
{
    std::mt19937 random(1110);
    xts encryptor, decryptor;
    // A 40-byte unit is two blocks plus 8 bytes, so the padded tweak is also used with ciphertext
    // stealing.
    set_keys(encryptor, decryptor, random_bytes(random, 64), 40);
    const byte_vector plaintext = random_bytes(random, 40);
    byte_vector tweak = random_bytes(random, 15);
    byte_vector short_result = plaintext;
    encryptor.encrypt(range(short_result), view(tweak));
    // Makes the 15-byte tweak 16 bytes long by adding the zero that padding is expected to supply.
    tweak.push_back(0);
    byte_vector padded_result = plaintext;
    encryptor.encrypt(range(padded_result), view(tweak));
    EXPECT_EQ(short_result, padded_result);
    // Guards against a short tweak being ignored: the comparison above would also pass if both
    // tweaks were treated as zero.
    byte_vector zero_tweak_result = plaintext;
    encryptor.encrypt(range(zero_tweak_result), view(byte_vector(16)));
    EXPECT_NE(short_result, zero_tweak_result);

    // Now 17 bytes. The extra byte is zero, yet the length alone must cause the error.
    tweak.push_back(0);
    byte_vector data = plaintext;
    EXPECT_THROW(encryptor.encrypt(range(data), view(tweak)), qor::general_exception);
    EXPECT_THROW(decryptor.decrypt(range(data), view(tweak)), qor::general_exception);
    // Both calls must throw before they write to the buffer.
    EXPECT_EQ(data, plaintext);
}

TEST_P(AesXts, DataRangeMustBeOneWholeUnit)
{
    xts encryptor, decryptor;
    set_keys(encryptor, decryptor, byte_vector(64, 1), 32);
    // One byte less than the unit length of 32 set above.
    byte_vector data(31);
    EXPECT_THROW(encryptor.encrypt(range(data), view(byte_vector(16))), qor::general_exception);
    // Range and unit length now agree at 15, so what is refused is a unit shorter than one 16-byte
    // block.
    encryptor.data_unit_length = 15;
    data.resize(15);
    EXPECT_THROW(encryptor.encrypt(range(data), view(byte_vector(16))), qor::general_exception);
}

// The value is a little-endian 128-bit number: byte 0 is the lowest. Multiplying by alpha shifts
// it left by one bit, and a bit carried out of byte 15 is folded back by XORing 0x87 into byte 0.
TEST(AesXtsAlpha, MultiplyByAlpha)
{
    byte_vector value(16);
    // Sets bit 127 alone. The shift pushes it out and leaves zeros, so the result is just the 0x87
    // in byte 0.
    value[15] = 0x80;
    xts::multiply_by_alpha(range(value));
    EXPECT_EQ(hex_from_bytes(value), "87000000000000000000000000000000");

    // Byte 0 doubles from 0x80 to 0x100, which leaves 00 and carries 1 into byte 1. Byte 15 goes
    // from 01 to 02 with nothing carried out, so no 0x87 appears.
    value = bytes_from_hex("80000000000000000000000000000001");
    xts::multiply_by_alpha(range(value));
    EXPECT_EQ(hex_from_bytes(value), "00010000000000000000000000000002");
}

TEST_P(AesXts, Wycheproof)
{
    qor::json::value root;
    if (!qor::test::load_wycheproof("aes_xts_test.json", root))
        return;
    int valid = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array())
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const int64_t id = test.get_dict().get("tcId").get_int64();
            const bool expect_valid = qor::test::wycheproof_expects_valid(test);
            const byte_vector tweak = qor::test::wycheproof_bytes(test, "iv");
            const byte_vector message = qor::test::wycheproof_bytes(test, "msg");
            const byte_vector ciphertext = qor::test::wycheproof_bytes(test, "ct");
            xts encryptor, decryptor;
            // The message is handled as one unit, so the unit length follows its size and the
            // objects are set up anew for each vector.
            set_keys(encryptor, decryptor, qor::test::wycheproof_bytes(test, "key"), int32_t(message.size()));
            byte_vector data = message;
            encryptor.encrypt(range(data), view(tweak));
            // An invalid vector must give a different result, not an exception: equality has to
            // match the expected verdict in both directions.
            EXPECT_EQ(data == ciphertext, expect_valid) << "tcId " << id;
            // Starts from the file's ciphertext instead of our own output, so decryption is judged
            // separately from encryption.
            data = ciphertext;
            decryptor.decrypt(range(data), view(tweak));
            EXPECT_EQ(data == message, expect_valid) << "tcId " << id;
            valid += expect_valid ? 1 : 0;
        }
    // Fails if the loops found no valid vector, which would otherwise pass without having checked
    // a correct result.
    EXPECT_GT(valid, 0);
}
// The tier's kernels against the portable code on the same inputs: random unit lengths of 16 bytes to
// 4 KiB (and the run boundaries), both key sizes, buffers at every offset of a 32-byte line.
TEST_P(AesXts, AgreesWithPortableCodeOnRandomUnitsAndUnalignedBuffers)
{
    std::mt19937 random(1619);
    // Lengths on and next to multiples of 256, plus 271 and 527, which leave 15 bytes after 256
    // and 512. The random ones added below run from 16 to 16 + 4080 = 4096.
    std::vector<int32_t> units = {16, 17, 31, 255, 256, 257, 271, 512, 527, 4095, 4096};
    for (int i = 0; i < 30; ++i)
        units.push_back(int32_t(16 + random() % 4081));
    for (size_t key_size : {size_t(32), size_t(64)}) {
        const byte_vector keys = random_bytes(random, key_size);
        for (int32_t unit : units) {
            xts encryptor, decryptor, portable_encryptor, portable_decryptor;
            set_keys(encryptor, decryptor, keys, unit);
            set_keys(portable_encryptor, portable_decryptor, keys, unit);
            const size_t offset = random() % 32;
            const byte_vector tweak = random_bytes(random, 16);
            const byte_vector plaintext = random_bytes(random, size_t(unit));
            // The 32 spare bytes leave room for the largest offset, 31, in front of the unit.
            byte_vector buffer(size_t(unit) + 32);
            const qor::array_ref<unsigned char> data(buffer.data() + offset, unit);
            std::copy(plaintext.begin(), plaintext.end(), data.begin());
            encryptor.encrypt(data, view(tweak));
            byte_vector expected = plaintext;
            {
                // The cap is scoped to these braces, so the decryptor call further down runs
                // without it. The keys were set before the cap applied.
                const qor::hidden::scoped_tier_cap cap(qor::hidden::cpu_tier::portable);
                portable_encryptor.encrypt(range(expected), view(tweak));
            }
            const std::string where =
                std::to_string(key_size) + " " + std::to_string(unit) + " at " + std::to_string(offset);
            ASSERT_TRUE(std::equal(data.begin(), data.end(), expected.begin())) << where;
            decryptor.decrypt(data, view(tweak));
            EXPECT_TRUE(std::equal(data.begin(), data.end(), plaintext.begin())) << where;
            {
                const qor::hidden::scoped_tier_cap cap(qor::hidden::cpu_tier::portable);
                // `expected` equals the other ciphertext at this point, because the ASSERT above
                // would have ended the test otherwise.
                portable_decryptor.decrypt(range(expected), view(tweak));
            }
            EXPECT_EQ(expected, plaintext) << where;
        }
    }
}
} // namespace
