// The screen size set's tiers and rounding, and the two eliding labels: a label without a mode is a plain label, a
// mode cuts the painted text without repainting by itself, and the one-line label tells its full text in the tool tip
// only while it is cut and keeps a least width.
#include "Widgets/ElideLabel.h"
#include "Widgets/ElidedLabel.h"
#include "Widgets/ScreenSizeSet.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTest>

namespace
{
// Checks ScreenSizeSet as plain arithmetic and the two eliding labels by what they report and
// paint. The label tests each create the offscreen application first, because a QWidget needs a
// running QApplication. Painted results are compared with grabs of ordinary QLabels set up alike,
// so no stored pictures are needed and the installed font may vary. The order inside a label test
// matters: text, size, mode and paint each change a different part of the label's state, and the
// checks sit between those steps.
TEST(ScreenSizeSet, ScalesEachDimensionRoundingHalvesAwayFromZeroAndPicksTheTierByScreenHeight)
{
    const double twoThirds = 0.6666666666666666;
    struct Row
    {
        QSize base;
        double first, second;
        QSize medium, small;
    };
    // Medium is the base times the first factor and small the base times the second, each rounded
    // on its own. 70x40 by two thirds is 46.67x26.67, hence 47x27. The 3x5 row holds the halves:
    // 1.5 becomes 2 and 2.5 becomes 3, where rounding to even would give 2. It also shows that
    // small comes from the base and not from medium, which would give 1x2.
    const Row rows[] = {
        {{24, 24}, 1, twoThirds, {24, 24}, {16, 16}},
        {{70, 40}, 1, twoThirds, {70, 40}, {47, 27}},
        {{192, 192}, 1, twoThirds, {192, 192}, {128, 128}},
        {{192, 192}, 1, 0.625, {192, 192}, {120, 120}},
        {{3, 5}, 0.5, 0.5, {2, 3}, {2, 3}},
        {{100, 56}, 1, twoThirds, {100, 56}, {67, 37}},
        {{0, 0}, 1, twoThirds, {0, 0}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.base.width() << "x" << row.base.height() << " by " << row.second);
        const ScreenSizeSet sizes(row.base, row.first, row.second);
        EXPECT_EQ(sizes.large, row.base);
        EXPECT_EQ(sizes.medium, row.medium);
        EXPECT_EQ(sizes.small, row.small);
        EXPECT_EQ(sizes.firstFactor, row.first);
        EXPECT_EQ(sizes.secondFactor, row.second);
    }

    const ScreenSizeSet sizes({70, 40}, 1, twoThirds);
    // Both sides of each boundary: 720 already belongs to medium and 1080 to large. Heights of 0
    // and 2160 stay in the outer tiers.
    const std::pair<int, QSize> tiers[] = {{0, sizes.small},     {719, sizes.small},  {720, sizes.medium},
                                           {1079, sizes.medium}, {1080, sizes.large}, {2160, sizes.large}};
    for (const auto& [height, size] : tiers)
        EXPECT_EQ(sizes.forScreenHeight(height), size) << height;
    // The table above compares with the set's own members, so this line pins one result as plain
    // numbers.
    EXPECT_EQ(ScreenSizeSet({70, 40}, 1, twoThirds).forScreenHeight(719), QSize(47, 27));
}

// A label that counts its paints.
class CountingElideLabel : public ElideLabel
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Counts each paint, including those that grab() causes, so counts have to be compared
        // before the label is grabbed.
        ++paints;
        ElideLabel::paintEvent(event);
    }
};

QImage shown(QWidget& widget)
{
    // Grabbing renders the widget at once, even if it was never shown. Both sides get one pixel
    // format, since images of different formats need not compare equal.
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(ElideLabel, WithoutAModeItPaintsWrapsAndSizesLikeAPlainLabelRichTextIncluded)
{
    softphone_test::OffscreenApplication offscreen;
    const QString text = QStringLiteral("<b>Alice Example</b> and a <i>rather long</i> second part that has to wrap");
    QLabel plain;
    ElideLabel elide;
    EXPECT_EQ(elide.elideMode(), Qt::ElideNone);
    // The cast gives both list entries the type QLabel*, without which the list's element type
    // cannot be deduced.
    for (QLabel* label : {&plain, static_cast<QLabel*>(&elide)}) {
        label->setText(text);
        label->setWordWrap(true);
        label->setFixedWidth(120);
    }
    EXPECT_EQ(elide.textFormat(), plain.textFormat());
    EXPECT_EQ(elide.sizeHint(), plain.sizeHint());
    EXPECT_EQ(elide.minimumSizeHint(), plain.minimumSizeHint());
    EXPECT_EQ(elide.heightForWidth(120), plain.heightForWidth(120));
    // Guards the comparisons above: if the text fitted on one line, they would say nothing about
    // wrapping.
    EXPECT_GT(elide.heightForWidth(120), QFontMetrics(elide.font()).height()) << "the text wraps";
    for (QLabel* label : {&plain, static_cast<QLabel*>(&elide)})
        label->resize(120, label->heightForWidth(120));
    const QImage expected = shown(plain);
    EXPECT_EQ(shown(elide), expected);
    EXPECT_NE(expected, QImage(expected.size(), expected.format())) << "something was drawn";
}

TEST(ElideLabel, ModeRightCutsTheEndAndSettingTheModeAloneDoesNotRepaint)
{
    softphone_test::OffscreenApplication offscreen;
    const QString text = QStringLiteral("Alexandra Montgomery-Featherstonehaugh of the accounts department");
    CountingElideLabel label;
    label.setText(text);
    label.resize(140, 30);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    // Waits for the first paint and then drains the queue, so that a late paint from showing the
    // window is not blamed on the mode change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.paints > 0; }));
    QCoreApplication::processEvents();
    const int before = label.paints;

    label.setElideMode(Qt::ElideRight);
    EXPECT_EQ(label.elideMode(), Qt::ElideRight);
    QCoreApplication::processEvents();
    // Leaves time for a repaint that might have been queued, because update() paints later and not
    // within the call.
    QTest::qWait(50);
    EXPECT_EQ(label.paints, before) << "the mode is only stored";
    EXPECT_EQ(label.property("elideMode").value<Qt::TextElideMode>(), Qt::ElideRight);

    const QFontMetrics metrics(label.font());
    // With a mode set, the least size is one line high and as wide as three full stops, not as the
    // single ellipsis character.
    EXPECT_EQ(label.minimumSizeHint(), QSize(metrics.horizontalAdvance(QStringLiteral("...")), metrics.height()));

    // The painted line is the start of the text and the ellipsis, as a plain label shows that elided text.
    const QString cut = metrics.elidedText(text, Qt::ElideRight, label.contentsRect().width());
    // The text must really be too wide for the label, and the check below removes exactly one
    // character as the ellipsis.
    ASSERT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_TRUE(text.startsWith(cut.chopped(1)));
    QLabel plain(cut);
    // Alignment and size have to match, or the same line would land on other pixels.
    plain.setAlignment(label.alignment());
    plain.resize(label.size());
    EXPECT_EQ(shown(label), shown(plain));

    QLabel uncut(text);
    uncut.resize(label.size());
    EXPECT_NE(shown(label), shown(uncut)) << "a plain label would clip the text instead";
}

TEST(ElidedLabel, TellsTheFullTextInTheToolTipOnlyWhileItIsCutAndKeepsSixAverageCharacters)
{
    softphone_test::OffscreenApplication offscreen;
    const QString text = QStringLiteral("Bartholomew Featherstonehaugh");
    ElidedLabel label;
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(label.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    label.setText(text);
    // Setting the text puts it into the tool tip straight away; only a paint knows the width and
    // can clear it.
    EXPECT_EQ(label.toolTip(), text) << "until the first paint decides";
    EXPECT_EQ(label.fullText(), text);
    EXPECT_TRUE(label.text().isEmpty()) << "the label's own text is never set";

    const QFontMetrics metrics(label.font());
    label.resize(metrics.horizontalAdvance(text) + 20, 30);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    // Painting decides the tool tip and sets the least width, so each resize here is followed by
    // repaint(), which paints immediately.
    label.repaint();
    EXPECT_TRUE(label.toolTip().isEmpty()) << "the text fits";
    EXPECT_EQ(label.minimumWidth(), 6 * metrics.averageCharWidth());

    label.resize(metrics.horizontalAdvance(text) / 2, 30);
    label.repaint();
    EXPECT_EQ(label.toolTip(), text) << "the text is cut";
    const QImage cut = shown(label);

    label.resize(1, 30);
    label.repaint();
    // The earlier paint left a minimum width, which overrides the requested 1 pixel: with an
    // average character of 7 pixels, for instance, the label stays 42 wide.
    EXPECT_EQ(label.width(), 6 * metrics.averageCharWidth()) << "never narrower after a paint";

    label.setMinimumWidth(0);
    label.resize(metrics.horizontalAdvance(text) + 20, 30);
    label.setText(QStringLiteral("Bo"));
    // Even a short text that fits is in the tool tip until the next paint.
    EXPECT_EQ(label.toolTip(), QStringLiteral("Bo"));
    label.repaint();
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_NE(shown(label), cut);
}
} // namespace
