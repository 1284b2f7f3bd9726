/*
 * Holds a label's two picture paths and turns them into its style sheet in one slot on the change
 * signal, which is the only trigger of a rebuild.
 */
#include "Widgets/ThemedLabel.h"

#include "Utils/WidgetUtils.h"
#include "Widgets/ThemedProperty.h"

ThemedLabel::ThemedLabel(QWidget* parent) : ThemedLabel(true, parent) {}

// With hovering off, the style gets the normal picture for the mouse-over look too, while the
// selected look keeps the hover picture.
ThemedLabel::ThemedLabel(bool hoverEnabled, QWidget* parent) : QLabel(parent), mHoverEnabled(hoverEnabled)
{
    connect(this, &ThemedLabel::styleSheetChanged, this, &ThemedLabel::applyImages);
}

void ThemedLabel::setNormalImagePath(const QString& path)
{
    ThemedProperty::write(this, mNormalImagePath, path, &ThemedLabel::styleSheetChanged);
}

void ThemedLabel::setHoverImagePath(const QString& path)
{
    ThemedProperty::write(this, mHoverImagePath, path, &ThemedLabel::styleSheetChanged);
}

void ThemedLabel::setImagePaths(const QString& normalPath, const QString& hoverPath)
{
    // Stored directly rather than through the setters, which would build the sheet in between from
    // one new and one old path.
    mNormalImagePath = normalPath;
    mHoverImagePath = hoverPath;
    emit styleSheetChanged();
}

void ThemedLabel::applyImages()
{
    if (mNormalImagePath.isEmpty() || mHoverImagePath.isEmpty())
        return;
    // The style function resolves each picture through the theme.
    WidgetUtils::applyLabelImageStyle(this, mNormalImagePath, mHoverEnabled ? mHoverImagePath : mNormalImagePath,
                                      mHoverImagePath);
}
