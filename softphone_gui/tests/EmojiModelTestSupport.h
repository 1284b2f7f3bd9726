// What the emoji model's and picker's tests share: the product's test context, whose settings hold the application's
// preference keys, with the engine's log on, and the favourites preference read and written directly.
#pragma once

#include "Product_TestContext.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_string.h"

#include "SoftphoneGuiTestSupport.h"
#include "Utils/QtText.h"

#include <QString>

#include <optional>

namespace softphone_test
{
// An initialised product context of its own, the log on and empty at the start; made after the application object.
// Main thread.
class EmojiSettings
{
public:
    EmojiSettings()
    {
        context.emplace(ground);
        // Initialising makes the settings with the application's keys.
        EXPECT_TRUE(context->init());
        Logging::setEnabled(true);
        Logging::inMemoryHandler()->clear();
    }
    ~EmojiSettings()
    {
        context.reset();
        Logging::setEnabled(false);
    }

    static QString favourites()
    {
        const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName("favouriteEmojis");
        return key ? QtText::fromUtf8(PreferenceKeys::keyValue(*key)) : QStringLiteral("<no key>");
    }
    static void setFavourites(const QString& value)
    {
        if (PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName("favouriteEmojis"))
            PreferenceKeys::setKeyValue(*key, QtText::toUtf8(value));
    }
    // How often the log tells of the favourites being stored.
    static int storedLines()
    {
        const qor::string text = Logging::inMemoryHandler()->text();
        const QString all = QtText::fromUtf8(text);
        return int(all.count(QStringLiteral("Stored favouriteEmojis:")));
    }

    Product::test::Ground ground;
    std::optional<Product::test::TestContext> context;
};

// The offscreen application first, then the settings over it.
struct EmojiOffscreen
{
    OffscreenApplication offscreen;
};
class EmojiTestGround : public EmojiOffscreen, public EmojiSettings
{};
} // namespace softphone_test
