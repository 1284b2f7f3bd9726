/*
 * Keeps four picture paths and rebuilds the button's style sheet from them. Each setter goes
 * through the shared property write, whose change signal the constructor ties to the rebuild.
 * Presses and releases are announced before the base class handles them.
 */
#include "Widgets/ThemedButton.h"

#include "Utils/WidgetUtils.h"
#include "Widgets/ThemedProperty.h"

ThemedButton::ThemedButton(QWidget* parent) : GesturedButton(parent)
{
    connect(this, &ThemedButton::styleSheetChanged, this, &ThemedButton::applyImages);
}

void ThemedButton::setNormalImagePath(const QString& path)
{
    ThemedProperty::write(this, mNormalImagePath, path, &ThemedButton::styleSheetChanged);
}

void ThemedButton::setHoverImagePath(const QString& path)
{
    ThemedProperty::write(this, mHoverImagePath, path, &ThemedButton::styleSheetChanged);
}

void ThemedButton::setSelectedImagePath(const QString& path)
{
    ThemedProperty::write(this, mSelectedImagePath, path, &ThemedButton::styleSheetChanged);
}

void ThemedButton::setSelectedHoverImagePath(const QString& path)
{
    ThemedProperty::write(this, mSelectedHoverImagePath, path, &ThemedButton::styleSheetChanged);
}

void ThemedButton::mousePressEvent(QMouseEvent* e)
{
    emit mousePressed();
    GesturedButton::mousePressEvent(e);
}

void ThemedButton::mouseReleaseEvent(QMouseEvent* e)
{
    // Emitted ahead of the base call, which is where `clicked` comes from: a directly connected
    // listener learns of the release first.
    emit mouseReleased();
    QAbstractButton::mouseReleaseEvent(e);
}

void ThemedButton::applyImages()
{
    // The properties arrive one at a time and in any order, so early writes find a picture missing
    // and leave the look alone. With only normal "a" and hover "b" given, both selected looks get
    // "b".
    if (mNormalImagePath.isEmpty() || mHoverImagePath.isEmpty())
        return;
    // The style functions resolve each picture through the theme.
    WidgetUtils::applyButtonImageStyle(this, mNormalImagePath, mHoverImagePath,
                                       mSelectedImagePath.isEmpty() ? mHoverImagePath : mSelectedImagePath,
                                       mSelectedHoverImagePath.isEmpty() ? mHoverImagePath : mSelectedHoverImagePath);
    WidgetUtils::appendToolTipStyle(this);
}
