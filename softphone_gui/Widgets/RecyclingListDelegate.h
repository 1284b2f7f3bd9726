// An item delegate that shows each painted row of a list view as a real widget, reusing the widgets of rows that
// scrolled out of sight.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <QAbstractItemDelegate>
#include <QRect>
#include <QSize>

class QWidget;

// Places the widget of every row the view paints over the row's rectangle inside the view's viewport, moves the
// widgets of rows seen out of sight into a pool kept per recycling key (at most 10 hidden widgets a key), and hands
// them out again for an equal key. A subclass says how to make or take back the widget of an index. The delegate does
// not watch the model: its widgets are kept by row number, so the owner calls `clearWidgets` whenever rows change.
// The row widgets have the viewport as Qt parent, but their lifetime is decided by the delegate's references: the
// owner destroys or clears the delegate before the view. GUI thread; owned by its screen, without a Qt parent.
class RecyclingListDelegate : public QAbstractItemDelegate
{
public:
    using WidgetPointer = qor::shared_ptr<QWidget>;

    // A row's widget (possibly empty) and the key under which it may be reused.
    struct KeyedWidget
    {
        qor::string key;
        WidgetPointer widget;
    };

    RecyclingListDelegate() = default;
    ~RecyclingListDelegate() override = default;

    // Places the row's widget; paints nothing itself.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The row size measured once for the process from the first row's widget, which then waits in the pool.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Drops every shown and pooled widget; those no one else holds are deleted.
    virtual void clearWidgets();

    // The last widget pooled under the key, taken out of the pool; empty when there is none.
    WidgetPointer takeRecycledWidget(const qor::string& key) const;
    // The shown widget of the index's row, or else a new one from `createWidget`, not yet entered as shown.
    KeyedWidget widgetForIndex(const QModelIndex& index) const;
    // Moves the shown widgets that lie wholly outside the rectangle into the pool and hides them.
    void recycleInvisibleWidgets(const QRect& visible) const;
    // The shown widgets of the key, in row order.
    qor::array<WidgetPointer> activeWidgetsForKey(const qor::string& key) const;

protected:
    // The widget for the index and its key: normally taken with `takeRecycledWidget` and made only when the pool has
    // none, then bound to the index's data.
    virtual KeyedWidget createWidget(const QModelIndex& index) const = 0;

private:
    void pool(const qor::string& key, WidgetPointer widget) const;

    // Painting and measuring are const in Qt's interface; the widgets they move are the delegate's working state.
    // The shown widgets by row number, at most one a row.
    mutable qor::array_map<int, KeyedWidget> mActiveWidgets;
    // The pool by key (bytewise order), each a stack: pushed and taken at the end.
    mutable qor::array_map<qor::string, qor::array<WidgetPointer>> mRecycledWidgets;
};
