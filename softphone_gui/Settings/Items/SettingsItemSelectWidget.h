// The drop-down row of a settings form, and the application's language choice.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"

#include <QString>
#include <QVariant>

namespace Ui
{
class SettingsItemSelectWidget;
}

// A title, a description and a combo box of the item's "options" (for the key "language" the offered languages after
// an automatic entry). The value lives where "source" says: the form's storage (typed by the key), the engine's
// application-specific values ("settings"), the application settings file ("qsettings", the language only) or nowhere
// ("dynamic"). Each choice is written at once and then announced with the key. Main thread; owned as its base.
class SettingsItemSelectWidget : public SettingsItemBaseWithKey
{
    Q_OBJECT

public:
    explicit SettingsItemSelectWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemSelectWidget() override;

    void setItem(const QJsonValue& item) override;
    void setEditable(bool editable) override;
    // Selects the entry of the value read again when it differs from the current one; that selection is handled as a
    // user's choice.
    void loadValue() override;

signals:
    // After each accepted choice, with the item's key.
    void settingsItemSelectWidget_valueChanged(QString changedLanguage);

private slots:
    void on_settingsItemComboBox_currentIndexChanged(int index);

private:
    // The current value by the source: typed for the storage, a text or an invalid variant otherwise.
    QVariant currentValue();
    void fillOptions(const QVariant& current);
    void fillLanguages(const QVariant& current);
    void store(int index);

    Ui::SettingsItemSelectWidget* mForm;
    QString mSource;
};
