// What the relay client's tests share: account values over fallbacks, and keys in the preferences' Base64.
#pragma once

#include "Registrator_TestAccount.h"

#include "core/qor_base64.h"

#include <algorithm>
#include <string>

namespace Registrator::test
{
// The given values, then each fallback whose key they do not give.
inline Values withFallbacks(const Values& given, const Values& fallbacks)
{
    Values out = given;
    for (const auto& fallback : fallbacks)
        if (std::none_of(given.begin(), given.end(), [&](const auto& v) { return v.first == fallback.first; }))
            out.push_back(fallback);
    return out;
}

inline std::string base64Of(const std::string& bytes)
{
    qor::string out;
    qor::base64::append_encoded(out,
                                qor::array_const_ref<unsigned char>(
                                    reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size())),
                                qor::base64::standard_alphabet);
    return text(out);
}
} // namespace Registrator::test
