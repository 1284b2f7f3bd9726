// Places the active calls list's rows: a header widget per section title and an item widget per call group.
#pragma once

#include "Widgets/RecyclingListDelegate.h"

class ActiveCallsScreen;
class QTimer;

// Keys call rows by their call group id, so that each group keeps its own item widget while listed, and header rows
// by their title; gives ringing rows the screen's pulse opacity on every paint. Header rows are 40 pixels high, call
// rows 64. GUI thread; owned by the active calls screen, without a Qt parent; the timer and the screen outlive it.
class ActiveCallsDelegate : public RecyclingListDelegate
{
public:
    ActiveCallsDelegate(QTimer* refreshTimer, ActiveCallsScreen* screen);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    KeyedWidget createWidget(const QModelIndex& index) const override;

private:
    QTimer* mRefreshTimer;
    ActiveCallsScreen* mScreen;
};
