/*
 * Binds the item through the base and ends the updating state at once, since no field of the form
 * depends on the item.
 */
#include "Settings/Items/SettingsItemIconWidget.h"

#include "ui_SettingsItemIconWidget.h"

SettingsItemIconWidget::SettingsItemIconWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWidget(storage, parent), mForm(new Ui::SettingsItemIconWidget)
{
    mForm->setupUi(this);
}

SettingsItemIconWidget::~SettingsItemIconWidget()
{
    delete mForm;
}

void SettingsItemIconWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWidget::setItem(item);
    mUpdating = false;
}
