// The list delegate of a settings form: a live row widget of the item's kind for each row on screen.
#pragma once

#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif
#include "Settings/Items/SettingsItemBaseWidget.h"
#include "Widgets/RecyclingListDelegate.h"

#include <QJsonObject>

#include <mutex>

class QObject;

// Makes, reuses and binds the row widgets by the item's kind ("@"; an unknown kind gets the default row), sizes the
// rows, and passes the engine's settings and call events to the widgets on screen. Rows made for "button",
// "dropDown", "accountSip" and "accountOAuth" items are connected to the owner's slots
// `onSettingsItemButtonWidgetActionTriggered(QJsonObject)`, `settingsItemSelectWidget_onValueChanged(QString)`,
// `onShowEditAccountScreen()` and `onShowLoginPage(QUrl,Softphone::OAuth::AccountType)`, where the owner has them; a
// pooled select widget gains or loses its connection with the kind of each row it is bound to. GUI thread; owned by its
// form, without a Qt parent, and destroyed before the form's list view.
class SettingsGroupItemsDelegate : public RecyclingListDelegate, public SettingsDelegate, public CallsDelegate
{
public:
    SettingsGroupItemsDelegate(SettingsItemBaseWidget::StorageReference storage, QObject* owner);
    ~SettingsGroupItemsDelegate() override;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Drops every widget in use and pooled, under the lock.
    void clearWidgets() override;
    // The new state for every row, which is rebuilt.
    void setEditable(bool editable);
    bool isEditable() const { return mEditable; }

    // Whether the item's kind edits a value: "dropDown", "input", "select", "selectAudioRoute", "slider" or "switch".
    static bool isEditableItem(const QJsonObject& item);

    void onSettingsChanged() override;
    void onCallRepositoryChanged() override;

    // The widgets in use, in the order of their keys and then of their rows.
    qor::array<WidgetPointer> widgetsInUse() const;

protected:
    KeyedWidget createWidget(const QModelIndex& index) const override;

private:
    // The pooled or new widget of the item's kind, connected to the owner, not yet bound.
    KeyedWidget widgetForItem(const QJsonObject& item) const;
    // Calls the operation on each widget in use, each held while it is called; stops once the widgets were dropped.
    template <typename Operation>
    void walk(Operation operation);

    SettingsItemBaseWidget::StorageReference mStorage;
    QObject* mOwner;
    bool mEditable = true;
    // Counts the drops, so that a walk sees one that a row's reaction caused.
    int mResets = 0;
    mutable std::recursive_mutex mLock;
};
