#include "Utils/StartModes.h"

bool registerDefaultApps(bool)
{
    return false;
}

int submitProblemReport(int, char**, const ExternalCommands::CommandSubmitProblemReport&)
{
    return 1;
}

int runWithCrashHandler(int (*routine)(int, char**), int argc, char** argv)
{
    return routine(argc, argv);
}

bool migratePlatformData()
{
    return true;
}
