// The signer's name and thumbprint read from code-signing reports, the tool's output bytes as text, and the shared
// result of an unsigned executable.
#include "DesktopUpdater/SignatureReport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// A verify report in the tool's verbose form: the signing chain, root first, then the timestamp section.
const char* const timestamped = "Verifying: installer.exe\r\n"
                                "Signature Index: 0 (Primary Signature)\r\n"
                                "Hash of file (sha256): 0A1B\r\n\r\n"
                                "Signing Certificate Chain:\r\n"
                                "    Issued to: Root Authority\r\n"
                                "    Issued by: Root Authority\r\n"
                                "    SHA1 hash: 1111111111111111111111111111111111111111\r\n\r\n"
                                "        Issued to: Zorpa Software Ltd\r\n"
                                "        Issued by: Code Signing CA\r\n"
                                "        SHA1 hash: AbCdEf0123456789aBcDeF0123456789ABCDEF01\r\n\r\n"
                                "The signature is timestamped: Mon Jan 04 09:00:00 2027\r\n"
                                "Timestamp Verified by:\r\n"
                                "    Issued to: Timestamp Root\r\n"
                                "    SHA1 hash: 2222222222222222222222222222222222222222\r\n"
                                "        Issued to: Timestamp Service\r\n"
                                "        SHA1 hash: 3333333333333333333333333333333333333333\r\n\r\n"
                                "Successfully verified: installer.exe\r\n";

TEST(SignatureReport, TheSignerIsTheLastCertificateOfTheSigningChain)
{
    // The samples are plain ASCII, so reading them as Latin-1 changes no character.
    const QString withTimestamp = QString::fromLatin1(timestamped);
    // The cut falls just before "The signature is timestamped". The earlier "Signature Index" line
    // does not match the search text, so the whole signing chain stays in.
    const QString withoutTimestamp = withTimestamp.left(withTimestamp.indexOf(QLatin1StringView("The signature")));
    // A row is found only when a name and a hash after it were both read. The outputs can be
    // filled even when it is not: "Lone Signer" comes back with false, so a caller must go by the
    // return value and not by a non-empty name. The thumbprint is expected in the letter case of
    // the report, "AbCd" staying "AbCd".
    const struct
    {
        const char* name;
        QString report;
        bool found;
        const char* signer;
        const char* thumbprint;
    } rows[] = {
        {"timestamped: its own certificates come after and are ignored", withTimestamp, true, "Zorpa Software Ltd",
         "AbCdEf0123456789aBcDeF0123456789ABCDEF01"},
        {"no timestamp section: the whole report", withoutTimestamp, true, "Zorpa Software Ltd",
         "AbCdEf0123456789aBcDeF0123456789ABCDEF01"},
        {"line feeds only: no carriage return ends the name", QString(withTimestamp).remove(u'\r'), false, "", ""},
        {"no hash after the name: the name is kept", QStringLiteral("Issued to: Lone Signer\r\nIssued by: x\r\n"),
         false, "Lone Signer", ""},
        {"a hash before the name does not count", QStringLiteral("SHA1 hash: 4444\r\nIssued to: Late Name\r\n"), false,
         "Late Name", ""},
        {"no certificate", QStringLiteral("SignTool Error: No signature found.\r\n"), false, "", ""},
        {"only a timestamp section's certificate",
         QStringLiteral("The signature is timestamped\r\nIssued to: "
                        "T\r\nSHA1 hash: 55\r\n"),
         false, "", ""},
        {"empty", QString(), false, "", ""},
    };
    for (const auto& row : rows) {
        // Both outputs are new for each row, so a value left by one report cannot pass for the
        // result of the next.
        QString signer;
        QString thumbprint;
        EXPECT_EQ(SignatureReport::readSignerFromReport(row.report, signer, thumbprint), row.found) << row.name;
        EXPECT_EQ(signer.toStdString(), row.signer) << row.name;
        EXPECT_EQ(thumbprint.toStdString(), row.thumbprint) << row.name;
    }
}

TEST(SignatureReport, TheToolsOutputIsReadAsUtf8)
{
    // The bytes C3 B6 are the UTF-8 form of U+00F6; read as Latin-1 they would give two characters
    // instead of one.
    EXPECT_EQ(SignatureReport::decodeToolOutput(QByteArray("Issued to: Z\xc3\xb6rpa\r\n")),
              QStringLiteral("Issued to: Z\u00f6rpa\r\n"));
    // The byte FF cannot occur in UTF-8. It becomes one replacement character and the "b" after it
    // survives, so a bad byte does not end the text. The literal is split because "b" is a hex
    // digit and would otherwise be read as part of the escape.
    EXPECT_EQ(SignatureReport::decodeToolOutput(QByteArray("a\xff"
                                                           "b")),
              QStringLiteral("a\ufffd"
                             "b"));
    // A null array and an empty one are both tried, and each must give empty text.
    EXPECT_TRUE(SignatureReport::decodeToolOutput(QByteArray()).isEmpty());
    EXPECT_TRUE(SignatureReport::decodeToolOutput(QByteArray("")).isEmpty());
}

TEST(SignatureReport, AnUnsignedExecutableSharesOneFailureResult)
{
    // The vector has its full size before the threads start and each thread writes its own slot,
    // so no lock is needed and no slot moves.
    std::vector<const Softphone::Updater::VerificationResult*> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; the vector is captured
    // by reference and outlives the threads, which are joined below.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &SignatureReport::notSignedVerificationResult(); });
    // The slots may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& thread : threads)
        thread.join();
    // Addresses are compared, not contents: even when the first calls come at the same time, all
    // eight must get the same object.
    for (const Softphone::Updater::VerificationResult* result : seen)
        EXPECT_EQ(result, seen.front());
    EXPECT_EQ(seen.front()->value(), 1);
    EXPECT_EQ(std::string(seen.front()->name().data(), size_t(seen.front()->name().size())), "Failure");
    EXPECT_EQ(std::string(seen.front()->type_name().data(), size_t(seen.front()->type_name().size())),
              "VerificationResult");
}
} // namespace
