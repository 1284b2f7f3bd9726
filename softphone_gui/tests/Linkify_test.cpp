// A message text as its label shows it: web and call addresses linked, line breaks kept, and anything the sender
// typed as markup shown as the characters sent, never rendered.
#include "RichTextReading.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/GuiUtils.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QString>
#include <QStringList>

namespace
{
// What a label's document shows of the markup; a "<br>" is a line separator inside its paragraph.
softphone_test::ShownRichText read(const QString& markup)
{
    softphone_test::ShownRichText shown = softphone_test::readRichText(markup);
    // Turned back into the newline that was sent, so that a row of the table can give the sent and
    // the shown text in the same form.
    shown.text.replace(QChar(u'\x2028'), QLatin1Char('\n'));
    return shown;
}

// One message and what must come of it: the text a reader sees, and the link targets in the order
// they appear. An empty list of targets is a check too, that nothing was linked.
struct LinkifyRow
{
    const char* name;
    QString sent;
    QString shownText;
    QStringList targets;
};

TEST(Linkify, ShowsTheSentTextAndLinksOnlyItsAddresses)
{
    // The shown text and the target are separate columns because they are encoded differently: a
    // quote in an address shows as typed but stands as %27 in the target. A message taken for rich
    // text is first reduced to its plain text. In the entities row "&lt;i&gt;" becomes the
    // characters "<i>", which must be escaped again, or the label would render y in italics.
    const LinkifyRow rows[] = {
        {"plain", QStringLiteral("hello there"), QStringLiteral("hello there"), {}},
        {"web address and a line break",
         QStringLiteral("see www.example.test/a?b=1&c=2\nbye"),
         QStringLiteral("see www.example.test/a?b=1&c=2\nbye"),
         {QStringLiteral("www.example.test/a?b=1&c=2")}},
        {"https URL",
         QStringLiteral("at https://example.test:8443/x now"),
         QStringLiteral("at https://example.test:8443/x now"),
         {QStringLiteral("https://example.test:8443/x")}},
        {"sip address",
         QStringLiteral("call sip:bob@example.test"),
         QStringLiteral("call sip:bob@example.test"),
         {QStringLiteral("sip:bob@example.test")}},
        {"tel address",
         QStringLiteral("ring tel:+15551234"),
         QStringLiteral("ring tel:+15551234"),
         {QStringLiteral("tel:+15551234")}},
        {"web then sip",
         QStringLiteral("www.a.test and sip:c@d.test"),
         QStringLiteral("www.a.test and sip:c@d.test"),
         {QStringLiteral("www.a.test"), QStringLiteral("sip:c@d.test")}},
        {"rich text shows as its plain text", QStringLiteral("<b>x</b>"), QStringLiteral("x"), {}},
        {"rich text with a URL has no link", QStringLiteral("<b>www.a.test</b>"), QStringLiteral("www.a.test"), {}},
        {"entities of rich text stay characters",
         QStringLiteral("<b>&lt;i&gt;y&lt;/i&gt;</b>"),
         QStringLiteral("<i>y</i>"),
         {}},
        // Markup after a first plain line is not taken for rich text: it must still show as typed.
        {"anchor on the second line",
         QStringLiteral("hi\n<a href='file:///usr/bin/xterm'>x</a>"),
         QStringLiteral("hi\n<a href='file:///usr/bin/xterm'>x</a>"),
         {}},
        {"picture on the second line",
         QStringLiteral("hi\n<img src='x.png'>"),
         QStringLiteral("hi\n<img src='x.png'>"),
         {}},
        {"quote in a web address",
         QStringLiteral("www.a.test/'onmouseover='x"),
         QStringLiteral("www.a.test/'onmouseover='x"),
         {QStringLiteral("www.a.test/%27onmouseover=%27x")}},
        {"double quote and ampersand",
         QStringLiteral("say \"a & b\" http://x.test/?q=\"1\""),
         QStringLiteral("say \"a & b\" http://x.test/?q=\"1\""),
         {QStringLiteral("http://x.test/?q=%221%22")}},
        {"markup in a sip address ends it",
         QStringLiteral("hi\nsip:a@b.test<img src='x.png'>"),
         QStringLiteral("hi\nsip:a@b.test<img src='x.png'>"),
         {}},
        {"empty", QString(), QString(), {}},
    };
    // The checks in the loop are not fatal, so every row runs even after one fails. The trace
    // names the row, and each message adds the markup that was produced.
    for (const LinkifyRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString markup = GuiUtils::linkify(row.sent);
        const softphone_test::ShownRichText shown = read(markup);
        EXPECT_EQ(shown.text, row.shownText) << markup.toStdString();
        EXPECT_EQ(shown.targets, row.targets) << markup.toStdString();
        // Checked for each row, because a rendered picture would make the label load a source
        // chosen by the sender.
        EXPECT_FALSE(shown.hasImage) << markup.toStdString();
    }
}

// The table reads the markup back and sees only its effect, while this test fixes the exact
// string.
TEST(Linkify, KeepsTheLinkForm)
{
    EXPECT_EQ(GuiUtils::linkify(QStringLiteral("see www.a.test\nbye")),
              QStringLiteral("see <a href='www.a.test'>www.a.test</a><br>bye"));
    // The href is delimited by single quotes, so a quote inside the address has to be %27 there,
    // or it would end the attribute early. In the visible text the same character is written as
    // &#39;.
    EXPECT_EQ(GuiUtils::linkify(QStringLiteral("www.a.test/'x")),
              QStringLiteral("<a href='www.a.test/%27x'>www.a.test/&#39;x</a>"));
    EXPECT_EQ(GuiUtils::linkify(QStringLiteral("sip:a@b.test\nbye")),
              QStringLiteral("<a href='sip:a@b.test%0Abye'>sip:a@b.test<br>bye</a>"));
}

TEST(Linkify, LabelShowsTheSentCharacters)
{
    // A QLabel is a widget, so the application object has to exist before it.
    softphone_test::OffscreenApplication offscreen;
    QLabel label;
    // Set explicitly, as the default format lets the label guess. A string guessed to be plain
    // would show its escapes, such as "&lt;", literally.
    label.setTextFormat(Qt::RichText);
    const QString sent = QStringLiteral("hi\n<a href='file:///usr/bin/xterm'>invoice.pdf</a>");
    label.setText(GuiUtils::linkify(sent));
    // QLabel::text() returns the markup it was given, not what it displays. Parsing that markup in
    // a document gives the characters a reader would see, and they must equal the sent message,
    // tag and line break included.
    QTextDocument document;
    document.setHtml(label.text());
    EXPECT_EQ(document.toPlainText().replace(QChar(u'\x2028'), QLatin1Char('\n')), sent);
}
} // namespace
