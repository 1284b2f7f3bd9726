/*
 * Binds an item through the base first, because the title label reads mTitle afterwards, and
 * clears mUpdating last to end the binding.
 */
#include "Settings/Items/SettingsItemDefaultWidget.h"

#include "ui_SettingsItemDefaultWidget.h"

SettingsItemDefaultWidget::SettingsItemDefaultWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWidget(storage, parent), mForm(new Ui::SettingsItemDefaultWidget)
{
    mForm->setupUi(this);
}

SettingsItemDefaultWidget::~SettingsItemDefaultWidget()
{
    delete mForm;
}

void SettingsItemDefaultWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWidget::setItem(item);
    mForm->settingsItemTitle->setText(mTitle);
    mUpdating = false;
}
