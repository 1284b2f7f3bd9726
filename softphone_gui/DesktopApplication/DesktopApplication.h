// The program's application object.
#pragma once

#include <QApplication>

// The program's QApplication: it holds the platform services of the engine's registry while it lives. The
// application main makes it after the message loop, on the main thread, and destroys it before the loop goes.
class DesktopApplication : public QApplication
{
    Q_OBJECT

public:
    // argc stays referenced for the object's life, as QApplication asks.
    DesktopApplication(int& argc, char** argv);
    ~DesktopApplication() override;

    // What runs before the object exists; nothing yet.
    static void prepare();
    // True when no reset is pending (no "do.reset" in the data folder) and "provisioning.xml" is a file there.
    static bool isProvisioned();

signals:
    void hasIncomingCallEvent();
};
