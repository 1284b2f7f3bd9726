// The list views of the codec ordering row.
#pragma once

#include <QListView>

// A codec list that tells when a drag starts from it and when it ends: `isDragging(true)` before the drag, and
// `isDragging(false)` when a drop arrives in it or when its own drag is over, dropped anywhere or abandoned. Main
// thread; owned by its form.
class CodecsListView : public QListView
{
    Q_OBJECT

public:
    using QListView::QListView;

signals:
    void isDragging(bool dragging);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dropEvent(QDropEvent* event) override;
};
