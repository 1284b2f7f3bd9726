// The row of an item kind that no other row shows: its title alone.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemDefaultWidget;
}

// Shows the item's title and nothing else. Main thread; owned as its base.
class SettingsItemDefaultWidget : public SettingsItemBaseWidget
{
    Q_OBJECT

public:
    explicit SettingsItemDefaultWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemDefaultWidget() override;

    void setItem(const QJsonValue& item) override;

private:
    Ui::SettingsItemDefaultWidget* mForm;
};
