// The built-in emoji table as the program builds it before main: its shape and runs, its rows, the forms of its
// values and shortcodes, how its texts are stored, and its values against Unicode 15.0's emoji data.
#include "Emoji/EmojiTable.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Group = Emoji::Group;

// Five skin tones stand on consecutive code points from here, so firstTone + 4 is the last.
// regionalA likewise starts the run of 26 regional indicator letters, and regionalA + 25 stands
// for Z.
constexpr char32_t firstTone = 0x1F3FB;
constexpr char32_t regionalA = 0x1F1E6;
constexpr char32_t keycapMark = 0x20E3;

// Converts through UCS-4 so that a surrogate pair becomes one entry. Sizes taken from this vector
// count code points, while QString::size() counts UTF-16 units: the rainbow flag has two of the
// first and four of the second.
std::vector<char32_t> codePoints(const QString& text)
{
    const QList<uint> ucs4 = text.toUcs4();
    return {ucs4.cbegin(), ucs4.cend()};
}

// The name comes from the enum's meta-object, and a value with no enumerator falls back to its
// number. transcriptionDigest hashes this text too, so renaming an enumerator changes the digests
// as well as the failure messages.
std::string groupName(Group group)
{
    const char* name = QMetaEnum::fromType<Group>().valueToKey(int(group));
    return name ? name : std::to_string(int(group));
}

// A row as the cases write it, for readable failures.
std::string describe(qsizetype index)
{
    // The index must be a valid row, because at() does not accept one out of range. In the cases
    // this runs only when a check fails, since gtest evaluates the streamed message on failure
    // alone.
    const Emoji& row = emojiList.at(index);
    std::string text = std::to_string(index) + " " + row.shortName.toStdString();
    for (const char32_t point : codePoints(row.unicode))
        text += " U+" + QString::number(uint(point), 16).toUpper().toStdString();
    return text + " " + groupName(row.group);
}

// A group without rows keeps first at -1 and count at 0. The defaulted comparison covers both
// fields, so a run of the right length in the wrong place still counts as different.
struct GroupRun
{
    qsizetype first = -1;
    qsizetype count = 0;
    bool operator==(const GroupRun&) const = default;
};

// The run of a group as its readers find it: the first row with the group, then on while the rows have it.
GroupRun runOf(Group group)
{
    // Only the first unbroken stretch is counted. For Nature the loop skips rows 0 to 206, sets
    // first to 207, counts 160 rows and breaks at 367. Later rows of the same group would go
    // unseen here, which is why the caller also checks that the runs join up and reach the end of
    // the table.
    GroupRun run;
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        if (emojiList.at(i).group != group) {
            if (run.count > 0)
                break;
            continue;
        }
        if (run.count == 0)
            run.first = i;
        ++run.count;
    }
    return run;
}

// The one row with this shortcode, or -1; a second row with it fails the calling case.
qsizetype indexOf(const QString& shortName)
{
    // The scan goes on after a match, as stopping there would hide a second row with the same
    // shortcode. The name has to include its colons.
    qsizetype found = -1;
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        if (emojiList.at(i).shortName == shortName) {
            EXPECT_EQ(found, -1) << shortName.toStdString() << " stands twice";
            found = i;
        }
    }
    return found;
}

// The row with this shortcode; a missing one fails the calling case and reads as an empty record.
const Emoji& rowNamed(const QString& shortName)
{
    // Static, because the function returns a reference that must outlive the call. The failure is
    // recorded without ending the case, so the caller carries on with this record.
    static const Emoji missing;
    const qsizetype index = indexOf(shortName);
    if (index < 0) {
        ADD_FAILURE() << shortName.toStdString() << " has no row";
        return missing;
    }
    return emojiList.at(index);
}

// The groups in the order their runs stand in the table. The checks that walk from run to run rely
// on this order, and groups that own no rows are left out.
const Group rowGroups[] = {Group::People, Group::Nature,  Group::Food,    Group::Activity,
                           Group::Travel, Group::Objects, Group::Symbols, Group::Flags};

TEST(EmojiTable, HoldsOneRunPerGroupInGroupOrderWithNoRoomToGrow)
{
    // Fatal, since the positions below are fixed numbers that mean nothing for a table of another
    // length.
    ASSERT_EQ(emojiList.size(), 1421);
    EXPECT_EQ(emojiList.capacity(), emojiList.size());
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        const int group = int(emojiList.at(i).group);
        EXPECT_TRUE(group >= int(Group::People) && group <= int(Group::Flags)) << describe(i);
    }

    // Each pair is the first row and the row count. The counts add up to the table: 207 + 160 + 85
    // + 139 + 118 + 180 + 275 + 257 = 1421.
    const std::map<Group, GroupRun> expected = {
        {Group::People, {0, 207}},     {Group::Nature, {207, 160}}, {Group::Food, {367, 85}},
        {Group::Activity, {452, 139}}, {Group::Travel, {591, 118}}, {Group::Objects, {709, 180}},
        {Group::Symbols, {889, 275}},  {Group::Flags, {1164, 257}},
    };
    // The row where the coming run has to start. People ends at 0 + 207, so Nature must begin at
    // 207, and after Flags the value is 1164 + 257 = 1421. Reaching the table's size this way
    // proves that no gap, stray row or second run of a group exists.
    qsizetype next = 0;
    for (const Group group : rowGroups) {
        const GroupRun run = runOf(group);
        EXPECT_EQ(run, expected.at(group)) << groupName(group) << " found at " << run.first << ", " << run.count;
        EXPECT_EQ(run.first, next) << groupName(group) << " does not follow the run before it";
        next = run.first + run.count;
    }
    EXPECT_EQ(next, emojiList.size());

    // No row may carry these values, so runOf passes over the whole table and returns its initial
    // count of 0.
    for (const Group absent : {Group::Favorites, Group::Invalid, Group(9), Group(-2)})
        EXPECT_EQ(runOf(absent).count, 0) << int(absent);
}

TEST(EmojiTable, TheRowsAtTheRunsEdges)
{
    // The points are whole code points, not UTF-16 units, to match what codePoints returns.
    struct Case
    {
        qsizetype index;
        const char* shortName;
        std::vector<char32_t> points;
        Group group;
    };
    // Two rows for each run, its first and its last. The last is first + count - 1, for Food 367 +
    // 85 - 1 = 451. Adding or moving a row shifts these positions together with the runs expected
    // above.
    const Case cases[] = {
        {0, ":grinning:", {0x1F600}, Group::People},
        {206, ":briefcase:", {0x1F4BC}, Group::People},
        {207, ":see_no_evil:", {0x1F648}, Group::Nature},
        {366, ":bamboo:", {0x1F38D}, Group::Nature},
        {367, ":grapes:", {0x1F347}, Group::Food},
        {451, ":spoon:", {0x1F944}, Group::Food},
        {452, ":space_invader:", {0x1F47E}, Group::Activity},
        {590, ":bow_and_arrow:", {0x1F3F9}, Group::Activity},
        {591, ":race_car:", {0x1F3CE}, Group::Travel},
        {708, ":checkered_flag:", {0x1F3C1}, Group::Travel},
        {709, ":skull_crossbones:", {0x2620}, Group::Objects},
        {888, ":rainbow_flag:", {0x1F3F3, 0x1F308}, Group::Objects},
        {889, ":eye_in_speech_bubble:", {0x1F441, 0x1F5E8}, Group::Symbols},
        {1163, ":blue_circle:", {0x1F535}, Group::Symbols},
        {1164, ":flag_ac:", {0x1F1E6, 0x1F1E8}, Group::Flags},
        {1420, ":flag_zw:", {0x1F1FF, 0x1F1FC}, Group::Flags},
    };
    // Guards the lookups that follow, the last of which reads row 1420.
    ASSERT_EQ(emojiList.size(), 1421);
    for (const Case& c : cases) {
        const Emoji& row = emojiList.at(c.index);
        EXPECT_EQ(row.shortName, QString::fromUtf8(c.shortName)) << describe(c.index);
        EXPECT_EQ(codePoints(row.unicode), c.points) << describe(c.index);
        EXPECT_EQ(row.group, c.group) << describe(c.index);
    }
}

TEST(EmojiTable, ValuesHoldExactlyTheirCodePointsWithNoSelectorOrJoiner)
{
    // Single code units beside values of two, partners that differ by a digit, keycaps and the halves of pairs.
    const std::vector<std::pair<const char*, std::vector<char32_t>>> values = {
        {":kissing_closed_eyes:", {0x1F61A}},
        {":relaxed:", {0x263A}},
        {":slight_smile:", {0x1F642}},
        {":frowning2:", {0x2639}},
        {":frowning:", {0x1F626}},
        {":point_up:", {0x261D}},
        {":point_up_2:", {0x1F446}},
        {":shamrock:", {0x2618}},
        {":four_leaf_clover:", {0x1F340}},
        {":star:", {0x2B50}},
        {":star2:", {0x1F31F}},
        {":coffee:", {0x2615}},
        {":copyright:", {0x00A9}},
        {":registered:", {0x00AE}},
        {":heart:", {0x2764}},
        {":hash:", {0x0023, keycapMark}},
        {":nine:", {0x0039, keycapMark}},
        {":keycap_ten:", {0x1F51F}},
        {":japan:", {0x1F5FE}},
        {":eye:", {0x1F441}},
        {":rainbow:", {0x1F308}},
        {":pencil2:", {0x270F}},
        {":pencil:", {0x1F4DD}},
    };
    for (const auto& [shortName, points] : values) {
        const qsizetype index = indexOf(QString::fromUtf8(shortName));
        // Stops the case before at() would be called with -1.
        ASSERT_NE(index, -1) << shortName;
        EXPECT_EQ(codePoints(emojiList.at(index).unicode), points) << describe(index);
    }
    // These sizes are UTF-16 units: one for a lone character below U+10000, two for the hash sign
    // and its keycap mark, four for two surrogate pairs.
    EXPECT_EQ(rowNamed(":relaxed:").unicode.size(), 1);
    EXPECT_EQ(rowNamed(":hash:").unicode.size(), 2);
    EXPECT_EQ(rowNamed(":rainbow_flag:").unicode.size(), 4);
    // Two missing rows cannot pass this by accident, because -1 + 1 is 0 and not -1. The same
    // holds for the other neighbour checks of this form.
    EXPECT_EQ(indexOf(":umbrella2:") + 1, indexOf(":umbrella:")) << "U+2602 stands just before U+2614";
    EXPECT_LT(indexOf(":snowman2:"), indexOf(":snowman:"));
    EXPECT_EQ(codePoints(rowNamed(":umbrella2:").unicode), std::vector<char32_t>{0x2602});
    EXPECT_EQ(codePoints(rowNamed(":umbrella:").unicode), std::vector<char32_t>{0x2614});
    EXPECT_EQ(codePoints(rowNamed(":snowman2:").unicode), std::vector<char32_t>{0x2603});
    EXPECT_EQ(codePoints(rowNamed(":snowman:").unicode), std::vector<char32_t>{0x26C4});

    // The two limits start at opposite ends of the Unicode range, so the first code point read
    // replaces both.
    char32_t smallest = 0x10FFFF;
    char32_t largest = 0;
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        const std::vector<char32_t> points = codePoints(emojiList.at(i).unicode);
        ASSERT_TRUE(points.size() == 1 || points.size() == 2) << describe(i);
        if (points.size() == 1 && points[0] <= 0xFFFF && points[0] != 0xA9 && points[0] != 0xAE) {
            EXPECT_GE(points[0], 0x0800u) << describe(i);
        }
        for (const char32_t point : points) {
            smallest = std::min(smallest, point);
            largest = std::max(largest, point);
            // Three kinds of invisible characters are ruled out: variation selectors, the
            // zero-width joiner and tag characters. Text from elsewhere that contains them does
            // not equal the table's value for the same emoji, so a comparison has to allow for
            // that.
            EXPECT_FALSE(point >= 0xFE00 && point <= 0xFE0F) << describe(i);
            EXPECT_NE(point, 0x200Du) << describe(i);
            EXPECT_FALSE(point >= 0xE0020 && point <= 0xE007F) << describe(i);
        }
    }
    EXPECT_EQ(smallest, 0x0023u);
    EXPECT_EQ(largest, 0x1F9C0u);
}

TEST(EmojiTable, TheFormsOfTheValuesPerRunAndOverall)
{
    // Each row falls into exactly one of these. The first two count values of a single code point,
    // with U+FFFF itself on the lower side, and pairs counts values of two code points whatever
    // their length in UTF-16. The order of the fields matters to the brace lists below.
    struct Forms
    {
        int belowFFFF = 0;
        int aboveFFFF = 0;
        int pairs = 0;
        bool operator==(const Forms&) const = default;
    };
    // Each triple adds up to the length of its group's run, for Activity 6 + 63 + 70 = 139.
    const std::map<Group, Forms> expected = {
        {Group::People, {8, 199, 0}},     {Group::Nature, {14, 146, 0}}, {Group::Food, {1, 84, 0}},
        {Group::Activity, {6, 63, 70}},   {Group::Travel, {10, 108, 0}}, {Group::Objects, {23, 156, 1}},
        {Group::Symbols, {102, 160, 13}}, {Group::Flags, {0, 0, 257}},
    };
    std::map<Group, Forms> found;
    std::map<qsizetype, int> byLength;
    for (const Emoji& row : emojiList) {
        const std::vector<char32_t> points = codePoints(row.unicode);
        // An empty value has to end the case here, since the branches below read points[0].
        ASSERT_FALSE(points.empty()) << row.shortName.toStdString();
        // The first access to a group creates a zeroed entry, so the counters need no setup.
        Forms& forms = found[row.group];
        if (points.size() == 2)
            ++forms.pairs;
        else if (points[0] <= 0xFFFF)
            ++forms.belowFFFF;
        else
            ++forms.aboveFFFF;
        ++byLength[row.unicode.size()];
    }
    for (const Group group : rowGroups) {
        const Forms& forms = found[group];
        EXPECT_EQ(forms, expected.at(group))
            << groupName(group) << " has " << forms.belowFFFF << ", " << forms.aboveFFFF << ", " << forms.pairs;
    }
    // The lengths follow from the forms. The 164 single units are the sum of the first column. The
    // 928 of two units are 916 lone surrogate pairs and 12 keycaps, the five of three units are
    // the basketball player's tones, and the 324 of four units are the remaining pairs. Together
    // they make 1421.
    EXPECT_EQ(byLength, (std::map<qsizetype, int>{{1, 164}, {2, 928}, {3, 5}, {4, 324}}));
}

TEST(EmojiTable, EachToneRowFollowsItsBaseInToneOrder)
{
    int toneRows = 0;
    qsizetype firstToneRow = -1;
    qsizetype lastToneRow = -1;
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        const Emoji& row = emojiList.at(i);
        const std::vector<char32_t> points = codePoints(row.unicode);
        // Only a second code point within the tone range makes a tone row, so flags, keycaps and
        // joined symbols are skipped although they also have two points.
        if (points.size() != 2 || points[1] < firstTone || points[1] > firstTone + 4)
            continue;
        ++toneRows;
        if (firstToneRow < 0)
            firstToneRow = i;
        lastToneRow = i;
        // The tone counts from 1 and is also the distance back to the base. Row 456 has tone 1 and
        // its base at 455, and row 545 has tone 5 and its base at 540. A missing or swapped tone
        // row therefore leads to the wrong base.
        const int tone = int(points[1] - firstTone) + 1;
        // Keeps i - tone from going below zero before it is used as an index.
        ASSERT_GE(i, tone);
        const Emoji& base = emojiList.at(i - tone);
        EXPECT_EQ(row.group, Group::Activity) << describe(i);
        EXPECT_EQ(codePoints(base.unicode), std::vector<char32_t>{points[0]}) << describe(i);
        const QString suffix = QStringLiteral("_tone%1:").arg(tone);
        EXPECT_TRUE(row.shortName.endsWith(suffix)) << describe(i);
        // Cutting the suffix also removes the closing colon, which has to be put back:
        // ":bath_tone5:" becomes ":bath" and then ":bath:".
        EXPECT_EQ(base.shortName, row.shortName.chopped(suffix.size()) + ':') << describe(i);
    }
    // Equal to the number of pairs expected for Activity in the forms case, so every two-point
    // value in that group is a tone row.
    EXPECT_EQ(toneRows, 70);
    EXPECT_EQ(firstToneRow, 456);
    EXPECT_EQ(emojiList.at(456).shortName, ":horse_racing_tone1:");
    EXPECT_EQ(lastToneRow, 545);
    EXPECT_EQ(emojiList.at(545).shortName, ":bath_tone5:");
    // This base is a single UTF-16 unit and the tone takes two, which gives the unusual length of
    // three. Subtracting 482 turns rows 483 to 487 into tones 1 to 5.
    for (qsizetype i = 483; i <= 487; ++i) {
        EXPECT_EQ(emojiList.at(i).unicode.size(), 3) << describe(i);
        EXPECT_EQ(emojiList.at(i).shortName, QStringLiteral(":basketball_player_tone%1:").arg(i - 482));
    }
    // Being direct neighbours shows that no tone rows stand after these two bases, although they
    // are in the midst of a sports group where others have them.
    EXPECT_EQ(indexOf(":levitate:") + 1, indexOf(":fencer:"));
    EXPECT_EQ(indexOf(":skier:") + 1, indexOf(":snowboarder:"));
}

TEST(EmojiTable, TheTwelveKeycapsAreTheCharacterAndTheKeycapMark)
{
    // Row order is the ASCII order of the characters: the hash sign at 1089, the asterisk at 1090
    // and the digits from 1091, which puts nine at 1100. Inserting a row earlier in the table
    // moves all twelve.
    const char32_t characters[] = {'#', '*', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (qsizetype k = 0; k < 12; ++k) {
        const qsizetype index = 1089 + k;
        EXPECT_EQ(emojiList.at(index).unicode, QString(QChar(characters[k])) + QChar(keycapMark)) << describe(index);
        EXPECT_EQ(emojiList.at(index).group, Group::Symbols);
    }
    EXPECT_EQ(emojiList.at(1089).shortName, ":hash:");
    EXPECT_EQ(emojiList.at(1100).shortName, ":nine:");
}

TEST(EmojiTable, FlagRowsFollowTheirCodesInAscendingOrder)
{
    const GroupRun flags = runOf(Group::Flags);
    ASSERT_EQ(flags, (GroupRun{1164, 257}));
    // The two letters are captured apart because each one maps to its own regional indicator. The
    // anchors keep longer names such as ":flag_black:" from matching.
    const QRegularExpression shape(QStringLiteral("^:flag_([a-z])([a-z]):$"));
    QString previous;
    for (qsizetype i = flags.first; i < flags.first + flags.count; ++i) {
        const Emoji& row = emojiList.at(i);
        const QRegularExpressionMatch match = shape.match(row.shortName);
        ASSERT_TRUE(match.hasMatch()) << describe(i);
        const QString code = match.captured(1) + match.captured(2);
        // The offset from 'a' is added to the first indicator. For "ac" that gives U+1F1E6 + 0 and
        // U+1F1E6 + 2, which is U+1F1E6 U+1F1E8.
        const std::vector<char32_t> expected = {regionalA + (code[0].unicode() - 'a'),
                                                regionalA + (code[1].unicode() - 'a')};
        EXPECT_EQ(codePoints(row.unicode), expected) << describe(i);
        // The comparison is strict, so it rejects a repeated code as well as a wrong order. The
        // first row passes because the empty previous string sorts before any code.
        EXPECT_LT(previous, code) << describe(i);
        previous = code;
    }

    const std::pair<const char*, qsizetype> placed[] = {
        {"ac", 1164}, {"ca", 1202}, {"cp", 1214}, {"dg", 1223}, {"ea", 1229},
        {"eu", 1237}, {"ic", 1269}, {"ta", 1383}, {"xk", 1415}, {"zw", 1420},
    };
    for (const auto& [code, index] : placed)
        EXPECT_EQ(indexOf(QStringLiteral(":flag_%1:").arg(QLatin1String(code))), index) << code;
    EXPECT_EQ(indexOf(":flag_un:"), -1);

    // Outside the flag run no value may contain a regional indicator, so finding one in a table
    // value is enough to know that its row is in Flags.
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        if (i >= flags.first && i < flags.first + flags.count)
            continue;
        for (const char32_t point : codePoints(emojiList.at(i).unicode))
            EXPECT_FALSE(point >= regionalA && point <= regionalA + 25) << describe(i);
    }
    // A shortcode that speaks of a flag does not settle the group: these stand in Objects, and the
    // checkered flag below is in Travel. Code that needs the group has to read the field.
    for (const char* other : {":flag_black:", ":flag_white:", ":flags:", ":triangular_flag_on_post:", ":crossed_flags:",
                              ":rainbow_flag:"}) {
        const qsizetype index = indexOf(QString::fromUtf8(other));
        ASSERT_NE(index, -1) << other;
        EXPECT_EQ(emojiList.at(index).group, Group::Objects) << describe(index);
    }
    EXPECT_EQ(indexOf(":flag_black:"), 886);
    EXPECT_EQ(indexOf(":flag_white:"), 887);
    EXPECT_EQ(rowNamed(":checkered_flag:").group, Group::Travel);
}

TEST(EmojiTable, KeepsTheOrderAndNeighboursOfItsRows)
{
    EXPECT_EQ(indexOf(":sunglasses:"), 11);
    EXPECT_EQ(indexOf(":heart_eyes:"), 12);
    // Shortcodes that differ only by digits are easily confused, so their distance is fixed too.
    // Two rows stand between the cows and five between the pencils.
    EXPECT_EQ(indexOf(":cow:") + 3, indexOf(":cow2:"));
    EXPECT_EQ(indexOf(":pencil2:") + 6, indexOf(":pencil:"));
    EXPECT_EQ(indexOf(":clock12:") + 1, indexOf(":clock1230:"));

    const std::pair<const char*, Group> groups[] = {
        {":rainbow:", Group::Travel},      {":rainbow_flag:", Group::Objects},
        {":eye:", Group::People},          {":eye_in_speech_bubble:", Group::Symbols},
        {":microphone2:", Group::Objects}, {":microphone:", Group::Activity},
    };
    for (const auto& [shortName, group] : groups) {
        const qsizetype index = indexOf(QString::fromUtf8(shortName));
        ASSERT_NE(index, -1) << shortName;
        EXPECT_EQ(emojiList.at(index).group, group) << describe(index);
    }
    // Shortcodes with a leading digit, digits among the letters, or hyphens. A parser that accepts
    // only letters and underscores would miss them.
    for (const char* kept : {":8ball:", ":u7a7a:", ":e-mail:", ":non-potable_water:", ":fleur-de-lis:"})
        EXPECT_NE(indexOf(QString::fromUtf8(kept)), -1) << kept;
}

TEST(EmojiTable, ShortcodesHaveOneFormAndShortcodesAndValuesAreUnique)
{
    // At least one character is required between the colons, so the shortest possible shortcode
    // has three characters.
    const QRegularExpression form(QStringLiteral("^:[a-z0-9_-]+:$"));
    QSet<QString> shortNames;
    QSet<QString> values;
    QStringList shortest;
    QStringList longest;
    int underscores = 0;
    int digits = 0;
    int hyphens = 0;
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        const QString& shortName = emojiList.at(i).shortName;
        EXPECT_TRUE(form.match(shortName).hasMatch()) << describe(i);
        EXPECT_TRUE(shortName.size() >= 3 && shortName.size() <= 33) << describe(i);
        EXPECT_FALSE(emojiList.at(i).unicode.isEmpty()) << describe(i);
        // Both lookups must come before the inserts, or each row would find itself and fail.
        // Unique values and shortcodes let either one identify a single row.
        EXPECT_FALSE(shortNames.contains(shortName)) << describe(i);
        EXPECT_FALSE(values.contains(emojiList.at(i).unicode)) << describe(i);
        shortNames.insert(shortName);
        values.insert(emojiList.at(i).unicode);
        if (shortName.size() == 3)
            shortest.append(shortName);
        if (shortName.size() == 33)
            longest.append(shortName);
        // Each of these adds 0 or 1 for a row, so the totals count shortcodes and not characters.
        // ":non-potable_water:" adds one to the underscores and one to the hyphens, however many
        // it holds.
        underscores += shortName.contains('_');
        digits += shortName.contains(QRegularExpression(QStringLiteral("[0-9]")));
        hyphens += shortName.contains('-');
    }
    // The names were collected in table order, and sorting makes the comparison independent of it.
    shortest.sort();
    EXPECT_EQ(shortest, (QStringList{":a:", ":b:", ":m:", ":o:", ":v:", ":x:"}));
    EXPECT_EQ(longest, QStringList{":diamond_shape_with_a_dot_inside:"});
    EXPECT_EQ(underscores, 776);
    EXPECT_EQ(digits, 127);
    // The three are ":e-mail:", ":non-potable_water:" and ":fleur-de-lis:", whose presence the
    // case before this one checks.
    EXPECT_EQ(hyphens, 3);
}

// The rows written one a line: shortcode, tab, code points in upper-case hexadecimal, tab, group name.
std::string transcriptionDigest(const std::vector<qsizetype>& indices)
{
    // The rows are hashed in the order of the indices given, so the digest changes when rows swap
    // places even if their contents stay the same.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const qsizetype i : indices) {
        const Emoji& row = emojiList.at(i);
        QStringList points;
        for (const char32_t point : codePoints(row.unicode))
            points.append(QStringLiteral("%1").arg(uint(point), 4, 16, QLatin1Char('0')).toUpper());
        // Code points have at least four digits and are separated by a space. The hash keycap
        // gives ":hash:", a tab, "0023 20E3", a tab and "Symbols". Any change to the padding, the
        // case of the digits or the separators would alter all the digests.
        const QString line =
            row.shortName + '\t' + points.join(' ') + '\t' + QString::fromStdString(groupName(row.group));
        hash.addData((line + '\n').toUtf8());
    }
    return hash.result().toHex().toStdString();
}

TEST(EmojiTable, TheTranscriptionDigestsOfEachRunAndOfTheWhole)
{
    const std::pair<Group, const char*> digests[] = {
        {Group::People, "aea7444590758fc9eaeda5561a487e673fb94d1b647abb338db93639123a2018"},
        {Group::Nature, "7ef30e91bb9e66669ab7e05fc0fad6cd003245bf6c7c86326e2a976060c2fcdc"},
        {Group::Food, "0faca831b085da0bf46cf78f58a308c328cef9f7befd54b511bd9a9c41bff2fc"},
        {Group::Activity, "f83025aa18bfb29267ec07a3f330afb393acbd9ab077f9ccd3aae3c6ab716bea"},
        {Group::Travel, "bab194ccb88d88017295ee42c030c35e0e7cbe9c1c577849187ba0d440e8d97c"},
        {Group::Objects, "ae335dfcfa1673ce16bb85162f88dcb4c0cf19f7837d7dde8812c34be3d85906"},
        {Group::Symbols, "706fd7c71a3947afe8907012be96e1e66fc4c33dc597c081dc4801ed00cbc0a1"},
        {Group::Flags, "7cf30429c1ca1a45fd918b60efa6c7e7d53e312fce5a47b8b7ba27ed2fc4f81d"},
    };
    for (const auto& [group, digest] : digests) {
        // The indices are gathered from the whole table and not through runOf, so a row that
        // strayed out of its run would still enter its group's digest.
        std::vector<qsizetype> indices;
        for (qsizetype i = 0; i < emojiList.size(); ++i) {
            if (emojiList.at(i).group == group)
                indices.push_back(i);
        }
        EXPECT_EQ(transcriptionDigest(indices), digest) << groupName(group);
    }
    // The parentheses create one element per row, which iota then fills with 0 to 1420, the
    // table's own order.
    std::vector<qsizetype> all(std::size_t(emojiList.size()));
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(transcriptionDigest(all), "b07904b0ef4eec292fdfbfd85bea1c7a325c7e8aa8fc5084314c9ef3ae41ebc6");
    // Keeps indices 0 to 451, which are the first three runs: 207 + 160 + 85 = 452.
    all.resize(452);
    EXPECT_EQ(transcriptionDigest(all), "33307d3bcef0ccd758403bd160671e9ce7e6708d2c7cc6773d5094d6b13453c0");
}

// A Unicode data file's records as (code points field, type field), comments and blank lines left out.
std::vector<std::pair<QString, QString>> unicodeRecords(const char* name)
{
    // Read from the Qt resources built into the program. The check is not fatal because a gtest
    // ASSERT cannot be used in a function that returns a value. An unopened file reports its end
    // at once, so the caller gets an empty list.
    QFile file(QStringLiteral(":/unicode/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    std::vector<std::pair<QString, QString>> records;
    while (!file.atEnd()) {
        // Everything from the first hash sign is dropped. The hash character's own record is not
        // harmed, as the data files write it as 0023.
        const QString line = QString::fromUtf8(file.readLine()).section('#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(';');
        // A line without a semicolon yields an empty type, because value() tolerates the missing
        // field where at() would not.
        records.emplace_back(fields.at(0).trimmed(), fields.value(1).trimmed());
    }
    return records;
}

// Expects hexadecimal numbers separated by spaces. Anything else, a range with ".." included,
// would turn into 0, so callers have to filter ranges out first.
std::vector<char32_t> parsePoints(const QString& field)
{
    std::vector<char32_t> points;
    for (const QString& point : field.split(' ', Qt::SkipEmptyParts))
        points.push_back(point.toUInt(nullptr, 16));
    return points;
}

TEST(EmojiTable, EveryValueIsAnEmojiOrAnEmojiSequenceOfUnicode15)
{
    std::set<char32_t> emoji;
    for (const auto& [points, property] : unicodeRecords("emoji-data.txt")) {
        if (property != "Emoji")
            continue;
        // A field is either a range or one code point. "0030..0039" inserts ten points, while
        // "0023" has no second part, so value() returns the first one again and the loop runs
        // once.
        const QStringList range = points.split(QStringLiteral(".."));
        const char32_t last = range.value(1, range.at(0)).toUInt(nullptr, 16);
        for (char32_t point = range.at(0).toUInt(nullptr, 16); point <= last; ++point)
            emoji.insert(point);
    }
    // Stops the case if the data could not be read, instead of reporting each single-point row as
    // unknown.
    ASSERT_GT(emoji.size(), 1000u);

    // Unicode writes its sequences with selectors and joiners that the table's values leave out.
    std::map<std::vector<char32_t>, QString> sequences;
    // The order of the files matters if two records shrink to the same points, as emplace keeps
    // the type that was entered first.
    for (const char* name : {"emoji-sequences.txt", "emoji-zwj-sequences.txt"}) {
        for (const auto& [field, type] : unicodeRecords(name)) {
            // A range stands for several separate entries and not for one sequence, and
            // parsePoints could not read it.
            if (field.contains(QStringLiteral("..")))
                continue;
            std::vector<char32_t> points = parsePoints(field);
            // Brings Unicode's spelling to the table's: 1F3F3 FE0F 200D 1F308 becomes 1F3F3 1F308,
            // and 0023 FE0F 20E3 becomes 0023 20E3. Records left with a single point are dropped
            // next, since the emoji set covers those.
            std::erase_if(points, [](char32_t point) { return point == 0xFE0F || point == 0x200D; });
            if (points.size() >= 2)
                sequences.emplace(points, type);
        }
    }

    std::map<QString, int> byType;
    QStringList unlisted;
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        const std::vector<char32_t> points = codePoints(emojiList.at(i).unicode);
        if (points.size() == 1) {
            EXPECT_TRUE(emoji.count(points[0]) == 1) << describe(i);
            continue;
        }
        const auto sequence = sequences.find(points);
        // Unlisted sequences are collected by name and not failed on the spot, so that the exact
        // list can be compared below.
        if (sequence == sequences.end())
            unlisted.append(emojiList.at(i).shortName);
        else
            ++byType[sequence->second];
    }
    // These add up to 336. With the five unlisted rows that makes 341, the number of two-point
    // values that the forms case expects: 1 + 70 + 13 + 257.
    EXPECT_EQ(byType, (std::map<QString, int>{{"RGI_Emoji_Flag_Sequence", 257},
                                              {"RGI_Emoji_Modifier_Sequence", 65},
                                              {"Emoji_Keycap_Sequence", 12},
                                              {"RGI_Emoji_ZWJ_Sequence", 2}}));
    // Unicode 15.0 no longer counts U+1F93C as a modifier base; the table keeps its tone rows.
    EXPECT_EQ(unlisted, (QStringList{":wrestlers_tone1:", ":wrestlers_tone2:", ":wrestlers_tone3:", ":wrestlers_tone4:",
                                     ":wrestlers_tone5:"}));
    EXPECT_EQ(codePoints(rowNamed(":wrestlers_tone1:").unicode).at(0), 0x1F93Cu);

    QStringList unicodeFlags;
    for (const auto& [points, type] : sequences) {
        // Reverses the mapping of the flag case: the distance from regionalA is added to 'a', so
        // U+1F1E6 U+1F1E8 gives "ac" again.
        if (type == "RGI_Emoji_Flag_Sequence")
            unicodeFlags.append(QString(QChar(char16_t('a' + points[0] - regionalA))) +
                                QChar(char16_t('a' + points[1] - regionalA)));
    }
    QStringList tableFlags;
    const GroupRun flags = runOf(Group::Flags);
    // Position 6 is just past ":flag_", so the two characters taken are the code.
    for (qsizetype i = flags.first; i < flags.first + flags.count; ++i)
        tableFlags.append(emojiList.at(i).shortName.mid(6, 2));
    // Unicode lists this flag and the table has no row for it, as the flag case checks. Adding it
    // here makes it the one permitted difference between the two lists.
    tableFlags.append(QStringLiteral("un"));
    tableFlags.sort();
    unicodeFlags.sort();
    EXPECT_EQ(tableFlags, unicodeFlags);
}

TEST(EmojiTable, RecordsShareTheirRowsTextsAndShortcodesStayInTheProgramImage)
{
    for (qsizetype i = 0; i < emojiList.size(); ++i) {
        // A QString over static literal data reports a capacity of 0, while one that owns its
        // buffer reports at least its length. Detached means an own buffer with a single
        // reference, so a copy of a value still held anywhere in the process would fail the second
        // check.
        EXPECT_EQ(emojiList.at(i).shortName.capacity(), 0) << describe(i);
        EXPECT_TRUE(emojiList.at(i).unicode.isDetached()) << describe(i);
    }

    const Emoji& row = emojiList.at(889);
    const std::vector<char32_t> points = codePoints(row.unicode);
    // The block below watches the reference count rise and fall, which only tells something if it
    // starts at one.
    ASSERT_TRUE(row.unicode.isDetached());
    {
        // Copying shares the buffers, so equal pointers prove that no text was duplicated.
        // constData() is used because it does not detach. The enclosing braces end the life of
        // every copy before the last checks.
        const Emoji copy = row;
        EXPECT_EQ(copy.unicode.constData(), row.unicode.constData());
        EXPECT_EQ(copy.shortName.constData(), row.shortName.constData());
        EXPECT_EQ(copy.group, row.group);
        EXPECT_FALSE(row.unicode.isDetached());

        // A trip through QVariant has to keep the sharing as well, so the record that comes out
        // still points at the table's own texts.
        const QVariant held = QVariant::fromValue(row);
        const Emoji out = held.value<Emoji>();
        EXPECT_EQ(out.unicode, row.unicode);
        EXPECT_EQ(out.shortName, row.shortName);
        EXPECT_EQ(out.group, row.group);
        EXPECT_EQ(out.unicode.constData(), row.unicode.constData());
        EXPECT_EQ(out.shortName.constData(), row.shortName.constData());
    }
    // With the copies and the variant gone the count is back to one, so nothing kept a reference.
    // The points were taken beforehand into a vector of their own, which holds no share in the
    // buffer.
    EXPECT_TRUE(row.unicode.isDetached());
    EXPECT_EQ(codePoints(row.unicode), points);
}
} // namespace
