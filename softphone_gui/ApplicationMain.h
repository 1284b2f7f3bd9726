// The application main: one instance per user session, the message loop beside Qt's, the start phases and the
// ordered end.
#pragma once

#include "Linux/SingleInstanceLock.h"

// Runs the application on the calling thread, which becomes the Qt GUI thread and the message loop's; its result is
// the process's exit code: 1 when another instance runs, 0 for a force quit, 2 without a display, else the result of
// the last Qt event loop that decided the run.
int mainSoftphone(int argc, char** argv);
// The single-instance lock of the build's application identifier.
SingleInstanceLock acquireSingleInstanceMutex();
// Asks the application to quit and starts the program again, detached and without arguments.
void restartApplication();
