/*
 * Maps a usage to a fixed word by a switch; a number outside the enumerators ends at "Unknown".
 */
#include "PushToken/PushToken_Usage.h"

namespace Softphone::PushToken
{
qor::array_const_ref<char> usageText(Usage usage) noexcept
{
    switch (usage) {
    case Usage::IncomingCall:
        return "IncomingCall";
    case Usage::Other:
        return "Other";
    case Usage::All:
        return "All";
    }
    return "Unknown";
}
} // namespace Softphone::PushToken
