/*
 * Maps a count in a language to a plural category, either as a constant or by asking ICU for a
 * keyword and matching it to the category names. Rule sets are opened on first use, kept per tag
 * and closed with the provider. Each failure on the way ends in the category other.
 */
#include "Translations/Translations_PluralProvider.h"

#include "Translations/Translations_Names.h"
#include "text/qor_icu_plural_entry_points.h"

namespace Softphone::Translations
{
namespace
{
// Indexed by the value of Count, so the order must follow the enumeration.
constexpr qor::array_const_ref<char> countNames[countKinds] = {"zero", "one",   "two",     "few",
                                                               "many", "other", "singular"};
} // namespace

qor::array_const_ref<char> countName(Count count) noexcept
{
    const int32_t index = int32_t(count);
    return index >= 0 && index < countKinds ? countNames[index] : qor::array_const_ref<char>();
}

Count EmptyPluralProvider::pluralCategory(qor::array_const_ref<char>, int32_t)
{
    return Count::other;
}

IcuPluralProvider::~IcuPluralProvider()
{
    const auto& icu = qor::icu::get_plural_entry_points();
    for (auto& rules : mRules)
        icu.close_plural_rules(rules.value);
}

void* IcuPluralProvider::rulesOf(qor::array_const_ref<char> locale)
{
    // Replaced before the lookup, so that both tags share one rule set.
    if (locale == defaultLocale)
        locale = englishLocale;
    if (const auto* found = mRules.find_entry(locale))
        return found->value;
    // A failed open is kept as null too, so that it is not retried on every request.
    const qor::string tag(locale);
    int32_t status = 0;
    void* rules = qor::icu::get_plural_entry_points().open_plural_rules(tag.c_str(), &status);
    mRules.set(tag, rules);
    return rules;
}

Count IcuPluralProvider::pluralCategory(qor::array_const_ref<char> locale, int32_t count)
{
    const void* rules = rulesOf(locale);
    if (rules == nullptr)
        return Count::other;
    char16_t keyword[8];
    int32_t status = 0;
    const int32_t length = qor::icu::get_plural_entry_points().select_plural(rules, double(count), keyword, 8, &status);
    // ICU reports errors as positive values and warnings as negative ones, so a warning passes.
    // The length check keeps the comparison below inside the buffer.
    if (status > 0 || length > 8)
        return Count::other;
    // Stops before other, which is the answer when nothing matches. For "few", "zero" is skipped
    // by its length, "one" and "two" differ in the first letter, and index 3 matches.
    for (int32_t kind = 0; kind < int32_t(Count::other); ++kind) {
        const qor::array_const_ref<char> name = countNames[kind];
        if (name.size() != length)
            continue;
        int32_t i = 0;
        while (i < length && keyword[i] == char16_t(name[i]))
            ++i;
        if (i == length)
            return Count(kind);
    }
    return Count::other;
}
} // namespace Softphone::Translations
