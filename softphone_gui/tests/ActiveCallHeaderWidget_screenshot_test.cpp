// The active calls' header row as a person sees it: shown under Xvfb with the active calls style's two rules over
// test theme values and the embedded Roboto, grabbed, and compared by ImageMagick with the committed reference
// (at most 0.5 % of the pixels may differ by more than 5 %). "--update-reference" on the command line writes the
// reference anew from this run instead, for review by eye.
#include "CallScreens/ActiveCallHeaderWidget.h"
#include "ScreenshotTestSupport.h"

#include <gtest/gtest.h>

#include <QString>

namespace
{
const int width = 400;
const int height = 40;

// The style file's rules for the widget, its placeholders replaced by the test theme's values.
QString headerStyle(const QString& font)
{
    return QStringLiteral("QWidget#ActiveCallHeaderWidget { background-color: #F4F6F8; }\n"
                          "ActiveCallHeaderWidget QLabel#headerTitle { font-family: \"%1\"; font-style: normal; "
                          "font-weight: bold; font-size: 15px; line-height: 18px; letter-spacing: 0.02em; "
                          "text-transform: uppercase; color: #1F3A5F; margin: 0px 4px; }\n")
        .arg(font);
}

// The child side: the header on the display of Xvfb, grabbed.
TEST(ActiveCallHeaderScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the header's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    probe.application().setStyleSheet(headerStyle(probe.fontFamily()));
    ActiveCallHeaderWidget header;
    header.setTitle(QStringLiteral("Active calls"));
    EXPECT_TRUE(probe.grab(header, "ActiveCallHeaderWidget.png", {width, height}));
}

TEST(ActiveCallHeaderWidgetScreenshot, TheHeaderRowLooksAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences("ActiveCallHeaderScreenshotProbe", {"ActiveCallHeaderWidget.png"});
}
} // namespace
