// The on/off row of a settings form.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemSwitchWidget;
}

// A title, a description and a switch showing the key's boolean; each toggle is written at once. Main thread; owned as
// its base.
class SettingsItemSwitchWidget : public SettingsItemBaseWithKey
{
    Q_OBJECT

public:
    explicit SettingsItemSwitchWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemSwitchWidget() override;

    void setItem(const QJsonValue& item) override;
    void setEditable(bool editable) override;
    void loadValue() override;

private slots:
    void on_settingsItemCheckBox_stateChanged(int arg1);

private:
    Ui::SettingsItemSwitchWidget* mForm;
};
