// A slider whose handle picture comes from the theme.
#pragma once

#include <QSlider>
#include <QString>

// The settings sliders: the style sheets set the handle picture ("qproperty-thumbImage"), and each change appends a
// handle rule to the slider's own style sheet (the last one wins). With the wheel turned off, a wheel turn over the
// slider changes nothing, neither the value nor an enclosing scroll area. Main thread; owned by its parent.
class ThemedSlider : public QSlider
{
    Q_OBJECT
    Q_PROPERTY(QString thumbImage READ thumbImage WRITE setThumbImage NOTIFY styleSheetChanged)

public:
    explicit ThemedSlider(QWidget* parent = nullptr);

    // A write of a text other than the stored one stores it and emits `styleSheetChanged`.
    const QString& thumbImage() const { return mThumbImage; }
    void setThumbImage(const QString& path);
    // Off at first.
    bool wheelDisabled() const { return mWheelDisabled; }
    void setWheelDisabled(bool disabled) { mWheelDisabled = disabled; }

signals:
    void styleSheetChanged();

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    void applyImages();

    QString mThumbImage;
    bool mWheelDisabled = false;
};
