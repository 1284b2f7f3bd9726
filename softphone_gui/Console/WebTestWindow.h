// The test console's web window and screen-capture settings: a browser window over QtWebEngine whose page may share
// the desktop, the capture-source picker and the web engine's default capture device.
#pragma once

#include <QString>

#include <cstdint>

// The web engine's default capture device: type 0 a screen with its number (0 the first one), 1 a window with its
// X id. Without the engine's hook prints so and answers false.
bool setDefaultCaptureDevice(int type, uintptr_t number);
// Runs the picker in a Qt application of its own made from the process's arguments, with the application's theme.
void runCaptureSourcePicker(int argc, char** argv);
// A browser window on the address, or without one on "test.html" in the working folder, in a Qt application of its
// own made from the process's arguments and a web profile that stores nothing on disk; returns when its event loop
// ends. On the thread that calls it.
void runWebTestWindow(int argc, char** argv, const QString& address);
