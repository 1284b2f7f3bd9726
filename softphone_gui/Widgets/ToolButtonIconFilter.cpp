/*
 * Sets one of two icons, loaded once, on a tool button as its enter, leave and show events pass
 * through.
 */
#include "Widgets/ToolButtonIconFilter.h"

#include <QEvent>
#include <QString>
#include <QToolButton>

ToolButtonIconFilter::ToolButtonIconFilter(const QString& normalIconPath, const QString& hoverIconPath, QObject* parent)
    : QObject(parent), mNormalIcon(normalIconPath), mHoverIcon(hoverIconPath)
{
}

bool ToolButtonIconFilter::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<QToolButton*>(watched);
    if (!button)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        button->setIcon(mHoverIcon);
        // True ends the event here, so the button's own enter handling does not run.
        return true;
    case QEvent::Leave:
    // Show supplies the first icon and also clears a hover icon left from before the button was
    // hidden.
    case QEvent::Show:
        button->setIcon(mNormalIcon);
        return true;
    default:
        return false;
    }
}
