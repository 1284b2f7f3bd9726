#include "Widgets/ToolTipButton.h"

#include <QMouseEvent>
#include <QToolTip>

ToolTipButton::ToolTipButton(QWidget* parent) : SidePanelOtherButton(parent)
{
    // The tip follows the cursor also when no button is held.
    setMouseTracking(true);
}

void ToolTipButton::setToolTipText(const QString& text)
{
    mToolTipText = text;
    setToolTip(text);
    setAccessibleName(text);
}

void ToolTipButton::showToolTip()
{
    QToolTip::showText(mapToGlobal(mLastMousePos), mToolTipText, this, rect(), 3000);
}

void ToolTipButton::mouseMoveEvent(QMouseEvent* event)
{
    mLastMousePos = event->position().toPoint();
}
