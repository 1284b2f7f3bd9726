// The voicemail button with its counter badge: the children and the "VM" badge of a new button, the state images that
// the hover, press, move, release and leave events show, the badge's size rule and the properties' change signals.
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"
#include "Widgets/CounterButton.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>

#include <functional>
#include <limits>
#include <tuple>

namespace
{
struct ButtonFixture
{
    softphone_test::OffscreenApplication offscreen;
    CounterButton button;
    QLabel* icon = button.findChild<QLabel*>(QStringLiteral("icon"));
    QLabel* counter = button.findChild<QLabel*>(QStringLiteral("counter"));

    ButtonFixture()
    {
        button.resize(100, 40);
        // Moves without a held button reach a widget that tracks the mouse.
        button.setMouseTracking(true);
    }

    void enter()
    {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(&button, &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &event);
    }
    void mouse(QEvent::Type type, QPointF at, bool held)
    {
        const Qt::MouseButton button_ = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, button.mapToGlobal(at), button_, held ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &event);
    }
    // The label's sheet for the picture.
    static QString sheetOf(const QString& image) { return QStringLiteral("QLabel {image: %1;}").arg(image); }
};

TEST(CounterButton, ANewButtonShowsVMInItsBadgeAndNoIconUntilASheetSetsOne)
{
    ButtonFixture f;
    ASSERT_TRUE(f.icon && f.counter);
    EXPECT_EQ(f.counter->text(), QStringLiteral("VM"));
    EXPECT_EQ(f.counter->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(f.counter->wordWrap());
    EXPECT_TRUE(f.icon->wordWrap());
    EXPECT_TRUE(f.icon->styleSheet().isEmpty());
    auto* layout = qobject_cast<QHBoxLayout*>(f.button.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins(10, 5, 10, 5));
    EXPECT_EQ(layout->count(), 3);

    f.button.setStyleSheet(QStringLiteral("CounterButton { qproperty-iconUrl: \"url(:/a.svg)\"; }"));
    f.button.ensurePolished();
    EXPECT_EQ(f.button.iconUrl(), QStringLiteral("url(:/a.svg)"));
    EXPECT_EQ(f.icon->styleSheet(), f.sheetOf(QStringLiteral("url(:/a.svg)")));

    f.button.setCounterText(QStringLiteral("12"));
    EXPECT_EQ(f.counter->text(), QStringLiteral("12"));
    f.button.show();
    f.button.setCounterVisible(false);
    EXPECT_FALSE(f.counter->isVisible());
    f.button.setCounterVisible(true);
    EXPECT_TRUE(f.counter->isVisible());
}

TEST(CounterButton, WithoutImagesNoEventChangesTheIconButSettingItsSizeAppliesTheEmptyOne)
{
    ButtonFixture f;
    f.enter();
    f.mouse(QEvent::MouseButtonPress, {5, 5}, true);
    f.mouse(QEvent::MouseMove, {500, 5}, true);
    f.mouse(QEvent::MouseMove, {5, 5}, true);
    f.mouse(QEvent::MouseButtonRelease, {5, 5}, false);
    f.mouse(QEvent::MouseMove, {6, 6}, false);
    f.leave();
    EXPECT_TRUE(f.icon->styleSheet().isEmpty());

    f.button.setIconLabelSize(QSize(24, 20));
    EXPECT_EQ(f.icon->styleSheet(), f.sheetOf(Resources::instance().iconUrl(QString(), QString())));
    EXPECT_EQ(f.icon->minimumSize(), QSize(24, 20));
    EXPECT_EQ(f.icon->maximumSize(), QSize(24, 20));
}

TEST(CounterButton, TheIconFollowsHoverPressAndThePointerWhileAButtonIsHeld)
{
    ButtonFixture f;
    const QString normal = QStringLiteral("url(:/normal.svg)");
    const QString hover = QStringLiteral("url(:/hover.svg)");
    const QString pressed = QStringLiteral("url(:/pressed.svg)");
    f.button.setIconUrlHover(hover);
    f.button.setIconUrlPressed(pressed);
    f.button.setIconUrl(normal);
    EXPECT_EQ(f.icon->styleSheet(), f.sheetOf(normal)) << "the style handler shows the normal image";

    struct Step
    {
        const char* what;
        std::function<void()> act;
        QString shown;
    };
    const Step steps[] = {
        {"enter", [&] { f.enter(); }, hover},
        {"press",
         [&] {
             f.mouse(QEvent::MouseButtonPress, {5, 5}, true);
         },
         pressed},
        {"drag out",
         [&] {
             f.mouse(QEvent::MouseMove, {300, 5}, true);
         },
         normal},
        {"drag back in",
         [&] {
             f.mouse(QEvent::MouseMove, {10, 10}, true);
         },
         pressed},
        {"drag out again",
         [&] {
             f.mouse(QEvent::MouseMove, {-40, 5}, true);
         },
         normal},
        {"release outside",
         [&] {
             f.mouse(QEvent::MouseButtonRelease, {-40, 5}, false);
         },
         hover},
        {"move outside, nothing held",
         [&] {
             f.mouse(QEvent::MouseMove, {-50, 5}, false);
         },
         hover},
        {"leave", [&] { f.leave(); }, normal},
        {"move inside, nothing held",
         [&] {
             f.mouse(QEvent::MouseMove, {20, 20}, false);
         },
         hover},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(f.icon->styleSheet(), f.sheetOf(step.shown)) << step.what;
    }
}

TEST(CounterButton, TheBadgeSizeSetsItsFontAndRadiusFromItsHeight)
{
    ButtonFixture f;
    const std::tuple<int, int, int> rows[] = {{20, 13, 10}, {21, 14, 10}, {1, 0, 0}, {30, 20, 15}};
    for (const auto& [height, font, radius] : rows) {
        f.button.setCounterSize(QSize(height + 4, height));
        EXPECT_EQ(f.counter->styleSheet(), QStringLiteral("font-size: %1px;border-radius: %2px;").arg(font).arg(radius))
            << "height " << height;
        EXPECT_EQ(f.counter->minimumSize(), QSize(height + 4, height));
        EXPECT_EQ(f.counter->maximumSize(), QSize(height + 4, height));
    }
}

TEST(CounterButton, APropertyWriteSignalsOnlyWhenTheValueChangesAndNaNAlwaysDoes)
{
    ButtonFixture f;
    QSignalSpy changed(&f.button, &CounterButton::styleSheetChanged);
    f.button.setShadowRadius(0);
    EXPECT_EQ(changed.count(), 0);
    f.button.setShadowRadius(2.5);
    f.button.setShadowRadius(2.5);
    EXPECT_EQ(changed.count(), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f.button.setShadowRadius(nan);
    f.button.setShadowRadius(nan);
    EXPECT_EQ(changed.count(), 3);
    f.button.setShadowOffset(nan);
    EXPECT_EQ(changed.count(), 4);

    // The stored-only properties signal too, and drive nothing.
    for (const char* name : {"counterBgColor", "counterColor", "shadowColor"}) {
        changed.clear();
        EXPECT_TRUE(f.button.setProperty(name, QStringLiteral("#123456")));
        EXPECT_TRUE(f.button.setProperty(name, QStringLiteral("#123456")));
        EXPECT_EQ(changed.count(), 1) << name;
        EXPECT_EQ(f.button.property(name).toString(), QStringLiteral("#123456"));
    }
    EXPECT_TRUE(f.icon->styleSheet().isEmpty());
    EXPECT_TRUE(f.counter->styleSheet().isEmpty());
}
} // namespace
