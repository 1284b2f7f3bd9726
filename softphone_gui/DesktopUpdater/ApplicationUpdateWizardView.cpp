/*
 * Sets up the titled check window; a start request sets the flag, writes a log line and shows the
 * window, without contacting a server.
 */
#include "DesktopUpdater/ApplicationUpdateWizardView.h"

#include "BuildIdentity.h"
#include "Logging/Logging_Facility.h"
#include "Utils/QtText.h"

ApplicationUpdateWizardView::ApplicationUpdateWizardView()
{
    setObjectName(QStringLiteral("ApplicationUpdateWizardView"));
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));
    resize(416, 300);
}

void ApplicationUpdateWizardView::startCheck()
{
    mCheckStarted = true;
    Logging::log(QtText::fromStd("Application update check started"));
    show();
}
