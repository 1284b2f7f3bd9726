// The account manager behind a contact source that needs a sign-in.
#pragma once

#include "core/qor_array_ref.h"

#include <functional>

namespace Softphone::OAuth
{
class AccountManager;
}

namespace ContactSourceAccounts
{
using Lookup = std::function<Softphone::OAuth::AccountManager*(qor::array_const_ref<char> sourceId)>;

// The engine's Office 365 manager for "office365", its Google manager for "google", null for any other source or
// before the engine made them. Main thread.
Softphone::OAuth::AccountManager* managerOf(qor::array_const_ref<char> sourceId);
// Puts a test's managers in place of the engine's; an empty lookup restores the engine's.
void setLookup(Lookup lookup);
} // namespace ContactSourceAccounts
