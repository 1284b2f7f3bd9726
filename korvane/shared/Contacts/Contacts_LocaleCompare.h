// The alphabetical order of stored contacts: the user's locale's collation with letter case ignored.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Contacts
{
// A collation for one locale, made once and kept by its owner; its calls may come from any thread, one at a time.
// On Linux it is ICU's collator of the locale at secondary strength (case ignored, accents not); a name that ICU does
// not know takes the root collation.
class LocaleCompare
{
public:
    // A locale name such as "en-US" or "sv-SE".
    explicit LocaleCompare(qor::array_const_ref<char> localeName);
    LocaleCompare(const LocaleCompare&) = delete;
    LocaleCompare& operator=(const LocaleCompare&) = delete;
    ~LocaleCompare();

    // Negative, zero or positive as a orders before, with or after b; texts are UTF-8.
    int compare(qor::array_const_ref<char> a, qor::array_const_ref<char> b) const;
    // Bytes that order as the texts do when compared byte-wise (the shorter first on a common prefix).
    qor::string sortKey(qor::array_const_ref<char> text) const;

private:
    void* mCollator = nullptr;
};

// The platform's simple upper-case mapping of one character (no change for one without an upper case). Any thread.
uint32_t simpleUpperCase(uint32_t codePoint) noexcept;
} // namespace Softphone::Contacts
