// Fuzzes the links of a contact's web and mail addresses. The input is the address as UTF-8, malformed bytes
// replaced. The web row's markup, read as rich text, shows exactly the address and holds at most one link, to an
// "http" or "https" target; the mail row shows exactly the address and links its mail URL, whose path is the address
// and whose only query is "body=".
#include "qor_fuzz_support.h"

#include "Contacts/ContactLinks.h"

#include <QGuiApplication>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <QUrlQuery>

#include <cstdint>

namespace
{
// The text layout's document needs the application's fonts: one offscreen application for the whole run, never
// destroyed, since Qt's own statics go before those of the program at its exit.
void ensureApplication()
{
    static QGuiApplication* application = nullptr;
    if (application)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    application = new QGuiApplication(argc, argv);
}

// The text a document shows, its paragraphs joined by line feeds, and the targets of its links, one per run of
// linked text.
struct Shown
{
    QString text;
    QStringList targets;
};

Shown read(const QString& markup)
{
    QTextDocument document;
    document.setHtml(markup);
    Shown shown;
    // A link over several paragraphs is one link.
    QString previous;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            shown.text += QLatin1Char('\n');
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            shown.text += fragment.text();
            const QString target = fragment.charFormat().anchorHref();
            if (!target.isEmpty() && target != previous)
                shown.targets.append(target);
            previous = target;
        }
    }
    return shown;
}

// The text as the document keeps it: a line feed, a carriage return and a paragraph separator each end a paragraph.
QString asShown(QString text)
{
    for (const char16_t breaking : {u'\r', u'\x2029'})
        text.replace(QChar(breaking), QLatin1Char('\n'));
    return text;
}

bool isWebTarget(const QString& target)
{
    return target.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           target.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    const QString address = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const Shown web = read(ContactLinks::webLinkMarkup(address));
    QOR_FUZZ_CHECK(web.text == asShown(address));
    QOR_FUZZ_CHECK(web.targets.size() <= 1);
    for (const QString& target : web.targets)
        QOR_FUZZ_CHECK(isWebTarget(target));

    const QUrl mail = ContactLinks::mailUrl(address);
    QOR_FUZZ_CHECK(mail.isValid());
    QOR_FUZZ_CHECK(mail.scheme() == QLatin1String("mailto"));
    QOR_FUZZ_CHECK(mail.path(QUrl::FullyDecoded) == address);
    QOR_FUZZ_CHECK(mail.query(QUrl::FullyEncoded) == QLatin1String("body="));
    QOR_FUZZ_CHECK(!mail.hasFragment());

    const Shown mailRow = read(ContactLinks::mailLinkMarkup(address));
    QOR_FUZZ_CHECK(mailRow.text == asShown(address));
    QOR_FUZZ_CHECK(mailRow.targets.size() <= 1);
    for (const QString& target : mailRow.targets)
        QOR_FUZZ_CHECK(QUrl(target, QUrl::StrictMode) == mail);
    return 0;
}
