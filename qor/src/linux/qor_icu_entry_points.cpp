/*
 * Wraps ICU's transliterator calls as plain functions behind one constant table, through which a
 * handle is opened, used and finally closed, and a failure already in status makes the first two
 * steps return at once.
 */
#include "text/qor_icu_entry_points.h"

#include "core/qor_string.h"

#include <unicode/utrans.h>

namespace qor::icu
{
namespace
{
static_assert(sizeof(UChar) == sizeof(char16_t));
static_assert(sizeof(UErrorCode) == sizeof(int32_t));

void* open_transliterator(const char* id, int32_t direction, const char16_t* rules, int32_t rules_length,
                          void* parse_error, int32_t* status)
{
    if (status == nullptr || U_FAILURE(UErrorCode(*status)))
        return nullptr;
    const wstring wide = wstring::from_utf8(array_const_ref<char>(id ? id : ""));
    UErrorCode code = UErrorCode(*status);
    UTransliterator* handle = utrans_openU(wide.data(), wide.size(), direction == 0 ? UTRANS_FORWARD : UTRANS_REVERSE,
                                           rules, rules_length, static_cast<UParseError*>(parse_error), &code);
    *status = int32_t(code);
    // ICU's warnings are negative codes and do not count as failures, so the handle is returned
    // with them and the caller still has to close it.
    return U_FAILURE(code) ? nullptr : handle;
}

void transliterate(void* handle, char16_t* text, int32_t* text_length, int32_t capacity, int32_t start, int32_t* limit,
                   int32_t* status)
{
    if (status == nullptr || U_FAILURE(UErrorCode(*status)))
        return;
    UErrorCode code = UErrorCode(*status);
    // text_length is not checked, because ICU takes a null one to mean that the text ends with a
    // zero.
    if (handle == nullptr || text == nullptr || limit == nullptr)
        code = U_ILLEGAL_ARGUMENT_ERROR;
    else
        utrans_transUChars(static_cast<const UTransliterator*>(handle), text, text_length, capacity, start, limit,
                           &code);
    *status = int32_t(code);
}

void close_transliterator(void* handle)
{
    if (handle)
        utrans_close(static_cast<UTransliterator*>(handle));
}

// Filled by position, so the order must follow the members of entry_points.
constexpr entry_points table{open_transliterator, transliterate, close_transliterator};
} // namespace

const entry_points& get_entry_points() noexcept
{
    return table;
}
} // namespace qor::icu
