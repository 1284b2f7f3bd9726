// A scroll area whose wheel scrolls sideways.
#pragma once

#include <QScrollArea>

// Hands every wheel event unchanged to its horizontal scroll bar. Main thread; owned by its parent.
class HorizontalScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit HorizontalScrollArea(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
