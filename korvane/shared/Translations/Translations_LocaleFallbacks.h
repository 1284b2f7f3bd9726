// The constant table from a locale tag to the tag whose texts stand in for it.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_optional.h"

#include <cstdint>

namespace Softphone::Translations
{
// One entry of the fallback table: a tag and the tag whose texts stand in for it. A constant of the program, read on
// any thread.
struct LocaleFallback
{
    qor::array_const_ref<char> source;
    qor::array_const_ref<char> fallback;
};

// Every entry, sorted by the source's bytes.
qor::array_const_ref<LocaleFallback> localeFallbacks() noexcept;

// The fallback of the entry whose source equals the tag byte for byte, or none.
qor::optional<qor::array_const_ref<char>> fallbackOf(qor::array_const_ref<char> tag) noexcept;

// The fallbacks of a tag in turn, as fallbackOf of each would give them, with one search for the whole chain. A local
// value of one lookup, on any thread.
class FallbackWalk
{
public:
    explicit FallbackWalk(qor::array_const_ref<char> tag) noexcept;
    // The next fallback, or none at the chain's end.
    qor::optional<qor::array_const_ref<char>> next() noexcept;

private:
    int32_t mIndex;
};
} // namespace Softphone::Translations
