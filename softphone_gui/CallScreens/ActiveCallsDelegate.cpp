/*
 * Gives each model row a widget and adjusts call rows at paint time. createWidget() looks for a
 * recycled widget under the row's key, builds and connects one only if none is found, and fills it
 * in either case. paint() lets the base class do its part first, then sets the opacity.
 */
#include "CallScreens/ActiveCallsDelegate.h"

#include "CallScreens/ActiveCallHeaderWidget.h"
#include "CallScreens/ActiveCallItemWidget.h"
#include "CallScreens/ActiveCallsModel.h"
#include "CallScreens/ActiveCallsScreen.h"
#include "Utils/QtText.h"

#include <QTimer>

namespace
{
// An index without data gives a default item, which counts as a call row.
ActiveCallModelItem itemOf(const QModelIndex& index)
{
    return index.data(Qt::UserRole).value<ActiveCallModelItem>();
}
} // namespace

ActiveCallsDelegate::ActiveCallsDelegate(QTimer* refreshTimer, ActiveCallsScreen* screen)
    : mRefreshTimer(refreshTimer), mScreen(screen)
{
}

void ActiveCallsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    RecyclingListDelegate::paint(painter, option, index);
    // The cast gives null for a header row as well as for a missing widget.
    auto* item = dynamic_cast<ActiveCallItemWidget*>(widgetForIndex(index).widget.get());
    if (!item)
        return;
    if (item->isRinging()) {
        item->setOpacity(mScreen ? mScreen->opacity() : 1.0);
        item->setOpacityEffectEnabled(true);
    } else {
        // Clears the last pulse value once a row no longer rings.
        item->setOpacity(1.0);
        item->setOpacityEffectEnabled(false);
    }
}

QSize ActiveCallsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    return itemOf(index).isHeader ? QSize(320, 40) : QSize(320, 64);
}

RecyclingListDelegate::KeyedWidget ActiveCallsDelegate::createWidget(const QModelIndex& index) const
{
    const ActiveCallModelItem item = itemOf(index);
    if (item.isHeader) {
        WidgetPointer widget = takeRecycledWidget(item.title);
        if (!widget)
            widget = WidgetPointer(new ActiveCallHeaderWidget);
        // The unchecked cast relies on no title being equal to a call group id, as both serve as
        // recycling keys.
        static_cast<ActiveCallHeaderWidget*>(widget.get())->setTitle(QtText::fromUtf8(item.title));
        return {item.title, widget};
    }
    WidgetPointer widget = takeRecycledWidget(item.callGroupId);
    if (!widget) {
        auto* row = new ActiveCallItemWidget(mScreen);
        // Connected only on creation: a recycled row still has its connections, and a second set
        // would double every tick.
        if (mRefreshTimer)
            QObject::connect(mRefreshTimer, &QTimer::timeout, row, &ActiveCallItemWidget::refreshTimerTicked);
        if (mScreen)
            QObject::connect(mScreen, &ActiveCallsScreen::refreshCalls, row, &ActiveCallItemWidget::refreshTimerTicked);
        widget = WidgetPointer(row);
    }
    static_cast<ActiveCallItemWidget*>(widget.get())->setCallGroup(item.callGroupId);
    return {item.callGroupId, widget};
}
