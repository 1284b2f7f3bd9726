// The shared widgets as a person sees them: a gallery of a round portrait of a test photo, a themed switch on and off,
// a themed button normal, hovered (the pointer moved onto it) and selected, and an elided name, under the application
// style sheet of the theme defaults and the embedded Roboto, shown under Xvfb, grabbed, and compared by ImageMagick
// with the committed reference ("--update-reference" writes it anew from this run instead, for review by eye).
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ElidedLabel.h"
#include "Widgets/PortraitLabel.h"
#include "Widgets/ThemedButton.h"
#include "Widgets/ThemedCheckbox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
const int width = 360;
const int height = 160;
const char* const shotName = "WidgetsGallery.png";

// A test photo, wider than high, so that the portrait shows its centred square: four coloured quarters and a
// diagonal stripe.
QString writePhoto(const std::filesystem::path& folder)
{
    QImage photo(240, 160, QImage::Format_ARGB32);
    photo.fill(QColor(0x20, 0x60, 0xA0));
    QPainter painter(&photo);
    painter.fillRect(120, 0, 120, 80, QColor(0xE0, 0x80, 0x20));
    painter.fillRect(0, 80, 120, 80, QColor(0x30, 0xA0, 0x50));
    painter.fillRect(120, 80, 120, 80, QColor(0xF0, 0xF0, 0xF0));
    painter.setPen(QPen(QColor(0x80, 0x10, 0x60), 12));
    painter.drawLine(40, 0, 200, 160);
    painter.end();
    const QString path = QString::fromStdString((folder / "photo.png").string());
    EXPECT_TRUE(photo.save(path, "PNG"));
    return path;
}

ThemedButton* settingsButton(QWidget* parent, int x)
{
    auto* button = new ThemedButton(parent);
    button->setGeometry(x, 16, 48, 48);
    button->setFlat(true);
    button->setNormalImagePath(QStringLiteral(":/Images/Resources/Images/Settings/settingsSound.svg"));
    button->setHoverImagePath(QStringLiteral(":/Images/Resources/Images/Settings/settingsSoundHovered.svg"));
    button->setSelectedImagePath(QStringLiteral(":/Images/Resources/Images/Settings/settingsSoundSelected.svg"));
    return button;
}

// The child side: a display of Xvfb, and the gallery on it grabbed into the file the variable names.
TEST(WidgetsScreenshotProbe, Run)
{
    const char* target = std::getenv("SOFTPHONE_SCREENSHOT_FILE");
    if (!target)
        GTEST_SKIP() << "the child of the widgets' screenshot test";
    const std::filesystem::path shot(target);
    qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_START_PEER(display);
    softphone_test::drawOn(display);
    int argc = 1;
    char name[] = "screenshot";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_NE(QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/Resources/Fonts/Roboto-Medium.ttf")), -1);
    Resources::instance().reload();

    QWidget gallery;
    gallery.setObjectName(QStringLiteral("widgetsGallery"));
    gallery.setFixedSize(width, height);

    auto* portrait = new PortraitLabel(&gallery);
    portrait->setGeometry(16, 16, 64, 64);
    WidgetUtils::setScaledPixmap(portrait, writePhoto(shot.parent_path()), Qt::KeepAspectRatioByExpanding);

    auto* elided = new ElidedLabel(&gallery);
    elided->setGeometry(16, 100, 150, 24);
    elided->setText(QStringLiteral("Bartholomew Featherstonehaugh-Whitcombe"));

    for (bool on : {true, false}) {
        auto* toggle = new ThemedCheckbox(&gallery);
        toggle->setGeometry(250, on ? 88 : 124, 80, 32);
        toggle->setOnStateImage(QStringLiteral(":/Images/Resources/Images/Settings/switchOn.svg"));
        toggle->setOffStateImage(QStringLiteral(":/Images/Resources/Images/Settings/switchOff.svg"));
        toggle->setChecked(on);
    }

    settingsButton(&gallery, 180);
    ThemedButton* hovered = settingsButton(&gallery, 236);
    WidgetUtils::setSelected(settingsButton(&gallery, 292), true);

    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    // The display's own pointer onto the button, then the move that Qt delivers.
    QCursor::setPos(hovered->mapToGlobal(hovered->rect().center()));
    QTest::mouseMove(hovered);
    ASSERT_TRUE(QTest::qWaitFor([hovered] { return hovered->underMouse(); }, 2000));
    QApplication::processEvents();
    ASSERT_TRUE(gallery.grab().save(QString::fromStdString(shot.string()), "PNG"));
}

TEST(WidgetsScreenshot, TheGalleryLooksAsTheCommittedReference)
{
    // The child starts the display server, before its application object picks the display's platform.
    const qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    const qor::test::peer compare({.command = {"compare", "-version"}, .package = "imagemagick"});
    QOR_REQUIRE_PEER_PROGRAM(compare);

    softphone_test::Session session;
    softphone_test::allowDisplayLibraries(session);
    const qor::test::temp_folder folder;
    const std::string shot = (folder / shotName).string();
    const qor::test::child_result grabbed =
        softphone_test::runProbe("WidgetsScreenshotProbe", "SOFTPHONE_SCREENSHOT_FILE", shot, folder);
    ASSERT_EQ(grabbed.exit_code, 0) << grabbed.output << grabbed.errors;
    ASSERT_TRUE(std::filesystem::is_regular_file(shot)) << grabbed.output;
    bool updated = false;
    EXPECT_TRUE(softphone_test::looksLikeReference(shot, shotName, width * height, folder, updated));
    if (updated)
        GTEST_SKIP() << "the reference was written anew";
}
} // namespace
