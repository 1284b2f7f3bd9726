// Fuzzes the updater's versions and the three records it reads back from the user's settings file, which the user can
// edit. The input's first line is a version text; each further line "key=value" is an entry of the records' map.
// A version formats as four numbers that parse back to it and orders the same both ways; each record read from the
// map writes a map that reads back to the same record; a verification record either names one of the results (in
// any case) or raises the string enumeration's exception.
#include "qor_fuzz_support.h"

#include "DesktopUpdater/UpdaterTypes.h"
#include "Utils/QtText.h"

#include <QStringList>

#include <cstdint>

namespace
{
using namespace Softphone::Updater;

void checkVersion(const Version& version, const Version& other)
{
    const qor::string text = version.toString();
    QOR_FUZZ_CHECK(QtText::fromUtf8(text).split(QLatin1Char('.')).size() == 4);
    QOR_FUZZ_CHECK(Version::compare(Version::parse(text), version) == 0);
    QOR_FUZZ_CHECK(version.toQString() == QtText::fromUtf8(text));
    const int32_t order = Version::compare(version, other);
    QOR_FUZZ_CHECK(order >= -1 && order <= 1);
    QOR_FUZZ_CHECK(Version::compare(other, version) == -order);
}

bool sameMetadata(const UpdateMetadata& a, const UpdateMetadata& b)
{
    return Version::compare(a.version, b.version) == 0 && a.changeLog == b.changeLog && a.artifactUrl == b.artifactUrl;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList lines = input.split(QLatin1Char('\n'));
    const QString versionText = lines.takeFirst();
    QVariantMap map;
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals >= 0)
            map.insert(line.left(equals), line.mid(equals + 1));
    }

    const Version version = Version::parse(versionText);
    checkVersion(version, Version::parse(map.value(QStringLiteral("version")).toString()));
    QOR_FUZZ_CHECK(Version::compare(Version::parse(QtText::toUtf8(versionText)), version) == 0);

    const UpdateMetadata available = UpdateMetadata::fromVariantMap(map);
    QOR_FUZZ_CHECK(sameMetadata(UpdateMetadata::fromVariantMap(available.toVariantMap()), available));

    const DownloadedUpdateInfo downloaded = DownloadedUpdateInfo::fromVariantMap(map);
    const DownloadedUpdateInfo again = DownloadedUpdateInfo::fromVariantMap(downloaded.toVariantMap());
    QOR_FUZZ_CHECK(Version::compare(again.version, downloaded.version) == 0);
    QOR_FUZZ_CHECK(DownloadedUpdateInfo::fromVariantMap(again.toVariantMap()).updatePath == again.updatePath);

    try {
        const VerificationResultMetadata verification = VerificationResultMetadata::fromVariantMap(map);
        QOR_FUZZ_CHECK(verification.error.has_value());
        QOR_FUZZ_CHECK(QtText::fromUtf8(verification.result.name())
                           .compare(map.value(QStringLiteral("result")).toString(), Qt::CaseInsensitive) == 0);
        const VerificationResultMetadata back = VerificationResultMetadata::fromVariantMap(verification.toVariantMap());
        QOR_FUZZ_CHECK(back.result == verification.result);
        QOR_FUZZ_CHECK(back.error && *back.error == *verification.error);
    } catch (const qor::StringEnum::InvalidStringEnumValueException&) {
        const QString result = map.value(QStringLiteral("result")).toString();
        for (const qor::StringEnum::entry& entry : VerificationResultTraits::entries)
            QOR_FUZZ_CHECK(result.compare(QLatin1String(entry.name), Qt::CaseInsensitive) != 0);
    }
    return 0;
}
