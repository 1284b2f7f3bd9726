// The screen-share picker under Xvfb over scripted sources, grabbed and compared with the committed references: the
// screens' tab with the second screen selected, and the windows' tab with their icons and one window selected.
#include "ScreenShare/DesktopPicker.h"
#include "ScreenShare/DesktopPickerTabView.h"
#include "ScreenShare/ScreenShare.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTabWidget>
#include <QTest>

namespace
{
// The probe writes its pictures under these names and the comparing test looks for them, so both
// use the same constants.
const char* const screensShot = "desktop-picker-screens.png";
const char* const windowsShot = "desktop-picker-windows.png";

// A desktop's picture: its colour with a bar across, so that the scaling and centring show.
QImage desktop(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    // The bar is the middle third: for a height of 1080 it covers the rows 360 to 719.
    painter.fillRect(0, height / 3, width, height / 3, Qt::white);
    return image;
}

QImage icon(QColor color)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the corners outside the circle have to be cleared
    // first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Hard edges keep blended pixels out of the picture that is compared.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(color);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    return image;
}

void select(DesktopPickerTabView& view, int row, int column)
{
    view.selectionModel()->setCurrentIndex(view.model()->index(row, column), QItemSelectionModel::ClearAndSelect);
}
} // namespace

TEST(DesktopPickerScreenshotProbe, Run)
{
    // In an ordinary run this test only skips; its body is meant for the child process that the
    // comparing test below starts.
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the picker's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    Resources::instance().reload();
    // Type 0 asks for the screens, the other type for the windows. Fixed names, ids and pictures
    // keep the grabbed images independent of the machine.
    ScreenShare::setSourceLister([](int type, QList<ScreenShare::DesktopSource>& sources) {
        if (type == 0) {
            sources = {{0, QStringLiteral("Screen 1"), desktop(1920, 1080, QColor(0x3060C0))},
                       {1, QStringLiteral("Screen 2"), desktop(1280, 1024, QColor(0x40A040))},
                       {2, QStringLiteral("Screen 3"), desktop(800, 600, QColor(0xC04040))}};
        } else {
            sources = {{0x1200001, QStringLiteral("Text Editor - notes.txt"), icon(QColor(0xE0A020))},
                       {0x1400001, QStringLiteral("Terminal"), icon(QColor(0x202020))},
                       {0x1600001, QStringLiteral("A window without an icon"), QImage()}};
        }
    });
    {
        DesktopPicker picker(nullptr);
        // The picker lives on the stack, so it must not delete itself when it is closed.
        picker.setAttribute(Qt::WA_DeleteOnClose, false);
        picker.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        // The screens fill two columns, so row 0, column 1 is the second screen.
        select(*picker.tabView(0), 0, 1);
        EXPECT_TRUE(probe.grab(picker, screensShot));
        picker.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
        // The windows stand in one column; row 1 is the terminal.
        select(*picker.tabView(1), 1, 0);
        EXPECT_TRUE(probe.grab(picker, windowsShot));
    }
    // Only after the block has destroyed the picker, so that none of its refreshes asks for
    // sources without the scripted lister.
    ScreenShare::setSourceLister({});
}

TEST(DesktopPickerScreenshot, TheTabsLookAsTheCommittedReferences)
{
    // The first argument has to match the suite name of the probe test above, which is how the
    // child is told what to run.
    softphone_test::expectShotsLikeReferences("DesktopPickerScreenshotProbe", {screensShot, windowsShot});
}
