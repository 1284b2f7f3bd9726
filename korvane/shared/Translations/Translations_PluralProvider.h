// Plural categories and the providers that choose one for a count in a language.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Translations
{
enum class Count : int32_t
{
    zero = 0,
    one = 1,
    two = 2,
    few = 3,
    many = 4,
    other = 5,
    singular = 6,
};

inline constexpr int32_t countKinds = 7;

// The table key of the category ("zero" … "singular").
qor::array_const_ref<char> countName(Count count) noexcept;

// Chooses the plural category of a count in a language. The translation service shares its provider with its
// dictionaries; see each provider for its threads.
class IPluralProvider
{
public:
    virtual Count pluralCategory(qor::array_const_ref<char> locale, int32_t count) = 0;
    virtual ~IPluralProvider() = default;
};

// Answers `other` for every locale and count, on any thread.
class EmptyPluralProvider final : public IPluralProvider
{
public:
    Count pluralCategory(qor::array_const_ref<char> locale, int32_t count) override;
};

// ICU's rules of the language; "_default" follows "en", an unknown tag the root rules. Opened rule sets are kept per
// tag. Used by one thread at a time; shared by the service and its dictionaries.
class IcuPluralProvider final : public IPluralProvider
{
public:
    IcuPluralProvider() = default;
    IcuPluralProvider(const IcuPluralProvider&) = delete;
    IcuPluralProvider& operator=(const IcuPluralProvider&) = delete;
    ~IcuPluralProvider() override;

    Count pluralCategory(qor::array_const_ref<char> locale, int32_t count) override;

private:
    void* rulesOf(qor::array_const_ref<char> locale);

    qor::array_map<qor::string, void*> mRules;
};
} // namespace Softphone::Translations
