/*
 * Binds an item through the base and then shows mTitle in upper case; the stored title itself
 * keeps its spelling, as only the label's copy is converted.
 */
#include "Settings/Items/SettingsItemGroupWidget.h"

#include "ui_SettingsItemGroupWidget.h"

SettingsItemGroupWidget::SettingsItemGroupWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWidget(storage, parent), mForm(new Ui::SettingsItemGroupWidget)
{
    mForm->setupUi(this);
}

SettingsItemGroupWidget::~SettingsItemGroupWidget()
{
    delete mForm;
}

void SettingsItemGroupWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWidget::setItem(item);
    mForm->settingsItemTitle->setText(mTitle.toUpper());
    mUpdating = false;
}
