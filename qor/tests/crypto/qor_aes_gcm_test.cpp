/*
 * Checks AES-GCM, and the GHASH under it, against published vectors, OpenSSL, the Wycheproof set
 * and the portable code path. The fixture's parameter is a processor tier, so the same bodies
 * serve the different code paths. A mode object is given its key once and then handles one message
 * after another, each with its own IV. The seal and open helpers wrap its in-place calls, and the
 * openssl_ helpers compute the same thing independently. Many tests rest on one rule: when
 * decryption is refused, the buffer must still hold what was passed in.
 */
#include "crypto/qor_aes_gcm.h"

#include "core/qor_exception.h"
#include "qor_cipher_test_support.h"
#include "qor_wycheproof.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <initializer_list>
#include <random>

namespace
{
using gcm = qor::block_cipher_mode_of_operation::aead::gcm_optimized1<qor::aes_optimized2>;
using qor::block_cipher_mode_of_operation::aead::ghash;
using qor::test::byte_vector;
using qor::test::bytes_from_hex;
using qor::test::hex_from_bytes;
using qor::test::range;
using qor::test::view;
using bytes_view = qor::array_const_ref<unsigned char>;

// TEST_P needs a fixture class to register against. The one-pass test compares its parameter with
// a cpu_tier to learn which code path it is on.
class AesGcm : public qor::test::cipher_path_test
{};
QOR_CIPHER_PATHS(AesGcm);

// The generator is taken by reference so that successive calls continue one sequence; with a copy,
// a key, an IV and a plaintext drawn in a row would start with the same bytes.
byte_vector random_bytes(std::mt19937& random, size_t size)
{
    byte_vector out(size);
    for (auto& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// The ciphertext is as long as the plaintext, since GCM adds no padding, and the tag has whatever
// length the caller asked for.
struct sealed
{
    byte_vector ciphertext;
    byte_vector tag;
};

// The tag length reaches encrypt only as the size of the range it writes. The pieces point into
// aad, which outlives the call. An exception from encrypt passes through, and the refusal test
// relies on that.
sealed seal(gcm& mode, const byte_vector& iv, const byte_vector& plaintext, const std::vector<byte_vector>& aad,
            size_t tag_size = 16)
{
    std::vector<bytes_view> pieces;
    for (const auto& piece : aad)
        pieces.push_back(view(piece));
    // The output starts as a copy of the plaintext because encrypt overwrites its range, and
    // callers still need the original to compare with.
    sealed out{plaintext, byte_vector(tag_size)};
    mode.encrypt(view(iv), range(out.ciphertext), range(out.tag), pieces.data(), int32_t(pieces.size()));
    return out;
}

// Returns whether the message was accepted. The data is taken by reference so that callers can
// look at what a refused message leaves in it.
bool open(gcm& mode, const byte_vector& iv, byte_vector& data, const byte_vector& tag,
          const std::vector<byte_vector>& aad)
{
    std::vector<bytes_view> pieces;
    for (const auto& piece : aad)
        pieces.push_back(view(piece));
    return mode.decrypt(view(iv), range(data), view(tag), pieces.data(), int32_t(pieces.size()));
}

// A size other than 16 or 24 falls through to AES-256, for which OpenSSL reads 32 bytes of key, so
// callers must pass no other size.
const EVP_CIPHER* openssl_gcm(size_t key_size)
{
    return key_size == 16 ? EVP_aes_128_gcm() : key_size == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

// Takes the additional data as one string, where our own call takes a list of ranges, so a test
// can split the data for one side only.
sealed openssl_seal(const byte_vector& key, const byte_vector& iv, const byte_vector& plaintext, const byte_vector& aad,
                    size_t tag_size)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    sealed out{byte_vector(plaintext.size()), byte_vector(tag_size)};
    int n = 0;
    // The set-up takes two steps because OpenSSL assumes a 12-byte IV for GCM. The cipher comes
    // first, then the IV length, and only then the key and the IV itself.
    EXPECT_EQ(EVP_EncryptInit_ex(context, openssl_gcm(key.size()), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr), 1);
    EXPECT_EQ(EVP_EncryptInit_ex(context, nullptr, nullptr, key.data(), iv.data()), 1);
    if (!aad.empty()) {
        // A null output pointer marks the input as additional data, which has to come before the
        // plaintext.
        EXPECT_EQ(EVP_EncryptUpdate(context, nullptr, &n, aad.data(), int(aad.size())), 1);
    }
    // Skipped for an empty message, whose vector may hand over a null output pointer and so be
    // taken for additional data.
    if (!plaintext.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(context, out.ciphertext.data(), &n, plaintext.data(), int(plaintext.size())), 1);
    }
    EXPECT_EQ(EVP_EncryptFinal_ex(context, nullptr, &n), 1);
    // The tag exists only after the final step. Asking for fewer than 16 bytes gives the leading
    // bytes of the full tag.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(tag_size), out.tag.data()), 1);
    EVP_CIPHER_CTX_free(context);
    return out;
}

// The tag is taken by value because the control call wants a pointer to non-const memory.
bool openssl_open(const byte_vector& key, const byte_vector& iv, const byte_vector& ciphertext, const byte_vector& aad,
                  byte_vector tag)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The extra 16 bytes keep the output pointer from being null when the ciphertext is empty.
    byte_vector plaintext(ciphertext.size() + 16);
    int n = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(context, openssl_gcm(key.size()), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr), 1);
    EXPECT_EQ(EVP_DecryptInit_ex(context, nullptr, nullptr, key.data(), iv.data()), 1);
    if (!aad.empty()) {
        EXPECT_EQ(EVP_DecryptUpdate(context, nullptr, &n, aad.data(), int(aad.size())), 1);
    }
    if (!ciphertext.empty()) {
        EXPECT_EQ(EVP_DecryptUpdate(context, plaintext.data(), &n, ciphertext.data(), int(ciphertext.size())), 1);
    }
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()), 1);
    // The final step is the one that compares the tag, which must be set before it. Its result is
    // returned and not expected to be 1, since callers pass forged tags too.
    const bool verified = EVP_DecryptFinal_ex(context, plaintext.data(), &n) == 1;
    EVP_CIPHER_CTX_free(context);
    return verified;
}

// The fields are hexadecimal text. Results are turned back into hex for the comparison, so a
// failure prints in the same form as the table.
struct published_case
{
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* aad;
    const char* ciphertext;
    const char* tag;
};

const char* const key_3 = "feffe9928665731c6d6a8f9467308308";
const char* const plain_3 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                            "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
// This is plain_3 without its last four bytes, 60 in place of 64, so the last block is partial.
const char* const plain_4 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                            "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
// 20 bytes, one block and four more, so the hash has to pad the additional data before the
// ciphertext begins.
const char* const aad_4 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

// The published GCM test cases: 12-, 8- and 60-byte IVs, AES-128 and AES-256.
const published_case published_cases[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {key_3, "cafebabefacedbaddecaf888", plain_3, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {key_3, "cafebabefacedbaddecaf888", plain_4, aad_4,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {key_3, "cafebabefacedbad", plain_4, aad_4,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
     "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {key_3,
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
     "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b",
     plain_4, aad_4,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
     "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
};

TEST_P(AesGcm, PublishedTestCases)
{
    for (const published_case& c : published_cases) {
        gcm mode;
        mode.set_key(view(bytes_from_hex(c.key)));
        const byte_vector iv = bytes_from_hex(c.iv);
        const std::vector<byte_vector> aad = {bytes_from_hex(c.aad)};
        const sealed out = seal(mode, iv, bytes_from_hex(c.plaintext), aad);
        EXPECT_EQ(hex_from_bytes(out.ciphertext), c.ciphertext) << c.iv;
        EXPECT_EQ(hex_from_bytes(out.tag), c.tag) << c.iv;

        // Opens with the object that has just encrypted, which shows that one key setting serves
        // both directions.
        byte_vector data = out.ciphertext;
        EXPECT_TRUE(open(mode, iv, data, out.tag, aad)) << c.iv;
        EXPECT_EQ(hex_from_bytes(data), c.plaintext) << c.iv;
    }
}

// Test cases 1 and 2 step by step: H, then GHASH of the empty message and of one ciphertext block.
TEST_P(AesGcm, HashKeyAndHashOfTestCasesOneAndTwo)
{
    qor::aes_optimized2 cipher;
    cipher.set_encryption_key(view(byte_vector(16)));
    byte_vector hash_key(16);
    // The hash key is the encryption of a block of zeros, and a new byte_vector holds zeros, so it
    // can be encrypted as it stands.
    cipher.encrypt_block_in_place(range(hash_key));
    EXPECT_EQ(hex_from_bytes(hash_key), "66e94bd4ef8a2c3b884cfa59ca342b2e");

    ghash hash;
    hash.set_hash_key(view(hash_key));
    byte_vector out(16);
    // Closes the additional data, even when there was none; what update is given after it counts
    // as message data.
    hash.pad();
    hash.final(range(out));
    // With nothing hashed the length block is zero as well, and zero times the hash key is zero.
    EXPECT_EQ(hex_from_bytes(out), std::string(32, '0'));

    // No new set_hash_key is needed: final resets the running hash and the lengths but keeps the
    // key.
    hash.pad();
    hash.update(view(bytes_from_hex("0388dace60b6a392f328c2b971b2fe78")));
    // One block of 16 bytes is 128 bits. The count is read before final, which sets it back to 0.
    EXPECT_EQ(hash.data_bits(), 128u);
    hash.final(range(out));
    EXPECT_EQ(hex_from_bytes(out), "f38cbb1ad69223dcc3457ae5b6b0f885");
    EXPECT_EQ(hash.data_bits(), 0u);
}

TEST_P(AesGcm, HashIsIndependentOfHowInputIsSplit)
{
    std::mt19937 random(109);
    const byte_vector hash_key = random_bytes(random, 16);
    const byte_vector aad = random_bytes(random, 77);
    const byte_vector data = random_bytes(random, 301);
    ghash whole;
    whole.set_hash_key(view(hash_key));
    whole.update(view(aad));
    whole.pad();
    whole.update(view(data));
    byte_vector expected(16);
    // There is no pad after the data here, while the split version below calls it. Equal results
    // show that final completes the last partial block by itself, as 301 bytes are 18 blocks and
    // 13 bytes.
    whole.final(range(expected));

    for (int round = 0; round < 20; ++round) {
        ghash pieces;
        pieces.set_hash_key(view(hash_key));
        for (const byte_vector* input : {&aad, &data}) {
            for (size_t at = 0; at < input->size();) {
                // Pieces of 0 to 39 bytes start and end inside blocks, cover whole ones or are
                // empty, so the hash must keep a partial block between calls.
                const size_t piece = std::min(input->size() - at, size_t(random() % 40));
                pieces.update(bytes_view(input->data() + at, int32_t(piece)));
                at += piece;
            }
            // The first pad fills up the open block, and the second finds none open and must
            // change nothing. A block of zeros added here would alter the hash.
            pieces.pad();
            pieces.pad();
        }
        // The lengths count the bytes given, 616 and 2408 bits, and not the padding.
        EXPECT_EQ(pieces.aad_bits(), 77u * 8);
        EXPECT_EQ(pieces.data_bits(), 301u * 8);
        byte_vector out(16);
        pieces.final(range(out));
        EXPECT_EQ(out, expected) << round;
    }
}

// Random keys, IVs of 1 to 64 bytes, empty and uneven plaintexts, additional data in several
// ranges, and every tag length that encryption may write.
TEST_P(AesGcm, EncryptionMatchesOpenSsl)
{
    std::mt19937 random(1109);
    // Only a 12-byte IV goes straight into the counter block; any other length is hashed first, so
    // nearly all turns take that longer way.
    for (size_t iv_size = 1; iv_size <= 64; ++iv_size) {
        // Cycles through the key sizes: remainders 0, 1 and 2 give 16, 24 and 32 bytes.
        const size_t key_size = 16 + 8 * (iv_size % 3);
        const byte_vector key = random_bytes(random, key_size);
        const byte_vector iv = random_bytes(random, iv_size);
        // Each fifth turn encrypts nothing, so that the tag covers the additional data alone.
        const byte_vector plaintext = random_bytes(random, iv_size % 5 == 0 ? 0 : random() % 200);
        const byte_vector aad = random_bytes(random, random() % 50);
        // The test for empty avoids a remainder by zero. The cut lies below the size, so the first
        // piece may be empty and the last one is not, unless there is no additional data at all.
        const size_t cut = aad.empty() ? 0 : random() % aad.size();
        // The piece in the middle is always empty and must not disturb the hash.
        const std::vector<byte_vector> split = {byte_vector(aad.begin(), aad.begin() + long(cut)), byte_vector(),
                                                byte_vector(aad.begin() + long(cut), aad.end())};
        // Cycles through the accepted lengths by the IV size: 12 % 7 = 5 picks 15 bytes.
        const size_t tag_size = std::array<size_t, 7>{4, 8, 12, 13, 14, 15, 16}[iv_size % 7];

        gcm mode;
        mode.set_key(view(key));
        const sealed ours = seal(mode, iv, plaintext, split, tag_size);
        const sealed theirs = openssl_seal(key, iv, plaintext, aad, tag_size);
        EXPECT_EQ(ours.ciphertext, theirs.ciphertext) << iv_size;
        EXPECT_EQ(ours.tag, theirs.tag) << iv_size << " tag " << tag_size;
    }
}

// Messages long enough for the one-pass runs of sixteen and eight blocks, with the tails they leave.
TEST_P(AesGcm, LongMessagesMatchOpenSsl)
{
    std::mt19937 random(4109);
    // 128 and 256 bytes are exactly eight and sixteen blocks, with 127, 255 and 257 just beside
    // them. 383 is sixteen blocks and 127 bytes, and 16389 is 1024 blocks and 5 bytes.
    for (const size_t size : {127u, 128u, 255u, 256u, 257u, 383u, 1000u, 4096u, 4111u, 16389u}) {
        const size_t key_size = 16 + 8 * (size % 3);
        const byte_vector key = random_bytes(random, key_size);
        // Even sizes use the IV length that goes straight into the counter block, odd ones a
        // length that is hashed.
        const byte_vector iv = random_bytes(random, size % 2 == 0 ? 12 : 7);
        const byte_vector plaintext = random_bytes(random, size);
        const byte_vector aad = random_bytes(random, random() % 40);
        gcm mode;
        mode.set_key(view(key));
        const sealed ours = seal(mode, iv, plaintext, {aad});
        const sealed theirs = openssl_seal(key, iv, plaintext, aad, 16);
        EXPECT_EQ(ours.ciphertext, theirs.ciphertext) << size;
        EXPECT_EQ(ours.tag, theirs.tag) << size;
        byte_vector data = ours.ciphertext;
        EXPECT_TRUE(open(mode, iv, data, ours.tag, {aad})) << size;
        EXPECT_EQ(data, plaintext) << size;
    }
}

// The one pass of counter mode and hash gives what gctr then update give, also where the counter's
// last four bytes wrap within a run of sixteen or eight blocks.
TEST_P(AesGcm, OnePassEqualsCounterModeThenHash)
{
    std::mt19937 random(5109);
    const byte_vector key = random_bytes(random, 32);
    // Counting up from 0xFFFFFFFA reaches zero after six steps, inside a run of eight, and from
    // 0xFFFFFFF0 after sixteen. 0x1FC carries into the second byte after four steps, and 7 stays
    // free of carries over all 70 blocks.
    for (const uint32_t start : {0xFFFFFFF0u, 0xFFFFFFFAu, 0xFFFFFFFFu, 7u, 0x1FCu})
        for (const size_t blocks : {1u, 8u, 15u, 16u, 17u, 33u, 70u}) {
            byte_vector counter = random_bytes(random, 16);
            // Writes start into bytes 12 to 15 with the highest byte first, the shift going from
            // 24 down to 0. The other twelve bytes are random, so a carry that ran on into them
            // would show.
            for (int i = 0; i < 4; ++i)
                counter[size_t(12 + i)] = static_cast<unsigned char>(start >> (24 - 8 * i));
            const byte_vector plaintext = random_bytes(random, 16 * blocks);
            gcm one_pass, two_passes;
            one_pass.set_key(view(key));
            two_passes.set_key(view(key));
            byte_vector expected = plaintext, counter_two = counter;
            // Leaves the ciphertext in expected and the advanced counter in counter_two; the
            // one-pass run has to match both.
            two_passes.gctr(range(counter_two), range(expected));
            ghash reference;
            byte_vector hash_key(16, 0);
            one_pass.cipher().encrypt_block_in_place(range(hash_key));
            reference.set_hash_key(view(hash_key));
            reference.pad();
            // GHASH covers the ciphertext, so the reference is fed only after gctr has run.
            reference.update(view(expected));
            byte_vector expected_hash(16), actual_hash(16);
            reference.final(range(expected_hash));
            ghash hash;
            hash.set_hash_key(view(hash_key));
            hash.pad();
            byte_vector actual = plaintext, counter_one = counter;
            // A result of false means that the one-pass form is not available, which is accepted
            // only on the portable tier. On another tier it is a failure, so the accelerated path
            // cannot drop out unnoticed.
            if (!hash.encrypt_and_update(one_pass.cipher(), range(counter_one), range(actual))) {
                EXPECT_EQ(GetParam(), qor::hidden::cpu_tier::portable) << "the accelerated path declined";
                continue;
            }
            hash.final(range(actual_hash));
            EXPECT_EQ(actual, expected) << start << " " << blocks;
            // The counter must end at the same value too, so that a caller can go on from it with
            // the next bytes.
            EXPECT_EQ(counter_one, counter_two) << start << " " << blocks;
            EXPECT_EQ(actual_hash, expected_hash) << start << " " << blocks;
        }
}

// OpenSSL accepts every tag length; ours agrees at 4, 8 and 12 to 16 bytes and refuses the rest.
TEST_P(AesGcm, DecryptionAgreesWithOpenSslAtAcceptedTagLengths)
{
    std::mt19937 random(2109);
    const byte_vector key = random_bytes(random, 16);
    gcm mode;
    mode.set_key(view(key));
    for (size_t tag_size = 1; tag_size <= 16; ++tag_size)
        for (const size_t iv_size : {size_t(12), size_t(7), size_t(33)}) {
            const byte_vector iv = random_bytes(random, iv_size);
            const byte_vector plaintext = random_bytes(random, random() % 90);
            const byte_vector aad = random_bytes(random, random() % 30);
            const sealed theirs = openssl_seal(key, iv, plaintext, aad, tag_size);
            // This is the set of lengths that encryption may write, so what one side refuses the
            // other does not produce.
            const bool accepted = tag_size == 4 || tag_size == 8 || tag_size >= 12;

            byte_vector data = theirs.ciphertext;
            EXPECT_TRUE(openssl_open(key, iv, theirs.ciphertext, aad, theirs.tag));
            EXPECT_EQ(open(mode, iv, data, theirs.tag, {aad}), accepted) << tag_size;
            // A refused length leaves the ciphertext in place even though the tag itself is
            // correct.
            EXPECT_EQ(data, accepted ? plaintext : theirs.ciphertext) << tag_size;

            byte_vector forged = theirs.tag;
            // The mask runs from 1 to 255 and is never 0, so the XOR is sure to change the byte.
            forged[random() % forged.size()] ^= static_cast<unsigned char>(1 + random() % 255);
            // The call above may have turned the buffer into plaintext, so it is filled again
            // before the forged tag is tried.
            data = theirs.ciphertext;
            EXPECT_FALSE(openssl_open(key, iv, theirs.ciphertext, aad, forged));
            EXPECT_FALSE(open(mode, iv, data, forged, {aad})) << tag_size;
            EXPECT_EQ(data, theirs.ciphertext);
        }
}

TEST_P(AesGcm, AlteredInputFailsAndLeavesDataUntouched)
{
    std::mt19937 random(3109);
    gcm mode;
    mode.set_key(view(random_bytes(random, 32)));
    const byte_vector iv = random_bytes(random, 12);
    const byte_vector plaintext = random_bytes(random, 45);
    const byte_vector aad = random_bytes(random, 20);
    const sealed out = seal(mode, iv, plaintext, {aad});

    byte_vector data = out.ciphertext;
    // Changes the last of the 45 bytes, which lies in the partial block at the end.
    data[44] ^= 0x01;
    // The buffer is compared with the altered bytes, since a refusal hands back what it was given
    // and not the original ciphertext.
    const byte_vector altered = data;
    EXPECT_FALSE(open(mode, iv, data, out.tag, {aad}));
    EXPECT_EQ(data, altered);

    byte_vector other_aad = aad;
    other_aad[0] ^= 0x80;
    data = out.ciphertext;
    EXPECT_FALSE(open(mode, iv, data, out.tag, {other_aad}));
    EXPECT_EQ(data, out.ciphertext);

    // The first 16 bytes are the right tag, so only the length can cause the refusal. An empty IV
    // is refused in the same way, with false and not with an exception.
    byte_vector long_tag = out.tag;
    long_tag.push_back(0);
    EXPECT_FALSE(open(mode, iv, data, long_tag, {aad}));
    EXPECT_FALSE(open(mode, byte_vector(), data, out.tag, {aad}));
    EXPECT_EQ(data, out.ciphertext);

    // After four refusals the same object still opens the same buffer, so a refusal leaves nothing
    // behind in either.
    EXPECT_TRUE(open(mode, iv, data, out.tag, {aad}));
    EXPECT_EQ(data, plaintext);
}

// Each would produce output no receiver can trust: a constant counter block, a tag longer than the
// hash, or one of a length that decryption refuses (a 5-byte tag never opens, an empty one
// authenticates nothing).
TEST_P(AesGcm, EncryptionRefusesEmptyIvAndTagLengthsDecryptionRefuses)
{
    gcm mode;
    mode.set_key(view(byte_vector(16)));
    const byte_vector plaintext(20, 7);
    EXPECT_THROW(seal(mode, byte_vector(), plaintext, {}), qor::general_exception);
    const byte_vector iv(12);
    // Holds the lengths from 0 to 17 that are not accepted, and 32 as one far beyond the hash.
    for (const size_t tag_size : std::initializer_list<size_t>{0, 1, 2, 3, 5, 6, 7, 9, 10, 11, 17, 32}) {
        byte_vector data = plaintext;
        // The filler makes a write to the tag visible. Both buffers must be unchanged after the
        // throw, so the length has to be checked before encryption starts; the call bypasses seal
        // because seal's buffers would be lost with the exception.
        byte_vector tag(tag_size, 0x5A);
        EXPECT_THROW(mode.encrypt(view(iv), range(data), range(tag), nullptr, 0), qor::general_exception) << tag_size;
        EXPECT_EQ(data, plaintext) << tag_size;
        EXPECT_EQ(tag, byte_vector(tag_size, 0x5A)) << tag_size;
    }
    // The object still works afterwards.
    const sealed out = seal(mode, byte_vector(12), byte_vector(16), {}, 16);
    EXPECT_EQ(hex_from_bytes(out.tag), "ab6e47d42cec13bdf53a67b21257bddf");
}

TEST_P(AesGcm, AdditionalDataRangesFormOneString)
{
    std::mt19937 random(4109);
    const byte_vector key = random_bytes(random, 16);
    gcm mode;
    mode.set_key(view(key));
    const byte_vector iv = random_bytes(random, 12);
    const byte_vector plaintext = random_bytes(random, 33);
    const byte_vector aad = random_bytes(random, 32);
    const sealed whole = seal(mode, iv, plaintext, {aad});
    // The cuts at 5 and 25 give pieces of 5, 20 and 7 bytes, so each of the two blocks is joined
    // from two pieces. Padding after each piece would change the tag.
    const sealed pieces =
        seal(mode, iv, plaintext,
             {byte_vector(aad.begin(), aad.begin() + 5), byte_vector(aad.begin() + 5, aad.begin() + 25),
              byte_vector(aad.begin() + 25, aad.end())});
    EXPECT_EQ(whole.tag, pieces.tag);
    const sealed short_tag = seal(mode, iv, plaintext, {aad}, 8);
    // A short tag is the start of the full one and not a different computation.
    EXPECT_EQ(short_tag.tag, byte_vector(whole.tag.begin(), whole.tag.begin() + 8));

    // Without a plaintext the tag still authenticates the additional data, and open must accept an
    // empty buffer.
    const sealed no_data = seal(mode, iv, byte_vector(), {aad});
    byte_vector empty;
    EXPECT_TRUE(open(mode, iv, empty, no_data.tag, {aad}));
    EXPECT_EQ(no_data.tag, openssl_seal(key, iv, byte_vector(), aad, 16).tag);
}

TEST_P(AesGcm, Wycheproof)
{
    qor::json::value root;
    // When the loader gives no document the test ends here, before the counts at the bottom are
    // checked.
    if (!qor::test::load_wycheproof("aes_gcm_test.json", root))
        return;
    int valid = 0, invalid = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array())
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const int64_t id = test.get_dict().get("tcId").get_int64();
            const bool expect_valid = qor::test::wycheproof_expects_valid(test);
            const byte_vector iv = qor::test::wycheproof_bytes(test, "iv");
            const byte_vector message = qor::test::wycheproof_bytes(test, "msg");
            const byte_vector ciphertext = qor::test::wycheproof_bytes(test, "ct");
            const byte_vector tag = qor::test::wycheproof_bytes(test, "tag");
            const std::vector<byte_vector> aad = {qor::test::wycheproof_bytes(test, "aad")};
            gcm mode;
            mode.set_key(view(qor::test::wycheproof_bytes(test, "key")));

            byte_vector data = ciphertext;
            EXPECT_EQ(open(mode, iv, data, tag, aad), expect_valid) << "tcId " << id;
            // Valid cases must give the message, and the others must leave the ciphertext as it
            // was.
            EXPECT_EQ(data, expect_valid ? message : ciphertext) << "tcId " << id;
            // Only valid cases are encrypted again, at the tag length of the case, since the tag
            // of an invalid one need not belong to its message.
            if (expect_valid) {
                const sealed out = seal(mode, iv, message, aad, tag.size());
                EXPECT_EQ(out.ciphertext, ciphertext) << "tcId " << id;
                EXPECT_EQ(out.tag, tag) << "tcId " << id;
            }
            (expect_valid ? valid : invalid) += 1;
        }
    // Loops that found no cases would pass without testing anything, so at least one case of each
    // kind is required.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}
// The tier's kernels against the portable code on the same inputs: random lengths up to 4 KiB (and the
// run boundaries), additional data of any length in one or two pieces, and buffers at every offset of
// a 32-byte line; what either side sealed the other opens, and a forged tag leaves the data as it was.
TEST_P(AesGcm, AgreesWithPortableCodeOnRandomLengthsAndUnalignedBuffers)
{
    std::mt19937 random(55);
    // The fixed lengths lie on and beside one block, sixteen blocks and thirty-two blocks, and at
    // the 4096-byte end; 40 random ones follow.
    std::vector<size_t> lengths = {0, 1, 15, 16, 17, 255, 256, 257, 511, 512, 513, 4095, 4096};
    for (int i = 0; i < 40; ++i)
        lengths.push_back(random() % 4097);
    for (size_t key_size : {size_t(16), size_t(24), size_t(32)}) {
        const byte_vector key = random_bytes(random, key_size);
        gcm ours;
        ours.set_key(view(key));
        gcm portable;
        {
            // The cap holds for the enclosing block only, so each later use of the portable object
            // opens a block with a cap of its own. Key set-up and use then run on the same tier.
            const qor::hidden::scoped_tier_cap cap(qor::hidden::cpu_tier::portable);
            portable.set_key(view(key));
        }
        for (size_t length : lengths) {
            const size_t offset = random() % 32;
            // About two thirds of the messages use a 12-byte IV and the others a length from 1 to
            // 40, which is normally hashed.
            const byte_vector iv = random_bytes(random, random() % 3 == 0 ? 1 + random() % 40 : 12);
            const byte_vector aad = random_bytes(random, random() % 70);
            const size_t split = aad.empty() ? 0 : random() % aad.size();
            const bytes_view pieces[2] = {bytes_view(aad.data(), int32_t(split)),
                                          bytes_view(aad.data() + split, int32_t(aad.size() - split))};
            const byte_vector plaintext = random_bytes(random, length);
            // The offset is at most 31, so 32 spare bytes always leave room for the whole message
            // behind it.
            byte_vector buffer(length + 32);
            const qor::array_ref<unsigned char> data(buffer.data() + offset, int32_t(length));
            std::copy(plaintext.begin(), plaintext.end(), data.begin());
            byte_vector tag(16), expected_tag(16);
            ours.encrypt(view(iv), data, range(tag), pieces, 2);
            byte_vector expected = plaintext;
            {
                const qor::hidden::scoped_tier_cap cap(qor::hidden::cpu_tier::portable);
                portable.encrypt(view(iv), range(expected), range(expected_tag), pieces, 2);
            }
            const std::string where =
                std::to_string(key_size) + " " + std::to_string(length) + " at " + std::to_string(offset);
            ASSERT_TRUE(std::equal(data.begin(), data.end(), expected.begin())) << where;
            ASSERT_EQ(tag, expected_tag) << where;
            // Opening decrypts as it hashes; a forged tag must give the ciphertext back.
            byte_vector forged = tag;
            // Flips exactly one bit, the smallest change that must be noticed.
            forged[random() % 16] ^= uint8_t(1u << (random() % 8));
            EXPECT_FALSE(ours.decrypt(view(iv), data, view(forged), pieces, 2)) << where;
            // At this point expected still holds the portable ciphertext, so the comparison shows
            // that the refused call put its decrypted bytes back.
            ASSERT_TRUE(std::equal(data.begin(), data.end(), expected.begin())) << where;
            // Opens the buffer that the refusal has just restored, so this also needs the object
            // itself to be unharmed by it.
            ASSERT_TRUE(ours.decrypt(view(iv), data, view(tag), pieces, 2)) << where;
            EXPECT_TRUE(std::equal(data.begin(), data.end(), plaintext.begin())) << where;
            {
                const qor::hidden::scoped_tier_cap cap(qor::hidden::cpu_tier::portable);
                // The ciphertexts were found equal above, so opening this one with our tag amounts
                // to opening what the other side sealed.
                ASSERT_TRUE(portable.decrypt(view(iv), range(expected), view(tag), pieces, 2)) << where;
            }
            EXPECT_EQ(expected, plaintext) << where;
        }
    }
}
} // namespace
