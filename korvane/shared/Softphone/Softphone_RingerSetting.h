// The ringer setting of the media bridge: two fields of 0..2 and their text forms.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone
{
// The ringer setting of the media bridge: {vibrate, sound}, each 0 not set, 1 on, 2 off. A value, the value type of a
// preference key.
struct RingerSetting
{
    int32_t first = 0;
    int32_t second = 0;

    int32_t vibrate() const noexcept { return first; }
    int32_t sound() const noexcept { return second; }

    friend bool operator==(const RingerSetting& a, const RingerSetting& b) noexcept
    {
        return a.first == b.first && a.second == b.second;
    }
};

// The decimal text of 10 × (first + 1) + (second + 1); a field outside 0..2 counts as -1.
qor::string ringerSettingToText(const RingerSetting& setting);
// "silent", "vibrate", "loud", "full", two digits each '2' → 1, '3' → 2, other → 0, the empty text {0,0};
// any other text {2,1}.
RingerSetting ringerSettingFromText(qor::array_const_ref<char> text) noexcept;
} // namespace Softphone
