// The one origin a web view trusts: its pages may use the bridge and, over https, the devices.
#pragma once

#include <QString>
#include <QUrl>

// Scheme, host and port of an address as the web engine reads its origin: scheme and host in lower case, the
// scheme's default port filled in, and an "https:" address without "//" naming its host in its path. An unset origin
// (or one made from an address without a host) trusts nothing. A plain value; main thread.
class TrustedOrigin
{
public:
    TrustedOrigin() = default;
    explicit TrustedOrigin(const QUrl& address);

    bool isSet() const { return !mHost.isEmpty(); }
    bool isHttps() const { return mScheme == QLatin1String("https"); }
    // The address's origin equals this one.
    bool isTrusted(const QUrl& address) const;
    // "scheme://host:port", without path or query; empty when unset.
    QString text() const;

    bool operator==(const TrustedOrigin& other) const = default;

private:
    QString mScheme;
    QString mHost;
    int mPort = -1;
};
