/*
 * Compares text by linguistic order or unit by unit, converts UTF-16 to the charset of a numbered
 * code page, and expands %NAME% references from the environment. Collation and conversion go
 * through ICU: the collator is cached per thread, so comparisons need no lock, while a converter
 * is opened for each conversion and closed when it ends. ICU failures end in raise_icu_failure,
 * which logs the status name and throws. Expansion works on UTF-16 but looks up names and reads
 * values as UTF-8.
 */
#include "qor_str_utils_platform.h"

#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"
#include "core/qor_incident.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/utypes.h>

namespace qor
{
namespace
{
// Reported as a failed system call is, then raised with the call as the text.
[[noreturn]] void raise_icu_failure(UErrorCode status, qor::location where, array_const_ref<char> call)
{
    if (incident::hidden::log log = incident::log_debug(where); log.entry)
        log.message(call).attribute("System Error", array_const_ref<char>(u_errorName(status)));
    throw_general_exception(call, where);
}

// One collator per thread, reopened when the process's collation locale changes.
struct thread_collator
{
    // Owned, and null until the thread's first comparison; locale_name is the full locale name
    // that it was opened for.
    UCollator* collator = nullptr;
    string locale_name;

    thread_collator() = default;
    thread_collator(const thread_collator&) = delete;
    thread_collator& operator=(const thread_collator&) = delete;
    ~thread_collator()
    {
        if (collator)
            ucol_close(collator);
    }
};

thread_local thread_collator t_collator;

// ICU's id for a POSIX locale name, without charset and modifier. C and POSIX take the root
// collation: ICU would map them to en_US_POSIX, whose order keeps capitals apart even at
// secondary strength.
string icu_locale_id(array_const_ref<char> posix_name)
{
    // Cuts at the first "." or "@": "de_DE.UTF-8@euro" gives "de_DE", and "C.UTF-8" gives "C",
    // which then takes the root collation.
    int32_t end = 0;
    while (end < posix_name.size() && posix_name[end] != '.' && posix_name[end] != '@')
        ++end;
    const array_const_ref<char> base = posix_name.slice(0, end);
    if (base == array_const_ref<char>("C") || base == array_const_ref<char>("POSIX"))
        return string();
    return string(base);
}

UCollator* collator()
{
    // With a null second argument setlocale only reports the current name. The string belongs to
    // the C library and a later setlocale may overwrite it, so the cache keeps a copy.
    const array_const_ref<char> name(std::setlocale(LC_COLLATE, nullptr));
    thread_collator& slot = t_collator;
    if (slot.collator && array_const_ref<char>(slot.locale_name) == name)
        return slot.collator;

    // Copied before the collator is opened: if memory runs out here, there is no open collator to
    // leak.
    string kept(name);
    const string id = icu_locale_id(name);
    UErrorCode status = U_ZERO_ERROR;
    UCollator* opened = ucol_open(id.c_str(), &status);
    if (U_FAILURE(status))
        raise_icu_failure(status, QOR_LOCATION, "ucol_open()");
    // Secondary strength compares letters and accents but not case, so "a" equals "A" and differs
    // from "á".
    ucol_setAttribute(opened, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    if (U_FAILURE(status)) {
        ucol_close(opened);
        raise_icu_failure(status, QOR_LOCATION, "ucol_setAttribute()");
    }
    // The old collator is closed only once the new one is ready, so a failure above leaves the
    // slot usable. The swap cannot fail halfway and keeps name and collator in step.
    if (slot.collator)
        ucol_close(slot.collator);
    slot.collator = opened;
    slot.locale_name.swap(kept);
    return opened;
}

// Closes the ICU converter on every way out, including exceptions thrown after it was opened.
struct converter
{
    UConverter* handle = nullptr;

    converter() = default;
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;
    ~converter()
    {
        if (handle)
            ucnv_close(handle);
    }
};

// Code pages whose ICU names do not follow the "windows-N" and "ibm-N" patterns.
struct named_code_page
{
    uint32_t number;
    const char* name;
};
constexpr named_code_page named_code_pages[] = {
    {1200, "UTF-16LE"},    {1201, "UTF-16BE"},     {10000, "macintosh"},   {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},   {20127, "US-ASCII"},    {20866, "KOI8-R"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},     {51949, "EUC-KR"},      {54936, "GB18030"},     {65000, "UTF-7"},
    {65001, "UTF-8"},
};

bool is_unicode(UConverter* handle) noexcept
{
    switch (ucnv_getType(handle)) {
    case UCNV_UTF8:
    case UCNV_CESU8:
    case UCNV_UTF7:
    case UCNV_UTF16:
    case UCNV_UTF16_BigEndian:
    case UCNV_UTF16_LittleEndian:
    case UCNV_UTF32:
    case UCNV_UTF32_BigEndian:
    case UCNV_UTF32_LittleEndian:
        return true;
    default:
        return false;
    }
}

// Fills a converter owned by the caller, so a handle that was opened before a later step fails is
// still closed. Page 1252 is tried as "windows-1252", then as "ibm-1252"; pages from the table and
// the locale's charset have a single candidate.
void open_converter(converter& out, uint32_t code_page)
{
    const char* candidates[2] = {};
    char windows_name[24];
    char ibm_name[24];
    if (code_page == 0 || code_page == 1 || code_page == 3) {
        // The locale's charset plays the part of the ANSI and OEM code pages.
        candidates[0] = nl_langinfo(CODESET);
    } else {
        for (const named_code_page& page : named_code_pages)
            if (page.number == code_page)
                candidates[0] = page.name;
        if (!candidates[0]) {
            std::snprintf(windows_name, sizeof windows_name, "windows-%u", unsigned(code_page));
            std::snprintf(ibm_name, sizeof ibm_name, "ibm-%u", unsigned(code_page));
            candidates[0] = windows_name;
            candidates[1] = ibm_name;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    for (const char* name : candidates) {
        if (!name)
            break;
        // ICU functions do nothing when handed a failed status, so it is reset before each try. If
        // all names fail, the last status is the one reported.
        status = U_ZERO_ERROR;
        out.handle = ucnv_open(name, &status);
        if (U_SUCCESS(status))
            break;
        out.handle = nullptr;
    }
    if (!out.handle)
        raise_icu_failure(status, QOR_LOCATION, "ucnv_open()");
    // Other charsets get "?" for characters they cannot hold, in place of ICU's own substitute;
    // Unicode encodings keep theirs.
    if (!is_unicode(out.handle)) {
        ucnv_setSubstString(out.handle, u"?", 1, &status);
        if (U_FAILURE(status))
            raise_icu_failure(status, QOR_LOCATION, "ucnv_setSubstString()");
    }
}

// The value of a variable named by UTF-16 text, or null when it is unset or the name cannot be one.
const char* environment_value(array_const_ref<char16_t> name)
{
    if (name.empty())
        return nullptr;
    string narrow;
    convert::append_utf16_as_utf8(narrow, name);
    // getenv takes a name that ends at the first NUL, and "=" separates name from value, so such
    // names are refused instead of matching something else.
    if (std::memchr(narrow.data(), '=', size_t(narrow.size())) ||
        std::memchr(narrow.data(), '\0', size_t(narrow.size())))
        return nullptr;
    return std::getenv(narrow.c_str());
}

// Goes through the text once and does not scan inserted values, so a "%" inside a value starts no
// new reference. "100%%HOME%" gives "100%" and then the value of HOME: the empty name between the
// first two signs matches nothing.
void expand_into(wstring& out, array_const_ref<char16_t> text)
{
    const int32_t n = text.size();
    int32_t i = 0;
    while (i < n) {
        int32_t percent = i;
        while (percent < n && text[percent] != u'%')
            ++percent;
        out.append(text.slice(i, percent - i));
        if (percent == n)
            return;
        int32_t closing = percent + 1;
        while (closing < n && text[closing] != u'%')
            ++closing;
        // A "%" without a partner cannot start a reference, so the rest is copied as it stands.
        if (closing == n) {
            out.append(text.slice(percent));
            return;
        }
        if (const char* value = environment_value(text.slice(percent + 1, closing - percent - 1))) {
            convert::append_utf8_as_utf16(out, value);
            i = closing + 1;
        } else {
            // Only the "%" is kept as written: the closing one may open the next reference.
            out.push_back(u'%');
            i = percent + 1;
        }
    }
}
} // namespace

namespace str
{
// Lengths are passed along, so the texts need no terminator.
int compare_nocase(array_const_ref<char> a, array_const_ref<char> b)
{
    UCollator* c = collator();
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = ucol_strcollUTF8(c, a.data(), a.size(), b.data(), b.size(), &status);
    if (U_FAILURE(status))
        raise_icu_failure(status, QOR_LOCATION, "ucol_strcollUTF8()");
    return int(result);
}

int compare_nocase(array_const_ref<char16_t> a, array_const_ref<char16_t> b)
{
    return int(ucol_strcoll(collator(), a.data(), a.size(), b.data(), b.size()));
}

bool equal_nocase_wide(array_const_ref<char16_t> a, array_const_ref<char16_t> b) noexcept
{
    // The mapping is one unit to one unit, so texts of different length cannot be equal. Two empty
    // texts are.
    if (a.size() != b.size())
        return false;
    for (int32_t i = a.size(); i-- > 0;)
        if (!equal_nocase_char_wide(a[i], b[i]))
            return false;
    return true;
}

bool equal_nocase_char_wide(char16_t a, char16_t b) noexcept
{
    return hidden::fold_case(a) == hidden::fold_case(b);
}

wstring& append_expanded_environment(wstring& out, array_const_ref<char16_t> text)
{
    // Remembered so that a failure can cut the output back to what the caller had.
    const int32_t start = out.size();
    try {
        expand_into(out, text);
    } catch (...) {
        out.resize(start);
        throw;
    }
    return out;
}
} // namespace str

namespace posix
{
string to_multibyte(array_const_ref<char16_t> text, uint32_t code_page)
{
    string out;
    // Returns before a converter is opened, so an empty text raises nothing even for an unknown
    // code page.
    if (text.empty())
        return out;
    converter c;
    open_converter(c, code_page);
    UErrorCode status = U_ZERO_ERROR;
    // The first pass has no output buffer and only measures. ICU then reports a buffer overflow
    // along with the needed size, so that status is expected here.
    const int32_t needed = ucnv_fromUChars(c.handle, nullptr, 0, text.data(), text.size(), &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR)
        raise_icu_failure(status, QOR_LOCATION, "ucnv_fromUChars()");
    if (needed == 0)
        return out;
    out.resize(needed);
    // The overflow status has to be cleared, or the second call would return at once. An exactly
    // filled buffer gives only a warning about the missing terminator, which U_FAILURE does not
    // count.
    status = U_ZERO_ERROR;
    const int32_t written = ucnv_fromUChars(c.handle, out.data(), needed, text.data(), text.size(), &status);
    if (U_FAILURE(status))
        raise_icu_failure(status, QOR_LOCATION, "ucnv_fromUChars()");
    out.resize(written);
    return out;
}
} // namespace posix
} // namespace qor
