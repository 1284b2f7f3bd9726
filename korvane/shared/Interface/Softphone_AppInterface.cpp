/*
 * Holds the destructor and the only request with a default body.
 */
#include "Interface/Softphone_AppInterface.h"

namespace Softphone
{
AppInterface::~AppInterface() = default;

void AppInterface::showRestartPrompt(qor::array_const_ref<char>) {}
} // namespace Softphone
