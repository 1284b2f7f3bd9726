// The signer of an update installer as a code-signing tool's verbose verify report names it.
#pragma once

#include "DesktopUpdater/UpdaterTypes.h"

#include <QByteArray>
#include <QString>

namespace SignatureReport
{
// The tool's output bytes as text, read as UTF-8 (an invalid sequence becomes U+FFFD); empty for none. Any thread.
QString decodeToolOutput(const QByteArray& output);
// The subject ("Issued to:") and SHA-1 thumbprint ("SHA1 hash:") of the signing certificate: the last one of the
// chain before the timestamp section. True when both were found; the name may be stored when the hash is missing.
// Lines must end with "\r\n". Any thread.
bool readSignerFromReport(const QString& report, QString& signerName, QString& signerThumbprint);
// The shared result of an executable that carries no signature: code 1, made at the first call (from any thread)
// and kept to the process's end.
const Softphone::Updater::VerificationResult& notSignedVerificationResult();
} // namespace SignatureReport
