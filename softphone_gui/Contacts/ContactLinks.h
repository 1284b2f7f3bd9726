// The links of a contact's web and mail addresses, made so that what the row shows and where it leads are exactly the
// address.
#pragma once

#include <QString>
#include <QUrl>

// Plain functions on values; any thread.
namespace ContactLinks
{
// "mailto:" with the address as the URL's path, percent-encoded so that none of its characters starts a query or a
// fragment, and the query "body=".
QUrl mailUrl(const QString& address);
// The rich text of a web address: the text shown is the address escaped for HTML, and the link's quoted target is the
// address ("https://" in front when it contains neither "http://" nor "https://") encoded as a URL; a target whose
// scheme is neither "http" nor "https" gives the escaped address alone, without a link.
QString webLinkMarkup(const QString& address);
// The rich text of a mail address: the escaped address linked, quoted, to its mail URL.
QString mailLinkMarkup(const QString& address);
} // namespace ContactLinks
