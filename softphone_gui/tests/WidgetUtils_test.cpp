// The widget utilities of the shared widget set: the "selected" property, the picture and tool-tip style sheets, the
// measured text width and the DTMF key test.
#include "Theme/Resources.h"

#include "Utils/WidgetUtils.h"

#include "SoftphoneGuiTestSupport.h"
#include "ThemedWidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <functional>

namespace
{
using WidgetUtilsTest = softphone_test::ThemedWidgetTest;

// Qt does not evaluate a style sheet's property selectors again when a dynamic property changes;
// the widget has to be polished anew. The colours read from the palette show that setSelected sees
// to this in both directions.
TEST_F(WidgetUtilsTest, SelectedIsADynamicPropertyWhoseRulesApplyAtOnce)
{
    QLabel label;
    label.setStyleSheet(QStringLiteral("QLabel { color: #0000ff; } QLabel[selected='true'] { color: #ff0000; }"));
    // The label is not shown, and the sheet's colours reach its palette with the polish, so it is
    // forced here before the first colour is read.
    label.ensurePolished();
    EXPECT_FALSE(WidgetUtils::isSelected(&label)) << "unset";
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    WidgetUtils::setSelected(&label, true);
    EXPECT_TRUE(WidgetUtils::isSelected(&label));
    EXPECT_EQ(label.property("selected"), QVariant(true));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0)) << "without another polish";
    WidgetUtils::setSelected(&label, false);
    EXPECT_FALSE(WidgetUtils::isSelected(&label));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_FALSE(WidgetUtils::isSelected(nullptr));
}

// Runs the image helpers over combinations of given and empty pictures and compares the whole
// sheet as text. A rule is left out when its picture is empty, apart from the normal one, which
// then reads url("").
TEST_F(WidgetUtilsTest, PictureSheetsHoldTheRulesOfThePicturesGivenInTheirOrder)
{
    // Ready-made url(...) values come out unchanged, so the expected sheets can be written out in
    // full without depending on the theme. The files need not exist, as just the text is compared.
    const QString n = QStringLiteral("url(n.svg)");
    const QString h = QStringLiteral("url(h.svg)");
    const QString s = QStringLiteral("url(s.svg)");
    const QString hs = QStringLiteral("url(hs.svg)");
    const QString none;
    // One push button serves the label rows as well: the selector is part of the text and need not
    // fit the widget.
    QPushButton widget;
    struct Row
    {
        const char* what;
        std::function<void()> apply;
        const char* sheet;
    };
    const Row rows[] = {
        {"label, normal only", [&] { WidgetUtils::applyLabelImageStyle(&widget, n, none, none); },
         "QLabel {image: url(n.svg);}"},
        {"label, all", [&] { WidgetUtils::applyLabelImageStyle(&widget, n, h, s); },
         "QLabel {image: url(n.svg);}QLabel:hover {image: url(h.svg);}QLabel[selected='true'] {image: url(s.svg);}"},
        {"label, selected without hover", [&] { WidgetUtils::applyLabelImageStyle(&widget, n, none, s); },
         "QLabel {image: url(n.svg);}QLabel[selected='true'] {image: url(s.svg);}"},
        {"label, empty normal", [&] { WidgetUtils::applyLabelImageStyle(&widget, none, h, none); },
         "QLabel {image: url(\"\");}QLabel:hover {image: url(h.svg);}"},
        {"button, all", [&] { WidgetUtils::applyButtonImageStyle(&widget, n, h, s, hs); },
         "QPushButton {image: url(n.svg);}QPushButton:hover {image: url(h.svg);}"
         "QPushButton[selected='true'] {image: url(s.svg);}QPushButton:hover[selected='true'] {image: url(hs.svg);}"},
        {"button, hovered and selected only", [&] { WidgetUtils::applyButtonImageStyle(&widget, n, none, none, hs); },
         "QPushButton {image: url(n.svg);}QPushButton:hover[selected='true'] {image: url(hs.svg);}"},
        {"button, normal and selected", [&] { WidgetUtils::applyButtonImageStyle(&widget, n, none, s, none); },
         "QPushButton {image: url(n.svg);}QPushButton[selected='true'] {image: url(s.svg);}"},
        {"icon, all", [&] { WidgetUtils::applyButtonIconStyle(&widget, n, h, s); },
         "QPushButton {icon: url(n.svg);}QPushButton:hover {icon: url(h.svg);}QPushButton:pressed {icon: url(s.svg);}"},
        {"icon, normal and pressed", [&] { WidgetUtils::applyButtonIconStyle(&widget, n, none, s); },
         "QPushButton {icon: url(n.svg);}QPushButton:pressed {icon: url(s.svg);}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a foreign sheet, so a helper that appended to the old sheet, or
        // left it alone, would show up in the comparison.
        widget.setStyleSheet(QStringLiteral("QPushButton { color: red; }"));
        row.apply();
        EXPECT_EQ(widget.styleSheet(), QLatin1String(row.sheet)) << "the widget's own sheet is replaced";
    }

    // Keys and paths go through the theme's icon lookup.
    const QString avatar = QStringLiteral(":/Resources/DefaultTheme/desktopth_icon_custom_avatar.svg");
    WidgetUtils::applyLabelImageStyle(&widget, avatar, none, none);
    EXPECT_EQ(widget.styleSheet(),
              QStringLiteral("QLabel {image: ") + resources.iconUrl(avatar, QString()) + QStringLiteral(";}"));
    // The expected text above is built with the same lookup, so this line makes sure that the
    // lookup gave a url at all.
    EXPECT_TRUE(widget.styleSheet().contains(QStringLiteral("url("))) << widget.styleSheet().toStdString();
    // A null widget has to be accepted; the call passes by returning.
    WidgetUtils::applyButtonIconStyle(nullptr, n, h, s);
}

// Appending keeps the icon rules already on the button and puts the tool-tip rule behind them.
TEST_F(WidgetUtilsTest, EachToolTipStyleAppendsOneRuleInTheThemesColours)
{
    const QString primary = resources.colorValue(QStringLiteral("desktopth_color_base_primary"));
    const QString background = resources.colorValue(QStringLiteral("desktopth_color_bg_main"));
    // The colours stand in both the expected and the actual rule, so a fully transparent value
    // would match itself. The test stops here instead.
    ASSERT_NE(primary, QStringLiteral("#00000000"));
    ASSERT_NE(background, QStringLiteral("#00000000"));
    const QString rule = QStringLiteral("QToolTip {color: ") + primary + QStringLiteral(";background-color: ") +
                         background + QStringLiteral(";border: 0px;}");
    QPushButton button;
    WidgetUtils::applyButtonIconStyle(&button,
                                      QStringLiteral("url(:/Resources/DefaultTheme/desktopth_icon_custom_avatar.svg)"),
                                      QString(), QString());
    const QString icons = button.styleSheet();
    WidgetUtils::appendToolTipStyle(&button);
    EXPECT_EQ(button.styleSheet(), icons + rule);
    // A second call adds the same rule again; the sheet is not searched for one that is already
    // there, so repeated calls make it longer.
    WidgetUtils::appendToolTipStyle(&button);
    EXPECT_EQ(button.styleSheet(), icons + rule + rule);
    WidgetUtils::appendToolTipStyle(nullptr);
}

// A negative bearing means that a glyph reaches beyond its advance. With an advance of 40 and
// least bearings of -2 and -1 the width is 43; with positive bearings it stays 40.
TEST(WidgetUtils, TextWidthIsTheAdvanceWidenedByNegativeBearings)
{
    // Fonts and their metrics need an application object, and this test has no fixture to provide
    // one.
    softphone_test::OffscreenApplication offscreen;
    QFont italic = QApplication::font();
    italic.setItalic(true);
    italic.setPixelSize(30);
    for (const QFont& font : {QApplication::font(), italic}) {
        const QFontMetrics metrics(font);
        // The empty text is included because its advance is 0 while the widening still applies,
        // since it depends on the font and not on the text.
        for (const QString& text : {QStringLiteral("Call on hold"), QStringLiteral("fj"), QString()}) {
            SCOPED_TRACE(text.toStdString());
            const int advance = metrics.horizontalAdvance(text);
            const int width = WidgetUtils::textWidth(text, font);
            EXPECT_EQ(width,
                      advance + std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing()));
            EXPECT_GE(width, advance);
        }
    }
}

TEST(WidgetUtils, DtmfKeysAreTheDigitsTheStarAndTheHash)
{
    for (int key = Qt::Key_0; key <= Qt::Key_9; ++key)
        EXPECT_TRUE(Utils::isDtmfKey(key)) << key;
    EXPECT_TRUE(Utils::isDtmfKey(Qt::Key_Asterisk));
    EXPECT_TRUE(Utils::isDtmfKey(Qt::Key_NumberSign));
    // Several of these sit right beside accepted codes: Slash and Colon enclose the digits,
    // ParenRight and Plus enclose the star, and Dollar follows the hash. A range that is one too
    // wide is caught.
    for (const int key : {0, int(Qt::Key_Slash), int(Qt::Key_Colon), int(Qt::Key_Plus), int(Qt::Key_Comma),
                          int(Qt::Key_A), int(Qt::Key_Backspace), int(Qt::Key_Delete), int(Qt::Key_Space),
                          int(Qt::Key_Dollar), int(Qt::Key_Percent), int(Qt::Key_ParenRight)})
        EXPECT_FALSE(Utils::isDtmfKey(key)) << key;
}
} // namespace
