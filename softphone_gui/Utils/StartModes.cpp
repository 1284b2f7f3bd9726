#include "Utils/StartModes.h"

#include "Linux/DefaultApps.h"

#include <cstdio>

bool registerDefaultApps(bool install)
{
    const DefaultApps::Target target = DefaultApps::Target::ofThisProgram();
    const bool done = install ? DefaultApps::writeRegistration(target) : DefaultApps::removeRegistration(target);
    // The installer goes on either way; the line tells its log why the links do not open the program.
    if (!done)
        std::fprintf(stderr, "The link handler entry could not be %s.\n", install ? "written" : "removed");
    return false;
}
