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

// Every test of the fixture runs with the processor's instructions and with the table code.
class cipher_path_test : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { qor::hidden::set_aes_acceleration(GetParam()); }
    void TearDown() override { qor::hidden::set_aes_acceleration(true); }
};

inline std::string cipher_path_name(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Accelerated" : "Tables";
}
} // namespace qor::test

#define QOR_CIPHER_PATHS(fixture)                                                                                     \
    INSTANTIATE_TEST_SUITE_P(Paths, fixture, ::testing::Bool(), qor::test::cipher_path_name)
