// A ring that fills clockwise with a percentage, or spins while no maximum is set.
#pragma once

#include <QColor>
#include <QPropertyAnimation>
#include <QWidget>

class QLabel;

// The ring fills from the top with min(value, maximum) / maximum and shows the value with "%" below its centre; with
// maximum 0 a short arc spins once a second instead. The drawn value follows a new value over 250 ms. Each frame is
// drawn once into the application's pixmap cache, shared by every circle of the same size and colour. The style
// sheets set `color` and `bgcolor`. The animations "valueAnimation" and "infiniteAnimation" are its children. Main
// thread; owned by its parent.
class ProgressCircle : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum NOTIFY maximumChanged)
    Q_PROPERTY(double innerRadius READ innerRadius WRITE setInnerRadius)
    Q_PROPERTY(double outerRadius READ outerRadius WRITE setOuterRadius)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor bgcolor READ bgcolor WRITE setBgcolor NOTIFY styleSheetChanged)
    Q_PROPERTY(double infiniteAnimationValue READ infiniteAnimationValue WRITE setInfiniteAnimationValue)
    Q_PROPERTY(int visibleValue READ visibleValue WRITE setVisibleValue)

public:
    explicit ProgressCircle(QWidget* parent = nullptr);

    int value() const { return mValue; }
    int maximum() const { return mMaximum; }
    double innerRadius() const { return mInnerRadius; }
    double outerRadius() const { return mOuterRadius; }
    QColor color() const { return mColor; }
    QColor bgcolor() const { return mBgcolor; }
    void setBgcolor(const QColor& color);
    double infiniteAnimationValue() const { return mInfiniteAnimationValue; }
    int visibleValue() const { return mVisibleValue; }

public slots:
    // A negative value counts as 0.
    void setValue(int value);
    // A negative maximum counts as 0, which spins.
    void setMaximum(int maximum);
    // Fractions of the ring's size, held to 0 … 1.
    void setInnerRadius(double innerRadius);
    void setOuterRadius(double outerRadius);
    void setColor(QColor color);
    void showValue(bool show);

signals:
    void valueChanged(int value);
    void maximumChanged(int maximum);
    void styleSheetChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void setInfiniteAnimationValue(double value);
    void setVisibleValue(int value);

private:
    // The frame's picture, square, of the widget's shorter side.
    QPixmap drawPicture() const;

    QLabel* mLabel;
    int mValue = 0;
    int mMaximum = 0;
    double mInnerRadius = 0.8;
    double mOuterRadius = 1.0;
    QColor mColor;
    QColor mBgcolor;
    int mVisibleValue = 0;
    QPropertyAnimation mValueAnimation;
    QPropertyAnimation mInfiniteAnimation;
    double mInfiniteAnimationValue = 0;
};
