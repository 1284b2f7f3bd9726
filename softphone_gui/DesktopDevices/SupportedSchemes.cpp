/*
 * Reads an XML document of link schemes once, in the constructor, and sorts its entries into three
 * lists by their "type" attribute. The other methods leave the lists unchanged, so an object keeps
 * its answers for life. The shared object comes from instance(), which builds it from the embedded
 * document's path on the first call.
 */
#include "DesktopDevices/SupportedSchemes.h"

#include "Utils/QtText.h"
#include "text/qor_xml_tree.h"

#include <QFile>

SupportedSchemes::SupportedSchemes(const QString& documentPath)
{
    QFile file(documentPath);
    // Returning early leaves the three lists empty, so every membership test then answers false.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    qor::xml::tree document;
    if (!document.parse(QtText::viewOf(bytes)))
        return;
    for (const qor::xml::tree& entry : document.children) {
        // A missing value is the empty text, a missing type matches no list.
        const qor::array_const_ref<char> kind = entry.attributes.get("type").value.view();
        const qor::array_const_ref<char> value = entry.attributes.get("value").value.view();
        const QString scheme = QtText::fromUtf8(value);
        // An entry whose type is none of these three is skipped without a log line.
        if (kind == "call")
            mCallSchemes.append(scheme);
        else if (kind == "provisioning")
            mProvisioningSchemes.append(scheme);
        else if (kind == "command")
            mCommandSchemes.append(scheme);
    }
}

QString SupportedSchemes::embeddedPath()
{
    return QStringLiteral(":/Schemes/Resources/Xml/supportedSchemes.xml");
}

const SupportedSchemes& SupportedSchemes::instance()
{
    // Allocated once and not deleted, so the reference stays usable while other static objects are
    // destroyed at exit.
    static const SupportedSchemes* const schemes = new SupportedSchemes(embeddedPath());
    return *schemes;
}

bool SupportedSchemes::isCallScheme(const QString& scheme) const
{
    return mCallSchemes.contains(scheme, Qt::CaseInsensitive);
}

bool SupportedSchemes::isProvisioningScheme(const QString& scheme) const
{
    return mProvisioningSchemes.contains(scheme, Qt::CaseInsensitive);
}

bool SupportedSchemes::isCommandScheme(const QString& scheme) const
{
    return mCommandSchemes.contains(scheme, Qt::CaseInsensitive);
}

QStringList SupportedSchemes::allSchemes() const
{
    return mCallSchemes + mProvisioningSchemes + mCommandSchemes;
}
