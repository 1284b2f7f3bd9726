// The click timing that the gesture widgets share: the single-click delay and the long press.
#pragma once

class QEvent;
class QTimer;

namespace ClickGestures
{
// How long a single click waits for a second one before it is reported.
constexpr int singleClickDelayMs = 300;

// Makes the timer fire once per start, the single-click delay after it and not before.
void prepareTimer(QTimer* timer);
// Whether the gesture event carries a finished tap-and-hold gesture.
bool isLongPress(QEvent* gestureEvent);
// A mouse-button release: the press that made a double click, a right click or a long press only clears the flag;
// any other starts the single-click delay anew.
void released(QTimer* timer, bool& clickConsumed);
} // namespace ClickGestures
