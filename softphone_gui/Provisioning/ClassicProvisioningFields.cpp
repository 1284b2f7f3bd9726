#include "Provisioning/ClassicProvisioningFields.h"

namespace ClassicProvisioningFields
{
namespace
{
constexpr int betaPortal = 2;
constexpr int productionPortal = 1;

QByteArray environment(const QByteArray& field)
{
    const qsizetype semicolon = field.indexOf(';');
    return semicolon < 0 ? QByteArray() : field.mid(semicolon + 1);
}

bool namesPortal(const QByteArray& field)
{
    const QByteArray portal = environment(field);
    return portal == "BETA" || portal == "PRODUCTION";
}

// The field without its portal suffix, when it names a portal.
QByteArray withoutPortal(const QByteArray& field)
{
    return namesPortal(field) ? field.left(field.indexOf(';')) : field;
}

bool starred(const QByteArray& field)
{
    return withoutPortal(field).endsWith('*');
}
} // namespace

QByteArray provisioningCode(const QByteArray& field, const QByteArray& cloudId)
{
    if (!cloudId.isEmpty())
        return starred(field) ? cloudId + '*' : cloudId;
    const qsizetype at = field.indexOf('@');
    const QByteArray identifier = withoutPortal(field);
    return (at < 0 ? identifier : identifier.mid(at + 1)).toUpper();
}

QByteArray themeCode(const QByteArray& field, const QByteArray& cloudId)
{
    return provisioningCode(field, cloudId);
}

QByteArray userName(const QByteArray& field, const QByteArray& cloudId)
{
    const qsizetype at = field.indexOf('@');
    QByteArray name;
    if (cloudId.isEmpty()) {
        name = at < 0 ? QByteArray() : field.left(at);
    } else {
        name = field;
        if (at >= 0) {
            QByteArray rest = field.mid(at + 1);
            if (starred(field) && rest.endsWith('*'))
                rest.chop(1);
            if (rest.compare(cloudId, Qt::CaseInsensitive) == 0)
                name = field.left(at);
        }
    }
    return QByteArray::fromPercentEncoding(name);
}

int webPortalType(const QByteArray& field, int descriptionType)
{
    const QByteArray portal = environment(field);
    if (portal == "BETA")
        return betaPortal;
    if (portal == "PRODUCTION")
        return productionPortal;
    return descriptionType;
}

bool signInEnabled(const QByteArray& field, const QByteArray& cloudId, bool allowEmptyProvisioning)
{
    return !field.isEmpty() || (!cloudId.isEmpty() && allowEmptyProvisioning);
}
} // namespace ClassicProvisioningFields
