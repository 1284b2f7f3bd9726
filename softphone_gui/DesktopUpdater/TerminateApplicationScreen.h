// The screen of a running quit, restart or reset, in its least form: the soft quit.
#pragma once

#include <QWidget>

#include <memory>

// The soft quit hides every top-level window and lets the engine end its work within its grace period before the
// event loop quits. Main thread; the main window owns the one that runs.
class TerminateApplicationScreen : public QWidget
{
    Q_OBJECT

public:
    // The seconds the engine gets to unregister and save before the application quits anyway.
    static constexpr int graceSeconds = 5;

    // Starts the soft quit at once.
    static std::unique_ptr<TerminateApplicationScreen> createSoftQuitScreen();

private:
    TerminateApplicationScreen();
};
