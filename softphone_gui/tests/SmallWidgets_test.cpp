// The small input widgets over real events offscreen: the slider that reports where it was clicked, the combo box
// that refuses the wheel, the scroll area whose wheel scrolls sideways, the list views that swallow gestures and take
// dropped files, and the busy panel with its running spinner.
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/AnimatedProgressWidget.h"
#include "Widgets/BaseListView.h"
#include "Widgets/ClickSlider.h"
#include "Widgets/ComboBox.h"
#include "Widgets/ConversationListView.h"
#include "Widgets/HorizontalScrollArea.h"

#include <gtest/gtest.h>

#include <QGestureEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTapAndHoldGesture>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace
{
// A mouse event of the button at the x position, middle height, sent as the system would.
void sendMouse(QWidget& widget, QEvent::Type type, Qt::MouseButton button, int x)
{
    const QPointF local(x, widget.height() / 2);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, widget.mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// A vertical turn of one notch away from the user.
bool sendWheel(QWidget& widget, QPoint angle = {0, -120})
{
    const QPointF local(widget.width() / 2, widget.height() / 2);
    QWheelEvent event(local, widget.mapToGlobal(local), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&widget, &event);
    return event.isAccepted();
}

struct SliderFixture
{
    softphone_test::OffscreenApplication offscreen;
    ClickSlider slider;
    QSignalSpy clicked{&slider, &ClickSlider::posOnClick};

    SliderFixture()
    {
        slider.setOrientation(Qt::Horizontal);
        slider.setRange(0, 100);
        slider.resize(200, 20);
    }
    int lastClick() const { return clicked.constLast().at(0).toInt(); }
};

TEST(ClickSlider, ALeftClickReportsTheValueUnderThePointerAndLeavesTheHandleToTheReceiver)
{
    SliderFixture f;
    f.slider.setIgnoreDrag(true);
    sendMouse(f.slider, QEvent::MouseButtonPress, Qt::LeftButton, 50);
    EXPECT_EQ(f.clicked.count(), 0) << "the press alone reports nothing";
    sendMouse(f.slider, QEvent::MouseButtonRelease, Qt::LeftButton, 50);
    ASSERT_EQ(f.clicked.count(), 1);
    EXPECT_EQ(f.lastClick(), 25);
    EXPECT_EQ(f.slider.value(), 0) << "the release does not move the handle";

    // A receiver that seeks moves it.
    QObject::connect(&f.slider, &ClickSlider::posOnClick, &f.slider, &QSlider::setValue);
    sendMouse(f.slider, QEvent::MouseButtonPress, Qt::LeftButton, 150);
    sendMouse(f.slider, QEvent::MouseButtonRelease, Qt::LeftButton, 150);
    EXPECT_EQ(f.lastClick(), 75);
    EXPECT_EQ(f.slider.value(), 75);

    // The right button does nothing at all, neither paging nor a report.
    sendMouse(f.slider, QEvent::MouseButtonPress, Qt::RightButton, 190);
    sendMouse(f.slider, QEvent::MouseMove, Qt::RightButton, 190);
    sendMouse(f.slider, QEvent::MouseButtonRelease, Qt::RightButton, 190);
    EXPECT_EQ(f.clicked.count(), 2);
    EXPECT_EQ(f.slider.value(), 75);
    // Nor does a release without a press before it.
    sendMouse(f.slider, QEvent::MouseButtonRelease, Qt::LeftButton, 10);
    EXPECT_EQ(f.clicked.count(), 2);
}

TEST(ClickSlider, AReleaseOutsideReportsAValueOutOfRangeAndDragsMoveTheHandleUnlessIgnored)
{
    SliderFixture f;
    f.slider.setIgnoreDrag(true);
    sendMouse(f.slider, QEvent::MouseButtonPress, Qt::LeftButton, 100);
    sendMouse(f.slider, QEvent::MouseMove, Qt::LeftButton, -20);
    EXPECT_EQ(f.slider.value(), 0) << "drags are ignored";
    sendMouse(f.slider, QEvent::MouseButtonRelease, Qt::LeftButton, -20);
    ASSERT_EQ(f.clicked.count(), 1);
    EXPECT_EQ(f.lastClick(), -10);

    // Following the pointer, limited to the range, and the release still reports.
    f.slider.setIgnoreDrag(false);
    sendMouse(f.slider, QEvent::MouseButtonPress, Qt::LeftButton, 20);
    EXPECT_EQ(f.slider.value(), 0) << "a press alone moves nothing";
    const std::pair<int, int> moves[] = {{40, 20}, {120, 60}, {260, 100}, {-50, 0}, {180, 90}};
    for (const auto& [x, value] : moves) {
        sendMouse(f.slider, QEvent::MouseMove, Qt::LeftButton, x);
        EXPECT_EQ(f.slider.value(), value) << "x " << x;
    }
    sendMouse(f.slider, QEvent::MouseButtonRelease, Qt::LeftButton, 180);
    ASSERT_EQ(f.clicked.count(), 2);
    EXPECT_EQ(f.lastClick(), 90);
    // Once released, moves no longer drag.
    sendMouse(f.slider, QEvent::MouseMove, Qt::NoButton, 20);
    EXPECT_EQ(f.slider.value(), 90);
}

TEST(ComboBox, WithTheWheelOffNeitherTheSelectionNorThePageAroundItMoves)
{
    softphone_test::OffscreenApplication offscreen;
    QScrollArea page;
    page.resize(200, 100);
    auto* content = new QWidget;
    content->setMinimumSize(180, 1000);
    auto* layout = new QVBoxLayout(content);
    auto* box = new ComboBox(content);
    box->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    box->setCurrentIndex(1);
    layout->addWidget(box);
    layout->addStretch();
    page.setWidget(content);
    page.show();
    QCoreApplication::processEvents();
    ASSERT_GT(page.verticalScrollBar()->maximum(), 0);

    box->wheelDisabled = true;
    sendWheel(*box);
    sendWheel(*box, {0, 120});
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(page.verticalScrollBar()->value(), 0) << "the page does not scroll";

    // With the wheel on, the box takes it as a combo box does.
    box->wheelDisabled = false;
    sendWheel(*box);
    EXPECT_EQ(box->currentIndex(), 2);
}

TEST(ComboBox, EachConstructionTurnsTheAnimatedOpeningOffForTheWholeApplication)
{
    softphone_test::OffscreenApplication offscreen;
    QApplication::setEffectEnabled(Qt::UI_General, true);
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, true);
    ASSERT_TRUE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
    {
        const ComboBox first;
    }
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, true);
    const ComboBox second;
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
}

TEST(HorizontalScrollArea, AVerticalWheelTurnScrollsSideways)
{
    softphone_test::OffscreenApplication offscreen;
    HorizontalScrollArea area;
    area.resize(200, 100);
    auto* content = new QWidget;
    content->setMinimumSize(2000, 80);
    area.setWidget(content);
    area.show();
    QCoreApplication::processEvents();
    ASSERT_GT(area.horizontalScrollBar()->maximum(), 0);
    sendWheel(*area.viewport());
    const int scrolled = area.horizontalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
    sendWheel(*area.viewport(), {0, 120});
    EXPECT_LT(area.horizontalScrollBar()->value(), scrolled);
}

// A gesture event of a pinch or a tap-and-hold, as the gesture manager hands it to a widget.
std::unique_ptr<QGesture> makeGesture(Qt::GestureType type)
{
    if (type == Qt::PinchGesture)
        return std::make_unique<QPinchGesture>();
    return std::make_unique<QTapAndHoldGesture>();
}

TEST(BaseListView, PinchAndTapAndHoldGesturesAreTakenWhereAPlainListViewLeavesThem)
{
    softphone_test::OffscreenApplication offscreen;
    BaseListView base;
    ConversationListView conversations;
    QListView plain;
    for (const Qt::GestureType type : {Qt::PinchGesture, Qt::TapAndHoldGesture}) {
        for (QListView* view : {static_cast<QListView*>(&base), static_cast<QListView*>(&conversations), &plain}) {
            const std::unique_ptr<QGesture> gesture = makeGesture(type);
            QGestureEvent event({gesture.get()});
            // Straight to the view's handler: the application hands gestures only to widgets that grabbed them.
            const bool handled = static_cast<QObject*>(view)->event(&event);
            EXPECT_EQ(handled, view != &plain) << "gesture " << int(type) << " on " << view->metaObject()->className();
        }
    }
    // Other events still go to the list view: a model shows its rows.
    QStringListModel model({QStringLiteral("a"), QStringLiteral("b")});
    base.setModel(&model);
    base.resize(100, 100);
    base.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(base.visualRect(model.index(1)).isValid());
}

// A drop of the data on the view's viewport, as a drag manager delivers it.
void sendDrop(QWidget& target, QMimeData& data)
{
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
}

TEST(ConversationListView, DroppedFilesComeOutInOneSignalAndPlainTextInNone)
{
    softphone_test::OffscreenApplication offscreen;
    ConversationListView view;
    view.resize(200, 200);
    QSignalSpy dropped(&view, &ConversationListView::onFilesDragged);

    QMimeData text;
    text.setText(QStringLiteral("hello"));
    sendDrop(*view.viewport(), text);
    EXPECT_EQ(dropped.count(), 0);

    QMimeData files;
    const QList<QUrl> urls = {QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")),
                              QUrl::fromLocalFile(QStringLiteral("/tmp/b c.pdf"))};
    files.setUrls(urls);
    sendDrop(*view.viewport(), files);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.constFirst().at(0).value<QList<QUrl>>(), urls);

    // The scroll bar steps by 10 pixels once the view lays itself out.
    QStringListModel model(QStringList(50, QStringLiteral("row")));
    view.setModel(&model);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->singleStep(), 10);
}

TEST(AnimatedProgressWidget, IsAFramelessTranslucentWindowModalPanelWithItsTitleAndARunningSpinner)
{
    softphone_test::OffscreenApplication offscreen;
    QWidget window;
    window.resize(600, 400);
    auto* panel = new AnimatedProgressWidget(&window);
    EXPECT_EQ(panel->objectName(), QStringLiteral("AnimatedProgressWidget"));
    EXPECT_EQ(panel->size(), QSize(300, 200));
    EXPECT_EQ(panel->minimumSize(), QSize(300, 200));
    EXPECT_EQ(panel->maximumSize(), QSize(300, 200));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Progress"));

    panel->setTitle(QStringLiteral("Closing"));
    auto* title = panel->findChild<QLabel*>(QStringLiteral("progressTitleLabel"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Closing"));
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);

    auto* view = panel->findChild<QLabel*>(QStringLiteral("progressAnimatingView"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(50, 30));
    EXPECT_TRUE(view->testAttribute(Qt::WA_NoSystemBackground));
    ASSERT_NE(view->movie(), nullptr);
    EXPECT_TRUE(view->movie()->isValid()) << "the embedded spinner";
    EXPECT_EQ(view->movie()->state(), QMovie::Running);
    EXPECT_GT(view->movie()->frameCount(), 1);
}
} // namespace
