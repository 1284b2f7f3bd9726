// Saving and clearing the SIP traffic log the engine keeps in memory.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Main thread unless a function says otherwise.
namespace DiagnosticsUtils
{
// A save dialog titled with the translation of "pick_save_location", proposing "siplog.txt" with a plain-text
// filter; the chosen path, empty when cancelled.
QString askSipTrafficLogSavePath(QWidget* parent);
// Reads the engine's traffic log, then on a thread of its own writes the system-details block and the log to the
// file and calls `done` there with true, or with false when the file cannot be opened for writing.
void exportSipTrafficLog(const QString& path, std::function<void(bool)> done);
// Asks whether to clear the log (title "confirmation", "yes" then "no"); on "yes" clears the engine's traffic log
// and answers true.
bool confirmAndClearSipTrafficLog();
// The engine's in-memory traffic log as text; empty without an engine or an in-memory log.
QString sipTrafficLogText();
} // namespace DiagnosticsUtils
