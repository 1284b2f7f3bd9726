// A conference party's disc: its initials in its colours for a named party, the custom avatar for one known by digits,
// and the large ringed disc while highlighted.
#include "CallScreensTestSupport.h"

#include "CallScreens/ConferenceCallParticipant.h"
#include "Utils/ContactUtils.h"

#include <QLabel>

namespace
{
using softphone_test::CallScreenTest;

using ConferenceCallParticipantTest = CallScreenTest;

TEST_F(ConferenceCallParticipantTest, ANamedPartyShowsItsInitialsAndADigitsOnlyOneTheCustomAvatar)
{
    // The disc is built from the call's event alone, with no conference widget around it.
    ConferenceCallParticipant named(call("Anna Bell", "conf").event());
    QWidget* initials = named.findChild<QWidget*>("contactInitialsContainerWidget");
    QLabel* label = named.findChild<QLabel*>("contactInitialsLabel");
    // isHidden() is used because the disc is never shown here: isVisible() would be false for
    // every child, while isHidden() tells which ones were hidden explicitly.
    EXPECT_FALSE(initials->isHidden());
    EXPECT_TRUE(named.findChild<QWidget*>("contactAvatar")->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("AB"));
    // The second colour of the pair is the background and the first is the text's. The expected
    // values come from the same remote user that the disc holds.
    const QPair<QString, QString> colours = ContactUtils::initialsColorsOfRemoteUser(named.callEvent()->remoteUsers[0]);
    EXPECT_TRUE(initials->styleSheet().contains(QStringLiteral("background-color: %1;").arg(colours.second)));
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("color: %1;").arg(colours.first)));

    ConferenceCallParticipant digits(call("0123", "conf").event());
    EXPECT_FALSE(digits.findChild<QWidget*>("contactAvatar")->isHidden());
    // The label still exists for such a party, but its text must be empty.
    EXPECT_TRUE(digits.findChild<QLabel*>("contactInitialsLabel")->text().isEmpty());
}

TEST_F(ConferenceCallParticipantTest, AHighlightedDiscIsTheLargeOneInTheGreenRing)
{
    ConferenceCallParticipant party(call("Anna", "conf").event());
    QWidget* frame = party.findChild<QWidget*>("contactAvatarFrame");
    QWidget* disc = party.findChild<QWidget*>("contactInitialsContainerWidget");
    QLabel* label = party.findChild<QLabel*>("contactInitialsLabel");
    struct Row
    {
        bool highlighted;
        int frame;
        int disc;
        const char* ring;
        const char* radius;
        const char* font;
    };
    // The frame is 2 pixels larger than the disc in both states, and the disc's radius is half its
    // side: 32 for 64, 20 for 40. The highlighted row runs first, so the second checks that
    // switching the highlight off undoes the large size and the ring.
    for (const Row& row : {Row{true, 66, 64, "background-color: #1ABC87;color: #1ABC87;border-radius: 32px;",
                               "border-radius: 32px;", "font-size: 24px;"},
                           Row{false, 42, 40, "", "border-radius: 20px;", "font-size: 18px;"}}) {
        SCOPED_TRACE(row.highlighted);
        party.setHighlighted(row.highlighted);
        EXPECT_EQ(party.isHighlighted(), row.highlighted);
        // Equal minimum and maximum fix the frame's size, and both can be read without showing the
        // widget or running its layout.
        EXPECT_EQ(frame->minimumSize(), QSize(row.frame, row.frame));
        EXPECT_EQ(frame->maximumSize(), QSize(row.frame, row.frame));
        EXPECT_EQ(frame->styleSheet(), QString::fromLatin1(row.ring));
        EXPECT_EQ(disc->maximumSize(), QSize(row.disc, row.disc));
        EXPECT_EQ(party.findChild<QWidget*>("contactAvatar")->maximumSize(), QSize(row.disc, row.disc));
        // Only the end of the sheet is compared, since the party's colours come before the radius.
        EXPECT_TRUE(disc->styleSheet().endsWith(QString::fromLatin1(row.radius))) << disc->styleSheet().toStdString();
        EXPECT_TRUE(label->styleSheet().contains(QString::fromLatin1(row.font)));
    }
}
} // namespace
