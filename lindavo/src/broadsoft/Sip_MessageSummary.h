// The reader of message-summary bodies: whether messages wait, the account, and the counts per class.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Sip
{
// A message-summary body as read: whether messages wait, the account and the counts per class. A value.
struct MessageSummary
{
    // The counts of one message class. A value.
    struct Counts
    {
        int32_t newCount = 0;
        int32_t oldCount = 0;
        int32_t urgentNew = 0;
        int32_t urgentOld = 0;

        friend bool operator==(const Counts&, const Counts&) = default;
    };

    bool messagesWaiting = false;
    qor::string messageAccount;
    Counts voice;
    Counts email;
    Counts fax;
    Counts video;

    // Lenient: resets the record, skips what it does not know, and always succeeds.
    bool parse(qor::array_const_ref<char> body);
    // "new/old" with an optional " (urgent new/urgent old)"; the counts change only on success.
    static bool parseCounts(qor::array_const_ref<char> text, Counts& counts);
};
} // namespace Sip
