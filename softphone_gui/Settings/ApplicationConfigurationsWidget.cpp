/*
 * Keeps what it is given for the derived pages and answers false to the action button question, so
 * a page that wants the buttons overrides it.
 */
#include "Settings/ApplicationConfigurationsWidget.h"

ApplicationConfigurationsWidget::ApplicationConfigurationsWidget(const QString& descriptionName,
                                                                 DesktopConfigurationStorage** storage,
                                                                 ApplicationConfigurationView* view, QWidget* parent)
    : SettingsItemDetailsViewBase(parent), mDescriptionName(descriptionName), mStorage(storage), mView(view)
{
}

bool ApplicationConfigurationsWidget::hasActionButtons()
{
    return false;
}
