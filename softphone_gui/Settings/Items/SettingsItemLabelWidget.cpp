/*
 * Binds an item through the base and shows its title, hiding the arrow on each binding so that a
 * reused row looks like a fresh one.
 */
#include "Settings/Items/SettingsItemLabelWidget.h"

#include "ui_SettingsItemLabelWidget.h"

SettingsItemLabelWidget::SettingsItemLabelWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWidget(storage, parent), mForm(new Ui::SettingsItemLabelWidget)
{
    mForm->setupUi(this);
}

SettingsItemLabelWidget::~SettingsItemLabelWidget()
{
    delete mForm;
}

void SettingsItemLabelWidget::setItem(const QJsonValue& item)
{
    mForm->moreDetailsDirectionIndicator->hide();
    SettingsItemBaseWidget::setItem(item);
    mForm->settingsItemTitle->setText(mTitle);
    mUpdating = false;
}
