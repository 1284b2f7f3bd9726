// The message composer's field over real key and drop events offscreen: Return sends, the other line-break keys break
// the line, the stop past 1000 characters with Return still sending, and drops that hand files on without inserting.
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/TextEditWithSend.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

namespace
{
// The declaration order carries the setup: the application comes before the widget, and the widget
// before the spies that watch it.
struct EditFixture
{
    softphone_test::OffscreenApplication offscreen;
    TextEditWithSend edit;
    QSignalSpy sent{&edit, &TextEditWithSend::sendTrigger};
    QSignalSpy files{&edit, &TextEditWithSend::onFilesDragged};

    EditFixture()
    {
        edit.resize(300, 100);
        edit.show();
        edit.setFocus();
    }
    // Sets the text and puts the cursor at its end.
    void type(const QString& text)
    {
        // setPlainText puts the cursor at the start, so without the move below typing a letter
        // after "hi" would give "ahi". It is no key event either, which lets a test set a text of
        // any length.
        edit.setPlainText(text);
        edit.moveCursor(QTextCursor::End);
    }
};

// Key and modifier decide together: Return on the keypad sends, while Enter with the same modifier
// breaks the line.
TEST(TextEditWithSend, ReturnSendsWithoutChangingTheTextAndTheOtherBreakKeysBreakTheLine)
{
    EditFixture f;
    struct Row
    {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool sends;
        QString text;
    };
    const Row rows[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true, QStringLiteral("hi")},
        {"keypad Return", Qt::Key_Return, Qt::KeypadModifier, true, QStringLiteral("hi")},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false, QStringLiteral("hi\n")},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false, QStringLiteral("hi\n")},
        {"a letter", Qt::Key_A, Qt::NoModifier, false, QStringLiteral("hia")},
    };
    // The field is shared by the rows, so the text is set anew each time and the signals are
    // counted as a difference.
    for (const Row& row : rows) {
        f.type(QStringLiteral("hi"));
        const qsizetype before = f.sent.count();
        QTest::keyClick(&f.edit, row.key, row.modifiers);
        EXPECT_EQ(f.sent.count() - before, row.sends ? 1 : 0) << row.what;
        EXPECT_EQ(f.edit.toPlainText(), row.text) << row.what;
    }
}

TEST(TextEditWithSend, PastAThousandCharactersEveryKeyIsDroppedButReturnStillSends)
{
    EditFixture f;
    // The length is judged before the key takes effect. At 999 and at 1000 a letter still goes in,
    // giving 1000 and then 1001; from 1001 on keys are dropped.
    f.type(QString(999, QLatin1Char('a')));
    QTest::keyClick(&f.edit, Qt::Key_B);
    ASSERT_EQ(f.edit.toPlainText().size(), 1000);
    QTest::keyClick(&f.edit, Qt::Key_C);
    ASSERT_EQ(f.edit.toPlainText().size(), 1001) << "at 1000 typing goes on";

    // Backspace and Delete are among the dropped keys, so typing cannot shorten the text once it
    // is past the limit.
    for (const Qt::Key key : {Qt::Key_D, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Left, Qt::Key_Enter}) {
        QTest::keyClick(&f.edit, key);
        EXPECT_EQ(f.edit.toPlainText().size(), 1001) << "key " << key;
    }
    QTest::keyClick(&f.edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.edit.toPlainText().size(), 1001) << "undo is a key too";
    // Return is let through at 1001 characters and emits its one signal.
    QTest::keyClick(&f.edit, Qt::Key_Return);
    EXPECT_EQ(f.sent.count(), 1);

    // A cut shortens it, and keys work again.
    QTextCursor cursor = f.edit.textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 2);
    f.edit.setTextCursor(cursor);
    // Called as a method, since Ctrl+X would be one more dropped key. The two selected characters
    // go, leaving 1001 - 2 = 999.
    f.edit.cut();
    ASSERT_EQ(f.edit.toPlainText().size(), 999);
    QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_EQ(f.edit.toPlainText().size(), 998);

    // A paste past the limit, then a program change back under it.
    f.type(QString(1200, QLatin1Char('x')));
    QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_EQ(f.edit.toPlainText().size(), 1200);
    // The field keeps no memory of having been over the limit: the current text's length decides
    // at the next key.
    f.type(QStringLiteral("short"));
    QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_EQ(f.edit.toPlainText(), QStringLiteral("shor"));
}

TEST(TextEditWithSend, DroppedFilesAreHandedOnInOneSignalAndNothingDroppedIsInserted)
{
    EditFixture f;
    f.type(QStringLiteral("draft"));
    // Imitates a drag by sending the enter event before the drop. Both go to the viewport, because
    // a scroll area receives its drag events there and not on the outer widget.
    const auto drop = [&](QMimeData& data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.edit.viewport(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.edit.viewport(), &event);
    };
    QMimeData files;
    const QList<QUrl> urls = {QUrl::fromLocalFile(QStringLiteral("/tmp/one.txt")),
                              QUrl::fromLocalFile(QStringLiteral("/tmp/two.jpg"))};
    files.setUrls(urls);
    drop(files);
    ASSERT_EQ(f.files.count(), 1);
    // Both addresses travel in one signal, in the order they had in the dropped data.
    EXPECT_EQ(f.files.constFirst().at(0).value<QList<QUrl>>(), urls);
    EXPECT_EQ(f.edit.toPlainText(), QStringLiteral("draft"));

    QMimeData text;
    text.setText(QStringLiteral("dropped words"));
    drop(text);
    // Still the one signal from the files; dropped text is neither announced nor inserted.
    EXPECT_EQ(f.files.count(), 1);
    EXPECT_EQ(f.edit.toPlainText(), QStringLiteral("draft"));
}
} // namespace
