/*
 * Fixes the widget's height and counts the syncWithUpdater calls, whatever their argument.
 */
#include "DesktopUpdater/ApplicationUpdateWizard.h"

ApplicationUpdateWizard::ApplicationUpdateWizard(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(200);
}

void ApplicationUpdateWizard::syncWithUpdater(bool)
{
    ++mSyncCount;
}
