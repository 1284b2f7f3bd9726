/*
 * Wraps ICU's plural rules as plain functions behind one constant table, so that a caller can open
 * the rules of a locale, ask for the keyword of a number and close them again.
 */
#include "text/qor_icu_plural_entry_points.h"

#include <unicode/upluralrules.h>

namespace qor::icu
{
namespace
{
static_assert(sizeof(UChar) == sizeof(char16_t));
static_assert(sizeof(UErrorCode) == sizeof(int32_t));

void* open_plural_rules(const char* locale, int32_t* status)
{
    if (status == nullptr || U_FAILURE(UErrorCode(*status)))
        return nullptr;
    UErrorCode code = UErrorCode(*status);
    UPluralRules* handle = uplrules_open(locale ? locale : "", &code);
    *status = int32_t(code);
    return U_FAILURE(code) ? nullptr : handle;
}

int32_t select_plural(const void* handle, double number, char16_t* keyword, int32_t capacity, int32_t* status)
{
    if (status == nullptr || U_FAILURE(UErrorCode(*status)))
        return 0;
    UErrorCode code = UErrorCode(*status);
    int32_t length = 0;
    // A null keyword with capacity 0 is let through as a question for the length. For the keyword
    // "other" ICU then returns 5 and sets U_BUFFER_OVERFLOW_ERROR, so the length is useful despite
    // the failure code.
    if (handle == nullptr || (keyword == nullptr && capacity != 0))
        code = U_ILLEGAL_ARGUMENT_ERROR;
    else
        length = uplrules_select(static_cast<const UPluralRules*>(handle), number, keyword, capacity, &code);
    *status = int32_t(code);
    return length;
}

void close_plural_rules(void* handle)
{
    if (handle)
        uplrules_close(static_cast<UPluralRules*>(handle));
}

constexpr plural_entry_points table{open_plural_rules, select_plural, close_plural_rules};
} // namespace

const plural_entry_points& get_plural_entry_points() noexcept
{
    return table;
}
} // namespace qor::icu
