// Test helpers for the ciphers: byte vectors from hex and a fixture run once per processor tier.
#pragma once

#include "core/qor_cpu_features.h"
#include "crypto/qor_aes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

// Every test of a fixture runs once per processor tier, each capped in turn: the kernels of the tiers
// the processor has and the portable code, on the same inputs. A tier above the processor's, or above
// the cap of QOR_CPU_TIER, is skipped with a message saying so.
class cipher_path_test : public ::testing::TestWithParam<qor::hidden::cpu_tier>
{
protected:
    void SetUp() override
    {
        const qor::hidden::cpu_tier tier = GetParam();
        if (tier > qor::hidden::machine_tier())
            GTEST_SKIP() << "THE PROCESSOR LACKS THE " << qor::hidden::tier_name(tier)
                         << " KERNELS: only the tiers up to " << qor::hidden::tier_name(qor::hidden::machine_tier())
                         << " run here";
        if (tier > qor::hidden::active_tier())
            GTEST_SKIP() << "QOR_CPU_TIER caps the kernels at " << qor::hidden::tier_name(qor::hidden::active_tier());
        m_cap.emplace(tier);
    }
    void TearDown() override { m_cap.reset(); }

private:
    std::optional<qor::hidden::scoped_tier_cap> m_cap;
};

inline std::string cipher_path_name(const ::testing::TestParamInfo<qor::hidden::cpu_tier>& info)
{
    switch (info.param) {
    case qor::hidden::cpu_tier::avx512:
        return "Avx512";
    case qor::hidden::cpu_tier::avx2_vaes:
        return "Avx2Vaes";
    case qor::hidden::cpu_tier::avx2:
        return "Avx2";
    case qor::hidden::cpu_tier::portable:
        break;
    }
    return "Portable";
}
} // namespace qor::test

#define QOR_CIPHER_PATHS(fixture)                                                                                      \
    INSTANTIATE_TEST_SUITE_P(Tiers, fixture,                                                                           \
                             ::testing::Values(qor::hidden::cpu_tier::avx512, qor::hidden::cpu_tier::avx2_vaes,        \
                                               qor::hidden::cpu_tier::avx2, qor::hidden::cpu_tier::portable),          \
                             qor::test::cipher_path_name)
