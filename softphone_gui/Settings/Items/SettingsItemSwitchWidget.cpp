/*
 * Shows one boolean key as a check box and stores each toggle. The slot is quiet while setItem
 * binds, so showing the stored value does not write it again.
 */
#include "Settings/Items/SettingsItemSwitchWidget.h"

#include "Storage/DesktopConfigurationStorage.h"

#include "ui_SettingsItemSwitchWidget.h"

SettingsItemSwitchWidget::SettingsItemSwitchWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWithKey(storage, parent), mForm(new Ui::SettingsItemSwitchWidget)
{
    mForm->setupUi(this);
}

SettingsItemSwitchWidget::~SettingsItemSwitchWidget()
{
    delete mForm;
}

void SettingsItemSwitchWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWithKey::setItem(item);
    mForm->settingsItemCheckBox->setChecked(storage()->readBool(mKey));
    mForm->settingsItemTitle->setText(mTitle);
    showDescription(mForm->settingsItemDescription, mDescription);
    // Comes after any setEditable call made for this row, so a disabled item stays locked in an
    // editable form.
    if (!mEnabled)
        mForm->settingsItemCheckBox->setEnabled(false);
    mUpdating = false;
}

void SettingsItemSwitchWidget::setEditable(bool editable)
{
    mForm->settingsItemCheckBox->setEnabled(editable);
}

// Touches the check box only when the stored value differs; the change then passes through the
// slot and is written back unchanged.
void SettingsItemSwitchWidget::loadValue()
{
    const bool value = storage()->readBool(mKey);
    if (value != mForm->settingsItemCheckBox->isChecked())
        mForm->settingsItemCheckBox->setChecked(value);
}

// The argument is a check state, not a boolean, so the slot asks the box itself.
void SettingsItemSwitchWidget::on_settingsItemCheckBox_stateChanged(int)
{
    if (!mUpdating)
        storage()->writeBool(mKey, mForm->settingsItemCheckBox->isChecked());
}
