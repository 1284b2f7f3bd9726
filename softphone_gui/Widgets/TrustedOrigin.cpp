/*
 * Reduces an address to scheme, host and port, so that addresses can be compared as origins; both
 * sides of a comparison pass through the same constructor.
 */
#include "Widgets/TrustedOrigin.h"

namespace
{
// -1 stands for "no known default", which is also what QUrl uses for an absent port.
int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    return -1;
}

// The web engine reads "https:host/path" as "https://host/path" for the schemes that always name a host.
QUrl withHost(const QUrl& address)
{
    const QString scheme = address.scheme().toLower();
    if (!address.host().isEmpty() || defaultPort(scheme) == -1 || address.path().isEmpty())
        return address;
    QString rest = address.toString(QUrl::RemoveScheme);
    while (rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1Char('\\')))
        rest.remove(0, 1);
    return QUrl(scheme + QStringLiteral("://") + rest);
}
} // namespace

TrustedOrigin::TrustedOrigin(const QUrl& address)
{
    const QUrl url = withHost(address);
    // Leaves the fields at their defaults, which is the unset state.
    if (!url.isValid() || url.host().isEmpty())
        return;
    mScheme = url.scheme().toLower();
    mHost = url.host().toLower();
    mPort = url.port(defaultPort(mScheme));
}

bool TrustedOrigin::isTrusted(const QUrl& address) const
{
    // Two unset origins would compare equal, hence the first test.
    return isSet() && TrustedOrigin(address) == *this;
}

QString TrustedOrigin::text() const
{
    if (!isSet())
        return QString();
    return mScheme + QStringLiteral("://") + (mHost.contains(QLatin1Char(':')) ? u'[' + mHost + u']' : mHost) +
           (mPort == -1 ? QString() : QStringLiteral(":%1").arg(mPort));
}
