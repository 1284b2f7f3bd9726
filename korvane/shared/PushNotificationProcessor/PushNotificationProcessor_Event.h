// The kinds of push payload and the account selector a payload names.
#pragma once

#include "core/qor_stable_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::PushNotificationProcessor::Event
{
// What a push payload asks for; the values are those the payloads' summaries and logs use.
enum class Type : int32_t
{
    Other = 0,
    Call = 1,
    Message = 2,
    VoiceMail = 3,
    PushTest = 4,
    NewSmartContact = 5,
    MissedCall = 6,
    AnsweredElsewhere = 7,
    AboutToExpire = 8,
    Reprovisioning = 9,
    Command = 10,
    Json = 11,
};

// The payload's kind by the first of its keys that is present (not empty), in a fixed order. Any thread.
Type getType(const qor::xml::tree& payload);
// The first non-empty value of "s", "sm", "svm", "s_missed" and "s_elsewhere"; empty when none. Any thread.
qor::stable_string getSelector(const qor::xml::tree& payload);
// The text of the payload's key; empty when the key is missing.
const qor::stable_string& value(const qor::xml::tree& payload, qor::array_const_ref<char> key) noexcept;
} // namespace Softphone::PushNotificationProcessor::Event
