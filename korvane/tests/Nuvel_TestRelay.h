// What the relay client's tests share: account values over fallbacks, and keys in the preferences' Base64.
#pragma once

#include "Registrator_TestAccount.h"

#include "qor_test_base64.h"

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

} // namespace Registrator::test
