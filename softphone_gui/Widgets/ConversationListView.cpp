/*
 * Accepts each drag over the list whatever it carries, and sorts at the drop, where only content
 * with URLs is reported.
 */
#include "Widgets/ConversationListView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollBar>

ConversationListView::ConversationListView(QWidget* parent) : BaseListView(parent)
{
    // Drags reach the view only when it takes drops.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void ConversationListView::dragEnterEvent(QDragEnterEvent* event)
{
    // The base handler is not called, so the model's own drop rules play no part.
    event->acceptProposedAction();
}

void ConversationListView::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void ConversationListView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void ConversationListView::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls())
        emit onFilesDragged(event->mimeData()->urls());
}

void ConversationListView::updateGeometries()
{
    QListView::updateGeometries();
    // The base call sets the scroll steps itself, so this must follow it each time.
    verticalScrollBar()->setSingleStep(10);
}
