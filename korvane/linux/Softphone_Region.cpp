#include "Softphone/Softphone_Region.h"

#include "CountryCode/CountryCode_CallingCodes.h"

#include <cstdlib>
#include <initializer_list>

namespace Softphone
{
namespace
{
// The locale that the telephone category takes, as POSIX orders the variables; empty values count as unset.
qor::array_const_ref<char> telephoneLocale() noexcept
{
    for (const char* name : {"LC_ALL", "LC_TELEPHONE", "LANG"}) {
        const qor::array_const_ref<char> value(std::getenv(name));
        if (!value.empty())
            return value;
    }
    return {};
}

bool isAsciiLetter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

qor::string systemRegionCode()
{
    // language[_territory][.codeset][@modifier]
    const qor::array_const_ref<char> locale = telephoneLocale();
    int32_t start = 0;
    while (start < locale.size() && locale[start] != '_')
        ++start;
    int32_t end = ++start;
    while (end < locale.size() && locale[end] != '.' && locale[end] != '@')
        ++end;
    if (end - start != 2 || !isAsciiLetter(locale[start]) || !isAsciiLetter(locale[start + 1]))
        return {};
    qor::string region;
    for (int32_t i = start; i < end; ++i)
        region.push_back(locale[i] >= 'a' ? char(locale[i] - ('a' - 'A')) : locale[i]);
    return region;
}

qor::string defaultCountryCallingCode()
{
    return qor::string(CountryCode::callingCodeOfRegion(systemRegionCode()));
}
} // namespace Softphone
