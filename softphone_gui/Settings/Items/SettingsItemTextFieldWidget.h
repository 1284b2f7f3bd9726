// The text row of a settings form, with its typing pattern and validators.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

namespace Ui
{
class SettingsItemTextFieldWidget;
}

// A title and a line edit showing the key's text. Typing is guarded by the item's "regExp"; each text that passes the
// item's "validator" is written at once, and a failing one is shown with its message in red under the field and
// reported to the storage as the key's error, but not written. "isSecure" hides the text. Main thread; owned as its
// base.
class SettingsItemTextFieldWidget : public SettingsItemBaseWithKey
{
    Q_OBJECT

public:
    explicit SettingsItemTextFieldWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemTextFieldWidget() override;

    void setItem(const QJsonValue& item) override;
    // Read-only (cursor at the start) when not editable; the frame is "selected" and the separator hidden while
    // editable.
    void setEditable(bool editable) override;
    void loadValue() override;

private slots:
    void on_settingsItemTextField_textChanged(const QString& arg1);

private:
    // Runs the validators, reports the verdict to the storage and shows or hides the message; true when valid.
    bool validate(const QString& text);

    Ui::SettingsItemTextFieldWidget* mForm;
};
