// Test helpers for the ciphers: byte vectors from hex and a fixture run once per AES code path.
#pragma once

#include "crypto/qor_aes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qor::test
{
using byte_vector = std::vector<unsigned char>;

inline byte_vector bytes_from_hex(const std::string& hex)
{
    byte_vector out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hex_from_bytes(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

inline std::string hex_from_bytes(const byte_vector& b)
{
    return hex_from_bytes(b.data(), b.size());
}

inline array_const_ref<unsigned char> view(const byte_vector& b)
{
    return array_const_ref<unsigned char>(b.data(), int32_t(b.size()));
}

inline array_ref<unsigned char> range(byte_vector& b)
{
    return array_ref<unsigned char>(b.data(), int32_t(b.size()));
}

// The AES code paths: whatever the processor offers (512-bit VAES where it has them), 128-bit AES-NI
// alone, and the table code.
enum class cipher_path
{
    accelerated,
    narrow,
    tables,
};

// Every test of the fixture runs once per path; on a processor without VAES the first two coincide.
class cipher_path_test : public ::testing::TestWithParam<cipher_path>
{
protected:
    void SetUp() override
    {
        qor::hidden::set_aes_acceleration(GetParam() != cipher_path::tables);
        qor::hidden::set_wide_aes(GetParam() == cipher_path::accelerated);
    }
    void TearDown() override
    {
        qor::hidden::set_aes_acceleration(true);
        qor::hidden::set_wide_aes(true);
    }
};

inline std::string cipher_path_name(const ::testing::TestParamInfo<cipher_path>& info)
{
    return info.param == cipher_path::accelerated ? "Accelerated"
           : info.param == cipher_path::narrow    ? "Narrow"
                                                  : "Tables";
}
} // namespace qor::test

#define QOR_CIPHER_PATHS(fixture)                                                                                      \
    INSTANTIATE_TEST_SUITE_P(Paths, fixture,                                                                           \
                             ::testing::Values(qor::test::cipher_path::accelerated, qor::test::cipher_path::narrow,    \
                                               qor::test::cipher_path::tables),                                        \
                             qor::test::cipher_path_name)
