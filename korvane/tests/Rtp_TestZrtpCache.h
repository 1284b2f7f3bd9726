// The ZRTP cache tests' fixed storage key, the cache file in a test folder, and Python's AES-GCM writing and reading
// that file independently of ours.
#pragma once

#include "Rtp/Rtp_Bridge_Zrtp_Platform_Cache.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace Rtp::Test
{
// The key 00 01 … 0F for every label (or `first` and the next fifteen), and the labels it was asked for.
class FixedStorageKey final : public Bridge::Zrtp::Platform::StorageKeySource
{
public:
    explicit FixedStorageKey(unsigned char first = 0) : mFirst(first) {}

    void deriveStorageKey(qor::array_const_ref<char> label, qor::array_ref<unsigned char> key) override
    {
        labels.emplace_back(label.data(), size_t(label.size()));
        for (int32_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(mFirst + i);
    }
    std::string hex() const
    {
        std::string bytes;
        for (int i = 0; i < 16; ++i)
            bytes.push_back(char(mFirst + i));
        return qor::test::to_hex(bytes);
    }

    std::vector<std::string> labels;

private:
    unsigned char mFirst;
};

inline qor::filesystem2::path qorPath(const std::filesystem::path& path)
{
    qor::filesystem2::path out;
    const std::string text = path.string();
    out.parse_utf8(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return out;
}

// Twelve bytes of one value.
struct TestZid
{
    explicit TestZid(unsigned char value) { std::memset(bytes, value, sizeof bytes); }
    Bridge::Zrtp::Zid bytes;
};

// The file's plain text as Python's AESGCM reads it under the key (text, tag, then nonce), or "<refused>".
inline std::string pythonDecrypt(const std::filesystem::path& file, const std::string& keyHex)
{
    qor::test::temp_folder scratch;
    std::string out;
    EXPECT_TRUE(
        qor::test::run_python(out,
                              "import sys\n"
                              "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                              "data = open(sys.argv[1], 'rb').read()\n"
                              "try:\n"
                              "    plain = AESGCM(bytes.fromhex(sys.argv[2])).decrypt(data[-12:], data[:-12], None)\n"
                              "    sys.stdout.buffer.write(plain)\n"
                              "except Exception:\n"
                              "    sys.stdout.write('<refused>')\n",
                              {file.string(), keyHex}, scratch));
    return out;
}

// Writes the text as the cache stores it, encrypted by Python's AESGCM under the key with a random nonce.
inline void pythonEncrypt(const std::filesystem::path& file, const std::string& text, const std::string& keyHex)
{
    qor::test::temp_folder scratch;
    scratch.write("plain", text);
    std::string out;
    EXPECT_TRUE(qor::test::run_python(out,
                                      "import os, sys\n"
                                      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                                      "nonce = os.urandom(12)\n"
                                      "plain = open(sys.argv[1], 'rb').read()\n"
                                      "sealed = AESGCM(bytes.fromhex(sys.argv[3])).encrypt(nonce, plain, None)\n"
                                      "open(sys.argv[2], 'wb').write(sealed + nonce)\n",
                                      {scratch.path("plain"), file.string(), keyHex}, scratch));
}
} // namespace Rtp::Test
