/*
 * Writes containers under a raw key or a password and checks them with an independent Python
 * reader, by their exact header and size, and by which parameters are refused. A container is a
 * text header, the salts, then the AES-128-GCM ciphertext with its tag; the data is padded to a
 * multiple of 256 bytes before encryption. The writers append to the caller's array and leave it
 * unchanged when they refuse or throw. Several tests therefore put a byte in front first and look
 * at it afterwards.
 */
#include "crypto/qor_protected_container.h"

#include "core/qor_exception.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace qor::protected_container;
using qor::test::from_hex;
using qor::test::to_hex;

qor::array_const_ref<unsigned char> view(const std::string& s)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

// Takes the length from the array, so zero bytes in salts and ciphertext are kept.
std::string text_of(const qor::array<unsigned char>& a)
{
    return std::string(reinterpret_cast<const char*>(a.data()), size_t(a.size()));
}

// An independent reader of the format: header lines, salts, AES-128-GCM (Debian's python3-cryptography)
// with the key or the Argon2 key (python3-argon2), then the padding stripped. Each input line is the
// hex of "key-or-password-hex container-hex"; it prints the data's hex, the padded length and the prefix length.
const char* const reader = R"PY(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from argon2.low_level import hash_secret_raw, Type

for line in open(sys.argv[1]):
    secret_hex, container_hex = bytes.fromhex(line.strip()).decode().split()
    secret, blob = bytes.fromhex(secret_hex), bytes.fromhex(container_hex)
    header, rest = blob.split(b"\n\n", 1)
    fields = {}
    for entry in header.decode("ascii").split("\n"):
        key, value = entry.split(": ", 1)
        assert key not in fields
        fields[key] = value
    assert fields["Version"] == "1" and fields["Cipher"] == "AES_128_GCM" and fields["AuthTagSizeInBytes"] == "16"
    data_salt_size = int(fields["DataSaltSizeInBytes"])
    if "Pbkdf" in fields:
        order = ["Version", "Pbkdf", "DegreeOfParallelism", "MemorySizeInKBytes", "IterationCount",
                 "PasswordSaltSizeInBytes", "Cipher", "DataSaltSizeInBytes", "AuthTagSizeInBytes"]
        salt_size = int(fields["PasswordSaltSizeInBytes"])
        salt, rest = rest[:salt_size], rest[salt_size:]
        kind = {"Argon2d": Type.D, "Argon2i": Type.I}[fields["Pbkdf"]]
        key = hash_secret_raw(secret, salt, int(fields["IterationCount"]), int(fields["MemorySizeInKBytes"]),
                              int(fields["DegreeOfParallelism"]), 16, kind, 19)
    else:
        order = ["Version", "Cipher", "DataSaltSizeInBytes", "AuthTagSizeInBytes"]
        key = secret
    assert list(fields) == order, list(fields)
    iv, sealed = rest[:data_salt_size], rest[data_salt_size:]
    padded = AESGCM(key).decrypt(iv, sealed, None)
    assert len(padded) % 256 == 0
    prefix = padded[-1] or 256
    print(padded[prefix:-1].hex() + ":", len(padded), prefix)
)PY";

struct sealed_case
{
    std::string secret;
    std::string container;
};

// Starts 11, 48, 85 and wraps modulo 256. As 37 is odd, no value repeats within 256 bytes, so data
// that is shifted or cut does not compare equal.
std::string pattern(size_t length)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = char(i * 37 + 11);
    return s;
}

TEST(ProtectedContainer, PythonReaderOpensKeyAndPasswordForms)
{
    const std::string key = from_hex("000102030405060708090a0b0c0d0e0f");
    struct shape
    {
        size_t length;
        int32_t padded;
        // The number of random bytes before the data. The last padded byte stores it, with 0
        // standing for 256, so length + prefix + 1 equals padded: 1000 + 23 + 1 = 1024.
        int32_t prefix;
    };
    // The padding cases: 255 random bytes before no data, 256 before 255 bytes, 1 before 254.
    const shape shapes[] = {{0, 256, 255}, {255, 512, 256}, {254, 256, 1},
                            {1, 256, 254}, {256, 512, 255}, {1000, 1024, 23}};
    std::vector<std::string> inputs;
    std::vector<shape> expected;
    for (const shape& s : shapes) {
        // 12 is the smallest data salt accepted and the usual GCM nonce length; GCM derives its
        // starting counter differently for other lengths, which 16 and 33 cover.
        for (int32_t salt : {12, 16, 33}) {
            qor::array<unsigned char> out;
            ASSERT_TRUE(write_with_key(out, view(pattern(s.length)), view(key), salt));
            inputs.push_back(to_hex(key) + " " + to_hex(text_of(out)));
            // Grows in step with inputs, because results are matched to their shapes by index: 18
            // key cases first, then 6 password cases.
            expected.push_back(s);
        }
    }
    const std::string password = "correct horse";
    for (int32_t type : {0, 1}) {
        password_parameters form;
        form.type = type;
        form.degree_of_parallelism = 2;
        // The least memory allowed for two lanes, at 8 KiB per lane.
        form.memory_size = 16;
        form.iteration_count = 2;
        form.password_salt_size = 8;
        form.data_salt_size = 16;
        // The first three shapes are the padding edge cases; the key form has already gone through
        // the others.
        for (const shape& s : {shapes[0], shapes[1], shapes[2]}) {
            qor::array<unsigned char> out;
            // The type of the last argument picks the form: password_parameters treats the secret
            // as a password, key_parameters as the key itself.
            ASSERT_TRUE(write(out, view(pattern(s.length)), view(password), form));
            inputs.push_back(to_hex(password) + " " + to_hex(text_of(out)));
            expected.push_back(s);
        }
    }
    const auto results = qor::test::run_python_over(reader, inputs);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(results.size(), inputs.size());
    for (size_t i = 0; i < results.size(); ++i) {
        // For empty data the reader still prints a lone colon, so its line keeps three fields.
        ASSERT_EQ(results[i].size(), 3u) << i;
        EXPECT_EQ(qor::test::from_hex(results[i][0]), pattern(expected[i].length)) << i;
        EXPECT_EQ(results[i][1], std::to_string(expected[i].padded)) << i;
        EXPECT_EQ(results[i][2], std::to_string(expected[i].prefix)) << i;
    }
}

TEST(ProtectedContainer, HeaderTextAndLayout)
{
    qor::array<unsigned char> out;
    out.push_back('X');
    ASSERT_TRUE(write(out, view("abc"), view(std::string(16, 'k')), key_parameters{12}));
    const std::string header = "Version: 1\nCipher: AES_128_GCM\nDataSaltSizeInBytes: 12\nAuthTagSizeInBytes: 16\n\n";
    const std::string all = text_of(out);
    EXPECT_EQ(all.substr(0, 1 + header.size()), "X" + header) << "bytes already there stay in front";
    // The leading X, the header, 12 bytes of salt, one padded block (252 prefix bytes, 3 of data,
    // 1 for the count) and the 16-byte tag.
    EXPECT_EQ(all.size(), 1 + header.size() + 12 + 256 + 16);

    password_parameters form;
    form.type = 1;
    form.degree_of_parallelism = 1;
    form.memory_size = 8;
    form.iteration_count = 3;
    // The two salt sizes differ, so swapping them would show in the header text.
    form.password_salt_size = 9;
    form.data_salt_size = 13;
    qor::array<unsigned char> sealed;
    ASSERT_TRUE(write_with_password(sealed, view(std::string(300, 'd')), view("pw"), form));
    const std::string password_header = "Version: 1\nPbkdf: Argon2i\nDegreeOfParallelism: 1\nMemorySizeInKBytes: 8\n"
                                        "IterationCount: 3\nPasswordSaltSizeInBytes: 9\nCipher: AES_128_GCM\n"
                                        "DataSaltSizeInBytes: 13\nAuthTagSizeInBytes: 16\n\n";
    EXPECT_EQ(text_of(sealed).substr(0, password_header.size()), password_header);
    // 300 data bytes and the count byte need two blocks of 256, so the prefix fills the remaining
    // 211.
    EXPECT_EQ(size_t(sealed.size()), password_header.size() + 9 + 13 + 512 + 16);

    // Fresh salts and prefix every time.
    qor::array<unsigned char> again;
    ASSERT_TRUE(write(again, view("abc"), view(std::string(16, 'k')), key_parameters{12}));
    // Data, key and salt size are the same as in the first call, so only random content can make
    // the two differ. substr(1) drops the X that only the first output had.
    EXPECT_NE(text_of(again), all.substr(1));
}

TEST(ProtectedContainer, RefusedParametersLeaveTheOutputAlone)
{
    const std::string key(16, 'k');
    auto password_form = [](int32_t type, int32_t p, int32_t memory, int32_t passes, int32_t salt, int32_t data_salt) {
        password_parameters f;
        f.type = type;
        f.degree_of_parallelism = p;
        f.memory_size = memory;
        f.iteration_count = passes;
        f.password_salt_size = salt;
        f.data_salt_size = data_salt;
        return f;
    };
    qor::array<unsigned char> out;
    out.push_back(7);
    // An AES-128 key has exactly 16 bytes; one less and one more are both refused.
    EXPECT_FALSE(write_with_key(out, view("data"), view(std::string(15, 'k')), 12));
    EXPECT_FALSE(write_with_key(out, view("data"), view(std::string(17, 'k')), 12));
    EXPECT_FALSE(write_with_key(out, view("data"), view(key), 11));
    // Each form breaks a single rule: 15 KiB for two lanes, no lanes, no passes, a password salt
    // of 7, a data salt of 11, and types above and below the valid 0 and 1.
    for (const password_parameters& f :
         {password_form(0, 2, 15, 1, 8, 12), password_form(0, 0, 8, 1, 8, 12), password_form(0, 1, 8, 0, 8, 12),
          password_form(0, 1, 8, 1, 7, 12), password_form(0, 1, 8, 1, 8, 11), password_form(2, 1, 8, 1, 8, 12),
          password_form(-1, 1, 8, 1, 8, 12)})
        EXPECT_FALSE(write(out, view("data"), view("pw"), f));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], 7);
    // The accepted counterpart, with each value on its lower limit for two lanes. It appends to
    // out, which is why the size for the checks below is taken after it.
    EXPECT_TRUE(write(out, view("data"), view("pw"), password_form(0, 2, 16, 1, 8, 12)));
    EXPECT_EQ(password_form(1, 1, 8, 1, 8, 12).pbkdf_name(), qor::array_const_ref<char>("Argon2i"));

    // A container that could not be addressed raises before anything is appended.
    const int32_t size_before = out.size();
    // 0x7FFFFF00 is 255 below the largest int32_t, so the salt size alone fits, but adding the 256
    // padded bytes already exceeds the range. This raises an exception, unlike the refusals above,
    // which return false.
    EXPECT_THROW(write_with_key(out, view("data"), view(key), 0x7FFFFF00), qor::general_exception);
    EXPECT_THROW(write(out, view("data"), view("pw"), password_form(0, 1, 8, 1, 0x7FFFFF00, 12)),
                 qor::general_exception);
    EXPECT_EQ(out.size(), size_before);
    // An unknown type gives an empty name and does not raise.
    EXPECT_TRUE(password_form(5, 1, 8, 1, 8, 12).pbkdf_name().empty());
}
} // namespace
