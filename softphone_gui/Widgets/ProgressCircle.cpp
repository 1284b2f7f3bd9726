#include "Widgets/ProgressCircle.h"

#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>

ProgressCircle::ProgressCircle(QWidget* parent)
    : QWidget(parent),
      mLabel(new QLabel(QStringLiteral("100%"), this)),
      mValueAnimation(this, "visibleValue", this),
      mInfiniteAnimation(this, "infiniteAnimationValue", this)
{
    mValueAnimation.setObjectName(QStringLiteral("valueAnimation"));
    mInfiniteAnimation.setObjectName(QStringLiteral("infiniteAnimation"));
    mInfiniteAnimation.setLoopCount(-1);
    mInfiniteAnimation.setDuration(1000);
    mInfiniteAnimation.setStartValue(0.0);
    mInfiniteAnimation.setEndValue(1.0);
    mInfiniteAnimation.start();
    // Placed once, from the size at construction.
    mLabel->setGeometry(width() / 9, (2 * height()) / 3, width() / 3, height() / 2);
    mLabel->setAlignment(Qt::AlignHCenter);
}

void ProgressCircle::setBgcolor(const QColor& color)
{
    if (mBgcolor == color)
        return;
    mBgcolor = color;
    emit styleSheetChanged();
}

void ProgressCircle::setValue(int value)
{
    value = std::max(value, 0);
    if (value == mValue)
        return;
    mValueAnimation.stop();
    mValueAnimation.setEndValue(value);
    mValueAnimation.setDuration(250);
    mValueAnimation.start();
    mValue = value;
    emit valueChanged(value);
    mLabel->setText(QStringLiteral("%1%").arg(value));
}

void ProgressCircle::setMaximum(int maximum)
{
    maximum = std::max(maximum, 0);
    if (maximum == mMaximum)
        return;
    mMaximum = maximum;
    update();
    emit maximumChanged(maximum);
    if (maximum == 0)
        mInfiniteAnimation.start();
    else
        mInfiniteAnimation.stop();
}

void ProgressCircle::setInnerRadius(double innerRadius)
{
    innerRadius = std::clamp(innerRadius, 0.0, 1.0);
    if (innerRadius == mInnerRadius)
        return;
    mInnerRadius = innerRadius;
    update();
}

void ProgressCircle::setOuterRadius(double outerRadius)
{
    outerRadius = std::clamp(outerRadius, 0.0, 1.0);
    if (outerRadius == mOuterRadius)
        return;
    mOuterRadius = outerRadius;
    update();
}

void ProgressCircle::setColor(QColor color)
{
    if (color == mColor)
        return;
    mColor = color;
    update();
}

void ProgressCircle::showValue(bool show)
{
    mLabel->setVisible(show);
}

void ProgressCircle::setInfiniteAnimationValue(double value)
{
    mInfiniteAnimationValue = value;
    update();
}

void ProgressCircle::setVisibleValue(int value)
{
    if (value == mVisibleValue)
        return;
    mVisibleValue = value;
    update();
}

QPixmap ProgressCircle::drawPicture() const
{
    const int side = std::min(width(), height());
    QPixmap picture(side, side);
    picture.fill(QColor(0, 0, 0, 0));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF inside = QRectF(picture.rect()).adjusted(1, 1, -1, -1);
    const double shrink = inside.width() * (1 - mOuterRadius) * 0.5;
    const QRectF ring = inside.adjusted(shrink, shrink, -shrink, -shrink);
    const QColor track(225, 225, 225);
    painter.setBrush(track);
    painter.setPen(track);
    painter.drawPie(ring, 0, 360 * 16);

    painter.setBrush(mColor);
    painter.setPen(mColor);
    if (mMaximum != 0) {
        const double filled = double(std::min(mVisibleValue, mMaximum)) / mMaximum;
        painter.drawPie(ring, 90 * 16, static_cast<int>(-360.0 * 16 * filled));
    } else {
        painter.drawPie(ring, static_cast<int>(-360.0 * 16 * mInfiniteAnimationValue), 54 * 16);
    }

    const double centre = ring.width() * mInnerRadius / 2;
    painter.setBrush(mBgcolor);
    painter.setPen(Qt::transparent);
    painter.drawEllipse(ring.center(), centre, centre);
    return picture;
}

void ProgressCircle::paintEvent(QPaintEvent*)
{
    const auto shortest = [](double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); };
    const QString key = QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8")
                            .arg(shortest(mInfiniteAnimationValue))
                            .arg(mVisibleValue)
                            .arg(mMaximum)
                            .arg(shortest(mInnerRadius), shortest(mOuterRadius))
                            .arg(width())
                            .arg(height())
                            .arg(mColor.rgb());
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = drawPicture();
        QPixmapCache::insert(key, picture);
    }
    QPainter painter(this);
    painter.drawPixmap(static_cast<int>((width() - picture.width()) * 0.5),
                       static_cast<int>((height() - picture.height()) * 0.5), picture);
}
