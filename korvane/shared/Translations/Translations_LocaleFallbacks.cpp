#include "Translations/Translations_LocaleFallbacks.h"

#include "Translations/Translations_Bytes.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <type_traits>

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

// Tags of up to 8 bytes compare as their first bytes and their length.
constexpr std::array<uint64_t, size_t(tableSize)> prefixes = [] {
    std::array<uint64_t, size_t(tableSize)> all{};
    for (int32_t i = 0; i < tableSize; ++i)
        all[size_t(i)] = firstBytes(table[i].source);
    return all;
}();

// The sources are found through a hash of their prefix and length, in a table over three times their number:
// one probe for most tags, where halving over the sorted ones mispredicts at each step.
constexpr int32_t slotBits = 11;
constexpr uint32_t slotMask = (1u << slotBits) - 1;
static_assert(tableSize * 3 <= 1 << slotBits);

constexpr uint32_t homeOf(uint64_t prefix, int32_t size) noexcept
{
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u;
    return uint32_t(((prefix ^ uint64_t(size)) * multiplier) >> (64 - slotBits));
}

// Each slot holds an entry's index, or -1 when empty.
constexpr std::array<int16_t, size_t(1) << slotBits> slots = [] {
    std::array<int16_t, size_t(1) << slotBits> all{};
    for (int16_t& slot : all)
        slot = -1;
    for (int32_t i = 0; i < tableSize; ++i) {
        uint32_t place = homeOf(prefixes[size_t(i)], table[i].source.size());
        while (all[place] >= 0)
            place = (place + 1) & slotMask;
        all[place] = int16_t(i);
    }
    return all;
}();

// The entry whose source equals the tag, or -1.
constexpr int32_t indexOf(qor::array_const_ref<char> tag) noexcept
{
    if (tag.empty())
        return -1;
    const uint64_t prefix = firstBytes(tag);
    for (uint32_t place = homeOf(prefix, tag.size());; place = (place + 1) & slotMask) {
        const int32_t index = slots[place];
        if (index < 0)
            return -1;
        if (prefixes[size_t(index)] == prefix && compareTags(table[index].source, tag) == 0)
            return index;
    }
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
        if (compareTags(table[i - 1].source, table[i].source) >= 0)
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
