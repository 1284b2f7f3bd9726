/*
 * Sorts mouse and gesture events into four signals. A release starts the delay timer, and its
 * timeout reports the single click unless a double click or long press stopped it first;
 * mClickConsumed carries the outcome of a press to its release.
 */
#include "Widgets/ActionLabel.h"

#include "Widgets/ClickGestures.h"

#include <QMouseEvent>
#include <QTimer>

ActionLabel::ActionLabel(QWidget* parent) : QLabel(parent), mSingleClickTimer(new QTimer(this))
{
    ClickGestures::prepareTimer(mSingleClickTimer);
    connect(mSingleClickTimer, &QTimer::timeout, this, &ActionLabel::singleClickTimerTicked);
    grabGesture(Qt::TapAndHoldGesture);
}

ActionLabel::~ActionLabel()
{
    ungrabGesture(Qt::TapAndHoldGesture);
}

bool ActionLabel::event(QEvent* e)
{
    if (e->type() == QEvent::Gesture) {
        if (ClickGestures::isLongPress(e)) {
            mSingleClickTimer->stop();
            mClickConsumed = true;
            emit onUserLongPressed();
        }
        // Unfinished gestures are swallowed too, without a signal.
        return true;
    }
    if (e->type() == QEvent::MouseButtonRelease)
        ClickGestures::released(mSingleClickTimer, mClickConsumed);
    return QLabel::event(e);
}

void ActionLabel::mouseDoubleClickEvent(QMouseEvent*)
{
    // The first click's release has already started the timer. Stopping it drops the single click,
    // and the flag keeps the second release from starting it again.
    mSingleClickTimer->stop();
    mClickConsumed = true;
    emit onUserDoubleClicked();
}

void ActionLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        mClickConsumed = true;
        emit onUserRightClicked();
    }
    QLabel::mousePressEvent(e);
}

void ActionLabel::singleClickTimerTicked()
{
    mSingleClickTimer->stop();
    emit onUserClicked();
}
