/*
 * Shows one integer key on a slider and writes the slider's moves back to the form's storage.
 * setItem sets the range and the value while mUpdating holds back the slot; later changes, whether
 * from the user or from loadValue, go through the slot to the storage.
 */
#include "Settings/Items/SettingsItemSliderWidget.h"

#include "Storage/DesktopConfigurationStorage.h"

#include "ui_SettingsItemSliderWidget.h"

#include <QJsonObject>

#include <cmath>
#include <limits>

SettingsItemSliderWidget::SettingsItemSliderWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWithKey(storage, parent), mForm(new Ui::SettingsItemSliderWidget)
{
    mForm->setupUi(this);
    mForm->settingsItemSlider->setWheelDisabled(true);
}

SettingsItemSliderWidget::~SettingsItemSliderWidget()
{
    delete mForm;
}

// The number 12 and the text "12" both give 12, while 2.5, "abc" and an absent value give 0. The
// limits are checked before the cast because converting a double outside the range of int is
// undefined.
int SettingsItemSliderWidget::bound(const QJsonValue& value)
{
    bool ok = value.isDouble();
    const double number = value.isString() ? value.toString().toDouble(&ok) : value.toDouble();
    if (!ok || !std::isfinite(number) || std::floor(number) != number ||
        number < double(std::numeric_limits<int>::min()) || number > double(std::numeric_limits<int>::max()))
        return 0;
    return int(number);
}

void SettingsItemSliderWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWithKey::setItem(item);
    const QJsonObject object = item.toObject();
    const int minimum = bound(object.value(QStringLiteral("min")));
    const int maximum = bound(object.value(QStringLiteral("max")));
    const int value = storage()->readInt(mKey);
    mForm->settingsItemTitle->setText(mTitle);
    showDescription(mForm->settingsItemSubTitle, mDescription);
    // The range has to be set before the value, since a slider clamps to the range it has: with an
    // old range of 0 to 99, a value of 150 would be cut to 99 even if the new range is 100 to 200.
    mForm->settingsItemSlider->setMinimum(minimum);
    mForm->settingsItemSlider->setMaximum(maximum);
    mForm->settingsItemSlider->setValue(value);
    // Only disables; an enabled item keeps the state that setEditable gave it before.
    if (!mEnabled)
        mForm->settingsItemSlider->setEnabled(false);
    mUpdating = false;
}

void SettingsItemSliderWidget::setEditable(bool editable)
{
    mForm->settingsItemSlider->setEnabled(editable);
}

void SettingsItemSliderWidget::loadValue()
{
    const int value = storage()->readInt(mKey);
    // Outside a binding this runs the slot as well, which writes the value the slider took.
    if (value != mForm->settingsItemSlider->value())
        mForm->settingsItemSlider->setValue(value);
}

void SettingsItemSliderWidget::on_settingsItemSlider_valueChanged(int value)
{
    if (!mUpdating)
        storage()->writeInt(mKey, value);
}
