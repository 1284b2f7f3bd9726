// The side panel's other buttons and tool bar, offscreen: the four state pictures from the theme keys, the status
// badge made on first use, the tool-tip button's tip where the cursor last was, and the tool bar's extension button
// with its tip and hover icon.
#include "ThemedWidgetTestSupport.h"

#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/SidePanelOtherButton.h"
#include "Widgets/ToolBar.h"
#include "Widgets/ToolTipButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

namespace
{
using SidePanelButtonsTest = softphone_test::ThemedWidgetTest;

// The sheet the widget utilities make for the four pictures of the keys.
QString imageSheet(const char* normal, const char* hover, const char* selected, const char* selectedHover)
{
    const auto url = [](const char* key) { return Resources::instance().iconUrl(QLatin1String(key), QString()); };
    // A throwaway button takes the expected sheet from the widget utility itself, so the test
    // compares whole sheets without spelling out their text. It is never shown, as only its style
    // sheet is read.
    QPushButton reference;
    WidgetUtils::applyButtonImageStyle(&reference, url(normal), url(hover), url(selected), url(selectedHover));
    return reference.styleSheet();
}

TEST_F(SidePanelButtonsTest, TheFourPicturesComeFromTheKeysAndUnsetOnesFallBack)
{
    const char* deselected = "desktopth_icon_side_panel_btn_dnd_deselected";
    const char* hovered = "desktopth_icon_side_panel_btn_dnd_deselected_hovered";
    const char* selected = "desktopth_icon_side_panel_btn_dnd_selected";
    const char* selectedHovered = "desktopth_icon_side_panel_btn_dnd_selected_hovered";
    SidePanelOtherButton button;
    button.setProperty("defaultImageKey", QLatin1String(deselected));
    // The keys are set one by one and the sheet is read after each, so the order of these calls is
    // part of the test: every step shows what the keys set so far yield.
    EXPECT_TRUE(button.styleSheet().isEmpty()) << "the default key alone gives no pictures";
    button.setProperty("hoverImageKey", QLatin1String(hovered));
    // With two keys set the fallback runs in a chain: selected takes the hover picture, and
    // selected-hover takes what selected resolved to, which gives the hover picture three times.
    EXPECT_EQ(button.styleSheet(), imageSheet(deselected, hovered, hovered, hovered))
        << "selected is the hover picture, selected-hover the selected one";
    button.setProperty("selectedImageKey", QLatin1String(selected));
    // Setting the selected key also moves the selected-hover picture along, since that one still
    // has no key of its own.
    EXPECT_EQ(button.styleSheet(), imageSheet(deselected, hovered, selected, selected));
    button.setProperty("selectedHoverImageKey", QLatin1String(selectedHovered));
    EXPECT_EQ(button.styleSheet(), imageSheet(deselected, hovered, selected, selectedHovered));
    // The comparisons above use the utility for the expected side, so this one pins the literal
    // start of the sheet and fails if the utility gives nothing or another form.
    EXPECT_TRUE(button.styleSheet().startsWith(QStringLiteral("QPushButton {image: url(")));
}

TEST_F(SidePanelButtonsTest, TheBadgeIsMadeAtItsFirstUseHiddenOrShownAndStaysWhereItWasPlaced)
{
    SidePanelOtherButton button;
    // The width must be set before the first badge call, because the badge takes its place from
    // the width at that moment.
    button.resize(48, 40);
    // Even a call that hides the badge makes both labels, which is why they can be looked up right
    // after it.
    button.setBadgeVisible(false);
    auto* large = button.findChild<QLabel*>(QStringLiteral("sidePanelOtherButtonBadge"));
    auto* small = button.findChild<QLabel*>(QStringLiteral("sidePanelOtherButtonBadgeSmall"));
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(button.findChildren<QLabel*>().size(), 2);
    // A child of a hidden parent always reports itself invisible, so the button is shown first;
    // only then do the checks below speak of the labels' own state.
    button.show();
    EXPECT_FALSE(large->isVisible());
    EXPECT_FALSE(small->isVisible());
    // For a width of 48 the large label starts at x 33 and covers 33 to 41, and the small one
    // starts at 36 and covers 36 to 40, so the small one lies inside the large one.
    EXPECT_EQ(large->geometry(), QRect(48 - 15, 5, 8, 8));
    EXPECT_EQ(small->geometry(), QRect(48 - 12, 8, 4, 4));

    // A new placement for 64 would put the large label at x 49; the check below still expects 33.
    button.resize(64, 40);
    button.setBadgeVisible(true);
    EXPECT_TRUE(large->isVisible());
    EXPECT_TRUE(small->isVisible());
    EXPECT_EQ(button.findChildren<QLabel*>().size(), 2) << "made once";
    EXPECT_EQ(large->pos(), QPoint(48 - 15, 5)) << "placed by the width at its making";
}

TEST_F(SidePanelButtonsTest, TheToolTipShowsWhereTheCursorLastMovedOverTheButton)
{
    ToolTipButton button;
    button.setGeometry(100, 100, 48, 40);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    EXPECT_TRUE(button.hasMouseTracking()) << "moves without a held button count";
    button.setToolTipText(QStringLiteral("Do not disturb"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Do not disturb"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Do not disturb"));

    // Qt shows its tip in a private top-level window, so it is found by class name. When none is
    // visible the failure is recorded and a null point returned, which lets the test run on to its
    // end.
    const auto tipPosition = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->inherits("QTipLabel") && window->isVisible())
                return window->pos();
        ADD_FAILURE() << "no tip shown";
        return QPoint();
    };
    button.showToolTip();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Do not disturb"));
    // No mouse move has reached the button yet, so this is the tip's place for the corner (0, 0).
    // It serves as the base for a difference, which cancels the offset Qt adds between the cursor
    // and its tip.
    const QPoint atCorner = tipPosition();
    // A tip still showing for the same rectangle stays where it is: let it go first.
    QToolTip::hideText();
    // Qt hides a tip by a short timer rather than at once, so events must run for a while before
    // the next tip can take a new place.
    QTest::qWait(500);

    // The event carries its own local and global positions and goes straight to the button, so the
    // real cursor has no part in the result.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 10), button.mapToGlobal(QPointF(20, 10)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &move);
    button.showToolTip();
    EXPECT_EQ(tipPosition() - atCorner, QPoint(20, 10));
    QToolTip::hideText();
}

TEST_F(SidePanelButtonsTest, TheToolBarsExtensionSaysShowOptionsAndShowsTheHoverIconUnderTheCursor)
{
    ToolBar bar;
    // This is the object name Qt itself gives the button it adds to a tool bar for items that do
    // not fit.
    auto* extension = bar.findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->toolTip(), GuiTranslate::translate("show_options"));
    EXPECT_EQ(extension->styleSheet(), QStringLiteral("QToolBarExtension { border-radius: 0px; margin: 0px;}"));

    // Icons have no comparison of their own, so both sides are drawn at the same 16 by 16 size and
    // compared as images.
    const auto picture = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
    const QImage normal =
        picture(QIcon(resources.iconPath(QStringLiteral(":/Images/Resources/Images/Playback/menu_btn.svg"))));
    const QImage hover =
        picture(QIcon(resources.iconPath(QStringLiteral(":/Images/Resources/Images/Playback/menu_btn_hover.svg"))));
    // If both pictures were equal, for instance both blank, the hover checks below would pass
    // without showing a change.
    ASSERT_NE(normal, hover);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(extension, &enter);
    EXPECT_EQ(picture(extension->icon()), hover);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(extension, &leave);
    EXPECT_EQ(picture(extension->icon()), normal);
}
} // namespace
