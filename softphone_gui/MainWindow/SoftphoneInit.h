// The engine start: the application's engine context made once, initialised, and the SDK root over it.
#pragma once

#include "Interface/Softphone_Implementation.h"
#include "text/qor_xml_tree.h"

namespace Softphone
{
// Makes the application's engine context from its parts when none lives, initialised with the provisioning document
// and the application's preferences hook, and then the process's SDK root over it, which the application's final
// clean-up deletes (`Implementation::instance`). False, with a log line, while no message loop is alive. Main thread.
bool init(const qor::xml::tree& document, Implementation::PreferencesCallback preferences);
} // namespace Softphone
