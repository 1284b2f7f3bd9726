#include "Settings/Items/CodecsListView.h"

void CodecsListView::startDrag(Qt::DropActions supportedActions)
{
    emit isDragging(true);
    QListView::startDrag(supportedActions);
    // Also after a drag that ended outside both lists, so that no row stays dimmed.
    emit isDragging(false);
}

void CodecsListView::dropEvent(QDropEvent* event)
{
    emit isDragging(false);
    QListView::dropEvent(event);
}
