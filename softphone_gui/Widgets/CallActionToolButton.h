// A button of the call screen's action bar: an icon above a caption, sized by the screen's height.
#pragma once

#include "Widgets/ScreenSizeSet.h"

#include <QString>
#include <QWidget>

namespace Ui
{
class CallActionToolButton;
}

// Shows its normal, hover or selected image (selected wins over hover) and reports a left release as
// `callActionToolButtonClicked`. The style sheets set the three image paths with "qproperty-" lines; a change of
// one reloads the normal image. Main thread; owned by its screen's form.
class CallActionToolButton : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString normalImagePath READ normalImagePath WRITE setNormalImagePath NOTIFY styleSheetChanged)
    Q_PROPERTY(QString hoverImagePath READ hoverImagePath WRITE setHoverImagePath NOTIFY styleSheetChanged)
    Q_PROPERTY(QString selectedImagePath READ selectedImagePath WRITE setSelectedImagePath NOTIFY styleSheetChanged)

public:
    explicit CallActionToolButton(QWidget* parent = nullptr);
    ~CallActionToolButton() override;

    QString normalImagePath() const { return mNormalImagePath; }
    QString hoverImagePath() const { return mHoverImagePath; }
    // The hover path once the button was selected without a selected path of its own.
    QString selectedImagePath() const { return mSelectedImagePath; }
    // A value equal to the stored one changes nothing; another is stored and announced.
    void setNormalImagePath(const QString& path);
    void setHoverImagePath(const QString& path);
    void setSelectedImagePath(const QString& path);

    // The selected look at once; unselected shows the normal look until the pointer next enters or moves.
    void setSelected(bool selected);
    void setText(const QString& text);
    void setActionToolTip(const QString& toolTip);
    void hideText();
    void showText();
    // 1080 pixels or more and 720 or more keep the 28 by 28 icon in a 40 pixel row; less shrinks them to 2/3.
    void applyScreenHeight(int height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void callActionToolButtonClicked();
    void styleSheetChanged();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateState(bool hovered);
    void onStyleSheetChanged();
    void loadImage(const QString& path);
    void setCaptionColor(const char* colorKey);

    Ui::CallActionToolButton* ui;
    bool mSelected = false;
    QString mNormalImagePath;
    QString mHoverImagePath;
    QString mSelectedImagePath;
    ScreenSizeSet mIconSizes;
    ScreenSizeSet mContainerSizes;
};
