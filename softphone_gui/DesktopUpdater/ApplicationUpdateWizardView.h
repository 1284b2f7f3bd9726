// The window of the application update check.
#pragma once

#include <QWidget>

// The update check's window, titled with the application name; it records that a check was asked for, the check
// itself coming with the updater. Main thread; made without parent and owned by the screen that offers the check.
class ApplicationUpdateWizardView : public QWidget
{
    Q_OBJECT

public:
    ApplicationUpdateWizardView();

    // Shows the window and begins the check.
    void startCheck();
    bool checkStarted() const { return mCheckStarted; }

private:
    bool mCheckStarted = false;
};
