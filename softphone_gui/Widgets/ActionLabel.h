// A label that tells a single click, a double click, a right click and a long press apart.
#pragma once

#include <QLabel>

class QTimer;

// Reports the same four gestures as `GesturedButton`, for list items, update views and message bubbles. Main thread;
// owned by its parent.
class ActionLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ActionLabel(QWidget* parent = nullptr);
    ~ActionLabel() override;

signals:
    void onUserClicked();
    void onUserDoubleClicked();
    void onUserLongPressed();
    void onUserRightClicked();

public slots:
    void singleClickTimerTicked();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QTimer* mSingleClickTimer;
    // The current press already made a double click, a right click or a long press: its release starts no timer.
    bool mClickConsumed = false;
};
