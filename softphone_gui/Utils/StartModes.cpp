#include "Utils/StartModes.h"

bool registerDefaultApps(bool)
{
    return false;
}

int consoleLoop(int, char**)
{
    return 0;
}
