// A gesture button whose pictures come from the theme.
#pragma once

#include "Widgets/GesturedButton.h"

#include <QString>

// The pictures of the call action bars, participant rows and web controls: the style sheets set the normal, hover,
// selected and hovered-and-selected pictures ("qproperty-normalImagePath" and the rest); once the normal and the
// hover picture are known, the button's own style sheet shows them, the hover picture standing in for a selected one
// not given. The "selected" dynamic property (`WidgetUtils::setSelected`) picks the selected look. Main thread; owned
// by its parent.
class ThemedButton : public GesturedButton
{
    Q_OBJECT
    Q_PROPERTY(QString normalImagePath READ normalImagePath WRITE setNormalImagePath NOTIFY styleSheetChanged)
    Q_PROPERTY(QString hoverImagePath READ hoverImagePath WRITE setHoverImagePath NOTIFY styleSheetChanged)
    Q_PROPERTY(QString selectedImagePath READ selectedImagePath WRITE setSelectedImagePath NOTIFY styleSheetChanged)
    Q_PROPERTY(QString selectedHoverImagePath READ selectedHoverImagePath WRITE setSelectedHoverImagePath NOTIFY
                   styleSheetChanged)

public:
    explicit ThemedButton(QWidget* parent = nullptr);

    // Each write of a text other than the stored one stores it and emits `styleSheetChanged`.
    const QString& normalImagePath() const { return mNormalImagePath; }
    void setNormalImagePath(const QString& path);
    const QString& hoverImagePath() const { return mHoverImagePath; }
    void setHoverImagePath(const QString& path);
    const QString& selectedImagePath() const { return mSelectedImagePath; }
    void setSelectedImagePath(const QString& path);
    const QString& selectedHoverImagePath() const { return mSelectedHoverImagePath; }
    void setSelectedHoverImagePath(const QString& path);

signals:
    void styleSheetChanged();
    void mousePressed();
    void mouseReleased();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void applyImages();

    QString mNormalImagePath;
    QString mHoverImagePath;
    QString mSelectedImagePath;
    QString mSelectedHoverImagePath;
};
