// A push button that tells a single click, a double click, a right click and a long press apart.
#pragma once

#include <QPushButton>

class QTimer;

// Reports each gesture with a signal of its own beside the button's usual `clicked()`: a single click 300 ms after
// its release, once no double click, right click or long press took the press. Nothing is reported while the button
// is disabled, and a single click whose delay ends while it is disabled is dropped. Main thread; owned by its parent.
class GesturedButton : public QPushButton
{
    Q_OBJECT

public:
    explicit GesturedButton(QWidget* parent = nullptr);
    ~GesturedButton() override;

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
