// Fuzzes the links of a contact's web and mail addresses. The input is the address as UTF-8, malformed bytes
// replaced. The web row's markup, read as rich text, shows exactly the address and holds at most one link, to an
// "http" or "https" target; the mail row shows exactly the address and links its mail URL, whose path is the address
// and whose only query is "body=".
#include "qor_fuzz_support.h"

#include "Contacts/ContactLinks.h"
#include "RichTextReading.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <cstdint>

namespace
{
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
    softphone_test::ensureOffscreenApplication();
    const QString address = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const softphone_test::ShownRichText web = softphone_test::readRichText(ContactLinks::webLinkMarkup(address));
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

    const softphone_test::ShownRichText mailRow = softphone_test::readRichText(ContactLinks::mailLinkMarkup(address));
    QOR_FUZZ_CHECK(mailRow.text == asShown(address));
    QOR_FUZZ_CHECK(mailRow.targets.size() <= 1);
    for (const QString& target : mailRow.targets)
        QOR_FUZZ_CHECK(QUrl(target, QUrl::StrictMode) == mail);
    return 0;
}
