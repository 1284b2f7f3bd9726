#include "Widgets/RecyclingListDelegate.h"

#include "Utils/WidgetUtils.h"

#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVariant>
#include <QWidget>

#include <utility>

namespace
{
// One size for every delegate that keeps the base `sizeHint`, measured once for the process.
QSize cachedRowSize(-1, -1);

constexpr int32_t maxRecycledPerKey = 10;
} // namespace

void RecyclingListDelegate::paint(QPainter*, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QWidget* view = const_cast<QWidget*>(option.widget);
    QWidget* viewport = view ? view->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport")) : nullptr;
    if (view)
        recycleInvisibleWidgets(view->rect());

    KeyedWidget keyed = widgetForIndex(index);
    QWidget* widget = keyed.widget.get();
    mActiveWidgets.set(index.row(), std::move(keyed));
    if (!widget)
        return;
    if (viewport && widget->parentWidget() != viewport)
        widget->setParent(viewport);
    widget->setGeometry(option.rect);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (widget->property("selected").toBool() != selected)
        WidgetUtils::setSelected(widget, selected);
    if (!widget->isVisible())
        widget->show();
}

QSize RecyclingListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (cachedRowSize.width() == -1) {
        KeyedWidget keyed = createWidget(index);
        if (keyed.widget) {
            cachedRowSize = keyed.widget->sizeHint();
            pool(keyed.key, std::move(keyed.widget));
        }
    }
    return cachedRowSize;
}

void RecyclingListDelegate::clearWidgets()
{
    while (!mActiveWidgets.empty())
        mActiveWidgets.erase(mActiveWidgets.size() - 1);
    while (!mRecycledWidgets.empty())
        mRecycledWidgets.erase(mRecycledWidgets.size() - 1);
}

RecyclingListDelegate::WidgetPointer RecyclingListDelegate::takeRecycledWidget(const qor::string& key) const
{
    auto* entry = mRecycledWidgets.find_entry(key);
    if (!entry || entry->value.empty())
        return {};
    WidgetPointer widget = std::move(entry->value.back());
    entry->value.pop_back();
    return widget;
}

RecyclingListDelegate::KeyedWidget RecyclingListDelegate::widgetForIndex(const QModelIndex& index) const
{
    if (const auto* entry = mActiveWidgets.find_entry(index.row()))
        return entry->value;
    return createWidget(index);
}

void RecyclingListDelegate::recycleInvisibleWidgets(const QRect& visible) const
{
    for (int32_t i = 0; i < mActiveWidgets.size();) {
        KeyedWidget& entry = mActiveWidgets.at(i).value;
        const QRect geometry = entry.widget ? entry.widget->geometry() : QRect();
        if (entry.widget && (geometry.bottom() < 0 || geometry.top() > visible.bottom())) {
            entry.widget->hide();
            pool(entry.key, std::move(entry.widget));
            mActiveWidgets.erase(i);
        } else {
            ++i;
        }
    }
    for (auto& entry : mRecycledWidgets)
        if (entry.value.size() > maxRecycledPerKey)
            entry.value.pop_back(entry.value.size() - maxRecycledPerKey);
}

qor::array<RecyclingListDelegate::WidgetPointer>
RecyclingListDelegate::activeWidgetsForKey(const qor::string& key) const
{
    qor::array<WidgetPointer> widgets;
    for (const auto& entry : mActiveWidgets)
        if (entry.value.key == key)
            widgets.push_back(entry.value.widget);
    return widgets;
}

void RecyclingListDelegate::pool(const qor::string& key, WidgetPointer widget) const
{
    mRecycledWidgets[key].push_back(std::move(widget));
}
