// The constant table from a locale tag to the tag whose texts stand in for it.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_optional.h"

namespace Softphone::Translations
{
struct LocaleFallback
{
    qor::array_const_ref<char> source;
    qor::array_const_ref<char> fallback;
};

// Every entry, sorted by the source's bytes.
qor::array_const_ref<LocaleFallback> localeFallbacks() noexcept;

// The fallback of the entry whose source equals the tag byte for byte, or none.
qor::optional<qor::array_const_ref<char>> fallbackOf(qor::array_const_ref<char> tag) noexcept;
} // namespace Softphone::Translations
