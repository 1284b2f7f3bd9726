/*
 * Turns each JSON item of a settings list into a row widget and passes change notices on to the
 * rows in use. The item's "@" text picks a pool key; widgetForItem takes a recycled widget under
 * that key or makes one, and createWidget then applies the editable state and binds the item.
 * sizeHint uses fixed numbers unless the kind is an account or orderable row, which it measures.
 * Clearing, listing and walking the rows share one lock, and a reset count tells a walk that its
 * rows were dropped on the way.
 */
#include "Settings/SettingsGroupItemsDelegate.h"

#include "Settings/Items/AccountSetup.h"
#include "Settings/Items/CodecsOrderableWidget.h"
#include "Settings/Items/SettingsItemAudioRouteSelectWidget.h"
#include "Settings/Items/SettingsItemButtonWidget.h"
#include "Settings/Items/SettingsItemDefaultWidget.h"
#include "Settings/Items/SettingsItemGroupWidget.h"
#include "Settings/Items/SettingsItemIconWidget.h"
#include "Settings/Items/SettingsItemLabelWidget.h"
#include "Settings/Items/SettingsItemSelectWidget.h"
#include "Settings/Items/SettingsItemSliderWidget.h"
#include "Settings/Items/SettingsItemSwitchWidget.h"
#include "Settings/Items/SettingsItemTextFieldWidget.h"

#include <QMetaObject>
#include <QModelIndex>

#include <array>

namespace
{
// The kinds in the order they are compared, each with the pool key of its widget class.
struct Kind
{
    const char* kind;
    const char* key;
};

// A new widget class needs an entry here, one in keys and a branch in widgetForItem. Without the
// branch a default row would be made and filed under the new key; without the entry in keys its
// rows would get no change notices.
constexpr std::array<Kind, 14> kinds = {{
    {"label", "SettingsItemLabelWidget"},
    {"input", "SettingsItemTextFieldWidget"},
    {"button", "SettingsItemButtonWidget"},
    {"select", "SettingsItemSelectWidget"},
    {"selectAudioRoute", "SettingsItemAudioRouteSelectWidget"},
    {"dropDown", "SettingsItemSelectWidget"},
    {"switch", "SettingsItemSwitchWidget"},
    {"slider", "SettingsItemSliderWidget"},
    {"list", "SettingsItemLabelWidget"},
    {"icon", "SettingsItemIconWidget"},
    {"group", "SettingsItemGroupWidget"},
    {"accountSip", "SipAccountSetup"},
    {"accountOAuth", "OAuthAccountSetup"},
    {"orderable", "CodecsOrderableWidget"},
}};
const char* const defaultKey = "SettingsItemDefaultWidget";

// Every pool key, each once.
constexpr std::array<const char*, 13> keys = {
    "SettingsItemLabelWidget",
    "SettingsItemTextFieldWidget",
    "SettingsItemButtonWidget",
    "SettingsItemSelectWidget",
    "SettingsItemAudioRouteSelectWidget",
    "SettingsItemSwitchWidget",
    "SettingsItemSliderWidget",
    "SettingsItemIconWidget",
    "SettingsItemGroupWidget",
    "SipAccountSetup",
    "OAuthAccountSetup",
    "CodecsOrderableWidget",
    defaultKey,
};

// Unknown kinds, and items without any kind, fall through to the default row, so each item gets
// some widget.
const char* keyOf(const QString& kind)
{
    for (const Kind& known : kinds)
        if (kind == QLatin1String(known.kind))
            return known.key;
    return defaultKey;
}

// An index without a JSON object gives an empty object, which then counts as an item of no kind.
QJsonObject itemOf(const QModelIndex& index)
{
    return index.data(Qt::UserRole).value<QJsonValue>().toObject();
}

QString kindOf(const QJsonObject& item)
{
    return item.value(QStringLiteral("@")).toString();
}

// Compares the characters, because equal literals in different places need not have the same
// address.
bool same(const char* a, const char* b)
{
    return qstrcmp(a, b) == 0;
}

// Connects the signal to the owner's slot when the owner has that slot.
void connectToOwner(QObject* sender, const char* signal, QObject* owner, const char* slot)
{
    // SLOT puts a digit before the signature, which "+ 1" skips, and normalizing removes spaces
    // such as the one after "QUrl,", so the text has the form the meta object keeps. The unique
    // connection matters for recycled rows: binding one twice would otherwise call the owner twice
    // for one change.
    if (owner && owner->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot + 1).constData()) >= 0)
        QObject::connect(sender, signal, owner, slot, Qt::UniqueConnection);
}
} // namespace

SettingsGroupItemsDelegate::SettingsGroupItemsDelegate(SettingsItemBaseWidget::StorageReference storage, QObject* owner)
    : mStorage(storage), mOwner(owner)
{
}

SettingsGroupItemsDelegate::~SettingsGroupItemsDelegate()
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    // Calls the base directly, since the override adds only the lock, already held here, and the
    // reset count.
    RecyclingListDelegate::clearWidgets();
}

// True for the kinds whose row edits a single value; the "orderable" and account kinds are not
// among them.
bool SettingsGroupItemsDelegate::isEditableItem(const QJsonObject& item)
{
    const QString kind = kindOf(item);
    for (const char* editable : {"dropDown", "input", "select", "selectAudioRoute", "slider", "switch"})
        if (kind == QLatin1String(editable))
            return true;
    return false;
}

// Gives back a widget that is not bound yet: a recycled one may still show its previous item until
// the caller runs setItem.
RecyclingListDelegate::KeyedWidget SettingsGroupItemsDelegate::widgetForItem(const QJsonObject& item) const
{
    const QString kind = kindOf(item);
    const char* key = keyOf(kind);
    WidgetPointer widget = takeRecycledWidget(key);
    if (!widget) {
        SettingsItemBaseWidget* row = nullptr;
        if (same(key, "SettingsItemLabelWidget"))
            row = new SettingsItemLabelWidget(mStorage);
        else if (same(key, "SettingsItemTextFieldWidget"))
            row = new SettingsItemTextFieldWidget(mStorage);
        else if (same(key, "SettingsItemButtonWidget")) {
            // The owner is connected only when the row is made, as a recycled button row still has
            // its connection. The account rows below work the same way.
            row = new SettingsItemButtonWidget(mStorage);
            connectToOwner(row, SIGNAL(actionTriggered(QJsonObject)), mOwner,
                           SLOT(onSettingsItemButtonWidgetActionTriggered(QJsonObject)));
        } else if (same(key, "SettingsItemSelectWidget"))
            row = new SettingsItemSelectWidget(mStorage);
        else if (same(key, "SettingsItemAudioRouteSelectWidget"))
            row = new SettingsItemAudioRouteSelectWidget(mStorage);
        else if (same(key, "SettingsItemSwitchWidget"))
            row = new SettingsItemSwitchWidget(mStorage);
        else if (same(key, "SettingsItemSliderWidget"))
            row = new SettingsItemSliderWidget(mStorage);
        else if (same(key, "SettingsItemIconWidget"))
            row = new SettingsItemIconWidget(mStorage);
        else if (same(key, "SettingsItemGroupWidget"))
            row = new SettingsItemGroupWidget(mStorage);
        else if (same(key, "SipAccountSetup")) {
            row = new SipAccountSetup(mStorage);
            connectToOwner(row, SIGNAL(showEditAccountScreen()), mOwner, SLOT(onShowEditAccountScreen()));
        } else if (same(key, "OAuthAccountSetup")) {
            row = new OAuthAccountSetup(mStorage);
            connectToOwner(row, SIGNAL(showLoginPage(QUrl, Softphone::OAuth::AccountType)), mOwner,
                           SLOT(onShowLoginPage(QUrl, Softphone::OAuth::AccountType)));
        } else if (same(key, "CodecsOrderableWidget"))
            row = new CodecsOrderableWidget(mStorage);
        else
            row = new SettingsItemDefaultWidget(mStorage);
        widget = WidgetPointer(row);
    }
    if (same(key, "SettingsItemSelectWidget")) {
        // The owner hears "dropDown" rows only, also from a widget that showed the other kind before.
        if (kind == QLatin1String("dropDown"))
            connectToOwner(widget.get(), SIGNAL(settingsItemSelectWidget_valueChanged(QString)), mOwner,
                           SLOT(settingsItemSelectWidget_onValueChanged(QString)));
        else if (mOwner)
            QObject::disconnect(widget.get(), SIGNAL(settingsItemSelectWidget_valueChanged(QString)), mOwner,
                                SLOT(settingsItemSelectWidget_onValueChanged(QString)));
    }
    // The key goes back with the widget, in the same spelling that takeRecycledWidget is asked
    // with.
    return {qor::string(qor::array_const_ref<char>(key)), widget};
}

RecyclingListDelegate::KeyedWidget SettingsGroupItemsDelegate::createWidget(const QModelIndex& index) const
{
    const QJsonObject item = itemOf(index);
    KeyedWidget made = widgetForItem(item);
    // The cast holds because widgetForItem makes nothing but rows derived from this base.
    auto* row = static_cast<SettingsItemBaseWidget*>(made.widget.get());
    // Must come before setItem, which locks the row of a disabled item; in the other order an
    // editable form would unlock it again.
    row->setEditable(mEditable);
    row->setItem(item);
    return made;
}

QSize SettingsGroupItemsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const QJsonObject item = itemOf(index);
    const QString kind = kindOf(item);
    if (kind == QLatin1String("group"))
        return {320, item.value(QStringLiteral("title")).toString().isEmpty() ? 0 : 50};
    if (kind == QLatin1String("orderable")) {
        // Ends with the first row found, if there is one. A codec row already in use is asked for
        // its size directly, which avoids binding another widget just to measure it.
        for (const WidgetPointer& shown : activeWidgetsForKey("CodecsOrderableWidget"))
            return shown->sizeHint();
    }
    if (kind == QLatin1String("accountSip") || kind == QLatin1String("accountOAuth") ||
        kind == QLatin1String("orderable")) {
        // The size of these kinds comes from the row itself, so one is prepared in the same order
        // as in createWidget before it is asked.
        const KeyedWidget measured = widgetForItem(item);
        auto* row = static_cast<SettingsItemBaseWidget*>(measured.widget.get());
        row->setEditable(mEditable);
        row->setItem(item);
        return row->sizeHint();
    }
    return {320, 100};
}

void SettingsGroupItemsDelegate::clearWidgets()
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    // Tells a walk further up the same call stack that the rows in its copy are no longer in use.
    ++mResets;
    RecyclingListDelegate::clearWidgets();
}

void SettingsGroupItemsDelegate::setEditable(bool editable)
{
    mEditable = editable;
    // Rows already made are not told of the new state; they are dropped, and createWidget passes
    // mEditable to each row it hands out next.
    clearWidgets();
}

qor::array<RecyclingListDelegate::WidgetPointer> SettingsGroupItemsDelegate::widgetsInUse() const
{
    // walk already holds this lock when it calls here, and a row's reaction may call clearWidgets
    // on the same thread, so the mutex has to be recursive.
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    qor::array<WidgetPointer> widgets;
    // Goes through keys and not kinds, because two classes serve two kinds each: the 14 kinds lead
    // to 12 classes, and the default row makes 13. Going through kinds would list the "label" and
    // "select" rows twice.
    for (const char* key : keys)
        for (const WidgetPointer& widget : activeWidgetsForKey(key))
            widgets.push_back(widget);
    return widgets;
}

// Calls the operation on each row in use and stops once the rows were cleared during the walk.
template <typename Operation>
void SettingsGroupItemsDelegate::walk(Operation operation)
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    const int resets = mResets;
    // The copy holds each widget while it is called, even when its reaction drops the widgets.
    const qor::array<WidgetPointer> widgets = widgetsInUse();
    for (const WidgetPointer& widget : widgets) {
        // If the third of ten rows causes a clear, the count moves on, for example from 4 to 5,
        // and the other seven are not called.
        if (mResets != resets)
            return;
        operation(*static_cast<SettingsItemBaseWidget*>(widget.get()));
    }
}

// A row may react by changing settings or clearing the list, which walk allows for.
void SettingsGroupItemsDelegate::onSettingsChanged()
{
    walk([](SettingsItemBaseWidget& row) { row.onSettingsChanged(); });
}

void SettingsGroupItemsDelegate::onCallRepositoryChanged()
{
    walk([](SettingsItemBaseWidget& row) { row.onCallRepositoryChanged(); });
}
