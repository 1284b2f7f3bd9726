// The gesture widgets on real widgets offscreen: a single click is reported at once by the button and as a user click
// 300 ms after its release; a double click, a right click and a long press (by mouse and by touch, through Qt's
// tap-and-hold recogniser) each take the press so that no user click follows; a disabled button reports nothing, not
// even a click whose delay ends while it is disabled; the frame and the portrait report left presses.
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/ActionButton.h"
#include "Widgets/ActionFrame.h"
#include "Widgets/ActionLabel.h"
#include "Widgets/ActionPortraitLabel.h"
#include "Widgets/GesturedButton.h"
#include "Widgets/ThemedButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGesture>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace
{
// Longer than the single-click delay with room for a loaded machine: a user click that has not come by then never
// comes.
const int noClickWait = 700;

// One kind of gesture widget, made in a shown window.
struct Kind
{
    const char* name;
    std::function<QWidget*(QWidget*)> make;
    bool button;
};

const Kind kinds[] = {
    {"GesturedButton", [](QWidget* parent) { return new GesturedButton(parent); }, true},
    {"ActionButton", [](QWidget* parent) { return new ActionButton(parent); }, true},
    {"ThemedButton", [](QWidget* parent) { return new ThemedButton(parent); }, true},
    {"ActionLabel", [](QWidget* parent) { return new ActionLabel(parent); }, false},
};

// The widget of the kind in a shown window, and spies on its four gesture signals and, for a button, `clicked()`.
struct Gestured
{
    explicit Gestured(const Kind& kind) : widget(kind.make(&window))
    {
        widget->setGeometry(10, 10, 120, 40);
        window.resize(200, 100);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (kind.button)
            clicked = std::make_unique<QSignalSpy>(widget, SIGNAL(clicked()));
    }
    // The four gesture signals' counts as "clicked double long right".
    std::string counts() const
    {
        return std::to_string(user.count()) + " " + std::to_string(doubled.count()) + " " +
               std::to_string(longPressed.count()) + " " + std::to_string(right.count());
    }
    int buttonClicks() const { return clicked ? static_cast<int>(clicked->count()) : 0; }

    QWidget window;
    QWidget* widget;
    QSignalSpy user{widget, SIGNAL(onUserClicked())};
    QSignalSpy doubled{widget, SIGNAL(onUserDoubleClicked())};
    QSignalSpy longPressed{widget, SIGNAL(onUserLongPressed())};
    QSignalSpy right{widget, SIGNAL(onUserRightClicked())};
    std::unique_ptr<QSignalSpy> clicked;
};

// A double click as a display delivers it: press, release, the second press as a double-click event, release.
void doubleClick(QWidget* widget)
{
    const QPoint at = widget->rect().center();
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    QMouseEvent second(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(widget, &second);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

TEST(WidgetsGestures, OneClickIsAButtonClickAtOnceAndAUserClickNoSoonerThanTheDelay)
{
    softphone_test::OffscreenApplication offscreen;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Gestured target(kind);
        QElapsedTimer sinceRelease;
        sinceRelease.start();
        QTest::mouseClick(target.widget, Qt::LeftButton);
        EXPECT_EQ(target.buttonClicks(), kind.button ? 1 : 0);
        EXPECT_EQ(target.counts(), "0 0 0 0");
        EXPECT_TRUE(target.user.wait(1000));
        EXPECT_GE(sinceRelease.elapsed(), 300);
        EXPECT_EQ(target.counts(), "1 0 0 0");
        // The timer fires once per release.
        EXPECT_FALSE(target.user.wait(noClickWait));
    }
}

TEST(WidgetsGestures, ADoubleClickARightClickAndALongPressTakeThePressSoNoUserClickFollows)
{
    softphone_test::OffscreenApplication offscreen;
    QTapAndHoldGesture::setTimeout(200);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        {
            Gestured target(kind);
            doubleClick(target.widget);
            EXPECT_EQ(target.counts(), "0 1 0 0");
            // The base handler takes the double click's second press as a press.
            EXPECT_EQ(target.buttonClicks(), kind.button ? 2 : 0);
            EXPECT_FALSE(target.user.wait(noClickWait));
            EXPECT_EQ(target.counts(), "0 1 0 0");
        }
        {
            Gestured target(kind);
            QTest::mousePress(target.widget, Qt::RightButton);
            EXPECT_EQ(target.counts(), "0 0 0 1");
            QTest::mouseRelease(target.widget, Qt::RightButton);
            EXPECT_FALSE(target.user.wait(noClickWait));
            EXPECT_EQ(target.counts(), "0 0 0 1");
            EXPECT_EQ(target.buttonClicks(), 0);
        }
        {
            Gestured target(kind);
            QTest::mousePress(target.widget, Qt::LeftButton);
            EXPECT_TRUE(target.longPressed.wait(2000));
            QTest::mouseRelease(target.widget, Qt::LeftButton);
            EXPECT_FALSE(target.user.wait(noClickWait));
            EXPECT_EQ(target.counts(), "0 0 1 0");
        }
        {
            Gestured target(kind);
            // Each kind's touch at a point of its own: the touches of the test come with times that hardly move
            // on, and one at the point of the kind before would be taken for the second press of a double click.
            std::unique_ptr<QPointingDevice> touchscreen(QTest::createTouchDevice());
            const QPoint at = target.widget->mapTo(&target.window, QPoint(15 + 30 * int(&kind - kinds), 20));
            QTest::touchEvent(&target.window, touchscreen.get()).press(0, at);
            EXPECT_TRUE(target.longPressed.wait(2000));
            QTest::touchEvent(&target.window, touchscreen.get()).release(0, at);
            EXPECT_FALSE(target.user.wait(noClickWait));
            EXPECT_EQ(target.counts(), "0 0 1 0");
        }
    }
}

TEST(WidgetsGestures, ADisabledButtonReportsNothingAndAClickWhoseDelayEndsWhileDisabledIsDropped)
{
    softphone_test::OffscreenApplication offscreen;
    QTapAndHoldGesture::setTimeout(200);
    for (const Kind& kind : kinds) {
        if (!kind.button)
            continue;
        SCOPED_TRACE(kind.name);
        {
            Gestured target(kind);
            target.widget->setEnabled(false);
            QTest::mouseClick(target.widget, Qt::LeftButton);
            QTest::mouseClick(target.widget, Qt::RightButton);
            doubleClick(target.widget);
            QTest::mousePress(target.widget, Qt::LeftButton);
            EXPECT_FALSE(target.user.wait(noClickWait));
            QTest::mouseRelease(target.widget, Qt::LeftButton);
            EXPECT_EQ(target.counts(), "0 0 0 0");
            EXPECT_EQ(target.buttonClicks(), 0);
        }
        {
            Gestured target(kind);
            QTest::mouseClick(target.widget, Qt::LeftButton);
            target.widget->setEnabled(false);
            EXPECT_FALSE(target.user.wait(noClickWait));
            // Dropped, not delivered once the button is enabled again.
            target.widget->setEnabled(true);
            EXPECT_FALSE(target.user.wait(noClickWait));
            EXPECT_EQ(target.counts(), "0 0 0 0");
            EXPECT_EQ(target.buttonClicks(), 1);
        }
    }
}

TEST(WidgetsGestures, TheFrameReportsLeftPressesWhileEnabledAndThePortraitAlsoWhileDisabled)
{
    softphone_test::OffscreenApplication offscreen;
    QWidget window;
    auto* frame = new ActionFrame(&window);
    auto* portrait = new ActionPortraitLabel(&window);
    frame->setGeometry(0, 0, 50, 50);
    portrait->setGeometry(60, 0, 50, 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy frameClicks(frame, &ActionFrame::onUserClicked);
    QSignalSpy portraitClicks(portrait, &ActionPortraitLabel::onUserClicked);

    for (QWidget* widget : {static_cast<QWidget*>(frame), static_cast<QWidget*>(portrait)}) {
        QTest::mouseClick(widget, Qt::LeftButton);
        QTest::mouseClick(widget, Qt::RightButton);
        QTest::mouseClick(widget, Qt::MiddleButton);
    }
    EXPECT_EQ(frameClicks.count(), 1);
    EXPECT_EQ(portraitClicks.count(), 1);

    frame->setEnabled(false);
    portrait->setEnabled(false);
    QTest::mouseClick(frame, Qt::LeftButton);
    QTest::mouseClick(portrait, Qt::LeftButton);
    QTest::mouseClick(portrait, Qt::RightButton);
    EXPECT_EQ(frameClicks.count(), 1);
    EXPECT_EQ(portraitClicks.count(), 2);
}
} // namespace
