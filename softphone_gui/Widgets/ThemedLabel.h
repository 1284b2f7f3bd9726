// A label whose picture comes from the theme's style sheets.
#pragma once

#include <QLabel>
#include <QString>

// A label that shows the picture of `normalImagePath`, or of `hoverImagePath` while its dynamic property "hover" or
// "selected" is true; the style sheets set both paths. Its owner emits `styleSheetChanged` after changing those
// properties, and the label then polishes its style again and takes up the picture. Main thread; owned by its parent.
class ThemedLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString normalImagePath READ normalImagePath WRITE setNormalImagePath)
    Q_PROPERTY(QString hoverImagePath READ hoverImagePath WRITE setHoverImagePath)

public:
    explicit ThemedLabel(QWidget* parent = nullptr);

    QString normalImagePath() const { return mNormalImagePath; }
    void setNormalImagePath(const QString& path);
    QString hoverImagePath() const { return mHoverImagePath; }
    void setHoverImagePath(const QString& path);

signals:
    void styleSheetChanged();

private:
    void refresh();
    void showImage();

    QString mNormalImagePath;
    QString mHoverImagePath;
};
