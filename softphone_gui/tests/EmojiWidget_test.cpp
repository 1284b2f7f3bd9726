// The emoji picker driven by Qt Test events offscreen: the group strip and its pictures, picking emoji and the
// favourites they become, moving between groups, fitting the grid's columns and storing the favourites at the end.
#include "CallScreensTestSupport.h"
#include "EmojiModelTestSupport.h"

#include "Contacts/EmojiModel.h"
#include "Conversations/EmojiGroupButton.h"
#include "Conversations/EmojiWidget.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{
using G = Emoji::Group;
using softphone_test::child;

// The position of a name is the number of its group: the first test compares index i with group(),
// so "People" has to stay at 1. The same texts serve as object names in the look-ups, as
// accessible names and as the stems of the picture files.
const char* const groupNames[] = {"Favorites", "People",  "Nature",  "Food", "Activity",
                                  "Travel",    "Objects", "Symbols", "Flags"};

// Holds one shown picker for each test, with helpers that act through the same child widgets a
// user would click. The look-ups go by object name, so renaming a widget breaks them.
class EmojiWidgetTest : public ::testing::Test
{
protected:
    // The size set here does not decide the columns: the grid starts with 10 at a width of 739,
    // and fitToSize() with the same width makes it 20.
    EmojiWidgetTest()
    {
        picker = std::make_unique<EmojiWidget>(nullptr);
        picker->resize(739, 200);
        picker->show();
        table = child<QTableView>(*picker, "emojiTable");
    }

    std::vector<EmojiGroupButton*> buttons() const
    {
        std::vector<EmojiGroupButton*> out;
        for (const char* name : groupNames)
            out.push_back(child<EmojiGroupButton>(*picker, name));
        return out;
    }
    // The names of the selected buttons.
    std::vector<std::string> selected() const
    {
        std::vector<std::string> out;
        for (EmojiGroupButton* button : buttons())
            if (button->property("selected").toBool())
                out.push_back(button->objectName().toStdString());
        return out;
    }
    void clickGroup(const char* name)
    {
        // The click goes to the inner "btn", since the group button around it is 40 pixels wide
        // and the push button inside it 30.
        QTest::mouseClick(child<QPushButton>(*child<EmojiGroupButton>(*picker, name), "btn"), Qt::LeftButton);
    }
    void clickCell(int row, int column)
    {
        const QModelIndex cell = table->model()->index(row, column);
        // Scrolling has to come before visualRect(), which gives the cell's place in the viewport
        // as it is scrolled now. The click then goes to the viewport, because that is the widget
        // in which a table view receives its mouse events.
        table->scrollTo(cell);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(cell).center());
    }
    std::string cellText(int row, int column) const
    {
        return table->model()
            ->data(table->model()->index(row, column), EmojiModel::UnicodeRole)
            .toString()
            .toStdString();
    }
    // Hands the picker a key release directly, without the event loop or the focus. The result
    // tells whether the picker took the key for itself.
    bool release(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        const QKeyEvent event(QEvent::KeyRelease, key, modifiers);
        return picker->selectGroupForKeyRelease(event);
    }

    // Declared before the picker and so destroyed after it: the picker stores its favourites in
    // its destructor and needs the ground to be there still.
    softphone_test::EmojiTestGround ground;
    std::unique_ptr<EmojiWidget> picker;
    // Belongs to the picker. Whoever replaces the picker has to look the table up again, as the
    // last test does.
    QTableView* table = nullptr;
};

TEST_F(EmojiWidgetTest, ANewPickerShowsPeopleWithItsButtonSelectedAndTheOthersNormal)
{
    const std::vector<EmojiGroupButton*> all = buttons();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(selected(), std::vector<std::string>{"People"});
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(int(all[i]->group()), int(i));
        const QString name = QString::fromLatin1(groupNames[i]);
        auto* button = child<QPushButton>(*all[i], "btn");
        // People, at index 1, is the group a new picker shows, so its normal picture is
        // People_selected.svg while its hover picture stays People_hover.svg. The other eight use
        // the plain name for the first.
        const QString picture = QStringLiteral(":/Resources/Images/Emoji/") + name + (i == 1 ? "_selected" : "");
        EXPECT_EQ(button->styleSheet(), QStringLiteral("QPushButton {image: url(%1.svg);}QPushButton:hover {image: "
                                                       "url(:/Resources/Images/Emoji/%2_hover.svg);}")
                                            .arg(picture, name));
        EXPECT_EQ(button->accessibleName(), name);
        EXPECT_EQ(button->size(), QSize(30, 30));
        EXPECT_EQ(all[i]->size(), QSize(40, 40));
        // Every picture the button can show is embedded.
        for (const char* look : {"", "_selected", "_hover"})
            EXPECT_TRUE(QFile::exists(QStringLiteral(":/Resources/Images/Emoji/") + name + look + ".svg"))
                << groupNames[i] << look;
    }
    EXPECT_EQ(cellText(0, 0), "\U0001F600");
    EXPECT_EQ(table->model()->columnCount(), 10);
    EXPECT_EQ(table->columnWidth(0), 35);
    EXPECT_EQ(table->rowHeight(0), 35);
    // The strip's 40 and the table's 160 make up the picker's 200.
    EXPECT_EQ(table->height(), 160);
    EXPECT_EQ(child<QWidget>(*picker, "emojiGroupScroll")->height(), 40);

    clickGroup("Nature");
    EXPECT_EQ(selected(), std::vector<std::string>{"Nature"});
    EXPECT_EQ(cellText(0, 0), "\U0001F648");
    EXPECT_TRUE(child<QPushButton>(*child<EmojiGroupButton>(*picker, "People"), "btn")
                    ->styleSheet()
                    .startsWith("QPushButton {image: url(:/Resources/Images/Emoji/People.svg);}"));
}

TEST_F(EmojiWidgetTest, AChangeOfTheSelectedPropertyRestylesTheButtonsChildrenAtOnce)
{
    // The rule hangs on a property of the parent but colours the child. Qt does not evaluate style
    // sheets again when a dynamic property changes, so the child keeps its old colour unless the
    // button has it polished anew.
    ground.offscreen.application.setStyleSheet(
        QStringLiteral("EmojiGroupButton[selected=\"true\"] QPushButton#btn { color: #FF0000; }"));
    EmojiGroupButton* button = child<EmojiGroupButton>(*picker, "Nature");
    auto* inner = child<QPushButton>(*button, "btn");
    const QColor normal = inner->palette().color(QPalette::ButtonText);
    // Without this check a text that was red from the start would pass the comparison below.
    EXPECT_NE(normal, QColor(0xFF, 0, 0));
    button->setProperty("selected", true);
    EXPECT_EQ(inner->palette().color(QPalette::ButtonText), QColor(0xFF, 0, 0));
    button->setProperty("selected", false);
    EXPECT_EQ(inner->palette().color(QPalette::ButtonText), normal);
    // The style sheet belongs to the application and not to the picker, so it is taken back here.
    ground.offscreen.application.setStyleSheet(QString());
}

TEST_F(EmojiWidgetTest, PickedEmojisAreHandedOnAndBecomeFavouritesOnceInFirstPickOrder)
{
    QSignalSpy picked(picker.get(), &EmojiWidget::onEmojiSelected);
    clickCell(0, 1);
    clickCell(0, 0);
    clickCell(0, 1);
    ASSERT_EQ(picked.size(), 3);
    EXPECT_EQ(picked[0][0].toString().toStdString(), cellText(0, 1));
    EXPECT_EQ(picked[1][0].toString().toStdString(), "\U0001F600");
    // Read before the group changes, because the same cell of the same table shows a favourite
    // afterwards.
    const std::string second = cellText(0, 1);

    clickGroup("Favorites");
    EXPECT_EQ(selected(), std::vector<std::string>{"Favorites"});
    EXPECT_EQ(cellText(0, 0), second);
    EXPECT_EQ(cellText(0, 1), "\U0001F600");
    // Three picks of two emoji leave two favourites. The repeated pick of cell (0, 1) neither adds
    // a third nor moves the first one back.
    EXPECT_EQ(cellText(0, 2), "");
    // A pick from the favourites shows only after they are chosen again; it is already a favourite here.
    clickCell(0, 1);
    EXPECT_EQ(picked.size(), 4);
    EXPECT_EQ(picked[3][0].toString().toStdString(), "\U0001F600");
}

TEST_F(EmojiWidgetTest, AnEmptyCellHandsOnAnEmptyTextAndAddsNoFavourite)
{
    QSignalSpy picked(picker.get(), &EmojiWidget::onEmojiSelected);
    // The last cell of People's grid lies past its last emoji, with the built-in table's rows of either size.
    const int lastRow = table->model()->rowCount() - 1;
    const int lastColumn = table->model()->columnCount() - 1;
    ASSERT_EQ(table->model()->flags(table->model()->index(lastRow, lastColumn)), Qt::NoItemFlags);
    // The view lets no click reach a cell without flags; the picker answers one that does all the same.
    QMetaObject::invokeMethod(picker.get(), "on_emojiTable_clicked",
                              Q_ARG(QModelIndex, table->model()->index(lastRow, lastColumn)));
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0][0].toString(), QString());
    clickGroup("Favorites");
    // The first cell of Favorites has no data at all, so the empty text was not stored as a
    // favourite.
    EXPECT_FALSE(table->model()->data(table->model()->index(0, 0)).isValid());
}

TEST_F(EmojiWidgetTest, AdjacentGroupsWrapAtBothEndsAndArrowsWithModifiersAreLeftAlone)
{
    clickGroup("Flags");
    picker->selectAdjacentGroup(true);
    EXPECT_EQ(selected(), std::vector<std::string>{"Favorites"});
    picker->selectAdjacentGroup(false);
    EXPECT_EQ(selected(), std::vector<std::string>{"Flags"});
    picker->selectAdjacentGroup(false);
    EXPECT_EQ(selected(), std::vector<std::string>{"Symbols"});
    // One cell can hold several code points: this emoji is a sequence of two, which has to arrive
    // whole.
    EXPECT_EQ(cellText(0, 0), "\U0001F441\U0001F5E8");

    EXPECT_TRUE(release(Qt::Key_Right, Qt::NoModifier));
    EXPECT_EQ(selected(), std::vector<std::string>{"Flags"});
    // Some platforms, macOS among them, report the arrow keys with the keypad modifier, so it must
    // count as no modifier. The last entry of the list below shows that it does not excuse a Shift
    // held with it.
    EXPECT_TRUE(release(Qt::Key_Right, Qt::KeypadModifier));
    EXPECT_EQ(selected(), std::vector<std::string>{"Favorites"});
    EXPECT_TRUE(release(Qt::Key_Left, Qt::NoModifier));
    EXPECT_EQ(selected(), std::vector<std::string>{"Flags"});
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
          Qt::KeyboardModifiers(Qt::AltModifier), Qt::ShiftModifier | Qt::KeypadModifier}) {
        EXPECT_FALSE(release(Qt::Key_Left, modifiers));
        EXPECT_FALSE(release(Qt::Key_Right, modifiers));
    }
    EXPECT_FALSE(release(Qt::Key_Up, Qt::NoModifier));
    EXPECT_EQ(selected(), std::vector<std::string>{"Flags"});
}

TEST_F(EmojiWidgetTest, FittingTakesTheColumnsThatFitWithOneToSpareAndAtLeastOne)
{
    struct Case
    {
        int width;
        int columns;
    };
    EXPECT_EQ(table->model()->columnCount(), 10);
    // The columns are the whole cells of 35 pixels that fit, less one, and at least 1. So 739
    // holds 21 and gives 20, 105 holds 3 and gives 2, and 70 holds 2 and gives 1. For 69, 60 and 0
    // the lower bound takes over. The repeated 739 shows that the grid grows again after
    // shrinking.
    for (const Case& c : {Case{739, 20}, Case{60, 1}, Case{105, 2}, Case{69, 1}, Case{70, 1}, Case{350, 9}, Case{0, 1},
                          Case{739, 20}}) {
        picker->fitToSize(QSize(c.width, 200));
        EXPECT_EQ(table->model()->columnCount(), c.columns) << c.width;
    }
    // The grid still shows its group after the resets.
    EXPECT_EQ(cellText(0, 0), "\U0001F600");
    EXPECT_EQ(selected(), std::vector<std::string>{"People"});
}

TEST_F(EmojiWidgetTest, DestructionStoresTheFavouritesOnce)
{
    // The fixture's picker stores its own favourites when it goes.
    picker.reset();
    // Set after the old picker is gone, whose destructor would otherwise write over it, and before
    // the new one is made, which starts from it.
    ground.setFavourites(QStringLiteral("x"));
    Logging::inMemoryHandler()->clear();
    picker = std::make_unique<EmojiWidget>(nullptr);
    table = child<QTableView>(*picker, "emojiTable");
    picker->show();
    clickCell(0, 0);
    clickGroup("Favorites");
    // Neither the pick nor the change of group stores anything; the list is written when the
    // picker is destroyed.
    EXPECT_EQ(ground.storedLines(), 0);
    EXPECT_EQ(ground.favourites().toStdString(), "x");
    picker.reset();
    EXPECT_EQ(ground.storedLines(), 1);
    // The stored favourite keeps its place and the new one follows after a comma.
    EXPECT_EQ(ground.favourites().toStdString(), "x,\U0001F600");
}
} // namespace
