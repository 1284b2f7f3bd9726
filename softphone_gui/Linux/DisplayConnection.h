// Whether the session names a display, and the guard that turns Qt's failure to reach it into one plain line.
#pragma once

// The line that a start without a reachable display prints, and the exit status it ends with.
inline constexpr const char* noDisplayLine =
    "softphone: no display found (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session";
inline constexpr int noDisplayExitCode = 2;

// True when DISPLAY or WAYLAND_DISPLAY names a display.
bool hasNamedDisplay();
// The same, or QT_QPA_PLATFORM chooses a platform of its own (offscreen, for one).
bool hasDisplayOrPlatform();

// Held around the making of a QApplication on the main thread, which owns it: Qt's fatal message (a display that
// cannot be reached) prints the guard's line to standard error and ends the process with the guard's status, in
// place of Qt's abort. Qt's other messages in that span reach the earlier handler once the application is made.
class QtStartGuard
{
public:
    QtStartGuard(const char* failureLine, int exitCode);
    QtStartGuard(const QtStartGuard&) = delete;
    QtStartGuard& operator=(const QtStartGuard&) = delete;
    ~QtStartGuard();
};
