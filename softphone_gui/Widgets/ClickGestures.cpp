/*
 * Holds the timing rules only; the timer and the consumed flag belong to the calling widget.
 */
#include "Widgets/ClickGestures.h"

#include <QGestureEvent>
#include <QTimer>

namespace ClickGestures
{
void prepareTimer(QTimer* timer)
{
    // A coarse timer may fire up to 5 % early.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    timer->setInterval(singleClickDelayMs);
}

bool isLongPress(QEvent* gestureEvent)
{
    const QGesture* gesture = static_cast<QGestureEvent*>(gestureEvent)->gesture(Qt::TapAndHoldGesture);
    // The lookup gives null when the event carries other gestures, and a hold still in progress
    // does not count.
    return gesture && gesture->state() == Qt::GestureFinished;
}

void released(QTimer* timer, bool& clickConsumed)
{
    if (clickConsumed)
        clickConsumed = false;
    else
        timer->start();
}
} // namespace ClickGestures
