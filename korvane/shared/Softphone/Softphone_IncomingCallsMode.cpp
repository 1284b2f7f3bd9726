/*
 * Converts calling modes to and from their stored texts by searching one shared table in both
 * directions, and falls back to off when nothing matches.
 */
#include "Softphone/Softphone_IncomingCallsMode.h"

namespace Softphone
{
namespace
{
struct ModeText
{
    IncomingCallsMode::Value mode;
    const char* text;
};

constexpr ModeText modeTexts[] = {
    {IncomingCallsMode::automatic, "auto"},      {IncomingCallsMode::push, "push"},
    {IncomingCallsMode::keepAwake, "keepAwake"}, {IncomingCallsMode::off, "off"},
    {IncomingCallsMode::localPush, "localPush"},
};
} // namespace

qor::array_const_ref<char> IncomingCallsMode::toString(IncomingCallsMode mode) noexcept
{
    for (const ModeText& entry : modeTexts)
        if (entry.mode == mode)
            return entry.text;
    // Reached by codes outside the enumeration, such as 7 given to the integer constructor.
    return "off";
}

IncomingCallsMode IncomingCallsMode::fromString(qor::array_const_ref<char> text) noexcept
{
    for (const ModeText& entry : modeTexts)
        if (text == qor::array_const_ref<char>(entry.text))
            return entry.mode;
    return off;
}
} // namespace Softphone
