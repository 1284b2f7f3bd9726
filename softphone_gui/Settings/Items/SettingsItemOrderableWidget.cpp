/*
 * Builds the form with its two headings, which are translated once at construction and not on each
 * binding.
 */
#include "Settings/Items/SettingsItemOrderableWidget.h"

#include "Utils/GuiTranslate.h"

#include "ui_SettingsItemOrderableWidget.h"

SettingsItemOrderableWidget::SettingsItemOrderableWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWithKey(storage, parent), mForm(new Ui::SettingsItemOrderableWidget)
{
    mForm->setupUi(this);
    mForm->enabledLabel->setText(GuiTranslate::translate("enabled"));
    mForm->disabledLabel->setText(GuiTranslate::translate("disabled"));
}

SettingsItemOrderableWidget::~SettingsItemOrderableWidget()
{
    delete mForm;
}

void SettingsItemOrderableWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWithKey::setItem(item);
    mUpdating = false;
}

// Neither this override nor loadValue does anything here, because this class puts no entries in
// the lists that could be locked or read again.
void SettingsItemOrderableWidget::setEditable(bool) {}

void SettingsItemOrderableWidget::loadValue() {}
