// The bases of every row of a settings form: the binding to one item description, and the value-holding rows' key.
#pragma once

#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#endif

#include <QJsonValue>
#include <QString>
#include <QWidget>

class DesktopConfigurationStorage;

// One row bound to an item description of a settings form. It keeps no copy of a setting: the value-holding kinds read
// their key from the storage at each bind and refresh and write each change of the user at once, never while
// `updating`. The storage is reached through the owner's storage pointer, read at every access, so all rows of a form
// follow the storage the owner holds now. A change of the dynamic property "selected" re-polishes the direct children,
// so that style rules on "[selected='true']" reach them. Main thread; made without a parent and owned by the items
// delegate's shared references (or by a test).
class SettingsItemBaseWidget : public QWidget
{
    Q_OBJECT

public:
    // The owner's storage pointer, which the owner may point elsewhere while the rows live.
    using StorageReference = DesktopConfigurationStorage* const*;

    explicit SettingsItemBaseWidget(StorageReference storage, QWidget* parent = nullptr);
    ~SettingsItemBaseWidget() override;

    // Binds the row to the item: "enabled" (true when absent), the resolved "title" and "description". A kind binds
    // this first, fills its controls and clears `updating` last.
    virtual void setItem(const QJsonValue& item);
    // Viewing (false) or editing (true); the base has nothing to switch.
    virtual void setEditable(bool editable);
    // The engine's settings changed; the base does nothing.
    virtual void onSettingsChanged();
    // Calls appeared or ended; the base does nothing.
    virtual void onCallRepositoryChanged();

    const QJsonValue& item() const { return mItem; }
    bool isItemEnabled() const { return mEnabled; }
    bool isUpdating() const { return mUpdating; }
    const QString& title() const { return mTitle; }
    const QString& description() const { return mDescription; }

    // A text of a description as a row shows it: its settings label key, translated (the key itself without a
    // translation); empty for a value that is no text.
    static QString resolvedText(const QJsonValue& text);

protected:
    bool event(QEvent* event) override;
    // The owner's current storage.
    DesktopConfigurationStorage* storage() const { return *mStorage; }
    // The label shows the text, hidden when it is empty.
    static void showDescription(QWidget* label, const QString& text);

    StorageReference mStorage;
    QJsonValue mItem;
    bool mEnabled = true;
    bool mUpdating = false;
    QString mTitle;
    QString mDescription;
};

// A row that holds the value of one storage key ("key" in UTF-8, empty when absent). With "disabledOnCall", the call
// state decides `enabled` in place of the item's "enabled", and follows the calls while the row is shown. Main thread;
// owned as its base.
class SettingsItemBaseWithKey : public SettingsItemBaseWidget
{
    Q_OBJECT

public:
    using SettingsItemBaseWidget::SettingsItemBaseWidget;

    void setItem(const QJsonValue& item) override;
    // Reloads the value when the row has a key.
    void onSettingsChanged() override;
    // Only with "disabledOnCall": enabled while no call is active, switched to that, and reloaded.
    void onCallRepositoryChanged() override;
    // Reloads the shown value.
    virtual void refresh();
    // Reads the key and updates the control when it shows another value. Not a bind: a changed control writes its
    // (same) value back as a user's change would.
    virtual void loadValue() = 0;

    const qor::string& key() const { return mKey; }
    bool isDisabledOnCall() const { return mDisabledOnCall; }

protected:
    qor::string mKey;
    bool mDisabledOnCall = false;
};
