/*
 * Replaces the slider's mouse handling with a press flag and a position-to-value mapping.
 */
#include "Widgets/ClickSlider.h"

#include <QMouseEvent>

ClickSlider::ClickSlider(QWidget* parent) : QSlider(parent) {}

int ClickSlider::valueAt(const QMouseEvent* event) const
{
    const double span = static_cast<double>(maximum()) - minimum();
    // With a range of 0 to 200 and a width of 100, x = 25 gives 50 and x = -10 gives -20; setValue
    // clamps that, posOnClick does not.
    return static_cast<int>(minimum() + span * event->position().x() / width());
}

void ClickSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mPressed = true;
}

void ClickSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (mPressed && !mIgnoreDrag)
        setValue(valueAt(event));
}

void ClickSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !mPressed)
        return;
    mPressed = false;
    emit posOnClick(valueAt(event));
}
