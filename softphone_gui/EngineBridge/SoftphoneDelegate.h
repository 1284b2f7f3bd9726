// The engine bridge's part in the application's end: whether the engine may quit, and its orderly end.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"

#include <cstdint>

// The bridge between the engine and the screens; its operations run on the main thread. No engine runs yet, so the
// engine may always quit.
class SoftphoneDelegate
{
public:
    static bool engineCanQuit();
    static bool engineIsTerminating();
    // Lets the engine end within the grace period, then posts the message.
    static void quitAfterEngineTermination(qor::auto_ptr<qor::message> quit, int32_t graceSeconds);
    // Releases the engine after the main window has gone.
    static void finalize();
    // The engine's application state (2 inactive, 3 active); nothing, and false, while no engine interface runs.
    static bool setApplicationState(int32_t state);
};
