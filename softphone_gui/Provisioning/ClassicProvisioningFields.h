// What the classic sign-in screen provisions from its cloud field and the build's cloud identifier.
#pragma once

#include <QByteArray>

// The cloud field's text (UTF-8) is a cloud identifier, optionally preceded by a user name and "@", followed by a "*"
// (the editable version) and by ";BETA" or ";PRODUCTION" (the portal); with a build's cloud identifier the field
// names the user. Plain functions of the texts; any thread.
namespace ClassicProvisioningFields
{
// The build's cloud identifier, followed by "*" for a starred field; without one the field's identifier in upper
// case (ASCII letters), the "*" kept.
QByteArray provisioningCode(const QByteArray& field, const QByteArray& cloudId);
// The provisioning code: the theme comes from the same identifier.
QByteArray themeCode(const QByteArray& field, const QByteArray& cloudId);
// Percent-decoded ("+" stays "+"): without a build's identifier the part before the first "@" (none without "@");
// with one the whole field, or the part before "@" when the rest names the build's identifier (letter case ignored).
QByteArray userName(const QByteArray& field, const QByteArray& cloudId);
// 2 for ";BETA", 1 for ";PRODUCTION" (exactly so written), otherwise the description's type.
int webPortalType(const QByteArray& field, int descriptionType);
// Whether the sign-in can start: a field with text, or an empty one that the build's identifier may stand for.
bool signInEnabled(const QByteArray& field, const QByteArray& cloudId, bool allowEmptyProvisioning);
} // namespace ClassicProvisioningFields
