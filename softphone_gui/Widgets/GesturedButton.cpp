/*
 * Sorts mouse and gesture events into separate signals, holding a single click back on a timer
 * until no double click can follow. The handlers share `mClickConsumed`: they set it when another
 * gesture takes the press, and the release passes it to `ClickGestures::released` with the timer.
 */
#include "Widgets/GesturedButton.h"

#include "Widgets/ClickGestures.h"

#include <QMouseEvent>
#include <QTimer>

GesturedButton::GesturedButton(QWidget* parent) : QPushButton(parent), mSingleClickTimer(new QTimer(this))
{
    ClickGestures::prepareTimer(mSingleClickTimer);
    connect(mSingleClickTimer, &QTimer::timeout, this, &GesturedButton::singleClickTimerTicked);
    grabGesture(Qt::TapAndHoldGesture);
}

GesturedButton::~GesturedButton()
{
    ungrabGesture(Qt::TapAndHoldGesture);
}

bool GesturedButton::event(QEvent* e)
{
    if (!isEnabled())
        return QPushButton::event(e);
    if (e->type() == QEvent::Gesture) {
        if (ClickGestures::isLongPress(e)) {
            mSingleClickTimer->stop();
            mClickConsumed = true;
            emit onUserLongPressed();
        }
        return true;
    }
    if (e->type() == QEvent::MouseButtonRelease)
        ClickGestures::released(mSingleClickTimer, mClickConsumed);
    return QPushButton::event(e);
}

void GesturedButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The first click's release may have started the timer; stopping it keeps that click from
    // being reported as well.
    mSingleClickTimer->stop();
    mClickConsumed = true;
    emit onUserDoubleClicked();
    // `QWidget`'s handler calls `mousePressEvent`, so the button goes down for the second press
    // too, and a right double click also emits `onUserRightClicked`.
    QWidget::mouseDoubleClickEvent(e);
}

void GesturedButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        mClickConsumed = true;
        emit onUserRightClicked();
    }
    QAbstractButton::mousePressEvent(e);
}

void GesturedButton::singleClickTimerTicked()
{
    mSingleClickTimer->stop();
    // The button may have been disabled during the delay.
    if (isEnabled())
        emit onUserClicked();
}
