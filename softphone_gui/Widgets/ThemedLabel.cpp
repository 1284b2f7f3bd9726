#include "Widgets/ThemedLabel.h"

#include <QPixmap>
#include <QStyle>
#include <QVariant>

ThemedLabel::ThemedLabel(QWidget* parent) : QLabel(parent)
{
    connect(this, &ThemedLabel::styleSheetChanged, this, &ThemedLabel::refresh);
}

void ThemedLabel::setNormalImagePath(const QString& path)
{
    mNormalImagePath = path;
    showImage();
}

void ThemedLabel::setHoverImagePath(const QString& path)
{
    mHoverImagePath = path;
    showImage();
}

void ThemedLabel::refresh()
{
    style()->unpolish(this);
    style()->polish(this);
    showImage();
}

void ThemedLabel::showImage()
{
    const bool highlighted = property("hover").toBool() || property("selected").toBool();
    const QString& path = highlighted && !mHoverImagePath.isEmpty() ? mHoverImagePath : mNormalImagePath;
    if (!path.isEmpty())
        setPixmap(QPixmap(path));
}
