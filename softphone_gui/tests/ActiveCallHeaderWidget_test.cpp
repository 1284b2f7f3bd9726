// The active calls' header widget as its form builds it: names, an empty title, the fixed height and least width,
// a label that fills the row, no parent, and the form deleted before the widget; the drag handle and the widget
// helpers beside it.
#include "CallScreens/ActiveCallHeaderWidget.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/DragableWidget.h"
#include "Utils/WidgetUtils.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTest>

namespace
{
// The widget has no parent, so the test owns it and deletes it itself at the end. The checks
// before the resizes run while it is still hidden and untouched, so they see what its constructor
// alone has set.
TEST(ActiveCallHeaderWidget, TheFormNamesTheWidgetFixesItsHeightAndLetsTheEmptyTitleFillTheRow)
{
    softphone_test::OffscreenApplication offscreen;
    auto* header = new ActiveCallHeaderWidget;
    EXPECT_EQ(header->parent(), nullptr);
    EXPECT_EQ(header->objectName(), QStringLiteral("ActiveCallHeaderWidget"));
    EXPECT_STREQ(header->metaObject()->className(), "ActiveCallHeaderWidget");
    EXPECT_EQ(header->size(), QSize(320, 40));
    EXPECT_TRUE(header->hasMouseTracking());
    EXPECT_TRUE(header->windowTitle().isEmpty());
    EXPECT_EQ(header->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    auto* title = header->findChild<QLabel*>(QStringLiteral("headerTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text().isEmpty());
    EXPECT_EQ(title->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    auto* layout = qobject_cast<QHBoxLayout*>(header->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->objectName(), QStringLiteral("horizontalLayout"));
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins());

    // Each pair is a size asked for and the size that must result: the height stays 40 and the
    // width is at least 310. So 500x10 gives 500x40, 200x40 gives 310x40, and 800x90 gives 800x40.
    const std::pair<QSize, QSize> sizes[] = {{{500, 10}, {500, 40}}, {{200, 40}, {310, 40}}, {{800, 90}, {800, 40}}};
    for (const auto& [asked, given] : sizes) {
        header->resize(asked);
        EXPECT_EQ(header->size(), given) << asked.width() << "x" << asked.height();
    }
    header->show();
    header->resize(500, 40);
    // Qt may leave the layout to a later pass of the event loop; activating it now makes the
    // label's geometry that of the 500 wide row.
    layout->activate();
    EXPECT_EQ(title->geometry(), QRect(0, 0, 500, 40));
    header->setTitle(QStringLiteral("Active calls"));
    EXPECT_EQ(title->text(), QStringLiteral("Active calls"));

    // The form goes first: by the destructor's end the label, a child of the widget, is gone with it.
    const QPointer<QLabel> label(title);
    delete header;
    // The guarded pointer clears itself when its label is destroyed, so null proves the label is
    // gone. The raw title pointer must not be used after the delete.
    EXPECT_TRUE(label.isNull());
}

TEST(DragableWidget, TakesItsWindowAlongOnlyWhileDraggingIsEnabled)
{
    softphone_test::OffscreenApplication offscreen;
    QWidget window;
    auto* handle = new DragableWidget(&window);
    handle->setGeometry(0, 0, 100, 30);
    window.resize(200, 100);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    // The whole gesture is played before setDragEnabled is called, which shows that dragging is
    // off by default.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(handle, QPoint(40, 30));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(window.pos(), start) << "dragging is off";

    handle->setDragEnabled(true);
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(handle->isDragging());
    QTest::mouseMove(handle, QPoint(40, 30));
    // The pointer went from (10, 10) to (40, 30) on the handle, so the parent window must have
    // moved by the difference, (30, 20).
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_FALSE(handle->isDragging());
}

TEST(WidgetUtils, SetAPropertyForTheStyleAndTheStaysOnTopFlag)
{
    softphone_test::OffscreenApplication offscreen;
    QWidget widget;
    widget.setStyleSheet(QStringLiteral("QWidget[ringing=\"true\"] { background-color: #ff0000; }"));
    WidgetUtils::setBoolProperty(&widget, "ringing", true);
    EXPECT_TRUE(widget.property("ringing").toBool());
    // The second argument sets or clears the flag, the third decides whether the widget ends up
    // shown. Both are checked, as Qt hides a widget when its window flags change.
    WidgetUtils::setStaysOnTop(&widget, true, false);
    EXPECT_TRUE(widget.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(widget.isVisible());
    WidgetUtils::setStaysOnTop(&widget, false, true);
    EXPECT_FALSE(widget.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(widget.isVisible());
    // A null widget must be tolerated; the check is only that the call returns.
    WidgetUtils::setBoolProperty(nullptr, "ringing", true);
}
} // namespace
