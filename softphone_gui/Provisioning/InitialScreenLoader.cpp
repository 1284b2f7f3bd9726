/*
 * Opens the document through QFile, so Qt resource paths and disk paths both work, parses it and
 * builds the shared settings from the tree; a null pointer stands for every failure.
 */
#include "Provisioning/InitialScreenLoader.h"
#include "Utils/QtText.h"

#include <QFile>

namespace InitialScreenLoader
{
QString embeddedPath()
{
    return QStringLiteral(":/Provisioning/Resources/Xml/initialscreen.xml");
}

std::shared_ptr<const Softphone::Provisioning::InitialScreen> load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    qor::xml::tree document;
    if (!document.parse(QtText::viewOf(bytes)))
        return nullptr;
    // Input that parses but yields an empty tree is refused here, so callers need only test for
    // null.
    if (document.name.empty() && document.text.empty() && document.children.empty() && document.attributes.empty())
        return nullptr;
    return std::make_shared<const Softphone::Provisioning::InitialScreen>(document);
}
} // namespace InitialScreenLoader
