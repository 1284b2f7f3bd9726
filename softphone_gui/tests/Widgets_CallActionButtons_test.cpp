// The call screens' two composite buttons on real widgets offscreen: which releases report a click, the inner
// button's click, the tool button's three images and the selected one it falls back to, its caption colours, and its
// sizes by the screen's height.
#include "Theme/Resources.h"
#include "Widgets/ActionButton.h"
#include "Widgets/CallActionButton.h"
#include "Widgets/CallActionToolButton.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <string>

namespace
{
const QString normal =
    QStringLiteral(":/Images/Resources/Images/CallProgress/CallActionBar/callActionBarAddToCall.svg");
const QString hover =
    QStringLiteral(":/Images/Resources/Images/CallProgress/CallActionBar/callActionBarAddToCall_Hover.svg");
// Deliberately another picture than the hover one, so that comparing images can tell a real
// selected image from the fallback.
const QString selected =
    QStringLiteral(":/Images/Resources/Images/CallProgress/CallActionBar/callActionBarInCallKeypad_Selected.svg");

// A release of the button at the widget's centre, sent straight to the widget; whether the widget kept it.
bool releaseAccepted(QWidget& widget, Qt::MouseButton button)
{
    // A QMouseEvent starts out accepted and QWidget's own handler ignores it, so the flag after
    // delivery tells whether the widget handled the release or passed it on. Sent directly, the
    // event needs neither a shown window nor a press before it.
    const QPointF centre(widget.width() / 2.0, widget.height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, widget.mapToGlobal(centre), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
    return release.isAccepted();
}

class CallActionButtonsTest : public ::testing::Test
{
protected:
    // The picture the tool button's icon shows now, and the one the path loads.
    static QImage picture(const QString& path) { return QImage(Resources::instance().iconPath(path)); }
    // The pixmap is turned into a QImage because QImage compares by content, which QPixmap does
    // not offer.
    QImage icon() const { return tool.findChild<QLabel*>("buttonIcon")->pixmap().toImage(); }
    QString captionStyle() const { return tool.findChild<QLabel*>("buttonText")->styleSheet(); }
    static QString colorRule(const char* key)
    {
        // Builds the expected caption rule from the theme's current value, so the tests name
        // colour keys and not colours.
        return QStringLiteral("color: %1;").arg(Resources::instance().colorValue(QString::fromLatin1(key)));
    }

    // Must stay ahead of the tool button: members are built in this order and destroyed in
    // reverse, and a widget needs the application object during its whole life.
    softphone_test::OffscreenApplication offscreen;
    CallActionToolButton tool;
};

TEST_F(CallActionButtonsTest, OnlyALeftReleaseReportsAClickAndIsKeptWhileOtherButtonsReachTheBase)
{
    CallActionButton round;
    QSignalSpy roundClicks(&round, &CallActionButton::callActionButtonClicked);
    QSignalSpy toolClicks(&tool, &CallActionToolButton::callActionToolButtonClicked);
    struct Row
    {
        Qt::MouseButton button;
        bool reported;
    };
    for (const Row& row : {Row{Qt::LeftButton, true}, Row{Qt::RightButton, false}, Row{Qt::MiddleButton, false}}) {
        SCOPED_TRACE(int(row.button));
        // The spies live across the rows, so they are emptied to make the expected size 0 or 1 for
        // a single release.
        roundClicks.clear();
        toolClicks.clear();
        // The base ignores a release; the buttons keep the one they report.
        EXPECT_EQ(releaseAccepted(round, row.button), row.reported);
        EXPECT_EQ(releaseAccepted(tool, row.button), row.reported);
        EXPECT_EQ(roundClicks.size(), row.reported ? 1 : 0);
        EXPECT_EQ(toolClicks.size(), row.reported ? 1 : 0);
    }
}

TEST_F(CallActionButtonsTest, TheInnerButtonsClickReportsOnceAndItCarriesTheStateTheWidgetIsGiven)
{
    CallActionButton round;
    round.show();
    // The click below goes to a child widget by position, so the window is shown and laid out
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&round));
    auto* inner = round.findChild<ActionButton*>("actionButton");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->size(), QSize(56, 56));
    EXPECT_EQ(inner->iconSize(), QSize(23, 23));
    QSignalSpy clicks(&round, &CallActionButton::callActionButtonClicked);
    QTest::mouseClick(inner, Qt::LeftButton);
    // One signal for a whole press and release: the click on the inner button must not be reported
    // a second time by the widget around it.
    EXPECT_EQ(clicks.size(), 1);

    // From here on, the setters of the outer widget are checked on the inner button, to which they
    // pass enabled state, selection and tool tip.
    round.setActionEnabled(false);
    EXPECT_FALSE(inner->isEnabled());
    round.setSelected(true);
    EXPECT_TRUE(inner->property("selected").toBool());
    EXPECT_FALSE(round.property("selected").isValid()) << "the inner button's property, not the widget's";
    round.setActionToolTip(QStringLiteral("Accept Call"));
    EXPECT_EQ(inner->toolTip(), QStringLiteral("Accept Call"));
}

TEST_F(CallActionButtonsTest, SelectedWithoutASelectedImageTheToolButtonShowsAndKeepsTheHoverOne)
{
    tool.setNormalImagePath(normal);
    tool.setHoverImagePath(hover);
    EXPECT_EQ(icon(), picture(normal)) << "a style change loads the normal image";
    tool.setSelected(true);
    EXPECT_EQ(icon(), picture(hover));
    // The fallback is stored, not just drawn: after the selection the getter and the property both
    // return the hover path, although no selected path was set.
    EXPECT_EQ(tool.selectedImagePath(), hover);
    EXPECT_EQ(tool.property("selectedImagePath").toString(), hover);
    EXPECT_EQ(captionStyle(), colorRule("desktopth_color_text_conferencing_headings_highlight"));

    // Unselected, it shows the normal look even under the pointer until the pointer next moves.
    tool.setSelected(false);
    EXPECT_EQ(icon(), picture(normal));
    EXPECT_EQ(captionStyle(), colorRule("desktopth_color_text_conferencing_headings"));
    // Enter and leave are sent by hand, so the result does not depend on where a real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), tool.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&tool, &enter);
    EXPECT_EQ(icon(), picture(hover));
    EXPECT_EQ(captionStyle(), colorRule("desktopth_color_text_conferencing_headings_highlight"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&tool, &leave);
    EXPECT_EQ(icon(), picture(normal));
}

TEST_F(CallActionButtonsTest, AnEqualImagePathChangesNothingAndAStyleChangeWhileSelectedShowsTheNormalImage)
{
    tool.setNormalImagePath(normal);
    tool.setHoverImagePath(hover);
    tool.setSelectedImagePath(selected);
    QSignalSpy changes(&tool, &CallActionToolButton::styleSheetChanged);
    auto* iconLabel = tool.findChild<QLabel*>("buttonIcon");
    // The icon is blanked so that a reload would be visible; if it is still empty after the
    // property is set, the equal path was dropped before any image was loaded.
    iconLabel->setPixmap(QPixmap());
    // QObject::setProperty returns true for a declared property even if the value stays the same,
    // and false for a dynamic one. The check thus shows that the name is declared on the class.
    EXPECT_TRUE(tool.setProperty("normalImagePath", normal));
    EXPECT_EQ(changes.size(), 0);
    EXPECT_TRUE(iconLabel->pixmap().isNull()) << "nothing reloaded";
    const QString sheet = tool.styleSheet();

    tool.setSelected(true);
    EXPECT_EQ(icon(), picture(selected));
    // Gives the hover image a new path while the button is selected. That path is the normal
    // picture, so the change is real and emits the signal once.
    tool.setProperty("hoverImagePath", normal);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(icon(), picture(normal)) << "the style handler looks not at the selection";
    EXPECT_TRUE(tool.styleSheet().startsWith(sheet)) << "one more tool tip rule";
    EXPECT_GT(tool.styleSheet().size(), sheet.size());
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), tool.mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    // A pointer move makes the button choose its image again, this time with the selection taken
    // into account.
    QApplication::sendEvent(&tool, &move);
    EXPECT_EQ(icon(), picture(selected)) << "the next update shows the selection again";
}

TEST_F(CallActionButtonsTest, TheToolButtonShrinksBelow720PixelsAndAlwaysHints70By100)
{
    struct Row
    {
        int height;
        QSize icon;
        int container;
    };
    auto* iconLabel = tool.findChild<QLabel*>("buttonIcon");
    auto* container = tool.findChild<QWidget*>("buttonIconContainer");
    // 720 still gets the full sizes and 719 the small ones, about two thirds of them: 28 to 19 and
    // 40 to 27. The 1440 row follows the small one to show that the button grows back.
    for (const Row& row :
         {Row{1080, {28, 28}, 40}, Row{720, {28, 28}, 40}, Row{719, {19, 19}, 27}, Row{1440, {28, 28}, 40}}) {
        SCOPED_TRACE(row.height);
        tool.applyScreenHeight(row.height);
        // Equal minimum and maximum sizes mean that the label is fixed and a layout cannot stretch
        // it.
        EXPECT_EQ(iconLabel->minimumSize(), row.icon);
        EXPECT_EQ(iconLabel->maximumSize(), row.icon);
        EXPECT_EQ(container->minimumHeight(), row.container);
        EXPECT_EQ(container->maximumHeight(), row.container);
    }
    EXPECT_EQ(tool.sizeHint(), QSize(70, 100));
    EXPECT_EQ(tool.minimumSizeHint(), QSize(70, 100));

    tool.setText(QStringLiteral("Add Call"));
    auto* caption = tool.findChild<QLabel*>("buttonText");
    EXPECT_EQ(caption->text(), QStringLiteral("Add Call"));
    tool.hideText();
    // isHidden is asked because the tool button itself is not shown in this test: isVisible would
    // be false for the caption both times.
    EXPECT_TRUE(caption->isHidden());
    tool.showText();
    EXPECT_FALSE(caption->isHidden());
    tool.setActionToolTip(QStringLiteral("Add a call"));
    // The tool tip ends up on a child found by its object name, not on the widget whose setter was
    // called.
    EXPECT_EQ(tool.findChild<QWidget*>("customToolButton")->toolTip(), QStringLiteral("Add a call"));
}
} // namespace
