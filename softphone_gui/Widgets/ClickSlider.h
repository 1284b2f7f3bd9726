// A slider that reports where it was clicked.
#pragma once

#include <QSlider>

// The value under the pointer is minimum + (maximum - minimum) * x / width, truncated and not limited to the range. A
// left-button release after a press on the slider emits `posOnClick` with the release's value and leaves the value to
// the receiver; while the button is held the handle follows the pointer unless drags are ignored. The slider's own
// paging and handle dragging never run. Main thread; owned by its parent.
class ClickSlider : public QSlider
{
    Q_OBJECT

public:
    explicit ClickSlider(QWidget* parent = nullptr);

    void setIgnoreDrag(bool ignore) { mIgnoreDrag = ignore; }

signals:
    void posOnClick(int position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int valueAt(const QMouseEvent* event) const;

    bool mPressed = false;
    bool mIgnoreDrag = false;
};
