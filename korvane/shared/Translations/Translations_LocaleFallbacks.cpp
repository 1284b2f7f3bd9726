#include "Translations/Translations_LocaleFallbacks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

bool less(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept
{
    const int order = std::memcmp(a.data(), b.data(), size_t(a.size() < b.size() ? a.size() : b.size()));
    return order < 0 || (order == 0 && a.size() < b.size());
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
