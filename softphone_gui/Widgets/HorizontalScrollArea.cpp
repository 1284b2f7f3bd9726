/*
 * Redirects wheel events to the horizontal scroll bar, in place of the scroll area's own wheel
 * handling.
 */
#include "Widgets/HorizontalScrollArea.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

HorizontalScrollArea::HorizontalScrollArea(QWidget* parent) : QScrollArea(parent) {}

void HorizontalScrollArea::wheelEvent(QWheelEvent* event)
{
    QCoreApplication::sendEvent(horizontalScrollBar(), event);
}
