// The start-up's other way through the program: default-apps registration.
#pragma once

// Writes (true) or removes (false) the default-apps registration; answers "go on", false. Nothing is written yet.
bool registerDefaultApps(bool install);
