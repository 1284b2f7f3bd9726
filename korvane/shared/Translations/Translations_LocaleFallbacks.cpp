#include "Translations/Translations_LocaleFallbacks.h"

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

// Byte for byte, also while compiling; tags are a few bytes long.
constexpr int32_t compareTags(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept
{
    const int32_t common = a.size() < b.size() ? a.size() : b.size();
    for (int32_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return uint8_t(a[i]) < uint8_t(b[i]) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The first 8 bytes of a tag as one number, the missing ones 0: the numbers order as the tags' first 8 bytes,
// and a tag without a zero byte orders after every shorter prefix of it.
constexpr uint64_t prefixOf(qor::array_const_ref<char> tag) noexcept
{
    uint64_t prefix = 0;
    for (int32_t i = 0; i < 8; ++i)
        prefix = prefix << 8 | (i < tag.size() ? uint8_t(tag[i]) : 0u);
    return prefix;
}

constexpr std::array<uint64_t, size_t(tableSize)> prefixes = [] {
    std::array<uint64_t, size_t(tableSize)> all{};
    for (int32_t i = 0; i < tableSize; ++i)
        all[size_t(i)] = prefixOf(table[i].source);
    return all;
}();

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
static_assert(firstOf[256] == tableSize, "no source may be empty");

// The entry whose source equals the tag, or -1: halving over the prefixes of the sources with the tag's first
// byte, then the few sources that share the tag's prefix compared whole.
constexpr int32_t indexOf(qor::array_const_ref<char> tag) noexcept
{
    if (tag.empty())
        return -1;
    const uint64_t prefix = prefixOf(tag);
    const uint8_t byte = uint8_t(tag[0]);
    int32_t low = firstOf[byte];
    int32_t high = firstOf[size_t(byte) + 1];
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (prefixes[size_t(middle)] < prefix)
            low = middle + 1;
        else
            high = middle;
    }
    for (; low < tableSize && prefixes[size_t(low)] == prefix; ++low) {
        if (compareTags(table[low].source, tag) == 0)
            return low;
    }
    return -1;
}

// The entry of each entry's fallback, or -1 where the chain ends, so that a chain is walked with one search.
constexpr std::array<int16_t, size_t(tableSize)> nextOf = [] {
    std::array<int16_t, size_t(tableSize)> next{};
    for (int32_t i = 0; i < tableSize; ++i)
        next[size_t(i)] = int16_t(indexOf(table[i].fallback));
    return next;
}();

constexpr bool sortedBySource() noexcept
{
    for (int32_t i = 1; i < tableSize; ++i) {
        if (!(prefixes[size_t(i - 1)] < prefixes[size_t(i)] || (prefixes[size_t(i - 1)] == prefixes[size_t(i)] &&
                                                                compareTags(table[i - 1].source, table[i].source) < 0)))
            return false;
    }
    return true;
}
static_assert(sortedBySource(), "the sources must be sorted byte-wise and unique");
} // namespace

qor::array_const_ref<LocaleFallback> localeFallbacks() noexcept
{
    return table;
}

qor::optional<qor::array_const_ref<char>> fallbackOf(qor::array_const_ref<char> tag) noexcept
{
    const int32_t index = indexOf(tag);
    if (index < 0)
        return {};
    return table[index].fallback;
}

FallbackWalk::FallbackWalk(qor::array_const_ref<char> tag) noexcept : mIndex(indexOf(tag)) {}

qor::optional<qor::array_const_ref<char>> FallbackWalk::next() noexcept
{
    if (mIndex < 0)
        return {};
    const qor::array_const_ref<char> fallback = table[mIndex].fallback;
    mIndex = nextOf[size_t(mIndex)];
    return fallback;
}
} // namespace Softphone::Translations
