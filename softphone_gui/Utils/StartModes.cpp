#include "Utils/StartModes.h"

bool registerDefaultApps(bool)
{
    return false;
}
