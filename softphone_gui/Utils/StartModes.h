// The start-up's other way through the program: default-apps registration.
#pragma once

// Writes (true) or removes (false) this program's link handler entry and defaults; answers "go on", false, whether
// or not the files could be written (a failure is told on standard error).
bool registerDefaultApps(bool install);
