// The base of the settings rows that order a list by dragging between an enabled and a disabled list.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemOrderableWidget;
}

// The two titled lists ("Enabled", "Disabled") and their explanation; what fills and reorders them is the subclass's.
// Main thread; owned as its base.
class SettingsItemOrderableWidget : public SettingsItemBaseWithKey
{
    Q_OBJECT

public:
    explicit SettingsItemOrderableWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemOrderableWidget() override;

    void setItem(const QJsonValue& item) override;
    void setEditable(bool editable) override;
    void loadValue() override;

protected:
    Ui::SettingsItemOrderableWidget* mForm;
};
