// The dots of a multi-step flow, the current one selected.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class ThemedLabel;

// A row of dots 10 pixels apart; the style sheets give the pictures of a plain and of a selected dot through
// `normalImagePath` and `selectedImagePath`, and the dot at the current index shows the selected one. Main thread;
// owned by its parent.
class ProgressionWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString normalImagePath READ normalImagePath WRITE setNormalImagePath NOTIFY styleSheetChanged)
    Q_PROPERTY(QString selectedImagePath READ selectedImagePath WRITE setSelectedImagePath NOTIFY styleSheetChanged)

public:
    explicit ProgressionWidget(QWidget* parent = nullptr);

    QString normalImagePath() const { return mNormalImagePath; }
    void setNormalImagePath(const QString& path);
    QString selectedImagePath() const { return mSelectedImagePath; }
    void setSelectedImagePath(const QString& path);

    // Appends that many dots.
    void setDotCount(int count);
    // Selects the dot at the index and deselects the others; an index outside the dots deselects all.
    void setCurrentIndex(int index);

signals:
    void styleSheetChanged();

private:
    void applyImages();

    QHBoxLayout* mLayout;
    QList<ThemedLabel*> mDots;
    QString mNormalImagePath;
    QString mSelectedImagePath;
};
