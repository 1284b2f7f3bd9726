/*
 * Gives the updater's records their text and map forms and moves them in and out of the settings
 * storage. A record passes through a QVariantMap, written by toVariantMap and rebuilt by
 * fromVariantMap under the same entry names. In the storage each of the three records has its own
 * key, and the key's presence tells whether there is a record: storing an empty optional removes
 * it. Versions are four numbers, compared from the left.
 */
#include "DesktopUpdater/UpdaterTypes.h"

#include "BuildIdentity.h"
#include "Logging/Logging_Facility.h"
#include "Storage/QSettingsStorage.h"
#include "Utils/QtText.h"
#include "core/qor_format.h"
#include "core/qor_number_text.h"
#include "core/qor_str_utils.h"

#include <limits>

namespace Softphone::Updater
{
namespace
{
constexpr int32_t versionComponents = 4;

// The map's entry as text; empty when missing.
QString entry(const QVariantMap& map, const char* name)
{
    // A missing entry is an invalid QVariant, which reads as empty text; a missing version thus
    // becomes 0.0.0.0.
    return map.value(QLatin1String(name)).toString();
}
} // namespace

VerificationResult VerificationResult::fromString(qor::array_const_ref<char> text)
{
    return VerificationResult(string_enum::from_text(text).value());
}

// Fills all four places with 0, so that parse() can assign by index and a short version compares
// as if padded with zeros.
Version::Version()
{
    for (int32_t i = 0; i < versionComponents; ++i)
        mComponents.push_back(0);
}

Version Version::parse(qor::array_const_ref<char> text)
{
    qor::array<qor::array_const_ref<char>> pieces;
    qor::str::split_to_refs(text, pieces, ".", -1, false);
    Version version;
    // Pieces after the fourth are ignored, and missing ones keep their 0.
    for (int32_t i = 0; i < versionComponents && i < pieces.size(); ++i) {
        int64_t value = 0;
        qor::array_const_ref<char> rest;
        if (qor::parse_signed_decimal(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                      pieces[i], &rest) &&
            rest.empty())
            version.mComponents[i] = int32_t(value);
    }
    return version;
}

Version Version::parse(const QString& text)
{
    return parse(QtText::toUtf8(text));
}

Version Version::current()
{
    return parse(QtText::fromStd(BuildIdentity::version()));
}

qor::string Version::toString() const
{
    return qor::formatted("%{}.%{}.%{}.%{}", component(0), component(1), component(2), component(3));
}

QString Version::toQString() const
{
    return QtText::fromUtf8(toString());
}

int32_t Version::component(int32_t index) const noexcept
{
    // An index outside the array reads as 0, so callers need no size check.
    return index >= 0 && index < mComponents.size() ? mComponents[index] : 0;
}

int32_t Version::compare(const Version& a, const Version& b) noexcept
{
    // The first differing component decides, as a number: 1.10 against 1.9 gives 1, where a
    // comparison of the texts would put 1.9 higher.
    for (int32_t i = 0; i < versionComponents; ++i)
        if (a.component(i) != b.component(i))
            return a.component(i) < b.component(i) ? -1 : 1;
    return 0;
}

QVariantMap UpdateMetadata::toVariantMap() const
{
    // fromVariantMap looks these names up again. Renaming one here means renaming it there, and
    // records already stored under the old name would lose that value.
    return {{QStringLiteral("version"), version.toQString()},
            {QStringLiteral("changeLog"), changeLog},
            {QStringLiteral("artifactUrl"), artifactUrl}};
}

UpdateMetadata UpdateMetadata::fromVariantMap(const QVariantMap& map)
{
    return {Version::parse(entry(map, "version")), entry(map, "changeLog"), entry(map, "artifactUrl")};
}

QVariantMap DownloadedUpdateInfo::toVariantMap() const
{
    return {{QStringLiteral("version"), version.toQString()}, {QStringLiteral("updatePath"), updatePath}};
}

DownloadedUpdateInfo DownloadedUpdateInfo::fromVariantMap(const QVariantMap& map)
{
    return {Version::parse(entry(map, "version")), QUrl(entry(map, "updatePath"))};
}

QVariantMap VerificationResultMetadata::toVariantMap() const
{
    // The result is stored by name, not by number, and must be a name fromString accepts. An
    // absent error is written as an empty text, so both entries exist in either case.
    return {{QStringLiteral("result"), QtText::fromUtf8(result.name())},
            {QStringLiteral("error"), error ? QtText::fromUtf8(*error) : QString()}};
}

VerificationResultMetadata VerificationResultMetadata::fromVariantMap(const QVariantMap& map)
{
    return {VerificationResult::fromString(QtText::toUtf8(entry(map, "result"))),
            qor::optional<qor::string>(QtText::toUtf8(entry(map, "error")))};
}

UpdateInfo readStoredUpdateInfo(QSettingsStorage& storage)
{
    UpdateInfo info;
    // Without this test an absent record would be read as an empty map and turn into an available
    // update of version 0.0.0.0.
    if (storage.contains(availableUpdateInfoKey))
        info.availableUpdate = UpdateMetadata::fromVariantMap(storage.readMap(availableUpdateInfoKey));
    if (storage.contains(downloadedUpdateInfoKey))
        info.downloadedUpdate = DownloadedUpdateInfo::fromVariantMap(storage.readMap(downloadedUpdateInfoKey));
    if (storage.contains(signatureVerificationInfoKey)) {
        // This record holds an enumeration name, and a stored text outside the enumeration must
        // not stop the reading. The record is removed as well, so the next read does not meet it
        // again; the two records read before it are kept.
        try {
            info.verification =
                VerificationResultMetadata::fromVariantMap(storage.readMap(signatureVerificationInfoKey));
        } catch (const qor::StringEnum::InvalidStringEnumValueException&) {
            Logging::log("Dropping unreadable signature verification record");
            storage.remove(signatureVerificationInfoKey);
        }
    }
    return info;
}

void storeAvailableUpdate(QSettingsStorage& storage, const qor::optional<UpdateMetadata>& update)
{
    // Removing the key, rather than writing an empty map, is what makes the next
    // readStoredUpdateInfo report no update.
    if (update)
        storage.writeMap(availableUpdateInfoKey, update->toVariantMap());
    else
        storage.remove(availableUpdateInfoKey);
}

void storeDownloadedUpdate(QSettingsStorage& storage, const qor::optional<DownloadedUpdateInfo>& update)
{
    if (update)
        storage.writeMap(downloadedUpdateInfoKey, update->toVariantMap());
    else
        storage.remove(downloadedUpdateInfoKey);
}

// Touches only the verification's key. A caller that replaces the downloaded update must store or
// clear its verification separately.
void storeVerification(QSettingsStorage& storage, const qor::optional<VerificationResultMetadata>& verification)
{
    if (verification)
        storage.writeMap(signatureVerificationInfoKey, verification->toVariantMap());
    else
        storage.remove(signatureVerificationInfoKey);
}
} // namespace Softphone::Updater
