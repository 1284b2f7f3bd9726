// The row of a settings form that runs an action.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

#include <QJsonObject>

namespace Ui
{
class SettingsItemButtonWidget;
}

// A title, a description and a push button titled "buttonTitle"; a click hands the whole item to the owner, which
// runs its "action". Main thread; owned as its base.
class SettingsItemButtonWidget : public SettingsItemBaseWidget
{
    Q_OBJECT

public:
    explicit SettingsItemButtonWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemButtonWidget() override;

    void setItem(const QJsonValue& item) override;

signals:
    void actionTriggered(QJsonObject settingsItemDictionary);

private slots:
    void on_settingsItemButton_clicked();

private:
    Ui::SettingsItemButtonWidget* mForm;
};
