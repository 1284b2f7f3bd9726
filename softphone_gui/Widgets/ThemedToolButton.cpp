/*
 * Resolves a theme key to a file and makes it the button's icon whenever the path property
 * changes.
 */
#include "Widgets/ThemedToolButton.h"

#include "Theme/Resources.h"
#include "Widgets/ThemedProperty.h"

#include <QIcon>

ThemedToolButton::ThemedToolButton(QWidget* parent) : QToolButton(parent)
{
    connect(this, &ThemedToolButton::styleSheetChanged, this, &ThemedToolButton::applyImages);
}

void ThemedToolButton::setNormalImagePath(const QString& path)
{
    ThemedProperty::write(this, mNormalImagePath, path, &ThemedToolButton::styleSheetChanged);
}

void ThemedToolButton::applyImages()
{
    // An emptied path leaves the last icon in place, as there is nothing to resolve.
    if (!mNormalImagePath.isEmpty())
        setIcon(QIcon(Resources::instance().iconPath(mNormalImagePath)));
}
