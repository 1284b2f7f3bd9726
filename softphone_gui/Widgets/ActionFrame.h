// A frame that reports left clicks.
#pragma once

#include <QFrame>

// The container of a keypad's input field, which reports a left press while it is enabled. Main thread; owned by its
// parent.
class ActionFrame : public QFrame
{
    Q_OBJECT

public:
    explicit ActionFrame(QWidget* parent = nullptr);

signals:
    void onUserClicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
};
