#include "Widgets/SidePanelOtherButton.h"

#include "Theme/Resources.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ThemedProperty.h"

#include <QLabel>

SidePanelOtherButton::SidePanelOtherButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &SidePanelOtherButton::styleSheetChanged, this, &SidePanelOtherButton::applyImages);
}

void SidePanelOtherButton::setDefaultImageKey(const QString& key)
{
    ThemedProperty::write(this, mDefaultImageKey, key, &SidePanelOtherButton::styleSheetChanged);
}

void SidePanelOtherButton::setHoverImageKey(const QString& key)
{
    ThemedProperty::write(this, mHoverImageKey, key, &SidePanelOtherButton::styleSheetChanged);
}

void SidePanelOtherButton::setSelectedImageKey(const QString& key)
{
    ThemedProperty::write(this, mSelectedImageKey, key, &SidePanelOtherButton::styleSheetChanged);
}

void SidePanelOtherButton::setSelectedHoverImageKey(const QString& key)
{
    ThemedProperty::write(this, mSelectedHoverImageKey, key, &SidePanelOtherButton::styleSheetChanged);
}

void SidePanelOtherButton::applyImages()
{
    if (mDefaultImageKey.isEmpty() || mHoverImageKey.isEmpty())
        return;
    Resources& resources = Resources::instance();
    mDefaultImage = resources.iconUrl(mDefaultImageKey, QString());
    mHoverImage = resources.iconUrl(mHoverImageKey, QString());
    mSelectedImage = mSelectedImageKey.isEmpty() ? mHoverImage : resources.iconUrl(mSelectedImageKey, QString());
    mSelectedHoverImage =
        mSelectedHoverImageKey.isEmpty() ? mSelectedImage : resources.iconUrl(mSelectedHoverImageKey, QString());
    WidgetUtils::applyButtonImageStyle(this, mDefaultImage, mHoverImage, mSelectedImage, mSelectedHoverImage);
}

void SidePanelOtherButton::setBadgeVisible(bool visible)
{
    const auto make = [this](int side, const char* name, int right, int top) {
        auto* badge = new QLabel(this);
        badge->setFixedSize(side, side);
        badge->setObjectName(QLatin1String(name));
        badge->move(width() - right, top);
        return badge;
    };
    if (!mBadge)
        mBadge = make(8, "sidePanelOtherButtonBadge", 15, 5);
    if (!mSmallBadge)
        mSmallBadge = make(4, "sidePanelOtherButtonBadgeSmall", 12, 8);
    mBadge->setVisible(visible);
    mSmallBadge->setVisible(visible);
}
