// A check box drawn as the theme's switch.
#pragma once

#include <QCheckBox>
#include <QString>

// The settings switches: the style sheets set the on and the off picture ("qproperty-onStateImage",
// "qproperty-offStateImage"); once both are known, the check box's own style sheet draws its indicator as a 70 by 30
// pixel switch of them. Main thread; owned by its parent.
class ThemedCheckbox : public QCheckBox
{
    Q_OBJECT
    Q_PROPERTY(QString onStateImage READ onStateImage WRITE setOnStateImage NOTIFY styleSheetChanged)
    Q_PROPERTY(QString offStateImage READ offStateImage WRITE setOffStateImage NOTIFY styleSheetChanged)

public:
    explicit ThemedCheckbox(QWidget* parent = nullptr);

    // Each write of a text other than the stored one stores it and emits `styleSheetChanged`.
    const QString& onStateImage() const { return mOnStateImage; }
    void setOnStateImage(const QString& path);
    const QString& offStateImage() const { return mOffStateImage; }
    void setOffStateImage(const QString& path);

signals:
    void styleSheetChanged();

private:
    void applyImages();

    QString mOnStateImage;
    QString mOffStateImage;
};
