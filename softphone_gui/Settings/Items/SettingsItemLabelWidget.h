// A row that shows a title and opens something when clicked ("label" and "list").
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemLabelWidget;
}

// Shows the title without a description or arrow; the owner runs the item's "action" when the row is clicked. Main
// thread; owned as its base.
class SettingsItemLabelWidget : public SettingsItemBaseWidget
{
    Q_OBJECT

public:
    explicit SettingsItemLabelWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemLabelWidget() override;

    void setItem(const QJsonValue& item) override;

private:
    Ui::SettingsItemLabelWidget* mForm;
};
