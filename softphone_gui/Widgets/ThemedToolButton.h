// A tool button whose icon comes from the theme.
#pragma once

#include <QString>
#include <QToolButton>

// The style sheets set its icon ("qproperty-normalImagePath": a theme icon key or a path); the icon is the file the
// theme resolves it to. Main thread; owned by its parent.
class ThemedToolButton : public QToolButton
{
    Q_OBJECT
    Q_PROPERTY(QString normalImagePath READ normalImagePath WRITE setNormalImagePath NOTIFY styleSheetChanged)

public:
    explicit ThemedToolButton(QWidget* parent = nullptr);

    // A write of a text other than the stored one stores it and emits `styleSheetChanged`.
    const QString& normalImagePath() const { return mNormalImagePath; }
    void setNormalImagePath(const QString& path);

signals:
    void styleSheetChanged();

private:
    void applyImages();

    QString mNormalImagePath;
};
