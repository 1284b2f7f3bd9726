// The dial keypad over the SDK of the engine's test kit with a detector that formats American numbers and Bob's
// contact, driven offscreen by Qt Test: what typing, the keys, the clipboard, backspace, delete and cut make of the
// raw number and of what is shown (the formatted text, the cursor, the flag, the code, the region and the contact
// name), the key tones, the held 0 and the backspace repeat, the placeholder's look and the sizes by the screen's
// height.
#include "DialKeypadTestSupport.h"

#include "Contacts/DialKeypad.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/ActionFrame.h"
#include "Widgets/CounterButton.h"
#include "Widgets/NumberEdit.h"
#include "Widgets/ThemedButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

namespace
{
using softphone_test::child;
using Lines = std::vector<std::string>;
namespace State = Call::State;

// Sends key, mouse and clipboard events to a DialKeypad and compares its raw number, the
// characters as entered, with the text it shows, which can carry added formatting. The fixture
// builds the application, the engine and a shown, active keypad anew for each test; its helpers
// find the widgets by object name and act on them. Cursor and selection positions count the shown
// text, so many cases turn on how such a position maps to the raw number. engine.takeTones() hands
// over the tones since its last call, so a test reads it right after the keys it is about.
const QString usNumber = QStringLiteral("12015550100");
const QString usShown = QStringLiteral("+1 201-555-0100");

class DialKeypadNumberEntry : public ::testing::Test
{
protected:
    // The window has to be active, or hasFocus() stays false and the focus checks fail. Showing
    // the keypad also queues a refresh of its display, which processEvents runs here so that it
    // does not land in the middle of a test. EXPECT is used because a fatal ASSERT returns from a
    // void function and does not compile in a constructor.
    DialKeypadNumberEntry()
    {
        keypad.show();
        keypad.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&keypad));
        QApplication::processEvents();
        engine.takeTones();
    }

    NumberEdit& field() const { return *child<NumberEdit>(keypad, "number_edit"); }
    QLabel& label(const char* name) const { return *child<QLabel>(keypad, name); }
    QPushButton& button(const char* name) const { return *child<QPushButton>(keypad, name); }
    // The keypad's text typed into the field, a key at a time.
    void type(const QString& text) { QTest::keyClicks(&field(), text); }
    // A shortcut pressed and released as the keyboard gives it, with its control character as text.
    void shortcut(Qt::Key key, const QString& control)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier, control);
        // sendEvent delivers at once and does not take ownership, so the event may live on the
        // stack and its effect is in place when the helper returns.
        QApplication::sendEvent(&field(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier, control);
        QApplication::sendEvent(&field(), &release);
    }
    // The field's cursor put there, then the text typed.
    void typeAt(int position, const QString& text)
    {
        // The position counts the shown text, added characters included, not the raw number.
        field().setCursorPosition(position);
        type(text);
    }

    // Members are built in this order and destroyed in reverse: a widget needs the application to
    // exist first, and the keypad goes away before the engine it works over.
    softphone_test::OffscreenApplication offscreen;
    softphone_test::KeypadEngine engine;
    DialKeypad keypad;
};

TEST_F(DialKeypadNumberEntry, ARecognisedNumberIsShownInItsCountrysFormWithFlagCodeRegionAndContact)
{
    type(usNumber);
    EXPECT_EQ(keypad.rawNumber(), usNumber);
    EXPECT_EQ(field().text(), usShown);
    // The raw number has 11 characters and the shown text 15. A cursor left at the raw count of 11
    // would stand right after the second dash.
    EXPECT_EQ(field().cursorPosition(), int(usShown.size())) << "after the last digit";
    EXPECT_EQ(label("countryName").text(), QStringLiteral("USA"));
    EXPECT_TRUE(label("countryIcon").styleSheet().contains(QStringLiteral("flag_usa.png")))
        << label("countryIcon").styleSheet().toStdString();
    EXPECT_EQ(label("countryIcon").toolTip(), QStringLiteral("USA, New Jersey"));
    EXPECT_EQ(label("contact_name").text(), QStringLiteral("Bob"));

    // Without an active account no contact is looked up.
    engine.sdk.root->registration->setActiveAccountId({});
    type(QStringLiteral("1"));
    EXPECT_EQ(label("contact_name").text(), QString());
    engine.sdk.root->registration->setActiveAccountId(qor::optional<qor::string>(qor::string("a1")));
    // The backspace takes the 1 off again, so the raw number is 12015550100 once more and, with
    // the account active again, Bob is found.
    QTest::keyClick(&field(), Qt::Key_Backspace);
    EXPECT_EQ(label("contact_name").text(), QStringLiteral("Bob"));
}

TEST_F(DialKeypadNumberEntry, AnAddressIsKeptAndShownAsTypedWithoutACountry)
{
    type(QStringLiteral("alice@example.test"));
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("alice@example.test"));
    EXPECT_EQ(field().text(), QStringLiteral("alice@example.test"));
    EXPECT_EQ(label("countryName").text(), QString());
    // The flag is set through the label's style sheet, so an empty sheet means that no flag is
    // shown.
    EXPECT_EQ(label("countryIcon").styleSheet(), QString());
    EXPECT_EQ(label("countryIcon").toolTip(), QString());
    EXPECT_EQ(label("contact_name").text(), QString());
}

// A shown position becomes a raw one by leaving out the added characters before it. Position 7 has
// seven characters before it, of which the plus, the space and a dash are added, so the 9 goes in
// after four raw digits: 1201, 9, 5550100. Positions 2 and 3 both have only the raw 1 before them
// and give the same result. A 9 in front of the 1 makes a number that is not recognised, so the
// formatting disappears.
TEST_F(DialKeypadNumberEntry, ADigitTypedAnywhereInTheFormattedTextLandsBetweenTheRawDigitsAroundIt)
{
    struct Case
    {
        const char* name;
        int cursor;
        QString raw;
        QString shown;
        // The cursor ends right behind the 9 in the newly formatted text, which can carry it over
        // an added character: typed at 10, before the dash, the 9 lands at index 11 behind the
        // dash and the cursor at 12.
        int cursorAfter;
    };
    // "+1 201-555-0100": formatting added the characters at 0, 2, 6 and 10.
    const std::vector<Case> cases = {
        {"at the start", 0, QStringLiteral("912015550100"), QStringLiteral("912015550100"), 1},
        {"after the added +", 1, QStringLiteral("912015550100"), QStringLiteral("912015550100"), 1},
        {"before the added space", 2, QStringLiteral("192015550100"), QStringLiteral("+1 920-155-50100"), 4},
        {"right after the added space", 3, QStringLiteral("192015550100"), QStringLiteral("+1 920-155-50100"), 4},
        {"inside a group", 5, QStringLiteral("120915550100"), QStringLiteral("+1 209-155-50100"), 6},
        {"right after an added dash", 7, QStringLiteral("120195550100"), QStringLiteral("+1 201-955-50100"), 8},
        {"right before an added dash", 10, QStringLiteral("120155590100"), QStringLiteral("+1 201-555-90100"), 12},
        {"at the end", 15, QStringLiteral("120155501009"), QStringLiteral("+1 201-555-01009"), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(usNumber);
        ASSERT_EQ(field().text(), usShown);
        typeAt(c.cursor, QStringLiteral("9"));
        EXPECT_EQ(keypad.rawNumber(), c.raw);
        EXPECT_EQ(field().text(), c.shown);
        EXPECT_EQ(field().cursorPosition(), c.cursorAfter);
        // The cases share one keypad, so the number is emptied between them. The check after it is
        // an ASSERT because leftover digits would spoil the cases that follow.
        field().selectAll();
        QTest::keyClick(&field(), Qt::Key_Backspace);
        ASSERT_EQ(keypad.rawNumber(), QString());
    }
}

TEST_F(DialKeypadNumberEntry, DeletingRemovesOnlyTheRawCharactersOfTheCursorOrSelection)
{
    type(usNumber);
    // "1-5" spans the dash that formatting added: the raw "15" goes.
    field().setSelection(5, 3);
    QTest::keyClick(&field(), Qt::Key_Backspace);
    // The raw digits 120 and 550100 remain. The cursor stays behind the raw 120, which is now
    // shown as "+1 20", five characters.
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("120550100"));
    EXPECT_EQ(field().text(), QStringLiteral("+1 205-501-00"));
    EXPECT_EQ(field().cursorPosition(), 5);

    field().setCursorPosition(int(field().text().size()));
    QTest::keyClick(&field(), Qt::Key_Delete);
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("120550100")) << "nothing after the end";
    // Forward delete at the added space takes the raw digit after it.
    field().setCursorPosition(2);
    QTest::keyClick(&field(), Qt::Key_Delete);
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("10550100"));

    field().setCursorPosition(0);
    // The focus is moved away first, so that the last check shows the backspace button giving it
    // back to the field. The field's cursor stays at 0 meanwhile.
    child<QWidget>(keypad, "button_call")->setFocus();
    ThemedButton& backspace = *child<ThemedButton>(keypad, "button_backspace");
    QTest::mousePress(&backspace, Qt::LeftButton);
    QTest::mouseRelease(&backspace, Qt::LeftButton);
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("10550100")) << "nothing before the start";
    EXPECT_TRUE(field().hasFocus());
}

TEST_F(DialKeypadNumberEntry, CutTakesTheRawRangeOfTheShownSelectionAndPasteTakesUpToFiftyCharacters)
{
    type(usNumber);
    // The eight characters from index 3 are "201-555-". The clipboard gets them as shown, dashes
    // included, while the raw number loses only 201555, which leaves 1 and 0100.
    field().setSelection(3, 8);
    shortcut(Qt::Key_X, QStringLiteral("\x18"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("201-555-"));
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("10100"));
    EXPECT_EQ(field().text(), QStringLiteral("+1 010-0"));

    field().selectAll();
    QTest::keyClick(&field(), Qt::Key_Backspace);
    const QString fifty = QStringLiteral("sip:carol-1.2 (3)@example.test;x=abcdefghijklmnopq");
    ASSERT_EQ(fifty.size(), 50);
    // One character too many drops the whole paste, not just its tail, so the raw number stays
    // empty. The same text without the r is taken.
    QGuiApplication::clipboard()->setText(fifty + QStringLiteral("r"));
    shortcut(Qt::Key_V, QStringLiteral("\x16"));
    EXPECT_EQ(keypad.rawNumber(), QString()) << "51 characters are dropped";
    QGuiApplication::clipboard()->setText(fifty);
    shortcut(Qt::Key_V, QStringLiteral("\x16"));
    EXPECT_EQ(keypad.rawNumber(), fifty) << "letters, blanks and separators as they are";
    EXPECT_EQ(field().text(), fifty);
}

TEST_F(DialKeypadNumberEntry, TheRawNumberGrowsPastTheFieldsFiftyCharacters)
{
    // The limit of fifty holds for a paste and for the shown text but not for typing into the raw
    // number: sixty keys give 60 raw characters, of which the first 50 are shown.
    const QString sixty = QStringLiteral("9").repeated(60);
    type(sixty);
    EXPECT_EQ(keypad.rawNumber(), sixty);
    EXPECT_EQ(field().text(), sixty.left(50));
}

TEST_F(DialKeypadNumberEntry, AnEmptyFieldShowsThePlaceholderAtItsWidthAndAFilledOneIsCentredWithItsText)
{
    NumberEdit& edit = field();
    QPushButton& backspace = button("button_backspace");
    const QString placeholder = GuiTranslate::translate("phone_number");
    EXPECT_EQ(edit.placeholderText(), placeholder);
    // The width is computed from the field's own font and the translated text, so the check holds
    // in any language and with any font.
    EXPECT_EQ(edit.width(), QFontMetrics(edit.font()).horizontalAdvance(placeholder) + 16);
    EXPECT_TRUE(edit.alignment() & Qt::AlignLeft);
    EXPECT_EQ(edit.toolTip(), QString());
    EXPECT_FALSE(backspace.isVisible());
    EXPECT_TRUE(backspace.sizePolicy().retainSizeWhenHidden()) << "the field does not move";

    type(usNumber);
    EXPECT_EQ(edit.width(), 228);
    EXPECT_TRUE(edit.alignment() & Qt::AlignHCenter);
    EXPECT_EQ(edit.toolTip(), usShown);
    EXPECT_TRUE(backspace.isVisible());
}

TEST_F(DialKeypadNumberEntry, EachShowingRefreshesTheDisplayOnceTheEventsRun)
{
    type(usNumber);
    // The number does not change here, so the new region can reach the tool tip only through the
    // refresh that showing queues.
    engine.detector->region = "USA, Hudson County";
    keypad.hide();
    keypad.show();
    EXPECT_EQ(label("countryIcon").toolTip(), QStringLiteral("USA, New Jersey")) << "queued, not at once";
    QApplication::processEvents();
    EXPECT_EQ(label("countryIcon").toolTip(), QStringLiteral("USA, Hudson County"));
}

TEST_F(DialKeypadNumberEntry, AZeroHeldForASecondGivesAPlusWhileHeldAndAShorterPressAZero)
{
    QPushButton& zero = button("button_0");
    type(QStringLiteral("92"));
    // With the 2 selected, a plus that replaces the selection gives "9+", while one merely
    // inserted would leave the 2 in place. The tones of the typing are then discarded.
    field().setSelection(1, 1);
    engine.takeTones();
    QTest::mousePress(&zero, Qt::LeftButton);
    QElapsedTimer held;
    held.start();
    EXPECT_TRUE(QTest::qWaitFor([this] { return keypad.rawNumber() == QStringLiteral("9+"); }, 3000))
        << "the plus replaces the selection while the key is down";
    // The clock starts only after the press was handled, so it can read a little less than the key
    // was held; 950 leaves 50 ms for that.
    EXPECT_GE(held.elapsed(), 950);
    QTest::mouseRelease(&zero, Qt::LeftButton);
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("9+")) << "the release adds nothing";
    // There is one tone for the press and one stop: the plus sounds no tone of its own.
    EXPECT_EQ(engine.takeTones(), (Lines{"tone 0", "stop"}));

    QTest::mousePress(&zero, Qt::LeftButton);
    // 900 ms stays below the second, so nothing may appear while the key is down; the 0 comes with
    // the release.
    EXPECT_FALSE(QTest::qWaitFor([this] { return keypad.rawNumber() != QStringLiteral("9+"); }, 900));
    QTest::mouseRelease(&zero, Qt::LeftButton);
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("9+0"));
}

TEST_F(DialKeypadNumberEntry, TheOnScreenKeysInsertTheirCharacterOnReleaseWithTheirTone)
{
    for (const char* name : {"button_1", "button_star", "button_9", "button_hash"}) {
        QTest::mousePress(&button(name), Qt::LeftButton);
        QTest::mouseRelease(&button(name), Qt::LeftButton);
    }
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("1*9#"));
    EXPECT_EQ(engine.takeTones(), (Lines{"tone 1", "stop", "tone *", "stop", "tone 9", "stop", "tone #", "stop"}));
    // The clicks leave the focus in the field, so typing can go on at the keyboard.
    EXPECT_TRUE(field().hasFocus());
    EXPECT_EQ(button("button_2").property("subText").toString(), QStringLiteral("ABC"));
    EXPECT_EQ(button("button_0").property("subText").toString(), QStringLiteral("+"));
    // isValid() is false for a property that was never set, which differs from one set to an empty
    // text.
    EXPECT_FALSE(button("button_star").property("subText").isValid());
}

TEST_F(DialKeypadNumberEntry, HoldingBackspaceDeletesAtOnceThenAfter750MsThenEvery350MsUntilEmpty)
{
    type(QStringLiteral("12345"));
    ThemedButton& backspace = *child<ThemedButton>(keypad, "button_backspace");
    QElapsedTimer held;
    QTest::mousePress(&backspace, Qt::LeftButton);
    held.start();
    // The press itself deletes the 5. The lower bounds further down, 700 and 300, lie 50 ms under
    // the real intervals because the clock starts, and first is read, slightly after the deletion
    // they count from.
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("1234"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return keypad.rawNumber().size() == 3; }, 3000));
    EXPECT_GE(held.elapsed(), 700);
    const qint64 first = held.elapsed();
    ASSERT_TRUE(QTest::qWaitFor([this] { return keypad.rawNumber().size() == 2; }, 3000));
    EXPECT_GE(held.elapsed() - first, 300);
    ASSERT_TRUE(QTest::qWaitFor([this] { return keypad.rawNumber().isEmpty(); }, 3000));
    // The button hides as soon as the number is empty, here with the mouse still down, so the
    // release reaches a hidden button.
    EXPECT_FALSE(backspace.isVisible());
    QTest::mouseRelease(&backspace, Qt::LeftButton);

    // A release stops the repeat.
    type(QStringLiteral("123"));
    // The press deletes the 3. The wait of 1000 ms is longer than the 750 ms before the first
    // repeat, so a repeat still running would show.
    QTest::mousePress(&backspace, Qt::LeftButton);
    QTest::mouseRelease(&backspace, Qt::LeftButton);
    EXPECT_FALSE(QTest::qWaitFor([this] { return keypad.rawNumber() != QStringLiteral("12"); }, 1000));
}

TEST_F(DialKeypadNumberEntry, ATypedDialKeySoundsOnceAndIsInsertedOnceButATypedZeroGivesNoPlus)
{
    type(QStringLiteral("5"));
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("5"));
    EXPECT_EQ(engine.takeTones(), (Lines{"tone 5", "stop"}));

    // A typed 0 goes in on the press, unlike the on-screen 0, which has to wait for the release to
    // tell a 0 from a plus. The 1300 ms lie beyond the second after which the button would give
    // its plus.
    QTest::keyPress(&field(), Qt::Key_0, Qt::NoModifier);
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("50"));
    EXPECT_FALSE(QTest::qWaitFor([this] { return keypad.rawNumber().contains(QLatin1Char('+')); }, 1300));
    QTest::keyRelease(&field(), Qt::Key_0, Qt::NoModifier);
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("50"));
    EXPECT_EQ(engine.takeTones(), (Lines{"tone 0", "stop"}));

    type(QStringLiteral("x"));
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("50x"));
    EXPECT_EQ(engine.takeTones(), Lines{}) << "no tone for a key that dials nothing";
}

TEST_F(DialKeypadNumberEntry, WhileAnIncomingCallRingsNoToneStartsOrStopsButTheKeysStillInsert)
{
    engine.hold("sip:anna@example.com", "g1", State::IncomingRinging, "Anna");
    // The 5 comes by the keyboard and the 7 by a button, since both ways of entry have to stay
    // silent. The empty list rules out a stop as well as a tone, so the ringing is not cut off.
    type(QStringLiteral("5"));
    QTest::mousePress(&button("button_7"), Qt::LeftButton);
    QTest::mouseRelease(&button("button_7"), Qt::LeftButton);
    EXPECT_EQ(keypad.rawNumber(), QStringLiteral("57"));
    EXPECT_EQ(engine.takeTones(), Lines{});
}

TEST_F(DialKeypadNumberEntry, AClickOnTheInputAreaFocusesTheField)
{
    child<QWidget>(keypad, "button_call")->setFocus();
    ASSERT_FALSE(field().hasFocus());
    // The point is given because QTest otherwise clicks the middle of the widget.
    QTest::mouseClick(child<ActionFrame>(keypad, "dialpad_input"), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_TRUE(field().hasFocus());
}

// The sizes change between 719 and 720; 720 and 1080 give the same ones. Those for 719 are two
// thirds of the others, rounded to the nearest pixel: 100 by 56 becomes 67 by 37, and 91 by 48
// becomes 61 by 32.
TEST_F(DialKeypadNumberEntry, TheSizesFollowTheScreensHeightInThreeSteps)
{
    struct Case
    {
        int height;
        QSize key, row, action, icon, badge, voicemailIcon;
    };
    const std::vector<Case> cases = {
        {719, {67, 37}, {208, 37}, {61, 32}, {16, 16}, {21, 14}, {16, 7}},
        {720, {100, 56}, {312, 56}, {91, 48}, {24, 24}, {32, 21}, {24, 11}},
        {1080, {100, 56}, {312, 56}, {91, 48}, {24, 24}, {32, 21}, {24, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        keypad.adaptToScreenHeight(c.height);
        QApplication::processEvents();
        for (const char* name : {"button_1", "button_5", "button_star", "button_0", "button_hash"}) {
            EXPECT_EQ(button(name).minimumSize(), c.key) << name;
            EXPECT_EQ(button(name).maximumSize(), c.key) << name;
            EXPECT_EQ(button(name).iconSize(), c.key) << name;
        }
        for (const char* name : {"widget_2", "widget_5"})
            EXPECT_EQ(child<QWidget>(keypad, name)->maximumSize(), c.row) << name;
        for (const char* name : {"button_call", "button_message", "button_voicemail"}) {
            EXPECT_EQ(button(name).minimumSize(), c.action) << name;
            EXPECT_EQ(button(name).maximumHeight(), c.action.height()) << name;
        }
        EXPECT_EQ(button("button_call").iconSize(), c.icon);
        EXPECT_EQ(button("button_message").iconSize(), c.icon);
        // The voicemail button shows its picture and its count in child labels, so their sizes are
        // checked in place of iconSize().
        CounterButton& voicemail = *child<CounterButton>(keypad, "button_voicemail");
        EXPECT_EQ(child<QLabel>(voicemail, "counter")->size(), c.badge);
        EXPECT_EQ(child<QLabel>(voicemail, "icon")->size(), c.voicemailIcon);
    }
}
} // namespace
