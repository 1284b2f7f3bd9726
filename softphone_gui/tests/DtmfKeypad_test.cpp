// The in-call keypad over the SDK of the engine's test kit with a scripted established call in the active group:
// what each key, click and typed key inserts into the shown digits, sends to the engine and releases, the record's
// load and clearing, the sizes by the screen's height and when the keypad closes.
#include "CallScreensTestSupport.h"

#include "EngineBridge/SoftphoneDelegate.h"

#include "CallScreens/DtmfKeypad.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/NumberEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using softphone_test::child;
namespace State = Call::State;
using namespace std::chrono_literals;

// The application object is declared first because Qt widgets need one. `call` refers to a call
// held by `engine`, and `keypad` comes last, so it is destroyed before the engine it talks to.
class DtmfKeypadTest : public ::testing::Test
{
protected:
    // `call` is initialised from `engine`, which must therefore stay declared above it. The checks
    // in the body are `EXPECT_`, since gtest's `ASSERT_` macros return from the function and
    // cannot be used in a constructor.
    DtmfKeypadTest() : call(engine.hold("sip:bob@example.com", "g1", State::Established, "Bob", 5))
    {
        EXPECT_TRUE(engine.sdk.calls().setActiveGroup("g1"));
        keypad.loadCallGroupDigits("g1");
        keypad.show();
        keypad.activateWindow();
        // The focus checks compare against `QApplication::focusWidget()`, which is only set while
        // a window of the application is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&keypad));
        // Whatever the set-up played is dropped, so the first `sent()` of a test reports that
        // test's keys alone.
        engine.played().clear();
    }

    NumberEdit& field() const { return *child<NumberEdit>(keypad, "dtmfDigitsNumberEdit"); }
    QPushButton& key(const char* name) const { return *child<QPushButton>(keypad, name); }
    // The digits the engine sent with their local tone since the last look, and whether a tone was stopped since.
    std::string sent()
    {
        std::string keys;
        // Only lines that start with "play " count, and the key is the single character at index
        // 7, two places after that prefix. Clearing the list afterwards means a second call with
        // no key in between returns an empty string.
        for (const std::string& line : engine.played())
            if (line.rfind("play ", 0) == 0)
                keys += line.substr(7, 1);
        engine.played().clear();
        return keys;
    }
    bool stopped()
    {
        // The question is asked first and the engine then moved on by 1000 ms, beyond the 0.5
        // window. One release is thus reported once and cannot satisfy the next `stopped()`.
        const bool released = engine.controller->keyReleasedWithin(0.5);
        engine.advance(1000ms);
        return released;
    }
    // This reads the engine's digits for the call, not the field's text, so a test can tell a
    // digit that was only shown from one that was recorded.
    std::string record() { return Softphone::test::text(engine.sdk.root->calls->dtmfDigits(call.event())); }
    // The events go straight to the field, and both are handled before this returns. Code and text
    // are passed separately, so a row can pair `Key_1` with "," and show which of the two the
    // keypad goes by.
    void type(int code, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
    {
        QKeyEvent press(QEvent::KeyPress, code, modifiers, text, repeat);
        QApplication::sendEvent(&field(), &press);
        QKeyEvent release(QEvent::KeyRelease, code, modifiers, text, repeat);
        QApplication::sendEvent(&field(), &release);
    }

    softphone_test::OffscreenApplication offscreen;
    softphone_test::CallScreenEngine engine;
    softphone_test::ScreenCall& call;
    DtmfKeypad keypad;
};

TEST_F(DtmfKeypadTest, AHeldKeyIsInsertedAndSentOnceOnPressAndSoundsUntilItsRelease)
{
    // A press without a release leaves the button down, so the next checks see what the press does
    // by itself.
    QTest::mousePress(&key("button_5"), Qt::LeftButton);
    EXPECT_EQ(field().text(), QStringLiteral("5"));
    EXPECT_EQ(sent(), "5");
    EXPECT_FALSE(stopped()) << "the tone sounds while the key is held";
    // The focus is moved to the button on purpose. Without this the field could simply have kept
    // it, and the check after the release would prove nothing.
    key("button_5").setFocus();
    QTest::mouseRelease(&key("button_5"), Qt::LeftButton);
    EXPECT_TRUE(stopped());
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(QApplication::focusWidget(), &field()) << "the focus goes back to the field";
    EXPECT_EQ(record(), "5");

    // Every key sends its own character.
    const std::vector<std::pair<const char*, char>> keys = {
        {"button_1", '1'},    {"button_2", '2'}, {"button_3", '3'},   {"button_4", '4'},
        {"button_6", '6'},    {"button_7", '7'}, {"button_8", '8'},   {"button_9", '9'},
        {"button_star", '*'}, {"button_0", '0'}, {"button_hash", '#'}};
    // `button_5` is missing from the table because it was pressed above. The clicks add up to
    // "12346789*0#", and `sent()` is read once after the loop, so it checks their order as well.
    std::string all;
    for (const auto& [name, character] : keys) {
        QTest::mouseClick(&key(name), Qt::LeftButton);
        all += character;
    }
    EXPECT_EQ(sent(), all);
    EXPECT_EQ(field().text().toStdString(), "5" + all);
}

TEST_F(DtmfKeypadTest, AKeyReplacesTheSelectionAndLeavesTheCursorAfterIt)
{
    // Qt's digit key codes are consecutive, so `Key_0` plus 3 is `Key_3`.
    for (const char* digit : {"1", "2", "3", "4"})
        type(Qt::Key_0 + (digit[0] - '0'), QString::fromLatin1(digit));
    EXPECT_EQ(field().text(), QStringLiteral("1234"));
    EXPECT_EQ(sent(), "1234");
    // Start 1 and length 2 select "23" in "1234". The 9 takes their place, giving "194", and the
    // cursor stands at 2, right behind it.
    field().setSelection(1, 2);
    QTest::mouseClick(&key("button_9"), Qt::LeftButton);
    EXPECT_EQ(field().text(), QStringLiteral("194"));
    EXPECT_EQ(field().cursorPosition(), 2);
    EXPECT_EQ(sent(), "9");
}

// The rows share one field and build on each other: `shown` is the whole text after that row,
// while `sent` and `stops` cover the row alone. Moving or removing a row changes what the later
// ones must expect.
TEST_F(DtmfKeypadTest, TypedKeysAreInsertedOnceAndOnlyDialledCharactersSent)
{
    struct Row
    {
        const char* name;
        int code;
        const char* text;
        bool repeat;
        const char* shown;
        const char* sent;
        bool stops;
    };
    // The auto-repeat row expects a second 5 both in the field and at the engine, so a repeated
    // press counts like a new one. The letter, pause, plus and wait are inserted without a tone.
    const std::vector<Row> rows = {
        {"a letter", Qt::Key_A, "a", false, "a", "", false},
        {"a digit", Qt::Key_5, "5", false, "a5", "5", true},
        {"an auto-repeat", Qt::Key_5, "5", true, "a55", "5", true},
        {"a pause", Qt::Key_1, ",", false, "a55,", "", false},
        {"a plus", Qt::Key_0, "+", false, "a55,+", "", false},
        {"a wait", Qt::Key_2, ";", false, "a55,+;", "", false},
        {"a key without text", Qt::Key_5, "", false, "a55,+;", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row without text is sent with Ctrl held. Its code is still `Key_5`, yet nothing is
        // inserted or sent, so the code alone does not make a digit.
        type(row.code, QString::fromLatin1(row.text), row.text[0] ? Qt::NoModifier : Qt::ControlModifier, row.repeat);
        EXPECT_EQ(field().text().toStdString(), row.shown);
        EXPECT_EQ(sent(), row.sent);
        EXPECT_EQ(stopped(), row.stops);
    }
    // Delete, paste and cut are not the keypad's; the keyboard gives the two shortcuts control characters.
    struct Key
    {
        int code;
        Qt::KeyboardModifiers modifiers;
        char16_t text;
    };
    // These events do carry text, one control character each, so a check for empty text would not
    // stop them. The field must keep "a55,+;" through all three.
    for (const Key& row : {Key{Qt::Key_Delete, Qt::NoModifier, 0x7F}, Key{Qt::Key_V, Qt::ControlModifier, 0x16},
                           Key{Qt::Key_X, Qt::ControlModifier, 0x18}}) {
        SCOPED_TRACE(row.code);
        type(row.code, QString(QChar(row.text)), row.modifiers);
        EXPECT_EQ(field().text(), QStringLiteral("a55,+;"));
        EXPECT_EQ(sent(), "");
    }
}

// Here the events go through `handleKeyPress` and `handleKeyRelease` instead of the field. The
// routes differ for a letter: typed into the field "a" is inserted, but handed over by the host it
// leaves the text alone.
TEST_F(DtmfKeypadTest, TheHostsKeyEventsAreAllAcceptedAndOnlyDtmfKeysAct)
{
    struct Row
    {
        int code;
        const char* text;
        Qt::KeyboardModifiers modifiers;
        const char* shown;
        const char* sent;
        bool stops;
    };
    for (const Row& row :
         {Row{Qt::Key_NumberSign, "#", Qt::NoModifier, "#", "#", true},
          Row{Qt::Key_A, "a", Qt::NoModifier, "#", "", false}, Row{Qt::Key_7, "", Qt::ControlModifier, "#", "", false},
          Row{Qt::Key_Asterisk, "*", Qt::NoModifier, "#*", "*", true}}) {
        SCOPED_TRACE(row.code);
        QKeyEvent press(QEvent::KeyPress, row.code, row.modifiers, QString::fromLatin1(row.text));
        // A new `QKeyEvent` starts out accepted. Ignoring it first makes the check below show that
        // the handler accepted it, even for a key that does nothing.
        press.ignore();
        keypad.handleKeyPress(&press);
        EXPECT_TRUE(press.isAccepted());
        QKeyEvent release(QEvent::KeyRelease, row.code, row.modifiers, QString::fromLatin1(row.text));
        release.ignore();
        keypad.handleKeyRelease(&release);
        EXPECT_TRUE(release.isAccepted());
        EXPECT_EQ(field().text().toStdString(), row.shown);
        EXPECT_EQ(sent(), row.sent);
        EXPECT_EQ(stopped(), row.stops);
    }
}

TEST_F(DtmfKeypadTest, ClearingEmptiesTheDigitsAndTheRecordAndShrinksTheField)
{
    // An empty field is as wide as its placeholder in the field's own font plus 16, so the
    // expected width is computed and not fixed. With digits the width is 228.
    const int placeholderWidth = QFontMetrics(field().font()).horizontalAdvance(GuiTranslate::translate("dtmf")) + 16;
    EXPECT_EQ(field().placeholderText(), GuiTranslate::translate("dtmf"));
    EXPECT_EQ(field().width(), placeholderWidth);
    // Both rounds use the same keypad, so the second one also shows that a cleared keypad takes
    // digits again.
    for (const bool byButton : {false, true}) {
        SCOPED_TRACE(byButton ? "the clear button" : "Backspace");
        type(Qt::Key_1, QStringLiteral("1"));
        type(Qt::Key_2, QStringLiteral("2"));
        EXPECT_EQ(record(), "12");
        EXPECT_FALSE(key("button_backspace").isHidden());
        EXPECT_EQ(field().width(), 228);
        EXPECT_EQ(field().toolTip(), QStringLiteral("12"));
        EXPECT_EQ(field().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        // The button is only pressed here and released at the end of the round. The checks between
        // thus show that clearing happens on the press, and that the button hides while it is
        // still held down.
        if (byButton)
            QTest::mousePress(&key("button_backspace"), Qt::LeftButton);
        else
            type(Qt::Key_Backspace, {});
        EXPECT_EQ(field().text(), QString());
        EXPECT_EQ(record(), "");
        EXPECT_TRUE(key("button_backspace").isHidden());
        EXPECT_EQ(field().width(), placeholderWidth);
        EXPECT_EQ(field().toolTip(), QString());
        EXPECT_EQ(field().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        if (byButton)
            QTest::mouseRelease(&key("button_backspace"), Qt::LeftButton);
    }
}

TEST_F(DtmfKeypadTest, TheRecordLoadsForItsGroupAndTheKeypadClosesWhenAnyCallEnds)
{
    // These digits go directly to the engine and bypass the keypad, so the field can only show
    // "12#" by loading the record.
    for (const char digit : {'1', '2', '#'})
        engine.sdk.root->audio->sendDtmf(digit, true);
    keypad.loadCallGroupDigits("g1");
    EXPECT_EQ(field().text(), QStringLiteral("12#"));
    EXPECT_EQ(field().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_FALSE(key("button_backspace").isHidden());
    // A group without a record must empty the field, not leave the previous group's digits
    // standing.
    keypad.loadCallGroupDigits("unknown");
    EXPECT_EQ(field().text(), QString());
    EXPECT_TRUE(key("button_backspace").isHidden());

    // This call is in g2 while the keypad was last loaded for another group, so the closing below
    // cannot depend on the loaded group.
    softphone_test::ScreenCall& other = engine.hold("sip:carol@example.com", "g2", State::Established, "Carol", 5);
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
    // The keypad is visible when the spy starts, so the first round adds only a hide, and the two
    // later rounds add a show and a hide each: 1 + 2 + 2 = 5.
    QSignalSpy visibility(&keypad, &DtmfKeypad::visibilityChanged);
    for (const State::Type state : {State::Busy, State::Terminated, State::Error}) {
        SCOPED_TRACE(state);
        keypad.show();
        // A change to a live state must leave the keypad open; only the ended state that follows
        // closes it.
        bridge.onCallStateChanged(other.event(), State::Established);
        EXPECT_TRUE(keypad.isVisible());
        bridge.onCallStateChanged(other.event(), state);
        EXPECT_FALSE(keypad.isVisible()) << "any group's call";
    }
    // Shown already at the first round.
    ASSERT_EQ(visibility.size(), 5);
    EXPECT_FALSE(visibility.at(0).at(0).toBool());
    EXPECT_TRUE(visibility.at(1).at(0).toBool());

    // Hidden while a key is held, the tone stops; shown again, the field has the focus.
    keypad.show();
    keypad.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&keypad));
    EXPECT_EQ(QApplication::focusWidget(), &field());
    // The result is dropped on purpose. The call moves the engine on, so an earlier release cannot
    // be taken for one of the key pressed next.
    stopped();
    QTest::mousePress(&key("button_3"), Qt::LeftButton);
    EXPECT_FALSE(stopped());
    // The mouse button is never released, so the stop that follows can only come from hiding.
    keypad.hide();
    EXPECT_TRUE(stopped());
}

TEST_F(DtmfKeypadTest, KeysAndRowsShrinkToTwoThirdsBelow720Pixels)
{
    struct Row
    {
        int height;
        QSize key;
        QSize row;
    };
    // 719 and 720 lie on either side of the limit. Two thirds of 100 by 56 is 66.7 by 37.3,
    // rounded to 67 by 37, and 312 becomes 208. The same keypad goes through all rows, so 720 also
    // shows that the sizes grow back.
    for (const Row& row :
         {Row{719, {67, 37}, {208, 37}}, Row{720, {100, 56}, {312, 56}}, Row{1080, {100, 56}, {312, 56}}}) {
        SCOPED_TRACE(row.height);
        // The height is passed in, so the result does not depend on the screen the test runs on.
        keypad.applyScreenHeight(row.height);
        for (const char* name : {"widget_2", "widget_3", "widget_4", "widget_5"}) {
            // Equal minimum and maximum sizes pin the widget, so the layout can neither stretch
            // nor squeeze it.
            EXPECT_EQ(child(keypad, name)->minimumSize(), row.row) << name;
            EXPECT_EQ(child(keypad, name)->maximumSize(), row.row) << name;
        }
        for (const char* name : {"button_1", "button_5", "button_star", "button_hash"}) {
            EXPECT_EQ(key(name).minimumSize(), row.key) << name;
            EXPECT_EQ(key(name).maximumSize(), row.key) << name;
            EXPECT_EQ(key(name).iconSize(), row.key) << name;
        }
    }
}
} // namespace
