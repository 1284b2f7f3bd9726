/*
 * Builds the check box's indicator rules from two theme pictures: a changed path emits the change
 * signal, which the constructor connects to the rebuild.
 */
#include "Widgets/ThemedCheckbox.h"

#include "Theme/Resources.h"
#include "Widgets/ThemedProperty.h"

ThemedCheckbox::ThemedCheckbox(QWidget* parent) : QCheckBox(parent)
{
    connect(this, &ThemedCheckbox::styleSheetChanged, this, &ThemedCheckbox::applyImages);
}

void ThemedCheckbox::setOnStateImage(const QString& path)
{
    ThemedProperty::write(this, mOnStateImage, path, &ThemedCheckbox::styleSheetChanged);
}

void ThemedCheckbox::setOffStateImage(const QString& path)
{
    ThemedProperty::write(this, mOffStateImage, path, &ThemedCheckbox::styleSheetChanged);
}

void ThemedCheckbox::applyImages()
{
    // Waits for the second picture, whichever comes first; a path emptied later leaves the last
    // sheet in place.
    if (mOnStateImage.isEmpty() || mOffStateImage.isEmpty())
        return;
    Resources& resources = Resources::instance();
    // Replaces the widget's whole own sheet, so repeated changes do not pile up rules, but rules
    // set on it from elsewhere are lost.
    setStyleSheet(QStringLiteral("QCheckBox {spacing: 5px; }QCheckBox::indicator { width: 70px; height: 30px; }"
                                 "QCheckBox::indicator:unchecked { image: ") +
                  resources.iconUrl(mOffStateImage, {}) + QStringLiteral("; }QCheckBox::indicator:checked { image: ") +
                  resources.iconUrl(mOnStateImage, {}) + QStringLiteral("; }"));
}
