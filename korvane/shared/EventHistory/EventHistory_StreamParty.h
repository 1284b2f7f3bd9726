// The other party of a call or message as the history records it, and the contact lookup that fills it.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <functional>

namespace Softphone::EventHistory
{
struct StreamParty
{
    // "nx:" and the number or address once a lookup found no contact.
    qor::string genericAddress;
    // The contact found for the party: its identifier in its source; empty when none.
    qor::string contactId;
    qor::string contactSource;
    qor::string transportAddress;
};

// Looks the party up among the user's contacts of an account (empty: the active one) and fills it; false with
// the "nx:" mark when it finds nobody.
using ContactMatch = std::function<bool(StreamParty& party, qor::array_const_ref<char> accountId)>;
} // namespace Softphone::EventHistory
