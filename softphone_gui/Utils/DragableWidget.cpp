/*
 * Moves the whole top-level window by mouse events on this widget; each handler then passes its
 * event on to QWidget.
 */
#include "Utils/DragableWidget.h"

#include <QMouseEvent>

DragableWidget::DragableWidget(QWidget* parent) : QWidget(parent) {}

void DragableWidget::mousePressEvent(QMouseEvent* event)
{
    if (mDragEnabled && event->button() == Qt::LeftButton) {
        mPressPosition = event->position().toPoint();
        mDragging = true;
    }
    QWidget::mousePressEvent(event);
}

void DragableWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (mDragEnabled && mDragging) {
        // The window moves so that the press point stays under the cursor.
        QWidget* moved = window();
        // Positions are relative to the widget: pressed at (10, 5) and now at (13, 5), the window
        // goes 3 to the right and the cursor is over (10, 5) again.
        moved->move(moved->pos() + event->position().toPoint() - mPressPosition);
    }
    QWidget::mouseMoveEvent(event);
}

void DragableWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (mDragEnabled && event->button() == Qt::LeftButton)
        mDragging = false;
    QWidget::mouseReleaseEvent(event);
}
