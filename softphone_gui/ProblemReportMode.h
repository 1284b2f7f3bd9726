// The program as its own problem-report uploader, and the question at the start after a crash.
#pragma once

#include "DesktopDevices/ExternalCommands.h"

#include <QString>
#include <QStringList>

// The uploader in place of the application: a windowless Qt process that attaches the files of arguments 2 on
// ("label|path" or a path alone), builds the report archive in the problem-reports folder (or takes a single
// ".tar.gz" as it is), uploads it and deletes the ".tmp" files it was given. 0 after an upload, else 1. Main thread.
int submitProblemReport(int argc, char** argv, const ExternalCommands::CommandSubmitProblemReport& command);

// The report that the crash handler left in the pending folder, at a start once the application object exists and
// before the first window: with "crashReports/alwaysSend" on, the uploader is started at once; otherwise, on a
// display, a box asks ("Send", "Don't send", "Always send"). "Send" starts the uploader, the program itself detached
// with the recorded arguments; the other answers delete the record and its files. Without a display it stays pending.
// Main thread.
void offerPendingReport();
