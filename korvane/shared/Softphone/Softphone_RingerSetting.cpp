#include "Softphone/Softphone_RingerSetting.h"

#include "core/qor_integer_text.h"

namespace Softphone
{
namespace
{
int32_t digitOf(int32_t field) noexcept
{
    return field >= 0 && field <= 2 ? field + 1 : 0;
}

int32_t fieldOf(char c) noexcept
{
    return c == '2' ? 1 : c == '3' ? 2 : 0;
}

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}
} // namespace

qor::string ringerSettingToText(const RingerSetting& setting)
{
    return qor::to_string(10 * digitOf(setting.first) + digitOf(setting.second));
}

RingerSetting ringerSettingFromText(qor::array_const_ref<char> text) noexcept
{
    if (text.empty())
        return {0, 0};
    if (text == "silent")
        return {2, 2};
    if (text == "vibrate")
        return {1, 2};
    if (text == "loud")
        return {2, 1};
    if (text == "full")
        return {1, 1};
    // Only the two-digit form that the writer produces counts; other two-character texts ("zz") are unknown.
    if (text.size() == 2 && isDigit(text[0]) && isDigit(text[1]))
        return {fieldOf(text[0]), fieldOf(text[1])};
    return {2, 1};
}
} // namespace Softphone
