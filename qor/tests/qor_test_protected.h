// Test views of protected buffers: the plaintext read under a scope, and checks that a buffer is sealed.
#pragma once

#include "crypto/qor_memory_protector.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::test
{
inline std::string bytes_of(const secure_buffer& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
}

inline std::string plaintext(const protected_bytes& secret)
{
    const memory_protector::unprotect_scope open(secret);
    return bytes_of(secret.bytes);
}

// Nobody holds it open, it opens to the plaintext, and at rest it holds other bytes (checked from eight
// bytes up, where equal ciphertext by chance cannot happen in practice).
inline ::testing::AssertionResult sealed_with(const protected_bytes& secret, const std::string& plain)
{
    if (const int32_t users = secret.protector.access_count(); users != 0)
        return ::testing::AssertionFailure() << "held open by " << users;
    if (plain.size() >= 8 && bytes_of(secret.bytes) == plain)
        return ::testing::AssertionFailure() << "plaintext at rest";
    if (const std::string opened = plaintext(secret); opened != plain)
        return ::testing::AssertionFailure() << "opens to " << ::testing::PrintToString(opened);
    if (secret.protector.access_count() != 0)
        return ::testing::AssertionFailure() << "left open";
    return ::testing::AssertionSuccess();
}
} // namespace qor::test
