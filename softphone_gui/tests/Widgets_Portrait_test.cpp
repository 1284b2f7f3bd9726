// The round portrait's crop of the picture's centred square on transparent corners and the picture loading into it,
// the keypad key's letter colours through the press and hover states, and the application style's one metric.
#include "Theme/Resources.h"

#include "Utils/WidgetUtils.h"
#include "Widgets/LabelButton.h"
#include "Widgets/PortraitLabel.h"
#include "Widgets/ProxyStyle.h"

#include "SoftphoneGuiTestSupport.h"
#include "ThemedWidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>

namespace
{
// A picture whose every pixel tells where it is: red the column, green the row, blue 200.
QImage positions(int width, int height)
{
    // A colour channel holds 0 to 255, so a position can be read back exactly only while both
    // sides stay within 256 pixels. The largest side used here is 200. qRgb gives full opacity, so
    // any transparency in a result comes from the crop.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x, y, 200));
    return image;
}

// Reads back what the label holds, not what it paints on screen, in one known format with an alpha
// channel.
QImage portraitOf(PortraitLabel& label)
{
    return label.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Reads the crop's offset from the colours: a pixel of the result must carry the column and row it
// had in the picture, shifted by the expected source rectangle. For 200 by 100 the centre (49, 49)
// must have red 49 + 50 = 99 and green 49.
TEST(PortraitLabel, CutsTheCentredSquareIntoACircleOnTransparentCorners)
{
    softphone_test::OffscreenApplication offscreen;
    struct Row
    {
        QSize picture;
        // The part of the picture that must be left. Its size is also the size of the result.
        QRect source;
    };
    // The longer side loses half the difference at its start, rounded down: (200 - 100) / 2 = 50,
    // and (103 - 100) / 2 = 1. A difference of a single pixel is left uncut, so 101 by 100 stays
    // whole and its circle becomes a slight ellipse.
    const Row rows[] = {
        {{200, 100}, {50, 0, 100, 100}}, {{100, 200}, {0, 50, 100, 100}}, {{100, 100}, {0, 0, 100, 100}},
        {{101, 100}, {0, 0, 101, 100}},  {{100, 101}, {0, 0, 100, 101}},  {{103, 100}, {1, 0, 100, 100}},
    };
    PortraitLabel label;
    // An opaque yellow background makes the corner check meaningful: had the label's background
    // been drawn into the picture, the corners would have alpha 255 instead of 0.
    label.setAutoFillBackground(true);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, Qt::yellow);
    label.setPalette(palette);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.picture.width() << "x" << row.picture.height());
        label.setPixmap(QPixmap::fromImage(positions(row.picture.width(), row.picture.height())));
        const QImage shown = portraitOf(label);
        // Stops here on a wrong size, because the points below are worked out from the image and
        // the expected offsets would no longer fit it.
        ASSERT_EQ(shown.size(), row.source.size());
        const QPoint centre = shown.rect().center();
        // Four points well inside the circle. In a 100 by 100 result they are (49, 49), (69, 29),
        // (19, 39) and (49, 5), unevenly placed so that a mirrored or turned picture would fail as
        // well.
        for (const QPoint at : {centre, centre + QPoint(20, -20), centre - QPoint(30, 10), QPoint(centre.x(), 5)}) {
            const QRgb pixel = shown.pixel(at);
            EXPECT_EQ(qAlpha(pixel), 255);
            EXPECT_EQ(qRed(pixel), at.x() + row.source.x()) << at.x() << "," << at.y();
            EXPECT_EQ(qGreen(pixel), at.y() + row.source.y()) << at.x() << "," << at.y();
        }
        const int right = shown.width() - 1;
        const int bottom = shown.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
            EXPECT_EQ(qAlpha(shown.pixel(corner)), 0) << "corner " << corner.x() << "," << corner.y();
    }

    // The ellipse of the 101 by 100 picture reaches its left and right edges at mid-height and its top and bottom
    // at mid-width.
    label.setPixmap(QPixmap::fromImage(positions(101, 100)));
    const QImage wide = portraitOf(label);
    // Only some coverage is asked for, since smoothing may leave the outermost pixels partly
    // transparent.
    for (const QPoint edge : {QPoint(0, 50), QPoint(100, 50), QPoint(50, 0), QPoint(50, 99)})
        EXPECT_GT(qAlpha(wide.pixel(edge)), 0) << edge.x() << "," << edge.y();
    // Just outside the ellipse: measured from the centre in half-axes, the pixel's squares are
    // about 0.87 across and 0.62 down, together more than 1.
    EXPECT_EQ(qAlpha(wide.pixel(3, 10)), 0);

    // A null picture must clear the one shown before and not leave an empty circle in its place.
    label.setPixmap(QPixmap());
    EXPECT_TRUE(label.pixmap().isNull());
}

// A portrait that counts the pictures it is given.
class CountingPortrait : public PortraitLabel
{
public:
    // Counts every call, null pictures included.
    int given = 0;
    // Counts first and then hands on to the base, so that the crop still takes place and the
    // result can be checked along with the count.
    void setPixmap(const QPixmap& pm) override
    {
        ++given;
        PortraitLabel::setPixmap(pm);
    }
};

// The helper must set its result through the virtual setter; otherwise the picture would bypass
// the crop. The count proves the route and the resulting size proves the crop.
TEST(PortraitLabel, ScaledPicturesReachTheCropThroughTheVirtualSetterAndAnUnreadableFileShowsNothing)
{
    softphone_test::OffscreenApplication offscreen;
    const std::filesystem::path folder = offscreen.session.folder().root();
    // A PNG under a name that does not tell its format.
    const QString photo = QString::fromStdString((folder / "photo.dat").string());
    // The format is named because the ".dat" ending gives none to save by. For the same reason the
    // loader has to recognise the picture by its content.
    ASSERT_TRUE(positions(200, 100).save(photo, "PNG"));

    CountingPortrait label;
    // The label's size is what the helper scales to, so it must be set before the first call.
    label.resize(50, 50);
    // Expanding covers the label, so the 100 rows shrink to 50 and the 200 columns to 100; the
    // crop then takes 25 columns off each side.
    WidgetUtils::setScaledPixmap(&label, photo, Qt::KeepAspectRatioByExpanding);
    EXPECT_EQ(label.given, 1);
    EXPECT_EQ(label.pixmap().size(), QSize(50, 50)) << "100 by 50, cut to its square";
    WidgetUtils::setScaledPixmap(&label, photo, Qt::KeepAspectRatio);
    EXPECT_EQ(label.pixmap().size(), QSize(25, 25)) << "50 by 25, cut to its square";
    WidgetUtils::setScaledPixmap(&label, QStringLiteral(":/Resources/DefaultTheme/desktopth_icon_custom_avatar.svg"),
                                 Qt::KeepAspectRatioByExpanding);
    EXPECT_EQ(label.pixmap().size(), QSize(50, 50)) << "a picture of the embedded theme";

    // A missing file, a folder and an empty path. A picture is showing when the loop starts, so
    // the first pass also proves that a failed load removes the old one.
    for (const QString& unreadable : {QString::fromStdString((folder / "missing.png").string()),
                                      QString::fromStdString(folder.string()), QString()}) {
        WidgetUtils::setScaledPixmap(&label, unreadable, Qt::KeepAspectRatioByExpanding);
        EXPECT_TRUE(label.pixmap().isNull()) << unreadable.toStdString();
    }
    // Three pictures and three failures: a failed load also goes through the setter, with a null
    // picture.
    EXPECT_EQ(label.given, 6);
    // A null label must be tolerated; the call only has to return.
    WidgetUtils::setScaledPixmap(nullptr, photo, Qt::KeepAspectRatio);
}

// The keypad key over the theme defaults, which hold its colours.
class LabelButtonTest : public softphone_test::ThemedWidgetTest
{
protected:
    // The letters' style sheet for the colour of the key.
    QString sheetOf(const char* key) const
    {
        // Must match the sheet the key sets character for character, as the tests compare whole
        // strings. The colour comes from the theme at the time of the call.
        return QStringLiteral("font-size: 12px;color: ") + resources.colorValue(QLatin1String(key)) +
               QStringLiteral(";");
    }
    // Sends a mouse event straight to the widget, so the point may lie outside it. The event names
    // no button of its own, as is usual for a move; the buttons still down go in the held
    // argument.
    static void send(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons held)
    {
        QMouseEvent event(type, QPointF(at), QPointF(to->mapToGlobal(at)), Qt::NoButton, held, Qt::NoModifier);
        QApplication::sendEvent(to, &event);
    }
};

// The three theme keys the letters switch between. The tests compare them with the key the button
// reports and with the colour its sheet ends up with.
constexpr const char* defaultKey = "desktopth_color_keypad_digits_content_default";
constexpr const char* hoveredKey = "desktopth_color_keypad_digits_content_hovered";
constexpr const char* selectedKey = "desktopth_color_keypad_digits_content_selected";

TEST_F(LabelButtonTest, StacksTheDigitOverTheLettersAndStartsInTheDigitsDefaultColour)
{
    // Checked first, so that the sheet comparisons rest on colours the theme really has.
    for (const char* key : {defaultKey, hoveredKey, selectedKey})
        EXPECT_NE(resources.colorValue(QLatin1String(key)), QStringLiteral("#00000000")) << key << " is themed";
    QWidget parent;
    auto* button = new LabelButton(&parent);
    EXPECT_TRUE(button->text().isEmpty());
    // The labels are found by object name, so renaming either in the widget breaks this test.
    auto* digit = button->findChild<QLabel*>(QStringLiteral("KeypadDigitLabel"));
    auto* letters = button->findChild<QLabel*>(QStringLiteral("KeypadAlphabetLabel"));
    ASSERT_NE(digit, nullptr);
    ASSERT_NE(letters, nullptr);
    EXPECT_EQ(digit->parent(), button);
    EXPECT_TRUE(digit->wordWrap());
    EXPECT_TRUE(letters->wordWrap());
    EXPECT_TRUE(digit->text().isEmpty()) << "the button's text when it was made";
    EXPECT_TRUE(letters->text().isEmpty());
    // The digit carries no sheet of its own; only the letters are coloured this way.
    EXPECT_TRUE(digit->styleSheet().isEmpty());
    EXPECT_EQ(letters->styleSheet(), sheetOf(defaultKey));
    EXPECT_EQ(button->colorKey(), QLatin1String(defaultKey));

    auto* layout = qobject_cast<QVBoxLayout*>(button->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins(10, 5, 10, 5));
    // Asserted before the items are taken by index, since a missing item would come back as null.
    ASSERT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->itemAt(0)->widget(), digit);
    EXPECT_EQ(layout->itemAt(0)->alignment(), Qt::AlignCenter);
    // The gap between the labels is an item of its own, because the layout's spacing is 0. It is 5
    // pixels high and stretches in neither direction.
    ASSERT_NE(layout->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(layout->itemAt(1)->sizeHint(), QSize(0, 5));
    EXPECT_EQ(layout->itemAt(1)->expandingDirections(), Qt::Orientations());
    EXPECT_EQ(layout->itemAt(2)->widget(), letters);
    EXPECT_EQ(layout->itemAt(2)->alignment(), Qt::AlignCenter);
}

// One button goes through all the steps, and each step starts from the hover and press state the
// one before left. Inserting or moving a step changes what the later ones must expect.
TEST_F(LabelButtonTest, TheLettersFollowHoverAndPressAndOnlyTheLeftButtonSignals)
{
    LabelButton button;
    // Moves without a held button reach a widget only while it tracks the mouse.
    button.setMouseTracking(true);
    button.resize(100, 56);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    auto* letters = button.findChild<QLabel*>(QStringLiteral("KeypadAlphabetLabel"));
    ASSERT_NE(letters, nullptr);
    QSignalSpy pressed(&button, &LabelButton::onButtonPressed);
    QSignalSpy released(&button, &LabelButton::onButtonReleased);
    const QPoint inside(50, 28);
    // Level with the inner point but 50 pixels beyond the right edge of the 100 pixel wide button.
    const QPoint outside(150, 28);

    struct Step
    {
        const char* what;
        std::function<void()> act;
        const char* key;
        // Running totals since the start, not the signals of this step alone.
        int presses, releases;
    };
    // Inside, the letters are selected while the pressed flag is set and hovered otherwise;
    // outside they have the default colour even while pressed. The right button takes part in the
    // colours but must never raise a total.
    const Step steps[] = {
        {"enter",
         [&] {
             const QPointF at(inside);
             QEnterEvent event(at, at, QPointF(button.mapToGlobal(inside)));
             QApplication::sendEvent(&button, &event);
         },
         hoveredKey, 0, 0},
        {"leave",
         [&] {
             QEvent event(QEvent::Leave);
             QApplication::sendEvent(&button, &event);
         },
         defaultKey, 0, 0},
        {"move inside, not pressed", [&] { send(&button, QEvent::MouseMove, inside, Qt::NoButton); }, hoveredKey, 0, 0},
        {"move outside", [&] { send(&button, QEvent::MouseMove, outside, Qt::NoButton); }, defaultKey, 0, 0},
        {"left press", [&] { QTest::mousePress(&button, Qt::LeftButton, {}, inside); }, selectedKey, 1, 0},
        {"move outside pressed", [&] { send(&button, QEvent::MouseMove, outside, Qt::LeftButton); }, defaultKey, 1, 0},
        {"move inside pressed", [&] { send(&button, QEvent::MouseMove, inside, Qt::LeftButton); }, selectedKey, 1, 0},
        {"left release", [&] { QTest::mouseRelease(&button, Qt::LeftButton, {}, inside); }, hoveredKey, 1, 1},
        {"leave again",
         [&] {
             // Brings the letters back to the default colour, so that the right press that follows
             // can be seen to leave it unchanged.
             QEvent event(QEvent::Leave);
             QApplication::sendEvent(&button, &event);
         },
         defaultKey, 1, 1},
        // A right press only sets the pressed flag, which the next move inside shows.
        {"right press", [&] { QTest::mousePress(&button, Qt::RightButton, {}, inside); }, defaultKey, 1, 1},
        {"move inside, right held", [&] { send(&button, QEvent::MouseMove, inside, Qt::RightButton); }, selectedKey, 1,
         1},
        {"right release", [&] { QTest::mouseRelease(&button, Qt::RightButton, {}, inside); }, selectedKey, 1, 1},
        {"move inside after it", [&] { send(&button, QEvent::MouseMove, inside, Qt::NoButton); }, hoveredKey, 1, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(button.colorKey().toStdString(), step.key);
        // The reported key and the sheet actually set must agree, so a key changed without
        // restyling the letters fails here.
        EXPECT_EQ(letters->styleSheet().toStdString(), sheetOf(step.key).toStdString());
        EXPECT_EQ(pressed.count(), step.presses);
        EXPECT_EQ(released.count(), step.releases);
    }
}

// The wrapped style itself supplies the expected values, so the test does not depend on which
// style the platform provides.
TEST(ProxyStyle, WidensTheToolBarOverflowButtonAndOtherwiseAnswersAsTheWrappedStyle)
{
    softphone_test::OffscreenApplication offscreen;
    ProxyStyle style;
    QStyle* wrapped = style.baseStyle();
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_ToolBarExtensionExtent), 30);
    EXPECT_NE(wrapped->pixelMetric(QStyle::PM_ToolBarExtensionExtent), 30) << "the row would prove nothing";
    QWidget widget;
    // A sample of other metrics, asked with a widget so that the arguments are passed on as well.
    // They must equal the wrapped style's own answers.
    for (const QStyle::PixelMetric metric :
         {QStyle::PM_ButtonMargin, QStyle::PM_ToolBarHandleExtent, QStyle::PM_ScrollBarExtent, QStyle::PM_SmallIconSize,
          QStyle::PM_ToolBarItemSpacing})
        EXPECT_EQ(style.pixelMetric(metric, nullptr, &widget), wrapped->pixelMetric(metric, nullptr, &widget))
            << metric;
}
} // namespace
