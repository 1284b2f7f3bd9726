// The link schemes that this build handles, read from its embedded "supportedSchemes.xml".
#pragma once

#include <QString>
#include <QStringList>

// The call, provisioning and command schemes of a schemes document, each list in document order with repeats kept.
// The process-wide one is read at its first use and kept to the end; main thread.
class SupportedSchemes
{
public:
    // Reads the document at the path (a resource or a file); an unreadable or malformed one leaves every list empty.
    explicit SupportedSchemes(const QString& documentPath);

    // ":/Schemes/Resources/Xml/supportedSchemes.xml", the document this build carries.
    static QString embeddedPath();
    // The build's schemes.
    static const SupportedSchemes& instance();

    // Whether the scheme is in the list, letter case ignored.
    bool isCallScheme(const QString& scheme) const;
    bool isProvisioningScheme(const QString& scheme) const;
    bool isCommandScheme(const QString& scheme) const;

    const QStringList& callSchemes() const { return mCallSchemes; }
    const QStringList& provisioningSchemes() const { return mProvisioningSchemes; }
    const QStringList& commandSchemes() const { return mCommandSchemes; }
    // The call schemes, then the provisioning schemes, then the command schemes.
    QStringList allSchemes() const;

private:
    QStringList mCallSchemes;
    QStringList mProvisioningSchemes;
    QStringList mCommandSchemes;
};
