// A plain widget by which its window can be dragged.
#pragma once

#include <QPoint>
#include <QWidget>

class QMouseEvent;

// While dragging is enabled, a left-button press remembers where in the widget it was and starts dragging, a move
// takes the window along with the cursor and the release stops dragging. Main thread; owned by its parent.
class DragableWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DragableWidget(QWidget* parent = nullptr);

    void setDragEnabled(bool enabled) { mDragEnabled = enabled; }
    bool isDragEnabled() const { return mDragEnabled; }
    bool isDragging() const { return mDragging; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint mPressPosition;
    bool mDragging = false;
    bool mDragEnabled = false;
};
