/*
 * Emits onUserClicked on a left press, then lets QWidget handle the event as usual.
 */
#include "Widgets/ActionFrame.h"

#include <QMouseEvent>

ActionFrame::ActionFrame(QWidget* parent) : QFrame(parent) {}

void ActionFrame::mousePressEvent(QMouseEvent* e)
{
    if (isEnabled() && e->button() == Qt::LeftButton)
        emit onUserClicked();
    QWidget::mousePressEvent(e);
}
