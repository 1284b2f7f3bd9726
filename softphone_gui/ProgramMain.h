// The program's first code: what kind of process this is, decided from the command line alone.
#pragma once

// Runs on the process's first thread before anything else of the program exists: the installer's switches, the
// problem-report uploader, the test console, then the application main under the crash handler. Its result is the
// process's exit code.
int programMain(int argc, char** argv);
// The installer's switches and the identity override, arguments 1 on in order; false when the process must end now
// with `exitCode` (0, or 3 after a refused downgrade).
bool parseInstallerSwitches(int argc, char** argv, int& exitCode);
