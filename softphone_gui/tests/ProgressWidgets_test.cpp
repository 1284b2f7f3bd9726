// The progress circle and the progression dots offscreen: the setters' limits and signals, the label's text, the
// drawn ring (full, spinning, centred in a wide widget), the shared picture cache, and the dots' selection.
#include "SoftphoneGuiTestSupport.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ProgressCircle.h"
#include "Widgets/ProgressionWidget.h"
#include "Widgets/ThemedLabel.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmapCache>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>

namespace
{
const QColor fill(200, 30, 40);

struct CircleFixture
{
    softphone_test::OffscreenApplication offscreen;
    ProgressCircle circle;
    QLabel* label = circle.findChild<QLabel*>();
    QPropertyAnimation* values = circle.findChild<QPropertyAnimation*>(QStringLiteral("valueAnimation"));
    QPropertyAnimation* spin = circle.findChild<QPropertyAnimation*>(QStringLiteral("infiniteAnimation"));

    CircleFixture()
    {
        QPixmapCache::clear();
        circle.resize(100, 100);
        circle.setColor(fill);
        circle.setBgcolor(Qt::white);
    }
    // The animation timer stops lazily, in the event loop: it has to, before this application goes.
    ~CircleFixture()
    {
        values->stop();
        spin->stop();
        QCoreApplication::processEvents();
    }
    // The widget as painted now, the animations where they stand.
    QImage shot()
    {
        QImage image(circle.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        circle.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

bool isFill(QRgb pixel)
{
    return qAbs(qRed(pixel) - fill.red()) < 20 && qAbs(qGreen(pixel) - fill.green()) < 20 &&
           qAbs(qBlue(pixel) - fill.blue()) < 20;
}

TEST(ProgressCircle, TheSettersHoldTheirLimitsAndSignalOnlyChanges)
{
    CircleFixture f;
    ASSERT_TRUE(f.label && f.values && f.spin);
    EXPECT_EQ(f.label->text(), QStringLiteral("100%"));
    QSignalSpy values(&f.circle, &ProgressCircle::valueChanged);
    QSignalSpy maxima(&f.circle, &ProgressCircle::maximumChanged);
    struct Row
    {
        int asked;
        int stored;
        int emitted;
    };
    const Row rows[] = {{-5, 0, 0}, {30, 30, 1}, {30, 30, 0}, {-5, 0, 1}, {150, 150, 1}};
    for (const Row& row : rows) {
        values.clear();
        f.circle.setValue(row.asked);
        EXPECT_EQ(f.circle.value(), row.stored) << row.asked;
        EXPECT_EQ(values.count(), row.emitted) << row.asked;
    }
    EXPECT_EQ(f.label->text(), QStringLiteral("150%"));

    f.circle.setMaximum(-3);
    EXPECT_EQ(f.circle.maximum(), 0);
    EXPECT_EQ(maxima.count(), 0);
    f.circle.setMaximum(100);
    f.circle.setMaximum(100);
    EXPECT_EQ(maxima.count(), 1);

    const std::pair<double, double> inner[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.5, 0.5}};
    for (const auto& [asked, stored] : inner) {
        f.circle.setInnerRadius(asked);
        EXPECT_EQ(f.circle.innerRadius(), stored) << asked;
        f.circle.setOuterRadius(-asked);
        EXPECT_EQ(f.circle.outerRadius(), asked > 0 ? 0.0 : -asked) << asked;
    }

    QSignalSpy restyled(&f.circle, &ProgressCircle::styleSheetChanged);
    f.circle.setBgcolor(Qt::white);
    EXPECT_EQ(restyled.count(), 0);
    f.circle.setProperty("bgcolor", QColor(Qt::gray));
    EXPECT_EQ(restyled.count(), 1);
    f.circle.showValue(false);
    EXPECT_TRUE(f.label->isHidden());
    f.circle.showValue(true);
    EXPECT_FALSE(f.label->isHidden());
}

TEST(ProgressCircle, ANewValueAnimatesTheRingOnceAndTheSameValueDoesNotRestartIt)
{
    CircleFixture f;
    f.circle.setMaximum(100);
    f.circle.setValue(60);
    ASSERT_EQ(f.values->state(), QAbstractAnimation::Running);
    EXPECT_EQ(f.values->duration(), 250);
    EXPECT_EQ(f.values->endValue().toInt(), 60);
    // Driven by hand, as the timer would: part way, then the same value again, then to the end.
    f.values->setCurrentTime(100);
    const int drawn = f.circle.visibleValue();
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 60);
    f.circle.setValue(60);
    EXPECT_EQ(f.values->currentTime(), 100) << "not restarted";
    EXPECT_EQ(f.values->state(), QAbstractAnimation::Running);
    f.values->setCurrentTime(250);
    EXPECT_EQ(f.circle.visibleValue(), 60);
}

TEST(ProgressCircle, SpinsWithoutAMaximumKeepingTheLastTextAndStopsWithOne)
{
    CircleFixture f;
    EXPECT_EQ(f.spin->state(), QAbstractAnimation::Running) << "a new circle spins";
    EXPECT_EQ(f.spin->loopCount(), -1);
    EXPECT_EQ(f.spin->duration(), 1000);
    f.circle.setMaximum(100);
    EXPECT_NE(f.spin->state(), QAbstractAnimation::Running);
    f.circle.setValue(40);
    f.circle.setMaximum(0);
    EXPECT_EQ(f.spin->state(), QAbstractAnimation::Running);
    EXPECT_EQ(f.label->text(), QStringLiteral("40%"));

    // At phase 0 the 54-degree arc runs from three o'clock counter-clockwise towards the top.
    f.spin->pause();
    f.circle.setProperty("infiniteAnimationValue", 0.0);
    const QImage arc = f.shot();
    EXPECT_TRUE(isFill(arc.pixel(92, 40))) << "inside the arc";
    EXPECT_FALSE(isFill(arc.pixel(92, 60))) << "below three o'clock";
    EXPECT_FALSE(isFill(arc.pixel(8, 50))) << "the far side";
}

TEST(ProgressCircle, AValueOverTheMaximumFillsTheWholeRingAndTheCentreShowsTheBackground)
{
    CircleFixture f;
    f.circle.setMaximum(100);
    f.circle.setValue(150);
    f.values->stop();
    f.circle.setProperty("visibleValue", 150);
    EXPECT_EQ(f.label->text(), QStringLiteral("150%"));
    const QImage full = f.shot();
    for (const QPoint point : {QPoint(50, 4), QPoint(96, 50), QPoint(50, 96), QPoint(4, 50), QPoint(20, 20)})
        EXPECT_TRUE(isFill(full.pixel(point))) << point.x() << "," << point.y();
    EXPECT_EQ(QColor(full.pixel(50, 30)), QColor(Qt::white)) << "the centre";

    // Half: the right side filled, the left the grey track.
    f.circle.setValue(50);
    f.values->stop();
    f.circle.setProperty("visibleValue", 50);
    const QImage half = f.shot();
    EXPECT_TRUE(isFill(half.pixel(96, 50)));
    EXPECT_EQ(QColor(half.pixel(4, 50)), QColor(225, 225, 225));
}

TEST(ProgressCircle, AWideWidgetDrawsASquarePictureInItsMiddle)
{
    CircleFixture f;
    f.circle.resize(200, 100);
    f.circle.setMaximum(10);
    f.circle.setValue(10);
    f.values->stop();
    f.circle.setProperty("visibleValue", 10);
    const QImage shot = f.shot();
    EXPECT_TRUE(isFill(shot.pixel(53, 50))) << "the ring's left edge";
    EXPECT_TRUE(isFill(shot.pixel(146, 50))) << "the ring's right edge";
    EXPECT_EQ(shot.pixel(47, 50), qRgb(0, 0, 0)) << "left of the picture";
    EXPECT_EQ(shot.pixel(153, 50), qRgb(0, 0, 0)) << "right of the picture";
}

TEST(ProgressCircle, CirclesOfOneSizeAndColourShareEachCachedFrame)
{
    CircleFixture f;
    f.circle.setMaximum(100);
    f.spin->stop();
    f.circle.setValue(25);
    f.values->stop();
    f.circle.setProperty("visibleValue", 25);
    f.shot();
    const auto shortest = [](double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); };
    const QString key =
        QStringLiteral("%1,25,100,0.8,1,100,100,%2").arg(shortest(f.circle.infiniteAnimationValue())).arg(fill.rgb());
    QPixmap cached;
    ASSERT_TRUE(QPixmapCache::find(key, &cached)) << key.toStdString();
    EXPECT_EQ(cached.size(), QSize(100, 100));

    // A marked picture under the key: a second circle in the same state paints it rather than drawing its own.
    QPixmap marked(100, 100);
    marked.fill(Qt::green);
    QPixmapCache::insert(key, marked);
    ProgressCircle twin;
    twin.resize(100, 100);
    twin.setColor(fill);
    twin.setMaximum(100);
    twin.findChild<QPropertyAnimation*>(QStringLiteral("infiniteAnimation"))->stop();
    twin.setProperty("infiniteAnimationValue", f.circle.infiniteAnimationValue());
    twin.setValue(25);
    twin.findChild<QPropertyAnimation*>(QStringLiteral("valueAnimation"))->stop();
    twin.setProperty("visibleValue", 25);
    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(Qt::black);
    twin.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(QColor(image.pixel(50, 50)), QColor(Qt::green));
    // Another colour is another key.
    twin.setColor(Qt::blue);
    twin.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_NE(QColor(image.pixel(50, 50)), QColor(Qt::green));
}

TEST(ProgressionWidget, TheCurrentDotIsSelectedAndAnIndexOutsideDeselectsThemAll)
{
    softphone_test::OffscreenApplication offscreen;
    ProgressionWidget dots;
    auto* layout = dots.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 10);
    EXPECT_EQ(layout->contentsMargins(), QMargins());
    dots.setDotCount(2);
    dots.setDotCount(1);
    const QList<ThemedLabel*> labels = dots.findChildren<ThemedLabel*>();
    ASSERT_EQ(labels.size(), 3);
    for (ThemedLabel* dot : labels) {
        EXPECT_EQ(dot->minimumSize(), QSize(10, 10));
        EXPECT_EQ(dot->alignment(), Qt::AlignCenter);
        EXPECT_TRUE(dot->styleSheet().isEmpty()) << "no pictures before the style sheet";
    }

    const QString plain = QStringLiteral("url(:/Images/Resources/Images/Wizard/progression_dot.svg)");
    const QString selected = QStringLiteral("url(:/Images/Resources/Images/Wizard/progression_dot_selected.svg)");
    QSignalSpy restyled(&dots, &ProgressionWidget::styleSheetChanged);
    dots.setNormalImagePath(plain);
    EXPECT_TRUE(labels.at(0)->styleSheet().isEmpty()) << "one picture is not enough";
    dots.setSelectedImagePath(selected);
    dots.setSelectedImagePath(selected);
    EXPECT_EQ(restyled.count(), 2);
    // Without hover: the plain picture under the mouse, the selected one while selected.
    EXPECT_EQ(labels.at(0)->styleSheet(), QStringLiteral("QLabel {image: %1;}QLabel:hover {image: %1;}"
                                                         "QLabel[selected='true'] {image: %2;}")
                                              .arg(plain, selected));

    const std::pair<int, std::vector<bool>> rows[] = {
        {1, {false, true, false}}, {0, {true, false, false}}, {3, {false, false, false}}, {-1, {false, false, false}}};
    for (const auto& [index, expected] : rows) {
        dots.setCurrentIndex(index);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(WidgetUtils::isSelected(labels.at(i)), expected[size_t(i)]) << "index " << index << " dot " << i;
    }
}
} // namespace
