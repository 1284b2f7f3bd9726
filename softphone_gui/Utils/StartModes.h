// The start-up's other ways through the program: default-apps registration and the test console.
#pragma once

// Writes (true) or removes (false) the default-apps registration; answers "go on", false. Nothing is written yet.
bool registerDefaultApps(bool install);
// The interactive test console before the application starts; 0 lets the application start. It returns at once yet.
int consoleLoop(int argc, char** argv);
