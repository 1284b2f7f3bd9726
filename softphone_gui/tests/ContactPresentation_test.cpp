// The busy-lamp presentation on real widgets offscreen (the kind decides, a text alone changes nothing, the icon-only
// form leaves the badge alone, the four state properties), the state names, contact initials, the digits test and
// the duration texts.
#include "Interface_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "QuickDial/QuickDial_Storage.h"

#include "Storage/PreferenceStorage.h"

#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"
#include "Utils/AudioPlayer.h"
#include "Utils/BlfStatusHandler.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Widgets/ThemedLabel.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <string>

namespace
{
// A contact row's widgets, shown in a window, and the handler over them.
struct BlfRow
{
    // The badge text is set after the handler has its widgets, so whatever a test later reads in
    // place of "untouched" was written by a state change. The window is shown because isVisible()
    // is true only when each ancestor is shown too; otherwise the visibility checks would read
    // false for every kind.
    explicit BlfRow(bool iconOnly)
    {
        handler.setIconOnly(iconOnly);
        handler.attachWidgets(icon, nullptr, badge, frame, badgeText);
        badgeText->setText("untouched");
        window.show();
    }
    // A property that was never set gives an invalid QVariant, which toBool() turns into false.
    // Unset and false therefore look the same here, and a test that must tell them apart has to
    // look at dynamicPropertyNames().
    bool has(QWidget* widget, const char* property) const { return widget->property(property).toBool(); }
    // The four state properties as "ringing established error idle", each 0 or 1.
    std::string properties(QWidget* widget) const
    {
        // The space goes in only once the string has content, so kind 5 gives "0 1 0 0" with no
        // blank at the front. The order of the names is the order of the digits in the expected
        // strings.
        std::string out;
        for (const char* name : {"ringing", "established", "error", "idle"})
            out += std::string(out.empty() ? "" : " ") + (has(widget, name) ? "1" : "0");
        return out;
    }

    // The window owns the widgets through Qt's parent chain, so nothing deletes them by hand. The
    // text sits in the frame and the frame in the badge, so hiding the badge hides all three. The
    // handler is declared last and therefore destroyed first, while its widgets still exist.
    QWidget window;
    ThemedLabel* icon = new ThemedLabel(&window);
    QWidget* badge = new QWidget(&window);
    QFrame* frame = new QFrame(badge);
    QLabel* badgeText = new QLabel(frame);
    BlfStatusHandler handler;
};

TEST(ContactPresentation, TheBusyLampKindDecidesIconBadgeAndPropertiesAndAKindShownAlreadyChangesNothing)
{
    softphone_test::OffscreenApplication offscreen;
    struct Case
    {
        int32_t kind;
        bool icon;
        bool badge;
        const char* properties;
    };
    // Kinds 4, 5 and 6 show the badge and set one property each. Kinds 1 and 3 both count as idle
    // and show the icon alone, while kind 2 hides the icon and leaves all four properties false.
    const Case cases[] = {
        {4, true, true, "1 0 0 0"},  {5, true, true, "0 1 0 0"},  {6, true, true, "0 0 1 0"},
        {1, true, false, "0 0 0 1"}, {3, true, false, "0 0 0 1"}, {2, false, false, "0 0 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each case needs a row of its own: the handler then starts from kind 0, which is not in
        // the table, so the state is always a change.
        BlfRow row(false);
        // Spying starts after the row is built, so styling done while attaching does not count.
        // One signal for the state means the icon is restyled once for the whole change, not once
        // per property.
        QSignalSpy restyled(row.icon, &ThemedLabel::styleSheetChanged);
        row.handler.setState({c.kind, "**123"});
        EXPECT_EQ(row.icon->isVisible(), c.icon);
        EXPECT_EQ(row.badge->isVisible(), c.badge);
        EXPECT_EQ(row.properties(row.icon), c.properties);
        // The frame carries the same properties as the icon only while the badge shows. For kinds
        // 1, 2 and 3 it stays at zeros even where the icon says idle.
        EXPECT_EQ(row.properties(row.frame), c.badge ? c.properties : "0 0 0 0");
        // Without a badge the text must be empty, so the handler has to clear "untouched" and not
        // merely hide it.
        EXPECT_EQ(row.badgeText->text(), c.badge ? BlfStatusHandler::stateText({c.kind, {}}) : QString());
        // No hover or selection was reported yet, and still both properties read true after the
        // first state.
        EXPECT_TRUE(row.has(row.icon, "hover") && row.has(row.icon, "selected"));
        EXPECT_EQ(restyled.count(), 1);
        EXPECT_EQ(BlfStatusHandler::showsBadge({c.kind, {}}), c.badge);
    }

    BlfRow row(false);
    // The first state of kind 0 is the kind the handler starts with.
    row.handler.setState({0, "x"});
    // The kind is compared before the text is taken over, so "x" is dropped along with the
    // unchanged kind 0.
    EXPECT_TRUE(row.handler.currentText().isEmpty());
    row.handler.setState({4, "**123"});
    // Same kind with another number: the whole state is ignored, and the text stays "**123" rather
    // than becoming "**456".
    row.handler.setState({4, "**456"});
    EXPECT_EQ(row.handler.currentText(), QStringLiteral("**123"));
    // Either report moves both properties: the end of hovering clears "selected" as well, and a
    // selection sets "hover" again. A stylesheet rule on one of them therefore meets the other in
    // the same state.
    row.handler.onHoverChanged(false);
    EXPECT_FALSE(row.has(row.icon, "hover") || row.has(row.icon, "selected"));
    row.handler.onSelectedChanged(true);
    EXPECT_TRUE(row.has(row.icon, "hover") && row.has(row.icon, "selected"));
}

TEST(ContactPresentation, TheIconOnlyFormNeverTouchesTheBadgeWidgets)
{
    softphone_test::OffscreenApplication offscreen;
    BlfRow row(true);
    // Showing the window also showed its children, so the badge is hidden by hand. If it is
    // visible later, the handler must have shown it.
    row.badge->hide();
    // One row goes through all the kinds, starting with the three that would show a badge in the
    // full form. Kind 1 comes last because the check after the loop reads the icon's idle
    // property.
    for (int32_t kind : {4, 5, 6, 3, 2, 1}) {
        SCOPED_TRACE(kind);
        row.handler.setState({kind, {}});
        EXPECT_FALSE(row.badge->isVisible());
        EXPECT_EQ(row.badgeText->text(), QStringLiteral("untouched"));
        EXPECT_EQ(row.properties(row.frame), "0 0 0 0");
        // Stricter than the zeros above: a property written as false would still be listed here,
        // so the frame must not have been written to at all.
        EXPECT_TRUE(row.frame->dynamicPropertyNames().isEmpty());
    }
    // The icon goes on following the state in this form, which shows that the handler did react to
    // the kinds.
    EXPECT_EQ(row.properties(row.icon), "0 0 0 1");
}

TEST(ContactPresentation, StateNamesInitialsDigitsAndDurations)
{
    softphone_test::OffscreenApplication offscreen;
    // The expected texts go through the same translation as the handler's, so only the choice of
    // key is tested, not the wording. Kinds outside the named ones, here 9 and the starting kind
    // 0, share one key.
    EXPECT_EQ(BlfStatusHandler::stateText({3, {}}), GuiTranslate::translate("tessaron_blf_state_idle"));
    EXPECT_EQ(BlfStatusHandler::stateText({5, {}}), GuiTranslate::translate("tessaron_blf_state_on_call"));
    EXPECT_EQ(BlfStatusHandler::stateText({9, {}}), GuiTranslate::translate("unknown_status"));
    EXPECT_EQ(BlfStatusHandler::stateText({0, {}}), GuiTranslate::translate("unknown_status"));

    // Two or more words give the first letters of the first two, so "anna maria lee" is AM and not
    // AL. A single word gives its first two characters. A hyphen does not start a word, digits
    // count as initials, and a name of nothing but spaces and punctuation falls back to "--" like
    // an empty one.
    const std::pair<const char*, const char*> names[] = {
        {"John Smith", "JS"}, {"madonna", "MA"}, {"Jean-Luc Picard", "JP"},     {"123 456", "14"}, {" ,. ", "--"},
        {"A", "A"},           {"", "--"},        {"  anna   maria  lee", "AM"}, {"élodie", "ÉL"},
    };
    for (const auto& [name, initials] : names)
        EXPECT_EQ(ContactUtils::initials(QString::fromUtf8(name)), QString::fromUtf8(initials)) << name;

    // Only 0 to 9 count as digits: the last entry holds Arabic-Indic digits and is still reported
    // as non-digits. An empty text contains nothing that could offend, so it gives false.
    const std::pair<const char*, bool> digits[] = {
        {"", false}, {"0123", false}, {"+420", true}, {"12 3", true}, {"١٢", true}};
    for (const auto& [text, expected] : digits)
        EXPECT_EQ(Utils::containsNonDigits(QString::fromUtf8(text)), expected) << text;

    const std::pair<int32_t, const char*> durations[] = {{0, "00:00"},       {7, "00:07"},      {59, "00:59"},
                                                         {60, "01:00"},      {247, "04:07"},    {3599, "59:59"},
                                                         {3600, "01:00:00"}, {3723, "01:02:03"}};
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(AudioPlayer::formatDuration(seconds), QString::fromUtf8(text)) << seconds;
        // Milliseconds are cut off, never rounded up: 59 s becomes 59999 ms and must still read
        // "00:59". The cast comes before the multiplication so that the product is computed in 64
        // bits.
        EXPECT_EQ(AudioPlayer::formatDurationMs(uint64_t(seconds) * 1000 + 999), QString::fromUtf8(text)) << seconds;
    }
    // Unlike the player's format, the leading field is not padded: 247 s is 4 * 60 + 7 and reads
    // "4:07", not "04:07". A negative duration gives an empty text, while zero is a real duration.
    const std::pair<int, const char*> callDurations[] = {{-1, ""},      {0, "0:00"},       {59, "0:59"},
                                                         {247, "4:07"}, {3600, "1:00:00"}, {3723, "1:02:03"}};
    for (const auto& [seconds, text] : callDurations)
        EXPECT_EQ(GuiUtils::formatCallDuration(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(ContactPresentation, AvatarColoursAndTheCustomIconFallBackToTheThemesDefaults)
{
    softphone_test::OffscreenApplication offscreen;
    // The pair that is returned as long as the theme has not been read. It holds only if no
    // earlier test left the shared Resources instance filled.
    const QPair<QString, QString> defaults{QStringLiteral("#515354"), QStringLiteral("#DADBDC")};
    EXPECT_EQ(ContactUtils::initialsColors({"c1", "ab"}, "fallback"), defaults) << "no theme read yet";
    Softphone::EventHistory::RemoteUser user;
    user.displayName = "Bob";
    EXPECT_EQ(ContactUtils::initialsColorsOfRemoteUser(user), defaults);
    // The embedded theme defaults, as the application reads them at start.
    Resources& resources = Resources::instance();
    resources.reload();
    EXPECT_EQ(Utils::customAvatarIcon(), QStringLiteral(":/Resources/DefaultTheme/desktopth_icon_custom_avatar.svg"));
    EXPECT_EQ(ContactUtils::initialsColorsOfRemoteUser(user), resources.initialsColors("Bob"))
        << "the display name is the seed";
    // The seed is the contact id followed by its source id, "c1" and "ab", and the fallback passed
    // along does not affect the colours.
    EXPECT_EQ(ContactUtils::initialsColors({"c1", "ab"}, "fallback"), resources.initialsColors("c1ab"));
    // Without the engine there is no contact store and no quick-dial record to give a picture.
    EXPECT_TRUE(ContactUtils::remotePartyAvatarPath(user).isEmpty());
    EXPECT_FALSE(ContactUtils::hasAvatar({"c1", "ab"}));
    EXPECT_FALSE(Utils::isQuickDialNumber("123"));
    // Resources is a single instance for the whole process, so the theme is dropped again for
    // tests that expect the defaults.
    resources.clear();
}

// An empty portrait gives a record that has the element but no picture, whatever its extension
// says. Both records made with this share one address.
qor::xml::tree quickDialRecord(const char* id, const char* portrait)
{
    qor::xml::tree item(qor::stable_string::intern("item"));
    item.attributes["id"] = qor::stable_string::intern(id);
    item.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern("sip:Quick@example.com"));
    item.children.add(qor::stable_string::intern("portrait"), qor::stable_string::intern(portrait));
    item.children.add(qor::stable_string::intern("portraitExt"), qor::stable_string::intern("png"));
    return item;
}

TEST(ContactPresentation, APartysPictureComesFromTheFirstLinkedSourceOfTheMatchOrder)
{
    softphone_test::OffscreenApplication offscreen;
    // Made later over the settings, which point at it until they go.
    std::unique_ptr<PreferenceKeys::Key<bool>> enableBlf;
    Softphone::test::SdkEngine sdk;
    sdk.engine.context.createQuickDialStorage();
    Softphone::QuickDial::Storage* quickDial = sdk.engine.context.getQuickDialStorage();
    ASSERT_NE(quickDial, nullptr);
    ASSERT_TRUE(quickDial->applyRecord(quickDialRecord("q1", "p1")));
    ASSERT_TRUE(quickDial->applyRecord(quickDialRecord("q2", "")));

    Softphone::EventHistory::RemoteUser user;
    user.contactId = "c1";
    user.contactSource = "ab";
    user.quickDialRecordId = "q1";
    // The contact comes first and has no picture: the quick-dial portrait is not looked at.
    EXPECT_TRUE(ContactUtils::remotePartyAvatarPath(user).isEmpty());
    // "displayName" is not a source of pictures and is passed over, so the quick-dial link now
    // comes before the contact and its portrait is taken.
    PreferenceStorage().writeString("contactMatchOrder", "displayName,qd,contacts");
    EXPECT_TRUE(ContactUtils::remotePartyAvatarPath(user).endsWith(QStringLiteral("qdimages/p1.png")))
        << ContactUtils::remotePartyAvatarPath(user).toStdString();
    user.quickDialRecordId = "q9";
    EXPECT_TRUE(ContactUtils::remotePartyAvatarPath(user).isEmpty()) << "no such record";
    user.quickDialRecordId = "";
    user.buddyUri = "xmpp:bob@example.com";
    // The buddy is now the first linked source and yields no picture, and with the record id
    // emptied the quick-dial entry is no longer linked.
    PreferenceStorage().writeString("contactMatchOrder", "buddies,qd");
    EXPECT_TRUE(ContactUtils::remotePartyAvatarPath(user).isEmpty());

    // A quick-dial id answers by its record's portrait.
    EXPECT_TRUE(ContactUtils::hasAvatar({"q1", "ab"}));
    EXPECT_FALSE(ContactUtils::hasAvatar({"q2", "ab"}));
    EXPECT_FALSE(ContactUtils::hasAvatar({"c1", "ab"}));
    // ... and its picture is that portrait: a row that has a picture shows one.
    EXPECT_TRUE(ContactUtils::contactAvatarPath({"q1", "ab"}).endsWith(QStringLiteral("qdimages/p1.png")))
        << ContactUtils::contactAvatarPath({"q1", "ab"}).toStdString();
    EXPECT_TRUE(ContactUtils::contactAvatarPath({"q2", "ab"}).isEmpty());
    EXPECT_EQ(ContactUtils::initialsColorsOfRemoteUser(user).first, QStringLiteral("#515354"));

    // The match ignores letter case and accepts a part of the record's address: "QUICK@" finds
    // "Quick@".
    EXPECT_TRUE(Utils::isQuickDialNumber("QUICK@"));
    EXPECT_FALSE(Utils::isQuickDialNumber("slow@"));

    // The busy lamp's switch is a key of the application's layers, which this engine's catalogue lacks.
    EXPECT_FALSE(BlfStatusHandler::isBlfEnabled());
    // Creating the key makes the preference known with its default of false, so the lamp stays off
    // until a value is written over it.
    enableBlf = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
    EXPECT_FALSE(BlfStatusHandler::isBlfEnabled());
    PreferenceStorage().writeBool("enableBlf", true);
    EXPECT_TRUE(BlfStatusHandler::isBlfEnabled());
}
} // namespace
