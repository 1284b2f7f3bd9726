// A round portrait that reports left clicks.
#pragma once

#include "Widgets/PortraitLabel.h"

// A contact's picture, or the side panel's notification count, that reports a left press also while it is disabled
// (a disabled portrait is only dimmed, still a way to open what it shows). Main thread; owned by its parent.
class ActionPortraitLabel : public PortraitLabel
{
    Q_OBJECT

public:
    explicit ActionPortraitLabel(QWidget* parent = nullptr);

signals:
    void onUserClicked();

protected:
    // Qt drops the mouse events of a disabled widget before its handlers: a press reaches `mousePressEvent` here.
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
};
