// The list of conversations, onto which files can be dropped.
#pragma once

#include "Widgets/BaseListView.h"

#include <QList>
#include <QUrl>

// Accepts whatever is dragged over it; a drop that carries URLs emits them in one `onFilesDragged`, any other drop
// nothing. Its vertical scroll bar steps by 10 pixels. Main thread; owned by its parent.
class ConversationListView : public BaseListView
{
    Q_OBJECT

public:
    explicit ConversationListView(QWidget* parent = nullptr);

signals:
    void onFilesDragged(QList<QUrl> fileUrlList);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void updateGeometries() override;
};
