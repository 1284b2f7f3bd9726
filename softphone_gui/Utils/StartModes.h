// The start-up's other ways through the program: default-apps registration, the problem-report uploader, the crash
// handler and the migration of an older installation's data.
#pragma once

#include "DesktopDevices/ExternalCommands.h"

// Writes (true) or removes (false) the default-apps registration; answers "go on", false. Nothing is written yet.
bool registerDefaultApps(bool install);
// The problem-report uploader in place of the application; its exit code, 1 until it can upload.
int submitProblemReport(int argc, char** argv, const ExternalCommands::CommandSubmitProblemReport& command);
// Runs the routine with the arguments and gives its result; the crash handler comes around it later.
int runWithCrashHandler(int (*routine)(int, char**), int argc, char** argv);
// Moves an older installation's data into place; true when the stored settings may be used. Nothing to move yet.
bool migratePlatformData();
