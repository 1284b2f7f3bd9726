/*
 * Emits onUserClicked on a left press, with event routing the presses of a disabled portrait to
 * the same handler.
 */
#include "Widgets/ActionPortraitLabel.h"

#include <QMouseEvent>

ActionPortraitLabel::ActionPortraitLabel(QWidget* parent) : PortraitLabel(parent) {}

bool ActionPortraitLabel::event(QEvent* e)
{
    if (!isEnabled() && e->type() == QEvent::MouseButtonPress) {
        mousePressEvent(static_cast<QMouseEvent*>(e));
        // Returning here keeps the press from being handled twice.
        return true;
    }
    return PortraitLabel::event(e);
}

void ActionPortraitLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        emit onUserClicked();
    QLabel::mousePressEvent(e);
}
