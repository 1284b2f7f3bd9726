// The list view with events over 20 rows in a view of 10, offscreen, driven by Qt Test's mouse events: what an
// empty list passes on, the single, double, right and middle clicks, the long press, panning, a disabled view, the
// guard after the window's activation, the show signal, and the two selection helpers.
#include "SoftphoneGuiTestSupport.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ListViewWithEvents.h"

#include <gtest/gtest.h>

#include <QGestureEvent>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTapAndHoldGesture>
#include <QTest>

#include <memory>

namespace
{
// Every test gets a new view, model and set of spies. The members are built in declaration order
// before the constructor's body runs: the application object first, then the model and the view,
// and last the spies, which connect to the view. They are destroyed in reverse, so the spies go
// before the view they watch.
class ListViewWithEventsTest : public ::testing::Test
{
protected:
    ListViewWithEventsTest()
    {
        // A single click is reported only once this interval has passed, so it sets the scale for
        // the waits below: 300 or 400 ms without a signal is long enough to prove that none comes,
        // and 1000 ms leaves ample room for one that should.
        QApplication::setDoubleClickInterval(250);
        QStringList rows;
        for (int row = 0; row < 20; ++row)
            rows.push_back(QStringLiteral("row %1").arg(row));
        model.setStringList(rows);
        view.setUniformItemSizes(true);
        view.setModel(&model);
        // The height is taken from the first row's size hint, so the model has to be set before.
        // Ten rows fit, and the tests click no row above 9, so each clicked position lies in view.
        view.resize(200, view.sizeHintForRow(0) * 10);
    }
    // A fatal assertion ends only this helper, not the test that called it.
    void show()
    {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // visualRect gives viewport coordinates, so these points have to be used with events sent to
    // the viewport, not to the view itself.
    QPoint rowCenter(int row) { return view.visualRect(model.index(row)).center(); }
    QWidget* viewport() { return view.viewport(); }

    softphone_test::OffscreenApplication offscreen;
    QStringListModel model;
    ListViewWithEvents view;
    QSignalSpy clicked{&view, &ListViewWithEvents::onLeftMouseClicked};
    QSignalSpy doubleClicked{&view, &ListViewWithEvents::onLeftMouseDoubleClicked};
    QSignalSpy rightClicked{&view, &ListViewWithEvents::onRightMouseClicked};
    QSignalSpy longPressed{&view, &ListViewWithEvents::onUserLongPressed};
    QSignalSpy panUpdated{&view, &ListViewWithEvents::panUpdated};
    QSignalSpy panEnded{&view, &ListViewWithEvents::panEnded};
};

TEST_F(ListViewWithEventsTest, AnEmptyListPassesEveryMouseEventOnAndReportsNothing)
{
    // With panning on, the missing pan signals are due to the empty list and not to the setting.
    view.enablePan();
    QStringListModel empty;
    // Both kinds of empty are tried: no model at all, and a model without rows.
    for (QAbstractItemModel* shown :
         {static_cast<QAbstractItemModel*>(nullptr), static_cast<QAbstractItemModel*>(&empty)}) {
        view.setModel(shown);
        show();
        QTest::mousePress(viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(viewport(), QPoint(10, 40));
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, QPoint(10, 40));
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseClick(viewport(), Qt::RightButton, {}, QPoint(10, 10));
        // Outlasts the 250 ms interval, so a click timer started by any of the events above would
        // have fired by now.
        QTest::qWait(300);
        for (QSignalSpy* spy : {&clicked, &doubleClicked, &rightClicked, &longPressed, &panUpdated, &panEnded})
            EXPECT_EQ(spy->size(), 0) << spy->signal().toStdString();
    }
}

TEST_F(ListViewWithEventsTest, APressBelowTheLastRowReportsOnlyThePanEnd)
{
    model.setStringList({QStringLiteral("one"), QStringLiteral("two")});
    show();
    // 20 pixels under the second of two rows: still inside the view, but no row lies there.
    const QPoint below(10, view.visualRect(model.index(1)).bottom() + 20);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, below);
    QTest::qWait(300);
    EXPECT_EQ(clicked.size(), 0);
    EXPECT_EQ(panEnded.size(), 0) << "pan is off";
    // The same click again, now with panning on. The release reports the end of a pan even though
    // the mouse never moved and no row was hit.
    view.enablePan();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, below);
    QTest::qWait(300);
    EXPECT_EQ(clicked.size(), 0);
    EXPECT_EQ(panEnded.size(), 1);
    // Counts cannot be negative, so a sum of zero means that each of the three is zero.
    EXPECT_EQ(rightClicked.size() + doubleClicked.size() + panUpdated.size(), 0);
}

TEST_F(ListViewWithEventsTest, EachClickKindReportsItsOwnSignalOnceAtItsTime)
{
    show();
    // A left click: one interval after the release, the row current and selected.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCenter(3));
    // mouseClick returns before the event loop can run the timer, so nothing may have been
    // reported yet.
    EXPECT_EQ(clicked.size(), 0) << "not before the interval";
    ASSERT_TRUE(clicked.wait(1000));
    EXPECT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(view.currentIndex().row(), 3);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(3, {}));
    // Qt's own press handling stays out: a press alone selects nothing.
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCenter(1));
    EXPECT_EQ(view.currentIndex().row(), 3);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCenter(1));
    ASSERT_TRUE(clicked.wait(1000));
    EXPECT_EQ(view.currentIndex().row(), 1);

    // A double click: at the second press, and no single click.
    clicked.clear();
    // Qt Test sends the first press and release of the pair as well, so a single click has already
    // begun. The silence of 400 ms below shows that the second press called it off.
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowCenter(5));
    ASSERT_EQ(doubleClicked.size(), 1);
    EXPECT_FALSE(clicked.wait(400));

    // A right click: at the press, nothing at the release.
    QTest::mousePress(viewport(), Qt::RightButton, {}, rowCenter(6));
    ASSERT_EQ(rightClicked.size(), 1);
    EXPECT_EQ(rightClicked[0][0].value<QModelIndex>().row(), 6);
    QTest::mouseRelease(viewport(), Qt::RightButton, {}, rowCenter(6));
    EXPECT_FALSE(clicked.wait(400));

    // A press on one row and a release on another: the click after the interval, the current row unchanged.
    const int current = view.currentIndex().row();
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCenter(7));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCenter(8));
    ASSERT_TRUE(clicked.wait(1000));
    EXPECT_EQ(view.currentIndex().row(), current);
    // The signal carries the view's current index, not the row pressed (7) or the row released on
    // (8).
    EXPECT_EQ(clicked.back()[0].value<QModelIndex>().row(), current);

    // A middle click: the single-click timer too, the current row unchanged.
    clicked.clear();
    QTest::mouseClick(viewport(), Qt::MiddleButton, {}, rowCenter(9));
    ASSERT_TRUE(clicked.wait(1000));
    EXPECT_EQ(view.currentIndex().row(), current);
}

TEST_F(ListViewWithEventsTest, ALongPressIsReportedAndItsReleaseClicksNothing)
{
    // The timeout is static and holds for all such gestures in the process. It is shortened to
    // keep the test quick and put back at the end to 700 ms, Qt's default, for the tests that run
    // later.
    QTapAndHoldGesture::setTimeout(100);
    show();
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCenter(2));
    ASSERT_TRUE(longPressed.wait(2000));
    EXPECT_EQ(longPressed.size(), 1);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCenter(2));
    // The release ends a press that was already reported as long, so no click may follow within
    // the interval.
    EXPECT_FALSE(clicked.wait(400));
    QTapAndHoldGesture::setTimeout(700);
}

TEST_F(ListViewWithEventsTest, PanningReportsRoundedMovesAndTheEndWhileOffMovesAreSwallowed)
{
    show();
    view.setMouseTracking(true);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, rowCenter(1));
    QTest::mouseMove(viewport(), rowCenter(1) + QPoint(0, 15));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowCenter(1) + QPoint(0, 15));
    EXPECT_EQ(panUpdated.size(), 0);
    EXPECT_EQ(panEnded.size(), 0);

    view.enablePan();
    const QPoint start = rowCenter(1);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport(), start + QPoint(0, 10));
    QTest::mouseMove(viewport(), start + QPoint(3, 30));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, start + QPoint(3, 30));
    ASSERT_EQ(panUpdated.size(), 2);
    EXPECT_EQ(panUpdated[0][0].toPoint(), QPoint(0, 10));
    // Each move is reported relative to the one before, not to the press: from (0, 10) to (3, 30)
    // is (3, 20). Adding up the reports gives the whole way.
    EXPECT_EQ(panUpdated[1][0].toPoint(), QPoint(3, 20));
    EXPECT_EQ(panEnded.size(), 1);
}

TEST_F(ListViewWithEventsTest, ADisabledViewReportsTheClickAtTheFirstTickAfterItIsEnabled)
{
    show();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCenter(4));
    // The click is already waiting for its interval when the view is disabled. 600 ms covers that
    // interval more than twice without a report, and enabling the view lets it through, once and
    // not once per interval missed.
    view.setEnabled(false);
    EXPECT_FALSE(clicked.wait(600));
    view.setEnabled(true);
    ASSERT_TRUE(clicked.wait(1000));
    EXPECT_EQ(clicked.size(), 1);
}

TEST_F(ListViewWithEventsTest, TheFirstClickWithin200MillisecondsOfTheActivationIsSwallowed)
{
    show();
    view.setIgnoreClicksOnActivation(true);
    QEvent activate(QEvent::WindowActivate);
    // sendEvent delivers at once, so the 200 ms begin right before the click that follows.
    QApplication::sendEvent(&view, &activate);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCenter(2));
    // This wait also outlasts the 200 ms guard, so the next click on the same row counts.
    EXPECT_FALSE(clicked.wait(400));
    EXPECT_NE(view.currentIndex().row(), 2);
    // After 200 ms clicks count again.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCenter(2));
    ASSERT_TRUE(clicked.wait(1000));
    EXPECT_EQ(view.currentIndex().row(), 2);

    // Without the setting the activation changes nothing.
    view.setIgnoreClicksOnActivation(false);
    // The same activation directly before a click, and this time the click is reported.
    QApplication::sendEvent(&view, &activate);
    clicked.clear();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowCenter(3));
    ASSERT_TRUE(clicked.wait(1000));
}

TEST_F(ListViewWithEventsTest, ShowingReportsVisibilityAndTheHelpersSelectAndClearRows)
{
    // Connected before the view is shown, because showing is what sends the signal.
    QSignalSpy visible(&view, &ListViewWithEvents::visibleChanged);
    show();
    EXPECT_EQ(visible.size(), 1);

    WidgetUtils::selectRow(&view, model.index(4));
    EXPECT_EQ(view.currentIndex().row(), 4);
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(4, {}));
    WidgetUtils::selectRow(&view, model.index(6));
    // Still one: selecting row 6 replaces row 4 instead of adding to it.
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(6, {}));

    WidgetUtils::clearSelection(&view);
    EXPECT_TRUE(view.selectionModel()->selectedRows().isEmpty());
    // Qt keeps the current index apart from the selection, and clearing the selection leaves the
    // current row at 6.
    EXPECT_EQ(view.currentIndex().row(), 6);
}
} // namespace
