/*
 * Holds one plain variable that both functions share without locking.
 */
#include "DesktopUpdater/RestartRequest.h"

namespace
{
bool requested = false;
} // namespace

bool RestartRequest::isSet()
{
    return requested;
}

void RestartRequest::set(bool value)
{
    requested = value;
}
