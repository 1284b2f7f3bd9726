// The message label offscreen: the links it finds in a table of texts, hovering and clicking at a link's last
// character and beside the text, the widths and rows of its layout, and the link colour's one detection.
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/MessageLabel.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <vector>

namespace
{
using Link = MessageLabel::Link;

struct LabelFixture
{
    // Declared before the label because a QWidget needs an existing QApplication; members are
    // destroyed in reverse, so the label also goes first.
    softphone_test::OffscreenApplication offscreen;
    MessageLabel label;

    LabelFixture() { label.resize(400, 100); }

    // A text whose measured width, with the label's margin of 10, lies between 210 and 290 pixels.
    QString lineOfAbout250() const
    {
        const QFontMetrics metrics(label.font());
        QString text;
        // Stops at the first length that reaches 250 with the margin. With letters 8 pixels wide,
        // 30 of them make 240 + 10 = 250. Measuring the font keeps the row counts of the tests
        // independent of the platform's font.
        while (metrics.horizontalAdvance(text) + 10 < 250)
            text += QLatin1Char('a');
        return text;
    }
    // Reverses the label's height, which is rows times line spacing plus 10: at a spacing of 15, a
    // height of 55 gives 45 / 15 = 3 rows.
    int rows() const { return (label.height() - 10) / QFontMetrics(label.font()).lineSpacing(); }
    // The middle of the right half of the character at the position, in the label.
    QPointF rightHalfOf(int position) const
    {
        // Lays the document out first.
        label.document()->size();
        // QTextLayout counts positions from the start of its block, hence the subtraction of
        // block.position() in the lines that follow.
        const QTextBlock block = label.document()->findBlock(position);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        const double left = line.cursorToX(position - block.position());
        const double right = line.cursorToX(position + 1 - block.position());
        const QPointF origin = label.document()->documentLayout()->blockBoundingRect(block).topLeft();
        // A quarter of the width back from the right edge: a character from 40 to 48 gives 46. The
        // cursor position nearest to that point is the one after the character, which for a link's
        // last character is already outside the link.
        return origin + QPointF(right - (right - left) / 4, line.y() + line.height() / 2);
    }
    void mouse(QEvent::Type type, QPointF at)
    {
        // A move has no button that caused it, a release has the left one. No button is held down
        // in either case. sendEvent delivers at once, so the caller can check the result on the
        // next line.
        QMouseEvent event(type, at, label.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&label, &event);
    }
    bool underlinedAt(int position) const
    {
        QTextCursor cursor(const_cast<QTextDocument*>(label.document()));
        // QTextCursor::charFormat describes the character before the cursor, so the cursor goes
        // one past the character in question.
        cursor.setPosition(position + 1);
        return cursor.charFormat().fontUnderline();
    }
};

TEST(MessageLabel, FindsWholeWordsThatAreWebOrSipAddresses)
{
    LabelFixture f;
    struct Row
    {
        QString text;
        std::vector<std::tuple<int, int, int, QString>> links;
    };
    // The end is exclusive: the first link starts at 4, is 13 characters long and ends at 17.
    // Prefixes are case-sensitive and need something after them, so a bare www is no link. A space
    // or a newline ends a word but a tab does not, and trailing punctuation stays in the link.
    const Row rows[] = {
        {QStringLiteral("see https://a.b/c now"), {{Link::Regular, 4, 17, QStringLiteral("https://a.b/c")}}},
        {QStringLiteral("wwwXab"), {{Link::Regular, 0, 6, QStringLiteral("wwwXab")}}},
        {QStringLiteral("ftp://host:21/x www.a.b"),
         {{Link::Regular, 0, 15, QStringLiteral("ftp://host:21/x")},
          {Link::Regular, 16, 23, QStringLiteral("www.a.b")}}},
        {QStringLiteral("HTTPS://a.b"), {}},
        {QStringLiteral("http:/a.b www"), {}},
        {QStringLiteral("sip:alice tel:123"),
         {{Link::Sip, 0, 9, QStringLiteral("sip:alice")}, {Link::Sip, 10, 17, QStringLiteral("tel:123")}}},
        {QStringLiteral("sips:bob@x"), {{Link::Sip, 0, 10, QStringLiteral("sips:bob@x")}}},
        {QStringLiteral("sip:<alice> tel:\"1\" SIP:x"), {}},
        {QStringLiteral("https://a.b, next"), {{Link::Regular, 0, 12, QStringLiteral("https://a.b,")}}},
        {QStringLiteral("one\nsip:x\ttab"), {{Link::Sip, 4, 13, QStringLiteral("sip:x\ttab")}}},
        {QStringLiteral("  "), {}},
    };
    for (const Row& row : rows) {
        // The same label serves all rows, so setting a text must also discard the links of the
        // previous one.
        f.label.setText(row.text);
        std::vector<std::tuple<int, int, int, QString>> found;
        for (const Link& link : f.label.links())
            found.emplace_back(link.kind, link.start, link.end, link.text);
        EXPECT_EQ(found, row.links) << row.text.toStdString();
    }
}

TEST(MessageLabel, TheRightHalfOfALinksLastCharacterIsOnItForHoverAndClickAndBesideTheTextIsNot)
{
    LabelFixture f;
    f.label.setText(QStringLiteral("go https://a.b and sip:bob end"));
    ASSERT_EQ(f.label.links().size(), 2);
    QSignalSpy regular(&f.label, &MessageLabel::onRegularLink);
    QSignalSpy sip(&f.label, &MessageLabel::onSipLink);
    const Link web = f.label.links().at(0);
    const Link phone = f.label.links().at(1);

    // In this text the web link covers positions 3 to 14 and the SIP link 19 to 26, so the point
    // lies on the b at 13.
    const QPointF end = f.rightHalfOf(web.end - 1);
    f.mouse(QEvent::MouseMove, end);
    EXPECT_TRUE(f.underlinedAt(web.start));
    EXPECT_FALSE(f.underlinedAt(phone.start));
    // The release alone reports the click; no press is sent before it.
    f.mouse(QEvent::MouseButtonRelease, end);
    ASSERT_EQ(regular.count(), 1);
    EXPECT_EQ(regular.constFirst().at(0).toString(), QStringLiteral("https://a.b"));
    EXPECT_EQ(sip.count(), 0);

    const QPointF onSip = f.rightHalfOf(phone.start + 2);
    // The pointer goes straight from one link to the other, so the underline has to leave the
    // first in the same move that sets it on the second.
    f.mouse(QEvent::MouseMove, onSip);
    EXPECT_FALSE(f.underlinedAt(web.start));
    EXPECT_TRUE(f.underlinedAt(phone.start));
    f.mouse(QEvent::MouseButtonRelease, onSip);
    ASSERT_EQ(sip.count(), 1);
    EXPECT_EQ(sip.constFirst().at(0).toString(), QStringLiteral("sip:bob"));

    // Beside the text: no link under the pointer, none underlined, nothing reported.
    const QPointF beside(f.label.textWidth() + 50, 2);
    f.mouse(QEvent::MouseMove, beside);
    EXPECT_FALSE(f.underlinedAt(web.start));
    EXPECT_FALSE(f.underlinedAt(phone.start));
    f.mouse(QEvent::MouseButtonRelease, beside);
    // Still one report from each of the two earlier clicks.
    EXPECT_EQ(regular.count() + sip.count(), 2);
}

TEST(MessageLabel, TheLayoutTakesTheWidestLineOrTheAvailableWidthAndCountsTheWrappedRows)
{
    LabelFixture f;
    const QString line = f.lineOfAbout250();
    const int widest = QFontMetrics(f.label.font()).horizontalAdvance(line) + 10;
    f.label.setText(line);

    f.label.setAvailableWidth(400);
    EXPECT_EQ(f.label.textWidth(), widest) << "narrower than the available width, wider than the previous";
    EXPECT_EQ(f.rows(), 1);
    EXPECT_EQ(f.label.minimumWidth(), widest);

    f.label.setAvailableWidth(100);
    // The line is wider than 100, so the available width wins and the text wraps.
    EXPECT_EQ(f.label.textWidth(), 100);
    EXPECT_EQ(f.rows(), 3);
    // The width before the last one changes nothing, even though it differs from the current one.
    f.label.setAvailableWidth(400);
    EXPECT_EQ(f.label.textWidth(), 100);
    EXPECT_EQ(f.rows(), 3);

    f.label.setAvailableWidth(60);
    EXPECT_EQ(f.label.textWidth(), widest) << "never wrapped to a width under 100";
    EXPECT_EQ(f.rows(), 1);

    f.label.setText(line + QLatin1Char('\n') + line);
    // 120 differs from both widths set last, 100 and 60, so it is not ignored, and it is narrower
    // than either line, so both wrap.
    f.label.setAvailableWidth(120);
    EXPECT_EQ(f.rows(), 7);
    EXPECT_EQ(f.label.height(), 7 * QFontMetrics(f.label.font()).lineSpacing() + 10);

    // Narrower than both the available and the previous width: unchanged.
    f.label.setText(QStringLiteral("hi"));
    // The text width of 120 remains from the previous text: new, wider limits do not shrink the
    // label to the short word.
    f.label.setAvailableWidth(300);
    f.label.setAvailableWidth(350);
    EXPECT_EQ(f.label.textWidth(), 120);
    EXPECT_EQ(f.label.sizeHint(), QSize(120, f.label.height()));
}

TEST(MessageLabel, TheLinkColourRunsDetectionOnceAndColoursTheLinks)
{
    LabelFixture f;
    f.label.setText(QStringLiteral("x https://a.b"));
    QTextCursor cursor(const_cast<QTextDocument*>(f.label.document()));
    // The link starts at 2, so a cursor at 4 reads the character at 3, inside the link; a cursor
    // at 1 reads the plain x.
    cursor.setPosition(4);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::blue)) << "blue until a colour is set";

    QSignalSpy detected(&f.label, &MessageLabel::styleSheetChanged);
    f.label.setLinkColor(QStringLiteral("#2A7AE2"));
    // The same colour again must not emit a second time.
    f.label.setLinkColor(QStringLiteral("#2A7AE2"));
    EXPECT_EQ(detected.count(), 1);
    cursor.setPosition(4);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(QStringLiteral("#2A7AE2")));
    cursor.setPosition(1);
    EXPECT_NE(cursor.charFormat().foreground().color(), QColor(QStringLiteral("#2A7AE2"))) << "the plain word";

    f.label.setStyleSheet(QStringLiteral("MessageLabel { qproperty-linkColor: \"#E2402A\"; }"));
    // Qt applies qproperty values when the widget is polished. The label is never shown here, so
    // polishing is forced before the colour is read.
    f.label.ensurePolished();
    EXPECT_EQ(f.label.linkColor(), QStringLiteral("#E2402A"));
    EXPECT_EQ(detected.count(), 2);
}
} // namespace
