/*
 * Turns the locale set in the environment into a language tag such as de-DE, with en-US for
 * whatever gives no usable tag.
 */
#include "Softphone/Softphone_LocaleName.h"

#include <unicode/uloc.h>

#include <cstdlib>
#include <initializer_list>

namespace Softphone
{
namespace
{
// Empty values count as unset.
qor::array_const_ref<char> messagesLocale() noexcept
{
    for (const char* name : {"LC_MESSAGES", "LC_ALL", "LANG"}) {
        const qor::array_const_ref<char> value(std::getenv(name));
        if (!value.empty())
            return value;
    }
    return {};
}
} // namespace

qor::string LocaleName()
{
    // language[_territory][.codeset][@modifier]
    const qor::array_const_ref<char> locale = messagesLocale();
    int32_t end = 0;
    // de_DE.UTF-8 stops at the dot, so end is 5 and the id is de_DE.
    while (end < locale.size() && locale[end] != '.' && locale[end] != '@')
        ++end;
    const qor::array_const_ref<char> id(locale.data(), end);
    // The length bound keeps a terminating zero in idText, which ICU reads as a C string.
    if (id.empty() || id == "C" || id == "POSIX" || end >= ULOC_FULLNAME_CAPACITY)
        return "en-US";
    char idText[ULOC_FULLNAME_CAPACITY] = {};
    for (int32_t i = 0; i < end; ++i)
        idText[i] = id[i];
    char tag[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_toLanguageTag(idText, tag, int32_t(sizeof(tag)), true, &status);
    // ICU reports an exactly full buffer as a warning, not a failure, so the length is checked as
    // well.
    if (U_FAILURE(status) || length <= 0 || length >= int32_t(sizeof(tag)))
        return "en-US";
    return qor::string(qor::array_const_ref<char>(tag, length));
}
} // namespace Softphone
