#include "Translations/Translations_LocaleFallbacks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace Softphone::Translations
{
namespace
{
constexpr LocaleFallback table[] = {
#include "Translations/Translations_LocaleFallbacks.inc"
};
constexpr int32_t tableSize = int32_t(std::size(table));

// Where the sources of each first byte begin: the entries of byte b are [firstOf[b], firstOf[b + 1]).
constexpr std::array<int16_t, 257> firstOf = [] {
    std::array<int16_t, 257> first{};
    int32_t index = 0;
    for (int32_t byte = 0; byte < 256; ++byte) {
        first[size_t(byte)] = int16_t(index);
        while (index < tableSize && uint8_t(table[index].source[0]) == byte)
            ++index;
    }
    first[256] = int16_t(tableSize);
    return first;
}();
static_assert(firstOf[256] == tableSize, "the sources must be sorted and none empty");

// Tags are a few bytes long: comparing them in place is quicker than a call.
bool less(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept
{
    const int32_t common = a.size() < b.size() ? a.size() : b.size();
    for (int32_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return uint8_t(a[i]) < uint8_t(b[i]);
    }
    return a.size() < b.size();
}
} // namespace

qor::array_const_ref<LocaleFallback> localeFallbacks() noexcept
{
    return table;
}

qor::optional<qor::array_const_ref<char>> fallbackOf(qor::array_const_ref<char> tag) noexcept
{
    if (tag.empty())
        return {};
    const uint8_t byte = uint8_t(tag[0]);
    const LocaleFallback* end = table + firstOf[size_t(byte) + 1];
    const LocaleFallback* found =
        std::lower_bound(table + firstOf[byte], end, tag,
                         [](const LocaleFallback& entry, const auto& key) { return less(entry.source, key); });
    if (found != end && found->source == tag)
        return found->fallback;
    return {};
}
} // namespace Softphone::Translations
