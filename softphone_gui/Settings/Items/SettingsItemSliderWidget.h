// The integer row of a settings form, shown as a slider.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemSliderWidget;
}

// A title, a description and a slider from "min" to "max" showing the key's integer; every value the slider passes
// through, also while dragging, is written at once. The wheel never moves it. Main thread; owned as its base.
class SettingsItemSliderWidget : public SettingsItemBaseWithKey
{
    Q_OBJECT

public:
    explicit SettingsItemSliderWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemSliderWidget() override;

    void setItem(const QJsonValue& item) override;
    void setEditable(bool editable) override;
    void loadValue() override;

    // A bound of the range: a whole number (also as a text, "-8.0" giving -8); 0 when absent or not whole.
    static int bound(const QJsonValue& value);

private slots:
    void on_settingsItemSlider_valueChanged(int value);

private:
    Ui::SettingsItemSliderWidget* mForm;
};
