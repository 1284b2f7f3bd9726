// The keypads' number edit: every key is reported for the owner to act on, in the order the owner relies on, while
// cursor keys, keys without text and the Cut shortcut keep the line edit's own handling; the selection survives a
// focus change and the text holds 50 characters.
#include "Widgets/NumberEdit.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

namespace
{
// A number edit in a window beside a button, and the edit's signals in the order they came.
class NumberEditTest : public ::testing::Test
{
protected:
    // Hooks the edit's signals into the record before anything is shown, then brings the edit to
    // the state the tests start from: window active, edit focused, record empty. Focus depends on
    // an active window, so the two waits come in this order.
    NumberEditTest()
    {
        auto* layout = new QHBoxLayout(&window);
        edit = new NumberEdit(&window);
        button = new QPushButton(QStringLiteral("5"), &window);
        layout->addWidget(edit);
        layout->addWidget(button);
        // Copies the text out while the signal is being delivered. The record keeps strings, not
        // event pointers, because the events sent by the tests live on the stack of send().
        const auto keyText = [](QKeyEvent* e) { return e->text().toStdString(); };
        connect(&NumberEdit::onFocusIn, [] { return std::string("focus in"); });
        connect(&NumberEdit::onFocusOut, [] { return std::string("focus out"); });
        connect(&NumberEdit::onDtmfKeyPressed, [=](QKeyEvent* e) { return "dtmf pressed " + keyText(e); });
        connect(&NumberEdit::onDtmfKeyReleased, [=](QKeyEvent* e) { return "dtmf released " + keyText(e); });
        connect(&NumberEdit::onKeyPressed, [=](QKeyEvent* e) { return "key pressed " + keyText(e); });
        connect(&NumberEdit::onBackspacePressed, [] { return std::string("backspace"); });
        connect(&NumberEdit::onDeletePressed, [] { return std::string("delete"); });
        connect(&NumberEdit::onCut,
                [](int start, int end) { return "cut " + std::to_string(start) + " " + std::to_string(end); });
        connect(&NumberEdit::onPaste, [] { return std::string("paste"); });
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
        // Giving the edit the focus has itself been recorded as "focus in". Without this, the
        // first comparison of a test would find that line in front of its own.
        seen.clear();
    }

    // Appends one described line to the record for each emission, whatever arguments the signal
    // carries. The edit lives in the test's own thread, so the slot runs inside the emission and
    // the line is there when the call that caused it returns.
    template <typename Signal, typename Describe>
    void connect(Signal signal, Describe describe)
    {
        QObject::connect(edit, signal, edit,
                         [this, describe](auto... arguments) { seen.push_back(describe(arguments...)); });
    }
    // Sends the key's press or release with the text a keyboard gives it.
    void send(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text)
    {
        // The event is delivered directly, not queued, so callers can compare the record and the
        // text on the next line.
        QKeyEvent event(type, key, modifiers, text);
        QApplication::sendEvent(edit, &event);
    }
    // Hands out the lines recorded since the last call and leaves the record empty, so that each
    // comparison covers only what happened in between.
    std::vector<std::string> taken()
    {
        std::vector<std::string> result;
        result.swap(seen);
        return result;
    }

    // Before the window, whose end moves the focus once more.
    std::vector<std::string> seen;
    // Members are built in order and destroyed in reverse. Widgets need an application object, so
    // this stands before the window and outlives it.
    softphone_test::OffscreenApplication offscreen;
    QWidget window;
    // Owned by the window, like the button. Both pointers are filled in the constructor body, once
    // the window exists.
    NumberEdit* edit = nullptr;
    QPushButton* button = nullptr;
};

using Lines = std::vector<std::string>;

// Plays each key from the same start, "1234" with the cursor at 2, and compares the press and the
// release separately. A report missing, doubled, out of order or sent at the wrong half of the
// keystroke therefore fails its row.
TEST_F(NumberEditTest, ReportsKeysForTheOwnerAndLeavesCursorKeysToTheLineEdit)
{
    // Gives the paste row something to insert: if the edit pasted by itself, "1234" would become
    // "1299934" and the text check would fail.
    QGuiApplication::clipboard()->setText(QStringLiteral("999"));
    struct Row
    {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        // The lines expected from the press alone, in order. The DTMF line comes before the
        // general key line.
        Lines pressed;
        Lines released;
        // Starting from 2: Left gives 1, Home 0 and End 4, the length of the text. Reported keys
        // must leave it at 2.
        int cursorAfter;
    };
    // Digits, star and hash give DTMF reports at press and release as well as the key report.
    // Other characters give the key report alone; Backspace, Delete and Paste have signals of
    // their own and give no key report.
    const Row rows[] = {
        {"digit", Qt::Key_5, {}, QStringLiteral("5"), {"dtmf pressed 5", "key pressed 5"}, {"dtmf released 5"}, 2},
        {"star",
         Qt::Key_Asterisk,
         {},
         QStringLiteral("*"),
         {"dtmf pressed *", "key pressed *"},
         {"dtmf released *"},
         2},
        {"hash",
         Qt::Key_NumberSign,
         {},
         QStringLiteral("#"),
         {"dtmf pressed #", "key pressed #"},
         {"dtmf released #"},
         2},
        {"keypad digit",
         Qt::Key_0,
         Qt::KeypadModifier,
         QStringLiteral("0"),
         {"dtmf pressed 0", "key pressed 0"},
         {"dtmf released 0"},
         2},
        {"letter", Qt::Key_A, {}, QStringLiteral("a"), {"key pressed a"}, {}, 2},
        {"plus", Qt::Key_Plus, {}, QStringLiteral("+"), {"key pressed +"}, {}, 2},
        {"accented letter", Qt::Key_Eacute, {}, QStringLiteral("\u00e9"), {"key pressed \u00e9"}, {}, 2},
        {"backspace", Qt::Key_Backspace, {}, QStringLiteral("\b"), {"backspace"}, {}, 2},
        {"delete", Qt::Key_Delete, {}, QStringLiteral("\x7f"), {"delete"}, {}, 2},
        {"paste", Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"), {"paste"}, {}, 2},
        {"left", Qt::Key_Left, {}, QString(), {}, {}, 1},
        {"home", Qt::Key_Home, {}, QString(), {}, {}, 0},
        {"end", Qt::Key_End, {}, QString(), {}, {}, 4},
        {"shift without text", Qt::Key_Shift, Qt::ShiftModifier, QString(), {}, {}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        edit->setText(QStringLiteral("1234"));
        edit->setCursorPosition(2);
        // Drops whatever setting up the row or the row before it has left in the record.
        taken();
        send(QEvent::KeyPress, row.key, row.modifiers, row.text);
        EXPECT_EQ(taken(), row.pressed);
        send(QEvent::KeyRelease, row.key, row.modifiers, row.text);
        EXPECT_EQ(taken(), row.released);
        EXPECT_EQ(edit->text(), QStringLiteral("1234")) << "the edit changes nothing by itself";
        EXPECT_EQ(edit->cursorPosition(), row.cursorAfter);
    }

    // Return is a control character: the line edit handles it.
    int returns = 0;
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [&] { ++returns; });
    send(QEvent::KeyPress, Qt::Key_Return, {}, QStringLiteral("\r"));
    EXPECT_EQ(returns, 1);
    // Return carries the text "\r", yet neither a key report nor a DTMF report may come of it.
    EXPECT_EQ(taken(), Lines());
}

// Follows one cut through both halves of the keystroke: the press changes the text and the
// clipboard silently, and the release sends the report.
TEST_F(NumberEditTest, CutIsTheLineEditsAndIsReportedOnReleaseWithTheBoundsAtThePress)
{
    edit->setText(QStringLiteral("12345"));
    // Start 1 and length 2 select "23", so the end is 1 + 2 = 3 and "145" remains after the cut.
    edit->setSelection(1, 2);
    send(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18"));
    EXPECT_EQ(edit->text(), QStringLiteral("145"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("23"));
    EXPECT_EQ(taken(), Lines());
    // Selects something else between press and release. Bounds read at the release would give "cut
    // 0 3"; the expected "cut 1 3" shows they were kept from the press.
    edit->setSelection(0, 3);
    send(QEvent::KeyRelease, Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18"));
    EXPECT_EQ(taken(), Lines{"cut 1 3"});

    // Without a selection the bounds are the line edit's -1.
    edit->setCursorPosition(1);
    // A second cut on the same edit also shows that the press replaces the kept bounds: left over
    // from the first cut they would be reported as 1 and 3 again.
    send(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18"));
    send(QEvent::KeyRelease, Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18"));
    EXPECT_EQ(taken(), Lines{"cut -1 -1"});
    EXPECT_EQ(edit->text(), QStringLiteral("145"));
}

// A key of the keypad takes the focus when used, so the owner must still find the selection it is
// to act on after the edit has lost the focus.
TEST_F(NumberEditTest, TheSelectionStaysWhileAKeypadButtonHasTheFocus)
{
    edit->setText(QStringLiteral("12345"));
    edit->setSelection(1, 2);
    button->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }));
    // Exactly one line: the edit reports the loss once and nothing else.
    EXPECT_EQ(taken(), Lines{"focus out"});
    EXPECT_EQ(edit->selectedText(), QStringLiteral("23"));
    EXPECT_EQ(edit->selectionStart(), 1);

    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
    EXPECT_EQ(taken(), Lines{"focus in"});

    // Leaving without a selection keeps the cursor where it was.
    edit->setCursorPosition(4);
    button->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }));
    EXPECT_FALSE(edit->hasSelectedText());
    // Position 4 is neither the start nor the end, 5, of the text, so a cursor reset to either
    // would be noticed.
    EXPECT_EQ(edit->cursorPosition(), 4);
    EXPECT_EQ(taken(), Lines{"focus out"});
}

// Setting the text from code is cut to the limit too: of 51 sevens the first 50 stay.
TEST_F(NumberEditTest, KeepsFiftyCharacters)
{
    EXPECT_EQ(edit->maxLength(), 50);
    edit->setText(QString(51, QLatin1Char('7')));
    EXPECT_EQ(edit->text(), QString(50, QLatin1Char('7')));
}
} // namespace
