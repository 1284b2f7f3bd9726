#include "Contacts/ContactLinks.h"

namespace
{
// The characters of a URL that are taken as they are: the unreserved and reserved ones and "%"; every other ASCII
// character, among them blanks, quotes, angle brackets and controls, is percent-encoded. Other characters stay.
bool keptInUrl(char16_t c)
{
    if (c >= 0x80)
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QStringView(u"-._~!#$%&'()*+,/:;=?@[]").contains(QChar(c));
}

QString encodedAsUrl(const QString& text)
{
    QString encoded;
    encoded.reserve(text.size());
    for (const QChar c : text) {
        if (keptInUrl(c.unicode()))
            encoded += c;
        else
            encoded += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

// The URI scheme the text starts with (a letter, then letters, digits, "+", "-" or "." up to a ":"); empty when it
// starts with none.
QString schemeOf(const QString& target)
{
    const qsizetype colon = target.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !(target[0].unicode() < 0x80 && target[0].isLetter()))
        return {};
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = target[i].unicode();
        const bool allowed = c < 0x80 && (QChar(c).isLetterOrNumber() || c == '+' || c == '-' || c == '.');
        if (!allowed)
            return {};
    }
    return target.left(colon).toLower();
}

// The text as the row shows it: escaped, its blanks and line breaks kept.
QString shownText(const QString& text)
{
    return QStringLiteral("<span style=\"white-space: pre-wrap\">%1</span>").arg(text.toHtmlEscaped());
}

QString anchor(const QString& target, const QString& text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shownText(text));
}
} // namespace

namespace ContactLinks
{
QUrl mailUrl(const QString& address)
{
    // Everything but the address's letters, digits, "@" and the unreserved marks is encoded, so that nothing in it
    // ends the path: a "?" or "#" of the address cannot add fields to the mail or cut it short.
    const QByteArray path = QUrl::toPercentEncoding(address, "@+");
    return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(path) + QStringLiteral("?body="), QUrl::StrictMode);
}

QString webLinkMarkup(const QString& address)
{
    const bool hasScheme = address.contains(QLatin1String("http://")) || address.contains(QLatin1String("https://"));
    const QString target = hasScheme ? address : QStringLiteral("https://") + address;
    const QString scheme = schemeOf(target);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return shownText(address);
    return anchor(encodedAsUrl(target), address);
}

QString mailLinkMarkup(const QString& address)
{
    return anchor(mailUrl(address).toString(QUrl::FullyEncoded), address);
}
} // namespace ContactLinks
