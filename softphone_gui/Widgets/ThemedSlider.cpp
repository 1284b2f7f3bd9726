/*
 * Draws the slider's handle from a theme picture by extending its style sheet whenever the path
 * changes, and can swallow wheel turns.
 */
#include "Widgets/ThemedSlider.h"

#include "Theme/Resources.h"
#include "Widgets/ThemedProperty.h"

ThemedSlider::ThemedSlider(QWidget* parent) : QSlider(parent)
{
    connect(this, &ThemedSlider::styleSheetChanged, this, &ThemedSlider::applyImages);
}

void ThemedSlider::setThumbImage(const QString& path)
{
    ThemedProperty::write(this, mThumbImage, path, &ThemedSlider::styleSheetChanged);
}

void ThemedSlider::wheelEvent(QWheelEvent* e)
{
    // The event stays accepted, so it does not reach the enclosing widgets either.
    if (!mWheelDisabled)
        QSlider::wheelEvent(e);
}

void ThemedSlider::applyImages()
{
    if (mThumbImage.isEmpty())
        return;
    // The selector needs a SettingsItemSliderWidget ancestor; elsewhere the rule matches nothing.
    // The existing sheet is kept in front, so it grows by one rule with each change.
    setStyleSheet(
        styleSheet() + QStringLiteral("SettingsItemSliderWidget ThemedSlider::handle:horizontal {image: ") +
        Resources::instance().iconUrl(mThumbImage, {}) +
        QStringLiteral(";width: 20px;height: 20px;line-height: 30px;margin-top: -10px;margin-bottom: -10px;}"));
}
