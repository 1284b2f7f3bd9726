/*
 * Finds the signing certificate in a verify report by narrowing the text step by step before the
 * patterns run, and keeps the shared "not signed" result.
 */
#include "DesktopUpdater/SignatureReport.h"

#include <QRegularExpression>

namespace SignatureReport
{
QString decodeToolOutput(const QByteArray& output)
{
    return QString::fromUtf8(output);
}

bool readSignerFromReport(const QString& report, QString& signerName, QString& signerThumbprint)
{
    // The timestamp section can list certificates of its own; left in, the search for the last
    // "Issued to:" could pick one of those.
    const qsizetype timestamped = report.indexOf(QLatin1StringView("The signature is timestamped"));
    const QString signature = timestamped < 0 ? report : report.left(timestamped);
    const qsizetype issued = signature.lastIndexOf(QLatin1StringView("Issued to:"));
    if (issued < 0)
        return false;
    // Starting at the last certificate keeps both patterns from matching an earlier one in the
    // chain.
    const QString certificate = signature.mid(issued);
    // The lazy capture ends at the first carriage return: "Issued to: Example\r" gives "Example".
    // A report with bare "\n" line ends has no match.
    static const QRegularExpression nameLine(QStringLiteral("Issued to:\\s*(.*?)\\r"));
    static const QRegularExpression hashLine(QStringLiteral("SHA1 hash:\\s*([A-Fa-f0-9]+)"));
    const QRegularExpressionMatch name = nameLine.match(certificate);
    if (!name.hasMatch())
        return false;
    signerName = name.captured(1);
    const QRegularExpressionMatch hash = hashLine.match(certificate);
    if (!hash.hasMatch())
        return false;
    signerThumbprint = hash.captured(1);
    return true;
}

const Softphone::Updater::VerificationResult& notSignedVerificationResult()
{
    static const Softphone::Updater::VerificationResult notSigned(1);
    return notSigned;
}
} // namespace SignatureReport
