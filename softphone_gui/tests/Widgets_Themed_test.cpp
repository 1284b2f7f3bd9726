// The themed widgets on real widgets offscreen, their pictures set by "qproperty-" declarations of style sheets on a
// test parent: each builds its own style sheet (or icon) on the write that completes what it needs and never for an
// unchanged value; the button's and the label's states show the pictures they should (sampled from grabs of
// one-colour pictures); the action button's icons and size, the slider's handle rules and wheel, and the tool
// button's hover filter.
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ActionButton.h"
#include "Widgets/ThemedButton.h"
#include "Widgets/ThemedCheckbox.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/ThemedSlider.h"
#include "Widgets/ThemedToolButton.h"
#include "Widgets/ToolButtonIconFilter.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMetaProperty>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
const QColor red(255, 0, 0);
const QColor green(0, 255, 0);
const QColor blue(0, 0, 255);

// One-colour pictures in a folder of their own, by colour name.
struct Pictures
{
    Pictures()
    {
        for (const QColor& colour : {red, green, blue}) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(colour);
            EXPECT_TRUE(image.save(path(colour)));
        }
    }
    QString path(const QColor& colour) const
    {
        return QString::fromStdString(folder.path(colour.name().mid(1).toStdString() + ".png"));
    }
    // The style-sheet value the theme resolves the picture to.
    QString url(const QColor& colour) const { return QStringLiteral("url(\"") + path(colour) + QStringLiteral("\")"); }

    qor::test::temp_folder folder;
};

// The tool-tip rule that the themed buttons append.
QString toolTipRule()
{
    const Resources& theme = Resources::instance();
    return QStringLiteral("QToolTip {color: ") + theme.colorValue(QStringLiteral("desktopth_color_base_primary")) +
           QStringLiteral(";background-color: ") + theme.colorValue(QStringLiteral("desktopth_color_bg_main")) +
           QStringLiteral(";border: 0px;}");
}

// A shown parent named "box" whose style sheet sets the child's properties.
struct Parent
{
    Parent()
    {
        window.setObjectName(QStringLiteral("box"));
        window.resize(200, 120);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // A rule of the declarations for the class under the parent.
    void style(const QString& className, const QString& declarations)
    {
        window.setStyleSheet(QStringLiteral("QWidget#box ") + className + QStringLiteral(" {") + declarations +
                             QStringLiteral("}"));
    }

    QWidget window;
};

QString declaration(const char* property, const QString& value)
{
    return QStringLiteral("qproperty-") + QLatin1String(property) + QStringLiteral(": \"") + value +
           QStringLiteral("\";");
}

// The pointer onto the widget through its window, as the display moves it, so that the widget is under the mouse.
void hover(QWidget* widget)
{
    QTest::mouseMove(widget->window()->windowHandle(), widget->mapTo(widget->window(), widget->rect().center()));
    QApplication::processEvents();
}

// The colour at the centre of the widget as it paints now.
QColor centre(QWidget* widget)
{
    QApplication::processEvents();
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

// A row of the pair table: the class, made with a record of its own sheet after each change signal (read after the
// widget's own handler, which it connects first).
struct PairCase
{
    const char* className;
    std::function<QWidget*(QWidget*, QStringList&)> make;
    const char* first;
    const char* second;
    QString sheet;
};

template <typename Widget>
PairCase pairCase(const char* className, const char* first, const char* second, const QString& sheet)
{
    auto make = [](QWidget* parent, QStringList& sheets) -> QWidget* {
        auto* widget = new Widget(parent);
        QObject::connect(widget, &Widget::styleSheetChanged, widget,
                         [widget, &sheets] { sheets << widget->styleSheet(); });
        return widget;
    };
    return {className, make, first, second, sheet};
}

TEST(WidgetsThemed, EachWidgetBuildsItsSheetOnTheWriteThatCompletesItsPairAndNeverForTheSameValues)
{
    softphone_test::OffscreenApplication offscreen;
    const Pictures pictures;
    const QString normal = pictures.url(red);
    const QString hover = pictures.url(green);
    const PairCase cases[] = {
        pairCase<ThemedButton>("ThemedButton", "normalImagePath", "hoverImagePath",
                               "QPushButton {image: " + normal + ";}QPushButton:hover {image: " + hover +
                                   ";}QPushButton[selected='true'] {image: " + hover +
                                   ";}QPushButton:hover[selected='true'] {image: " + hover + ";}" + toolTipRule()),
        pairCase<ThemedLabel>("ThemedLabel", "normalImagePath", "hoverImagePath",
                              "QLabel {image: " + normal + ";}QLabel:hover {image: " + hover +
                                  ";}QLabel[selected='true'] {image: " + hover + ";}"),
        pairCase<ThemedCheckbox>("ThemedCheckbox", "onStateImage", "offStateImage",
                                 "QCheckBox {spacing: 5px; }QCheckBox::indicator { width: 70px; height: 30px; }"
                                 "QCheckBox::indicator:unchecked { image: " +
                                     hover + "; }QCheckBox::indicator:checked { image: " + normal + "; }"),
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.className);
        Parent parent;
        QStringList sheets;
        QWidget* widget = c.make(&parent.window, sheets);
        widget->show();
        parent.style(QLatin1String(c.className),
                     declaration(c.first, pictures.path(red)) + declaration(c.second, pictures.path(green)));
        EXPECT_EQ(widget->property(c.first).toString(), pictures.path(red));
        EXPECT_EQ(widget->property(c.second).toString(), pictures.path(green));
        // The first write leaves the sheet alone; the second builds it whole.
        EXPECT_EQ(sheets, QStringList({QString(), c.sheet}));
        EXPECT_EQ(widget->styleSheet(), c.sheet);

        // The same sheet again writes equal values: nothing is emitted and nothing rebuilt.
        widget->setStyleSheet(QStringLiteral("QWidget {}"));
        sheets.clear();
        parent.style(QLatin1String(c.className),
                     declaration(c.first, pictures.path(red)) + declaration(c.second, pictures.path(green)));
        EXPECT_TRUE(sheets.isEmpty());
        EXPECT_EQ(widget->styleSheet(), QStringLiteral("QWidget {}"));

        // One of the pair alone builds nothing.
        Parent half;
        QStringList halfSheets;
        QWidget* alone = c.make(&half.window, halfSheets);
        alone->show();
        half.style(QLatin1String(c.className), declaration(c.second, pictures.path(green)));
        EXPECT_EQ(halfSheets, QStringList({QString()}));
        EXPECT_TRUE(alone->styleSheet().isEmpty());
    }
}
TEST(WidgetsThemed, TheButtonShowsHoverWhenHoveredAlsoWhileSelectedOrPressedAndTheLabelFollowsItsHoverSwitch)
{
    softphone_test::OffscreenApplication offscreen;
    const Pictures pictures;
    Parent parent;
    auto* button = new ThemedButton(&parent.window);
    button->setGeometry(0, 0, 40, 40);
    auto* away = new QWidget(&parent.window);
    away->setGeometry(100, 0, 40, 40);
    button->show();
    away->show();
    parent.style(QStringLiteral("ThemedButton"), declaration("normalImagePath", pictures.path(red)) +
                                                     declaration("hoverImagePath", pictures.path(green)) +
                                                     declaration("selectedImagePath", pictures.path(blue)));
    QSignalSpy pressed(button, &ThemedButton::mousePressed);
    QSignalSpy released(button, &ThemedButton::mouseReleased);
    QSignalSpy clicked(button, &QPushButton::clicked);

    hover(away);
    EXPECT_EQ(centre(button), red);
    hover(button);
    EXPECT_EQ(centre(button), green);
    WidgetUtils::setSelected(button, true);
    // No hovered-and-selected picture: the plain hover picture.
    EXPECT_EQ(centre(button), green);
    hover(away);
    EXPECT_EQ(centre(button), blue);
    WidgetUtils::setSelected(button, false);
    hover(button);
    // There is no pressed picture.
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(centre(button), green);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(clicked.count(), 1);

    struct Case
    {
        bool hoverEnabled;
        QColor hovered;
    };
    for (const Case& c : {Case{false, red}, Case{true, green}}) {
        SCOPED_TRACE(c.hoverEnabled);
        auto* label = new ThemedLabel(c.hoverEnabled, &parent.window);
        label->setGeometry(50, 0, 40, 40);
        label->show();
        parent.style(QStringLiteral("ThemedLabel"), declaration("normalImagePath", pictures.path(red)) +
                                                        declaration("hoverImagePath", pictures.path(green)));
        hover(away);
        EXPECT_EQ(centre(label), red);
        hover(label);
        EXPECT_EQ(centre(label), c.hovered);
        hover(away);
        WidgetUtils::setSelected(label, true);
        EXPECT_EQ(centre(label), green);

        // The same paths again still rebuild the sheet, with one signal.
        label->setStyleSheet(QString());
        QSignalSpy changed(label, &ThemedLabel::styleSheetChanged);
        label->setImagePaths(pictures.path(red), pictures.path(green));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_TRUE(label->styleSheet().startsWith(QStringLiteral("QLabel {image: ") + pictures.url(red)));
        delete label;
    }
}

TEST(WidgetsThemed, TheToolButtonTakesItsIconFromThePlainPathAndTheSliderAppendsAHandleRulePerChange)
{
    softphone_test::OffscreenApplication offscreen;
    const Pictures pictures;
    Parent parent;
    auto* tool = new ThemedToolButton(&parent.window);
    tool->show();
    parent.style(QStringLiteral("ThemedToolButton"), declaration("normalImagePath", pictures.path(blue)));
    ASSERT_FALSE(tool->icon().isNull());
    EXPECT_EQ(tool->icon().pixmap(16, 16).toImage().pixelColor(8, 8), blue);
    EXPECT_TRUE(tool->styleSheet().isEmpty());

    auto* slider = new ThemedSlider(&parent.window);
    slider->setStyleSheet(QStringLiteral("QSlider {}"));
    const QString rule = QStringLiteral("SettingsItemSliderWidget ThemedSlider::handle:horizontal {image: ");
    QString expected = QStringLiteral("QSlider {}");
    for (const QColor& colour : {red, green, blue}) {
        slider->setThumbImage(pictures.path(colour));
        expected += rule + pictures.url(colour) +
                    QStringLiteral(";width: 20px;height: 20px;line-height: 30px;margin-top: -10px;margin-bottom: "
                                   "-10px;}");
    }
    // The same picture again adds nothing.
    slider->setThumbImage(pictures.path(blue));
    EXPECT_EQ(slider->styleSheet(), expected);
    EXPECT_EQ(slider->styleSheet().count(rule), 3);
}

// A spontaneous wheel turn away from the user over the widget, as the display delivers it: it goes on to the enclosing
// widgets while ignored.
void turnWheel(QWidget* widget)
{
    const QPointF at = widget->rect().center();
    QWheelEvent turn(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&turn);
    QApplication::instance()->notify(widget, &turn);
}

TEST(WidgetsThemed, WithTheWheelOffATurnOverTheSliderMovesNeitherItNorTheEnclosingScrollArea)
{
    softphone_test::OffscreenApplication offscreen;
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        QScrollArea area;
        auto* content = new QWidget;
        content->resize(200, 2000);
        auto* slider = new ThemedSlider(content);
        slider->setOrientation(Qt::Horizontal);
        slider->setGeometry(10, 10, 150, 30);
        slider->setRange(0, 100);
        slider->setValue(50);
        slider->setWheelDisabled(disabled);
        area.setWidget(content);
        area.resize(220, 200);
        area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
        turnWheel(slider);
        EXPECT_EQ(slider->value() == 50, disabled);
        EXPECT_EQ(area.verticalScrollBar()->value(), 0);
        // At its end the slider leaves the turn to the scroll area, unless the wheel is off.
        slider->setValue(0);
        turnWheel(slider);
        EXPECT_EQ(area.verticalScrollBar()->value() == 0, disabled);
        EXPECT_EQ(slider->value(), 0);
    }
}

// A tool button, or a push button, that notes the events that reach it.
template <typename Button>
struct Seeing : Button
{
    bool event(QEvent* e) override
    {
        seen.push_back(e->type());
        return Button::event(e);
    }
    bool saw(QEvent::Type type) const { return std::find(seen.begin(), seen.end(), type) != seen.end(); }
    std::vector<QEvent::Type> seen;
};

TEST(WidgetsThemed, TheIconFilterSwapsAToolButtonsIconOnEnterLeaveAndShowAndTakesThoseEventsOnlyFromToolButtons)
{
    softphone_test::OffscreenApplication offscreen;
    const Pictures pictures;
    ToolButtonIconFilter filter(pictures.path(red), pictures.path(green));
    auto colour = [](const QAbstractButton& button) { return button.icon().pixmap(16, 16).toImage().pixelColor(8, 8); };

    Seeing<QToolButton> tool;
    tool.installEventFilter(&filter);
    tool.show();
    EXPECT_EQ(colour(tool), red);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&tool, &enter);
    EXPECT_EQ(colour(tool), green);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&tool, &leave);
    EXPECT_EQ(colour(tool), red);
    for (QEvent::Type type : {QEvent::Enter, QEvent::Leave, QEvent::Show})
        EXPECT_FALSE(tool.saw(type)) << type;
    EXPECT_TRUE(tool.saw(QEvent::Resize) || tool.saw(QEvent::Polish));

    Seeing<QPushButton> push;
    push.installEventFilter(&filter);
    push.show();
    QApplication::sendEvent(&push, &enter);
    QApplication::sendEvent(&push, &leave);
    EXPECT_TRUE(push.icon().isNull());
    for (QEvent::Type type : {QEvent::Enter, QEvent::Leave, QEvent::Show})
        EXPECT_TRUE(push.saw(type)) << type;
}

TEST(WidgetsThemed, TheActionButtonTakesItsIconsWithTheThirdAndItsSizeOnceBothDimensionsAreSet)
{
    softphone_test::OffscreenApplication offscreen;
    const Pictures pictures;
    Parent parent;
    auto* button = new ActionButton(&parent.window);
    const QString formSheet = QStringLiteral("QPushButton {border: none;}");
    button->setStyleSheet(formSheet);
    button->setIconSize(QSize(10, 10));
    button->show();
    QSignalSpy changed(button, &ActionButton::styleSheetChanged);

    // The style sheet's "icon" reaches the string property, which stands in for the button's picture.
    const QMetaProperty icon = button->metaObject()->property(button->metaObject()->indexOfProperty("icon"));
    EXPECT_EQ(icon.metaType(), QMetaType::fromType<QString>());
    const QString two = declaration("icon", pictures.path(red)) + declaration("iconHover", pictures.path(green)) +
                        QStringLiteral("qproperty-iconWidth: 22;");
    parent.style(QStringLiteral("ActionButton"), two);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(button->property("icon").toString(), pictures.path(red));
    EXPECT_EQ(button->normalIcon(), pictures.path(red));
    EXPECT_EQ(button->iconWidth(), 22);
    EXPECT_EQ(button->styleSheet(), formSheet);
    EXPECT_EQ(button->iconSize(), QSize(10, 10));

    const QString sheet = QStringLiteral("QPushButton {icon: ") + pictures.url(red) +
                          QStringLiteral(";}QPushButton:hover {icon: ") + pictures.url(green) +
                          QStringLiteral(";}QPushButton:pressed {icon: ") + pictures.url(blue) + QStringLiteral(";}") +
                          toolTipRule();
    parent.style(QStringLiteral("ActionButton"), two + declaration("iconPressed", pictures.path(blue)));
    EXPECT_EQ(button->styleSheet(), sheet);
    // The height is still unset.
    EXPECT_EQ(button->iconSize(), QSize(10, 10));

    parent.style(QStringLiteral("ActionButton"),
                 two + declaration("iconPressed", pictures.path(blue)) + QStringLiteral("qproperty-iconHeight: 24;"));
    EXPECT_EQ(button->iconSize(), QSize(22, 24));
    EXPECT_EQ(button->styleSheet(), sheet);

    changed.clear();
    button->setIconWidth(22);
    button->setProperty("iconPressed", pictures.path(blue));
    EXPECT_EQ(changed.count(), 0);
}
} // namespace
