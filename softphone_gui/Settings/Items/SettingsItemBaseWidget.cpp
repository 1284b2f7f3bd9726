/*
 * Reads the fields common to the item descriptions and gives the rows their shared reactions.
 * Binding here raises the updating flag and leaves it raised, so a derived bind that forgot to
 * clear it would keep the row from writing. Keyed rows answer changes of settings and calls
 * through refresh, which leaves the loading to the concrete kind.
 */
#include "Settings/Items/SettingsItemBaseWidget.h"

#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QJsonObject>
#include <QStyle>

SettingsItemBaseWidget::SettingsItemBaseWidget(StorageReference storage, QWidget* parent)
    : QWidget(parent), mStorage(storage)
{
    setAttribute(Qt::WA_StyledBackground);
}

SettingsItemBaseWidget::~SettingsItemBaseWidget() = default;

QString SettingsItemBaseWidget::resolvedText(const QJsonValue& text)
{
    if (!text.isString())
        return {};
    const QString key = SystemUtils::settingsLabelKey(text.toString());
    if (key.isEmpty())
        return {};
    return GuiTranslate::translate(key.toUtf8().constData());
}

void SettingsItemBaseWidget::setItem(const QJsonValue& item)
{
    mUpdating = true;
    mItem = item;
    const QJsonObject object = item.toObject();
    mEnabled = object.value(QStringLiteral("enabled")).toBool(true);
    mTitle = resolvedText(object.value(QStringLiteral("title")));
    mDescription = resolvedText(object.value(QStringLiteral("description")));
}

void SettingsItemBaseWidget::setEditable(bool) {}

void SettingsItemBaseWidget::onSettingsChanged() {}

void SettingsItemBaseWidget::onCallRepositoryChanged() {}

void SettingsItemBaseWidget::showDescription(QWidget* label, const QString& text)
{
    // Setting the text as a property works for any widget class that has one, so the label's type
    // need not be known.
    label->setProperty("text", text);
    label->setVisible(!text.isEmpty());
}

bool SettingsItemBaseWidget::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "selected") {
        // Style sheets evaluate property selectors when a widget is polished, so the new value
        // alone would leave the children's old look.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->style()->unpolish(child);
            child->style()->polish(child);
        }
    }
    return handled;
}

void SettingsItemBaseWithKey::setItem(const QJsonValue& item)
{
    SettingsItemBaseWidget::setItem(item);
    const QJsonObject object = item.toObject();
    mKey = QtText::toUtf8(object.value(QStringLiteral("key")).toString());
    mDisabledOnCall = object.value(QStringLiteral("disabledOnCall")).toBool(false);
    // An item with "enabled" false and "disabledOnCall" true is thus enabled while no call is
    // active.
    if (mDisabledOnCall)
        mEnabled = !CallUtils::hasActiveCall();
}

void SettingsItemBaseWithKey::onSettingsChanged()
{
    if (!mKey.empty())
        refresh();
}

void SettingsItemBaseWithKey::onCallRepositoryChanged()
{
    if (!mDisabledOnCall)
        return;
    // Updated before the two virtual calls, so that an override reading it sees the new state.
    mEnabled = !CallUtils::hasActiveCall();
    setEditable(mEnabled);
    refresh();
}

void SettingsItemBaseWithKey::refresh()
{
    loadValue();
}
