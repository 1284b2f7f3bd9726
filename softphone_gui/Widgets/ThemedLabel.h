// A label whose picture comes from the theme.
#pragma once

#include <QLabel>
#include <QString>

// The state icons of contact rows and the progression dots: the style sheets set the normal and the hover picture
// ("qproperty-normalImagePath", "qproperty-hoverImagePath"); once both are known, the label's own style sheet shows
// the normal picture, the hover picture under the mouse (unless hovering is off: then the normal one) and, with the
// "selected" dynamic property true, the hover picture. Main thread; owned by its parent.
class ThemedLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString normalImagePath READ normalImagePath WRITE setNormalImagePath NOTIFY styleSheetChanged)
    Q_PROPERTY(QString hoverImagePath READ hoverImagePath WRITE setHoverImagePath NOTIFY styleSheetChanged)

public:
    explicit ThemedLabel(QWidget* parent = nullptr);
    ThemedLabel(bool hoverEnabled, QWidget* parent = nullptr);

    // Each write of a text other than the stored one stores it and emits `styleSheetChanged`.
    const QString& normalImagePath() const { return mNormalImagePath; }
    void setNormalImagePath(const QString& path);
    const QString& hoverImagePath() const { return mHoverImagePath; }
    void setHoverImagePath(const QString& path);
    // Stores both and emits `styleSheetChanged` once, also when nothing changed.
    void setImagePaths(const QString& normalPath, const QString& hoverPath);

signals:
    // Its owner may emit it too after changing the "selected" property: the pictures are then applied anew.
    void styleSheetChanged();

private:
    void applyImages();

    QString mNormalImagePath;
    QString mHoverImagePath;
    bool mHoverEnabled = true;
};
