// The account that a provisioning link names.
#pragma once

#include <QString>
#include <QUrl>

// A provisioning link split into its parts: scheme ":", an optional "//", optional credentials (user name, ":" and
// password, both percent-encoded) before the last "@", the cloud identifier and an optional ";" with a suffix (the
// environment). A value; any thread once the build's supported schemes are read (the main thread reads them).
class CloudAccount
{
public:
    explicit CloudAccount(const QUrl& url);

    // Whether the scheme is a provisioning scheme of the build (letter case ignored) and the cloud identifier is
    // not empty.
    bool isValid() const { return mValid; }
    const QString& scheme() const { return mScheme; }
    // Percent-decoded.
    const QString& userName() const { return mUserName; }
    const QString& password() const { return mPassword; }
    // As written, escapes kept.
    const QString& cloudId() const { return mCloudId; }
    // The text after the cloud identifier's ";"; empty without one, or when a second ";" follows.
    const QString& suffix() const { return mSuffix; }
    // The cloud identifier, then ";" and the suffix when there is one.
    QString cloudIdText() const;

private:
    QString mScheme;
    QString mUserName;
    QString mPassword;
    QString mCloudId;
    QString mSuffix;
    bool mValid = false;
};
