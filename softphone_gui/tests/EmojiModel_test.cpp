// The emoji record and the picker's grid model, over a synthetic table of known runs and over the built-in table:
// the grid's shape, its cells and roles, the favourites read from and stored in "favouriteEmojis", and the columns.
#include "EmojiModelTestSupport.h"

#include "Contacts/Emoji.h"
#include "Contacts/EmojiModel.h"
#include "Emoji/EmojiTable.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QMetaProperty>
#include <QMetaType>
#include <QVariant>

#include <string>
#include <vector>

namespace
{
using G = Emoji::Group;

// "<group letter><n>" with the shortcode ":<text>:", the runs in group order: People 25, Nature 10, Travel 1; no
// Food at all.
QList<Emoji> syntheticTable()
{
    // The sizes are chosen around a row of ten: 25 leaves the last row half full, 10 fills one row
    // exactly, and 1 leaves nine cells empty.
    QList<Emoji> table;
    // For the letter "n" and n = 3 this appends the text "n3" with the shortcode ":n3:", so a
    // cell's text tells both its run and its place in it.
    const auto run = [&table](const char* letter, int count, G group) {
        for (int n = 0; n < count; ++n) {
            const QString text = QString::fromLatin1(letter) + QString::number(n);
            table.append(Emoji(text, QLatin1Char(':') + text + QLatin1Char(':'), group));
        }
    };
    run("p", 25, G::People);
    run("n", 10, G::Nature);
    run("t", 1, G::Travel);
    return table;
}

// An invalid value also turns into an empty string, so callers that must tell it from an empty
// entry check isValid() first.
std::string text(const QVariant& value)
{
    return value.toString().toStdString();
}

class EmojiModelTest : public ::testing::Test
{
protected:
    // The texts of the cells in reading order, "-" for a cell without data.
    static std::vector<std::string> cells(const EmojiModel& model)
    {
        // The cell at a row and column is found at row * columnCount + column in the result.
        std::vector<std::string> out;
        for (int row = 0; row < model.rowCount(); ++row)
            for (int column = 0; column < model.columnCount(); ++column) {
                // An entry whose text is empty gives "", and a cell behind the last entry gives
                // "-". The favourites tests depend on this difference.
                const QVariant value = model.data(model.index(row, column), EmojiModel::UnicodeRole);
                out.push_back(value.isValid() ? text(value) : "-");
            }
        return out;
    }

    // Built before a test body makes its models and destroyed after them, so the preferences are
    // there for a model's whole life.
    softphone_test::EmojiTestGround ground;
    const QList<Emoji> table = syntheticTable();
};

TEST(EmojiRecord, DefaultsPropertiesMetaTypesAndTheGroupsPrintedAndStreamedForm)
{
    const Emoji empty;
    EXPECT_TRUE(empty.unicode.isEmpty());
    EXPECT_TRUE(empty.shortName.isEmpty());
    EXPECT_EQ(empty.group, G::Invalid);
    // The numbers are fixed here because the streamed form below writes them out.
    EXPECT_EQ(int(G::Invalid), -1);
    EXPECT_EQ(int(G::Favorites), 0);
    EXPECT_EQ(int(G::Flags), 8);

    // Has to come first, as a custom type can be looked up by name only once it is registered.
    Emoji::registerMetaTypes();
    EXPECT_EQ(QMetaType::fromName("Emoji"), QMetaType::fromType<Emoji>());
    EXPECT_EQ(QMetaType::fromName("Emoji::Group"), QMetaType::fromType<Emoji::Group>());

    const Emoji grinning(QStringLiteral("\U0001F600"), QStringLiteral(":grinning:"), G::People);
    const QVariant held = QVariant::fromValue(grinning);
    EXPECT_EQ(held.metaType().name(), QByteArray("Emoji"));
    const Emoji back = held.value<Emoji>();
    EXPECT_EQ(back.unicode, grinning.unicode);
    EXPECT_EQ(back.shortName, ":grinning:");
    EXPECT_EQ(back.group, G::People);

    // Three readable and writable properties, in the record's order.
    const QMetaObject& meta = Emoji::staticMetaObject;
    // The loop and the checks below address properties by position, so a different count must stop
    // the test.
    ASSERT_EQ(meta.propertyCount(), 3);
    const char* names[] = {"unicode", "shortName", "group"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(meta.property(i).name(), names[i]);
        EXPECT_TRUE(meta.property(i).isWritable());
    }
    Emoji edited = grinning;
    // Writes to a copy, so the original still holds its own values when it is read two lines
    // further on.
    EXPECT_TRUE(meta.property(2).writeOnGadget(&edited, QVariant::fromValue(G::Flags)));
    EXPECT_EQ(edited.group, G::Flags);
    EXPECT_EQ(meta.property(1).readOnGadget(&grinning).toString(), ":grinning:");

    QString printed;
    // The stream object is a temporary that ends with this statement, so the text is complete when
    // the next line examines it.
    QDebug(&printed) << G::Nature;
    EXPECT_TRUE(printed.contains(QStringLiteral("Nature"))) << printed.toStdString();

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << G::Symbols;
    }
    QDataStream in(bytes);
    // The group is streamed as a 32-bit integer: Symbols gives four bytes that read back as 7.
    qint32 number = 0;
    in >> number;
    EXPECT_EQ(bytes.size(), 4);
    EXPECT_EQ(number, 7);
}

TEST_F(EmojiModelTest, TheGridHasRowsForTheGroupsEntriesAndEmptyCellsWithoutDataOrFlags)
{
    EmojiModel model(table);
    // 25 entries in 10 columns: three rows, the last five cells empty.
    EXPECT_EQ(model.columnCount(), 10);
    ASSERT_EQ(model.rowCount(), 3);
    // Index 24 is row 2, column 4: the last entry and the last filled cell.
    EXPECT_EQ(cells(model)[24], "p24");
    for (int column = 0; column < 5; ++column)
        EXPECT_TRUE(model.flags(model.index(2, column)) & Qt::ItemIsSelectable) << column;
    for (int column = 5; column < 10; ++column) {
        const QModelIndex cell = model.index(2, column);
        EXPECT_EQ(model.flags(cell), Qt::NoItemFlags) << column;
        // 0 and 3 are Qt's display and tooltip roles; 256 is the first number Qt leaves to
        // applications, and the model's own four roles start there.
        for (int role : {0, 3, 256, 257, 258, 259})
            EXPECT_FALSE(model.data(cell, role).isValid()) << column << " " << role;
    }
    // A cell of a table has no children, so a valid parent gives zero for both counts.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);

    struct Case
    {
        G group;
        int rows;
        std::vector<std::string> firstRow;
    };
    // Ten entries make exactly one row, with no empty one after it. A group without entries still
    // has one row, made of empty cells.
    const Case cases[] = {
        {G::Nature, 1, {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}},
        {G::Travel, 1, {"t0", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {G::Food, 1, {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {G::Invalid, 1, {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
    };
    // One model is taken through all cases, so each also shows that nothing of the group before it
    // remains.
    for (const Case& c : cases) {
        model.setGroup(c.group);
        EXPECT_EQ(model.rowCount(), c.rows) << int(c.group);
        EXPECT_EQ(cells(model), c.firstRow) << int(c.group);
    }
    // A group without entries leaves no cell selectable.
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::NoItemFlags);
    // Out of the grid's range.
    EXPECT_FALSE(model.data(model.index(1, 0), 0).isValid());
    // A default index is invalid and must give no data, as must the index asked for in a row the
    // grid does not have.
    EXPECT_FALSE(model.data(QModelIndex(), 0).isValid());
}

TEST_F(EmojiModelTest, EachRoleGivesItsFieldOfTheEntry)
{
    EmojiModel model(table);
    model.setGroup(G::Nature);
    const QModelIndex cell = model.index(0, 3);
    EXPECT_EQ(text(model.data(cell, Qt::DisplayRole)), "n3");
    EXPECT_EQ(text(model.data(cell, 256)), "n3");
    EXPECT_EQ(text(model.data(cell, Qt::ToolTipRole)), ":n3:");
    EXPECT_EQ(text(model.data(cell, 257)), ":n3:");
    const QVariant group = model.data(cell, 258);
    // The type is compared exactly: the value must hold the enumeration itself and not a plain
    // integer.
    EXPECT_EQ(group.metaType(), QMetaType::fromType<Emoji::Group>());
    EXPECT_EQ(group.value<Emoji::Group>(), G::Nature);
    const QVariant whole = model.data(cell, 259);
    ASSERT_EQ(whole.metaType(), QMetaType::fromType<Emoji>());
    EXPECT_EQ(whole.value<Emoji>().unicode, "n3");
    EXPECT_EQ(whole.value<Emoji>().shortName, ":n3:");
    EXPECT_EQ(whole.value<Emoji>().group, G::Nature);
    // 255 and 260 are the neighbours of the model's own roles; 1 and 2 lie between the display and
    // tooltip roles.
    for (int role : {1, 2, 255, 260, 1000})
        EXPECT_FALSE(model.data(cell, role).isValid()) << role;
}

TEST_F(EmojiModelTest, StoredFavouritesKeepEmptyPartsDropSingleSpacesAndShowWithoutShortcodeOrGroup)
{
    // Splitting at the commas gives five parts. The empty one stays as an entry and the one that
    // is a single space is dropped, which leaves four entries in columns 0 to 3.
    ground.setFavourites(QStringLiteral("\U0001F600,,\U0001F436, ,\U0001F355"));
    EmojiModel model(table);
    // Still on People until the favourites are asked for.
    EXPECT_EQ(cells(model)[0], "p0");
    model.setGroup(G::Favorites);
    ASSERT_EQ(model.rowCount(), 1);
    const std::vector<std::string> shown = cells(model);
    const std::vector<std::string> expected = {"\U0001F600", "",  "\U0001F436", "\U0001F355", "-",
                                               "-",          "-", "-",          "-",          "-"};
    EXPECT_EQ(shown, expected);
    for (int column = 0; column < 4; ++column) {
        const QModelIndex cell = model.index(0, column);
        // Valid but empty: the entry exists and merely has no shortcode, unlike the cells from
        // column 4 on.
        EXPECT_TRUE(model.data(cell, Qt::ToolTipRole).isValid());
        EXPECT_EQ(text(model.data(cell, Qt::ToolTipRole)), "");
        EXPECT_EQ(model.data(cell, 258).value<Emoji::Group>(), G::Invalid);
        const Emoji emoji = model.data(cell, 259).value<Emoji>();
        EXPECT_EQ(emoji.unicode.toStdString(), expected[size_t(column)]);
        EXPECT_TRUE(emoji.shortName.isEmpty());
        EXPECT_EQ(emoji.group, G::Invalid);
    }
    EXPECT_EQ(model.flags(model.index(0, 4)), Qt::NoItemFlags);
}

TEST_F(EmojiModelTest, NoStoredFavouritesShowOneEmptyRow)
{
    EmojiModel model(table);
    model.setGroup(G::Favorites);
    EXPECT_EQ(model.rowCount(), 1);
    // An empty favourite would give a valid, empty text, as in the test above. Here the value must
    // be invalid, so having no favourites does not count as having one empty entry.
    EXPECT_FALSE(model.data(model.index(0, 0), 0).isValid());
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::NoItemFlags);
}

TEST_F(EmojiModelTest, AddedFavouritesAreUniqueAndShowFromTheNextSelectionOfFavorites)
{
    ground.setFavourites(QStringLiteral("a,b"));
    EmojiModel model(table);
    model.setGroup(G::Favorites);
    // Of the three additions only the last has an effect: "a" is already there, an empty text is
    // ignored, and "A" differs from "a" because case matters.
    model.addFavourite(QStringLiteral("a"));
    model.addFavourite(QString());
    model.addFavourite(QStringLiteral("A"));
    // Shown only after the group is set again.
    EXPECT_EQ(cells(model)[2], "-");
    model.setGroup(G::Favorites);
    EXPECT_EQ(cells(model)[2], "A");
    EXPECT_EQ(cells(model)[3], "-");

    model.saveFavourites();
    EXPECT_EQ(ground.favourites().toStdString(), "a,b,A");
    // One line for three additions and one save, so adding changes the model's list and only
    // saving stores it.
    EXPECT_EQ(ground.storedLines(), 1);
    EmojiModel again(table);
    again.setGroup(G::Favorites);
    EXPECT_EQ(cells(again), cells(model));
}

TEST_F(EmojiModelTest, SavedFavouritesReadBackTheSameListWithItsEmptyEntries)
{
    ground.setFavourites(QStringLiteral("x,,y"));
    {
        // This model is not put on Favorites, yet saving keeps "x,,y" in front of "z", so the
        // stored list is read without that group being chosen.
        EmojiModel model(table);
        model.addFavourite(QStringLiteral("z"));
        model.saveFavourites();
    }
    EXPECT_EQ(ground.favourites().toStdString(), "x,,y,z");
    EmojiModel model(table);
    model.setGroup(G::Favorites);
    const std::vector<std::string> shown = cells(model);
    // Only the first five of the ten cells are compared; "-" in the fifth shows that the list ends
    // after "z".
    EXPECT_EQ((std::vector<std::string>(shown.begin(), shown.begin() + 5)),
              (std::vector<std::string>{"x", "", "y", "z", "-"}));
}

TEST_F(EmojiModelTest, ColumnCountsBelowOneSetOneColumn)
{
    EmojiModel model(table);
    model.setGroup(G::Nature);
    struct Case
    {
        int asked;
        int columns;
        int rows;
    };
    // The ten Nature entries make four rows in three columns, the last with a single entry. 0 and
    // -3 are raised to one column, which gives ten rows.
    for (const Case& c : {Case{20, 20, 1}, Case{3, 3, 4}, Case{0, 1, 10}, Case{-3, 1, 10}, Case{1, 1, 10}}) {
        model.setColumnCount(c.asked);
        EXPECT_EQ(model.columnCount(), c.columns) << c.asked;
        EXPECT_EQ(model.rowCount(), c.rows) << c.asked;
    }
    // With one column the row number is the entry's number, so row 9 holds "n9".
    EXPECT_EQ(text(model.data(model.index(9, 0), 0)), "n9");
}

TEST_F(EmojiModelTest, RoleNamesAreOneSharedTableWithTheFourRoles)
{
    EmojiModel one(table);
    EmojiModel two(table);
    const QHash<int, QByteArray> first = one.roleNames();
    const QHash<int, QByteArray> second = two.roleNames();
    // isSharedWith() is true only for the same underlying data, so equal but separately built
    // tables would fail.
    EXPECT_TRUE(first.isSharedWith(second));
    EXPECT_TRUE(first.isSharedWith(one.roleNames()));
    EXPECT_EQ(first.value(256), "unicode");
    EXPECT_EQ(first.value(257), "shortName");
    EXPECT_EQ(first.value(258), "group");
    EXPECT_EQ(first.value(259), "emoji");
    // The base class's names must stay in the table next to the model's own four.
    EXPECT_EQ(first.value(Qt::DisplayRole), "display");
}

TEST_F(EmojiModelTest, TheBuiltInTableOpensOnPeopleAndFindsEachGroupsRun)
{
    // Without a table argument the model works over the built-in one.
    EmojiModel model;
    EXPECT_EQ(text(model.data(model.index(0, 0), 0)), "\U0001F600");
    EXPECT_EQ(text(model.data(model.index(0, 0), 257)), ":grinning:");
    model.setGroup(G::Nature);
    EXPECT_EQ(text(model.data(model.index(0, 0), 257)), ":see_no_evil:");
    EXPECT_EQ(text(model.data(model.index(0, 0), 0)), "\U0001F648");
    model.setGroup(G::Flags);
    EXPECT_EQ(text(model.data(model.index(0, 0), 257)), ":flag_ac:");
    EXPECT_EQ(model.data(model.index(0, 0), 258).value<Emoji::Group>(), G::Flags);
    // The runs follow one another in group order.
    G previous = G::People;
    for (const Emoji& emoji : emojiList) {
        // Equal or greater, because many entries share a group. A group that came back after a
        // later one would fail here.
        EXPECT_GE(int(emoji.group), int(previous)) << emoji.shortName.toStdString();
        previous = emoji.group;
    }
    EXPECT_EQ(previous, G::Flags);
}

// Each group of the built-in table fills as many cells as its run has rows, in ten columns, from the run's first row.
TEST_F(EmojiModelTest, EachGroupOfTheBuiltInTableShowsItsWholeRun)
{
    EmojiModel model;
    EXPECT_EQ(model.columnCount(), 10);
    EXPECT_EQ(model.rowCount(), 21) << "207 People emoji in rows of ten";
    const struct
    {
        // A null first shortcode means that only the size of the run is checked, as for Food.
        G group;
        int cells;
        const char* first;
    } runs[] = {{G::People, 207, ":grinning:"},
                {G::Nature, 160, ":see_no_evil:"},
                {G::Food, 85, nullptr},
                {G::Activity, 139, ":space_invader:"},
                {G::Travel, 118, ":race_car:"},
                {G::Objects, 180, ":skull_crossbones:"},
                {G::Symbols, 275, ":eye_in_speech_bubble:"},
                {G::Flags, 257, ":flag_ac:"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(int(run.group));
        model.setGroup(run.group);
        int cells = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            for (int column = 0; column < model.columnCount(); ++column)
                cells += model.data(model.index(row, column), EmojiModel::ShortNameRole).isValid() ? 1 : 0;
        EXPECT_EQ(cells, run.cells);
        // Rounds up to whole rows: 207 gives 216 / 10 = 21, 160 gives 169 / 10 = 16, and 85 gives
        // 94 / 10 = 9.
        EXPECT_EQ(model.rowCount(), (run.cells + 9) / 10);
        if (run.first) {
            EXPECT_EQ(text(model.data(model.index(0, 0), EmojiModel::ShortNameRole)), run.first);
        }
    }
}
} // namespace
