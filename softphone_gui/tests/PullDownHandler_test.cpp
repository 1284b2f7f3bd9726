// The pull-down refresh over a test subclass with a content widget at (0, 40) and the strip at its resting place: the
// resting place taken once, the pull within the strip's height, the release that refreshes, the switch that turns it
// off, and the strip's own states and gradient.
#include "PullDownTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"
#include "Widgets/PullDownAndRefreshWidget.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace
{
using softphone_test::RefreshingList;

QString labelText(PullDownAndRefreshWidget* strip)
{
    return strip->findChild<QLabel*>(QStringLiteral("pullDownAndUpdateLabel"))->text();
}

class PullDownHandlerTest : public ::testing::Test
{
protected:
    softphone_test::OffscreenApplication offscreen;
};

TEST_F(PullDownHandlerTest, TheRestingPlaceIsTakenOnceAtTheFirstShow)
{
    RefreshingList screen;
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    // A layout moves the content later: the pull still returns to where it was first shown.
    screen.content->move(0, 70);
    screen.list->hide();
    screen.list->show();
    emit screen.list->panUpdated(QPoint(0, 10));
    emit screen.list->panEnded();
    EXPECT_EQ(screen.content->pos(), QPoint(0, 40));
}

TEST_F(PullDownHandlerTest, APullMovesTheContentUntilTheStripIsFullAndAReleaseThenRefreshes)
{
    RefreshingList screen;
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    PullDownAndRefreshWidget* strip = screen.strip;
    EXPECT_EQ(strip->state(), PullDownAndRefreshWidget::Idle);

    // Up above the start: nothing moves.
    emit screen.list->panUpdated(QPoint(0, -10));
    EXPECT_EQ(screen.content->y(), 40);
    EXPECT_EQ(strip->state(), PullDownAndRefreshWidget::Idle);

    int y = 40;
    for (int dy : {10, 30, 50}) {
        SCOPED_TRACE(dy);
        RefreshingList fresh;
        fresh.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        emit fresh.list->panUpdated(QPoint(0, dy));
        EXPECT_EQ(fresh.strip->state(), PullDownAndRefreshWidget::PullToUpdate);
        EXPECT_EQ(fresh.content->y(), 40 + dy);
        EXPECT_EQ(labelText(fresh.strip), QStringLiteral("Pull down to update"));
        // Released too early: back in place and idle.
        emit fresh.list->panEnded();
        EXPECT_EQ(fresh.content->y(), 40);
        EXPECT_EQ(fresh.strip->state(), PullDownAndRefreshWidget::Idle);
        EXPECT_EQ(fresh.refreshes, 0);
    }

    // Pulled past the strip's height: "release", and no further move.
    emit screen.list->panUpdated(QPoint(0, 50));
    y = screen.content->y();
    emit screen.list->panUpdated(QPoint(0, 40));
    EXPECT_EQ(strip->state(), PullDownAndRefreshWidget::ReleaseToUpdate);
    EXPECT_EQ(labelText(strip), QStringLiteral("Release to update"));
    emit screen.list->panUpdated(QPoint(0, 40));
    EXPECT_EQ(screen.content->y(), y);

    // Released: the refresh, the strip busy and 56 high.
    emit screen.list->panEnded();
    EXPECT_EQ(screen.refreshes, 1);
    EXPECT_EQ(strip->state(), PullDownAndRefreshWidget::Updating);
    EXPECT_EQ(labelText(strip), QStringLiteral("Updating"));
    EXPECT_TRUE(strip->findChild<QProgressBar*>(QStringLiteral("progressBar"))->isVisibleTo(strip));
    EXPECT_FALSE(strip->findChild<QLabel*>(QStringLiteral("refreshImage"))->isVisibleTo(strip));
    EXPECT_EQ(strip->minimumHeight(), 56);
    EXPECT_FALSE(screen.content->isEnabled());
    // Pans are ignored while updating.
    emit screen.list->panUpdated(QPoint(0, 5));
    EXPECT_EQ(strip->state(), PullDownAndRefreshWidget::Updating);

    screen.finishRefresh();
    EXPECT_EQ(strip->state(), PullDownAndRefreshWidget::Idle);
    EXPECT_EQ(screen.content->pos(), QPoint(0, 40));
    EXPECT_TRUE(screen.content->isEnabled());
    EXPECT_EQ(strip->minimumHeight(), 0);
    EXPECT_FALSE(strip->findChild<QProgressBar*>(QStringLiteral("progressBar"))->isVisibleTo(strip));
}

TEST_F(PullDownHandlerTest, WithPullDownOffEveryPanIsIgnored)
{
    RefreshingList screen(false);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    for (int dy : {10, 50, 100})
        emit screen.list->panUpdated(QPoint(0, dy));
    EXPECT_EQ(screen.content->y(), 40);
    EXPECT_EQ(screen.strip->state(), PullDownAndRefreshWidget::Idle);
}

TEST_F(PullDownHandlerTest, TheStripStartsIdleAndItsGradientStartsOnTheDarkenedMainBackground)
{
    PullDownAndRefreshWidget strip;
    EXPECT_EQ(strip.objectName(), QStringLiteral("PullDownAndRefreshWidget"));
    EXPECT_EQ(strip.state(), PullDownAndRefreshWidget::Idle);
    EXPECT_EQ(strip.sizeHint(), QSize(320, 0));
    EXPECT_EQ(strip.minimumSizeHint(), QSize(135, 0));
    EXPECT_EQ(strip.maximumHeight(), 86);
    EXPECT_FALSE(strip.findChild<QProgressBar*>(QStringLiteral("progressBar"))->isVisibleTo(&strip));
    EXPECT_FALSE(strip.findChild<QLabel*>(QStringLiteral("refreshImage"))->pixmap().isNull());

    RefreshingList screen;
    const QString main = Resources::instance().colorValue(QStringLiteral("desktopth_color_bg_main"));
    const QString darker = QColor(main).darker(110).name();
    ASSERT_EQ(darker.size(), 7);
    EXPECT_EQ(screen.strip->styleSheet(),
              QStringLiteral("PullDownAndRefreshWidget{background-color: qlineargradient(spread:pad, x1: 0, y1: 0, x2: "
                             "0, y2: 1, stop: 0 %1, stop: 1 %2);}")
                  .arg(darker, main));
    screen.hideRefreshWidget();
    EXPECT_FALSE(screen.strip->isVisibleTo(&screen));
}
} // namespace
