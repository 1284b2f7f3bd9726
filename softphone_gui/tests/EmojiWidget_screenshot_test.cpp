// The emoji picker as a person sees it: under Xvfb with the application's style sheet over the embedded theme and
// the system's colour emoji font, on People as it opens and on Favorites with five stored favourites, grabbed and
// compared by ImageMagick with the committed references ("--update-reference" writes them anew).
#include "EmojiModelTestSupport.h"
#include "ScreenshotTestSupport.h"

#include "Conversations/EmojiWidget.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <optional>

namespace
{
const QSize size(739, 200);

// The child side: the picker on the display, grabbed on each of the two groups.
TEST(EmojiWidgetScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the emoji picker's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    softphone_test::EmojiSettings settings;
    settings.setFavourites(QStringLiteral("\U0001F600,\U0001F436,\U0001F355,\u2764,\U0001F1E6\U0001F1E8"));
    Resources::instance().reload();
    {
        EmojiWidget picker(nullptr);
        EXPECT_TRUE(probe.grab(picker, "EmojiWidget_people.png", size));
        QTest::mouseClick(picker.findChild<QWidget*>(QStringLiteral("Favorites"))->findChild<QPushButton*>("btn"),
                          Qt::LeftButton);
        EXPECT_TRUE(probe.grab(picker, "EmojiWidget_favorites.png", size));
    }
}

TEST(EmojiWidgetScreenshot, ThePickerLooksAsTheCommittedReferencesOnPeopleAndFavorites)
{
    softphone_test::expectShotsLikeReferences("EmojiWidgetScreenshotProbe",
                                              {"EmojiWidget_people.png", "EmojiWidget_favorites.png"});
}
} // namespace
