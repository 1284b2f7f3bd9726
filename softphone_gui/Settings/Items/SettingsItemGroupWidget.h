// The header row of a group of settings.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemGroupWidget;
}

// Shows the group's title in upper case. Main thread; owned as its base.
class SettingsItemGroupWidget : public SettingsItemBaseWidget
{
    Q_OBJECT

public:
    explicit SettingsItemGroupWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemGroupWidget() override;

    void setItem(const QJsonValue& item) override;

private:
    Ui::SettingsItemGroupWidget* mForm;
};
