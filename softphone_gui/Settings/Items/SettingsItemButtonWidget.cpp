/*
 * Binds a title, a description and a button to an item and, on a click, emits that item as an
 * object for the receiver to act on; the row itself runs no action and reads nothing from the
 * storage.
 */
#include "Settings/Items/SettingsItemButtonWidget.h"

#include "ui_SettingsItemButtonWidget.h"

SettingsItemButtonWidget::SettingsItemButtonWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWidget(storage, parent), mForm(new Ui::SettingsItemButtonWidget)
{
    mForm->setupUi(this);
}

SettingsItemButtonWidget::~SettingsItemButtonWidget()
{
    delete mForm;
}

void SettingsItemButtonWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWidget::setItem(item);
    mForm->settingsItemTitle->setText(mTitle);
    mForm->settingsItemButton->setText(resolvedText(item.toObject().value(QStringLiteral("buttonTitle"))));
    showDescription(mForm->settingsItemDescription, mDescription);
    mForm->settingsItemButton->setEnabled(mEnabled);
    mUpdating = false;
}

void SettingsItemButtonWidget::on_settingsItemButton_clicked()
{
    emit actionTriggered(mItem.toObject());
}
