#include "Translations/Translations_LocaleFallbacks.h"

#include "core/qor_default_comparator.h"

#include <algorithm>
#include <iterator>

namespace Softphone::Translations
{
namespace
{
constexpr LocaleFallback table[] = {
#include "Translations/Translations_LocaleFallbacks.inc"
};
} // namespace

qor::array_const_ref<LocaleFallback> localeFallbacks() noexcept
{
    return table;
}

qor::optional<qor::array_const_ref<char>> fallbackOf(qor::array_const_ref<char> tag) noexcept
{
    const LocaleFallback* found =
        std::lower_bound(std::begin(table), std::end(table), tag, [](const LocaleFallback& entry, const auto& key) {
            return qor::default_comparator::less(entry.source, key);
        });
    if (found != std::end(table) && found->source == tag)
        return found->fallback;
    return {};
}
} // namespace Softphone::Translations
