// The side panel's do-not-disturb and settings buttons: four themed state pictures and a small status badge.
#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

// A push button whose normal, hover, selected and selected-hover pictures come from the theme keys its style sets,
// with a badge of two dots near its top-right corner, made on first use. Main thread; owned by its Qt parent.
class SidePanelOtherButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString defaultImageKey READ defaultImageKey WRITE setDefaultImageKey NOTIFY styleSheetChanged)
    Q_PROPERTY(QString hoverImageKey READ hoverImageKey WRITE setHoverImageKey NOTIFY styleSheetChanged)
    Q_PROPERTY(QString selectedImageKey READ selectedImageKey WRITE setSelectedImageKey NOTIFY styleSheetChanged)
    Q_PROPERTY(QString selectedHoverImageKey READ selectedHoverImageKey WRITE setSelectedHoverImageKey NOTIFY
                   styleSheetChanged)

public:
    explicit SidePanelOtherButton(QWidget* parent = nullptr);

    // Both badges are made at the first call, placed by the button's width then, and shown or hidden together.
    void setBadgeVisible(bool visible);

    QString defaultImageKey() const { return mDefaultImageKey; }
    QString hoverImageKey() const { return mHoverImageKey; }
    QString selectedImageKey() const { return mSelectedImageKey; }
    QString selectedHoverImageKey() const { return mSelectedHoverImageKey; }
    void setDefaultImageKey(const QString& key);
    void setHoverImageKey(const QString& key);
    void setSelectedImageKey(const QString& key);
    void setSelectedHoverImageKey(const QString& key);

signals:
    void styleSheetChanged();

private:
    // Only once the default and hover keys are both set; an unset selected picture is the hover one, an unset
    // selected-hover picture the selected one.
    void applyImages();

    QString mDefaultImageKey;
    QString mHoverImageKey;
    QString mSelectedImageKey;
    QString mSelectedHoverImageKey;
    QString mDefaultImage;
    QString mHoverImage;
    QString mSelectedImage;
    QString mSelectedHoverImage;
    QLabel* mBadge = nullptr;
    QLabel* mSmallBadge = nullptr;
};
