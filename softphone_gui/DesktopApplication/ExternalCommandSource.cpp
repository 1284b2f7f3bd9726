#include "DesktopApplication/ExternalCommandSource.h"

void forwardCommandLine(int, char**) {}
