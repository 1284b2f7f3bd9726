/*
 * Takes a URL apart from left to right, each step cutting its part off the remaining text. In
 * "x:u%40v:p@id;env" the scheme is "x", the user name "u@v", the password "p", the cloud
 * identifier "id" and the suffix "env".
 */
#include "DesktopUpdater/CloudAccount.h"

#include "DesktopDevices/SupportedSchemes.h"

#include <QStringList>

namespace
{
// Decodes to bytes first and reads UTF-8 afterwards, so the two escapes "%C3%A9" become one
// letter.
QString percentDecoded(const QString& text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}
} // namespace

CloudAccount::CloudAccount(const QUrl& url)
{
    // The encoded form keeps the escapes of the parts, so that a decoded "@" or ":" cannot move a boundary.
    const QString whole = url.toString(QUrl::FullyEncoded);
    const qsizetype colon = whole.indexOf(QLatin1Char(':'));
    // Without a scheme the object stays as constructed: empty and not valid.
    if (colon <= 0)
        return;
    mScheme = whole.left(colon);
    QString rest = whole.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QStringList credentials = rest.left(at).split(QLatin1Char(':'));
        // value() gives an empty text for a missing piece, so "u@id" has a user name and an empty
        // password.
        mUserName = percentDecoded(credentials.value(0));
        mPassword = percentDecoded(credentials.value(1));
        rest = rest.mid(at + 1);
    }
    const QStringList cloud = rest.split(QLatin1Char(';'));
    mCloudId = cloud.value(0);
    if (cloud.size() == 2)
        mSuffix = cloud.value(1);
    mValid = !mCloudId.isEmpty() && SupportedSchemes::instance().isProvisioningScheme(mScheme);
}

QString CloudAccount::cloudIdText() const
{
    return mSuffix.isEmpty() ? mCloudId : mCloudId + QLatin1Char(';') + mSuffix;
}
