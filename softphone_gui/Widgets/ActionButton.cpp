/*
 * Collects icon paths and sizes that arrive one by one in no fixed order. Each setter stores its
 * value and announces styleSheetChanged, which runs applyIcons again, so whichever property comes
 * last completes the look.
 */
#include "Widgets/ActionButton.h"

#include "Utils/WidgetUtils.h"
#include "Widgets/ThemedProperty.h"

ActionButton::ActionButton(QWidget* parent) : GesturedButton(parent)
{
    connect(this, &ActionButton::styleSheetChanged, this, &ActionButton::applyIcons);
}

void ActionButton::setNormalIcon(const QString& icon)
{
    ThemedProperty::write(this, mIcon, icon, &ActionButton::styleSheetChanged);
}

void ActionButton::setIconHover(const QString& icon)
{
    ThemedProperty::write(this, mIconHover, icon, &ActionButton::styleSheetChanged);
}

void ActionButton::setIconPressed(const QString& icon)
{
    ThemedProperty::write(this, mIconPressed, icon, &ActionButton::styleSheetChanged);
}

void ActionButton::setIconWidth(int width)
{
    ThemedProperty::write(this, mIconWidth, width, &ActionButton::styleSheetChanged);
}

void ActionButton::setIconHeight(int height)
{
    ThemedProperty::write(this, mIconHeight, height, &ActionButton::styleSheetChanged);
}

void ActionButton::applyIcons()
{
    // Style sheets may set the icons in any order; nothing is applied from a partial set.
    if (mIcon.isEmpty() || mIconHover.isEmpty() || mIconPressed.isEmpty())
        return;
    WidgetUtils::applyButtonIconStyle(this, mIcon, mIconHover, mIconPressed);
    WidgetUtils::appendToolTipStyle(this);
    // One dimension alone, with the other still -1, leaves the button's icon size as it was.
    if (mIconWidth != -1 && mIconHeight != -1)
        setIconSize(QSize(mIconWidth, mIconHeight));
}
