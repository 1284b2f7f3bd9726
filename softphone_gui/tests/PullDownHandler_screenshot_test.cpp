// The pull-down strip over a list of six names as a person sees it, dragged with the mouse: pulled part way ("Pull down
// to update" with the down arrow), pulled far enough ("Release to update" with the up arrow), released (the busy bar
// and "Updating"), and at rest again once the refresh is done; under the theme's defaults and the embedded Roboto,
// shown under Xvfb, grabbed and compared by ImageMagick with the committed references (at most 0.5 % of the pixels
// may differ by more than 5 %). "--update-reference" writes them anew.
#include "PullDownTestSupport.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QStringListModel>
#include <QTest>

#include <string>
#include <vector>

namespace
{
using softphone_test::RefreshingList;

struct Shot
{
    const char* name;
    int state;
};
const Shot shots[] = {{"PullDown_pull.png", PullDownAndRefreshWidget::PullToUpdate},
                      {"PullDown_release.png", PullDownAndRefreshWidget::ReleaseToUpdate},
                      {"PullDown_updating.png", PullDownAndRefreshWidget::Updating},
                      {"PullDown_idle.png", PullDownAndRefreshWidget::Idle}};

TEST(PullDownScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the pull-down strip's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    {
        Resources::instance().reload();
        RefreshingList screen;
        QStringListModel names({QStringLiteral("Alice Brown"), QStringLiteral("Bob Marsh"), QStringLiteral("Carol Lee"),
                                QStringLiteral("Dan Ortiz"), QStringLiteral("Eve Novak"),
                                QStringLiteral("Frank Moss")});
        screen.list->setModel(&names);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        QApplication::processEvents();

        // Each state's grab, the strip's layout settled first; the busy bar is grabbed before any other paint of it,
        // so that its sweep is at its start.
        auto grab = [&](const Shot& shot) {
            ASSERT_EQ(screen.strip->state(), shot.state) << shot.name;
            screen.strip->layout()->activate();
            ASSERT_TRUE(screen.grab().save(QString::fromStdString((probe.folder() / shot.name).string()), "PNG"));
        };
        // The pointer's places on the screen, which stays while the list moves down under it.
        QWidget* viewport = screen.list->viewport();
        QPoint at(160, 60);
        auto moveBy = [&](int dy, int times) {
            for (int i = 0; i < times; ++i)
                QTest::mouseMove(viewport, viewport->mapFrom(&screen, at += QPoint(0, dy)));
            QApplication::processEvents();
        };
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, viewport->mapFrom(&screen, at));
        // Pulled down 40 pixels in two moves, then 40 more: the strip holds 80 of its 86, and the next move asks for
        // the release.
        moveBy(20, 2);
        grab(shots[0]);
        moveBy(20, 3);
        grab(shots[1]);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, viewport->mapFrom(&screen, at));
        grab(shots[2]);
        screen.finishRefresh();
        QApplication::processEvents();
        grab(shots[3]);
    }
    Resources::instance().clear();
    application.setStyleSheet(QString());
}

TEST(PullDownScreenshot, EachStateOfTheStripLooksAsItsCommittedReference)
{
    softphone_test::expectShotsLikeReferences("PullDownScreenshotProbe", softphone_test::namesOf(shots));
}
} // namespace
