/*
 * Returns true for gestures and passes other events to QListView.
 */
#include "Widgets/BaseListView.h"

#include <QEvent>

bool BaseListView::event(QEvent* event)
{
    if (event->type() == QEvent::Gesture)
        return true;
    return QListView::event(event);
}
