// The row that shows the application's logo.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemIconWidget;
}

// Binds only: the settings style sheet gives "settingsItemIcon" its picture. Main thread; owned as its base.
class SettingsItemIconWidget : public SettingsItemBaseWidget
{
    Q_OBJECT

public:
    explicit SettingsItemIconWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemIconWidget() override;

    void setItem(const QJsonValue& item) override;

private:
    Ui::SettingsItemIconWidget* mForm;
};
