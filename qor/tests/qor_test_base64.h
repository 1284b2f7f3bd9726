// Base64 texts for the tests: standard alphabet with padding, and back.
#pragma once

#include "core/qor_base64.h"

#include <cstdint>
#include <string>

namespace qor::test
{
inline std::string base64(const std::string& bytes)
{
    qor::string out;
    qor::base64::append_encoded(out,
                                qor::array_const_ref<unsigned char>(
                                    reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size())),
                                qor::base64::standard_alphabet);
    return std::string(out.data(), size_t(out.size()));
}

// What does not decode is left out.
inline std::string unbase64(const std::string& text)
{
    qor::string out;
    qor::base64::append_decoded(out, qor::array_const_ref<char>(text.data(), int32_t(text.size())),
                                qor::base64::standard_alphabet);
    return std::string(out.data(), size_t(out.size()));
}
} // namespace qor::test
