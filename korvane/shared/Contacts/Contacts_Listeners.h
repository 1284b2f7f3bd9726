// The change listeners of the contact sources, called the one way they all call them.
#pragma once

#include "core/qor_callback.h"

namespace Softphone::Contacts
{
// Every listener in owner order that is still registered when its turn comes; one may remove itself or another one
// meanwhile.
void notifyEach(const qor::owner_callback_map<void()>& listeners);
} // namespace Softphone::Contacts
