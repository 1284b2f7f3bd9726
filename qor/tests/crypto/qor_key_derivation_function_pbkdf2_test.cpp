/*
 * Checks PBKDF2 with HMAC-SHA-512 against fixed keys, Wycheproof cases and the openssl command,
 * then its block-wise reading and its refusal of bad iteration counts. Most comparisons go through
 * a helper that builds a fresh kdf and takes the whole output in one read. The kdf keeps a
 * position in its output, so tests that split reads or need the raw bytes build it themselves. The
 * password and salt are passed as pointer and length, so the strings behind them must stay alive
 * while a kdf is in use.
 */
#include "crypto/qor_key_derivation_function_pbkdf2.h"

#include "core/qor_exception.h"
#include "qor_test_child.h"
#include "qor_wycheproof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
using pbkdf2_sha512 = qor::key_derivation_function::pbkdf2<qor::hash::sha512::computer_optimized>;
using qor::test::from_hex;
using qor::test::to_hex;

// The length comes from the string, not from a terminator, so zero bytes count like any others.
// The result points into s and must not be used after s is gone.
qor::array_const_ref<unsigned char> view(const std::string& s)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

std::string derive(const std::string& password, const std::string& salt, int32_t iterations, size_t length)
{
    pbkdf2_sha512 kdf(iterations, view(password), view(salt));
    // The string gets its full size first, because read fills the range it is given and does not
    // grow it.
    std::string out(length, '\0');
    kdf.read(qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(out.data()), int32_t(length)));
    return out;
}

TEST(Pbkdf2, PublishedVectors)
{
    struct vector
    {
        int32_t iterations;
        const char* key;
    };
    const vector vectors[] = {
        {1, "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f050235d7d6"
            "8b1da55e63f73b60a57fce"},
        {2, "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef5a82be67335c77"
            "a6068e04112754f27ccf4e"},
        {4096,
         "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5143f30602641b3d55cd335988cb36b84376060ec"
         "d532e039b742a239434af2d5"},
    };
    // 64 bytes is exactly one SHA-512 output, so this covers the iteration loop within the first
    // block; longer outputs are left to the tests below.
    for (const vector& v : vectors)
        EXPECT_EQ(to_hex(derive("password", "salt", v.iterations, 64)), v.key) << v.iterations;
}

TEST(Pbkdf2, Wycheproof)
{
    qor::json::value root;
    // A false result ends the test before the count check at the bottom, which would otherwise
    // fail with zero cases.
    if (!qor::test::load_wycheproof("pbkdf2_hmacsha512_test.json", root))
        return;
    int32_t cases = 0;
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array()) {
        for (const qor::json::value& test : group.get_dict().get("tests").get_array()) {
            const auto password = qor::test::wycheproof_bytes(test, "password");
            const auto salt = qor::test::wycheproof_bytes(test, "salt");
            const auto expected = qor::test::wycheproof_bytes(test, "dk");
            const int64_t iterations = test.get_dict().get("iterationCount").get_int64();
            const int64_t length = test.get_dict().get("dkLen").get_int64();
            pbkdf2_sha512 kdf(int32_t(iterations),
                              qor::array_const_ref<unsigned char>(password.data(), int32_t(password.size())),
                              qor::array_const_ref<unsigned char>(salt.data(), int32_t(salt.size())));
            std::vector<unsigned char> out(static_cast<size_t>(length));
            kdf.read(qor::array_ref<unsigned char>(out.data(), int32_t(out.size())));
            // Compares two booleans: a case marked invalid passes only if the derived bytes differ
            // from its dk. The vector comparison also covers the length.
            EXPECT_EQ(out == expected, qor::test::wycheproof_expects_valid(test))
                << "tcId " << test.get_dict().get("tcId").get_int64();
            ++cases;
        }
    }
    // Without this, a file whose groups hold no tests would pass with nothing compared.
    EXPECT_GT(cases, 0);
}

TEST(Pbkdf2, AgreesWithOpenSslKdf)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // A fixed seed gives the same passwords and salts on each run, so a failing shape can be
    // reproduced.
    std::mt19937 random(8018);
    struct shape
    {
        size_t password;
        size_t salt;
        int32_t iterations;
        size_t length;
    };
    // Empty and block-sized passwords, a password longer than the block (hashed first), outputs of
    // several blocks and a partial last block.
    const shape shapes[] = {{0, 16, 3, 64}, {8, 0, 1, 1}, {128, 8, 2, 65}, {129, 32, 5, 130}, {200, 64, 1000, 200}};
    for (const shape& s : shapes) {
        std::string password(s.password, '\0');
        std::string salt(s.salt, '\0');
        for (char& c : password)
            c = char(random());
        for (char& c : salt)
            c = char(random());
        // Password and salt go over as hex because random bytes may include zero, which would cut
        // a command-line argument short.
        const qor::test::child_result result =
            qor::test::run_child({"openssl", "kdf", "-keylen", std::to_string(s.length), "-kdfopt", "digest:SHA512",
                                  "-kdfopt", "hexpass:" + to_hex(password), "-kdfopt", "hexsalt:" + to_hex(salt),
                                  "-kdfopt", "iter:" + std::to_string(s.iterations), "PBKDF2"},
                                 folder);
        ASSERT_EQ(result.exit_code, 0) << result.errors;
        std::string expected = result.output;
        // openssl prints pairs such as "AB:0C" and a newline. Dropping the separators and lowering
        // the case gives "ab0c", the form to_hex produces.
        expected.erase(std::remove_if(expected.begin(), expected.end(), [](char c) { return c == ':' || c == '\n'; }),
                       expected.end());
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](char c) { return char(std::tolower(c)); });
        EXPECT_EQ(to_hex(derive(password, salt, s.iterations, s.length)), expected)
            << s.password << " " << s.salt << " " << s.iterations << " " << s.length;
    }
}

TEST(Pbkdf2, ReadsContinueTheOutputAcrossBlocks)
{
    const std::string whole = derive(qor::test::raw("pass\0word"), qor::test::raw("sa\0lt"), 7, 200);
    const std::string password = qor::test::raw("pass\0word");
    const std::string salt = qor::test::raw("sa\0lt");
    pbkdf2_sha512 kdf(7, view(password), view(salt));
    std::string parts(200, '\0');
    auto* p = reinterpret_cast<unsigned char*>(parts.data());
    // The pairs are offset and length, each starting where the last one ended. The first two stop
    // at byte 63, the empty read must not move the position, the next takes bytes 63 and 64 across
    // the first block edge, and the last runs from 65 to 199 over the edges at 128 and 192.
    for (auto [at, n] : {std::pair{0, 1}, {1, 62}, {63, 0}, {63, 2}, {65, 135}})
        kdf.read(qor::array_ref<unsigned char>(p + at, n));
    EXPECT_EQ(parts, whole);
}

TEST(Pbkdf2, RefusesIterationCountsBelowOne)
{
    // The smallest int32_t is written as a subtraction because the literal 2147483648 does not fit
    // in a 32-bit int.
    for (int32_t count : {0, -1, -2147483647 - 1}) {
        try {
            pbkdf2_sha512 kdf(count, view("password"), view("salt"));
            // Reached only if the constructor accepted the count. The failure is not fatal, so the
            // remaining counts are still tried.
            ADD_FAILURE() << count;
        } catch (const qor::general_exception& e) {
            EXPECT_EQ(std::string(e.message().data(), size_t(e.message().size())), "_iteration_count <= 0");
        }
    }
}
} // namespace
