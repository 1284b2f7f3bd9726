// The updater's shared vocabulary: the subflows' states, the verification's result and source, the application
// version, the records the subflows hand back, the snapshot the screens read and the records kept between runs.
#pragma once

#include "Updater/Updater_ApplicationUpdater.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "core/qor_string_enum.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>

class QSettingsStorage;

namespace Softphone::Updater
{
struct CheckUpdateStateTraits
{
    static constexpr char type[] = "CheckUpdateState";
    static constexpr qor::StringEnum::entry entries[] = {
        {0, "Idle"}, {1, "InProgress"}, {2, "Success"}, {3, "Failure"}, {4, "Cancelled"}};
};

struct DownloadStateTraits
{
    static constexpr char type[] = "DownloadState";
    static constexpr qor::StringEnum::entry entries[] = {{0, "Idle"},      {1, "Downloading"},
                                                         {2, "Success"},   {3, "Failure"},
                                                         {4, "Cancelled"}, {5, "DownloadsTemporarilyBlocked"}};
};

struct VerificationStateTraits
{
    static constexpr char type[] = "VerificationState";
    static constexpr qor::StringEnum::entry entries[] = {
        {0, "Idle"}, {1, "InProgress"}, {2, "Finished"}, {3, "Cancelled"}};
};

struct VerificationResultTraits
{
    static constexpr char type[] = "VerificationResult";
    static constexpr qor::StringEnum::entry entries[] = {{0, "Success"},
                                                         {1, "Failure"},
                                                         {2, "SigningCertificatesDifferent"},
                                                         {3, "SigningCertificatesDifferentInstall"},
                                                         {4, "SigningCertificatesDifferentUserIgnored"},
                                                         {5, "SigningCertificatesDifferentDeleteDownload"}};
};

struct VerificationSourceTraits
{
    static constexpr char type[] = "VerificationSource";
    static constexpr qor::StringEnum::entry entries[] = {{0, "Download"}, {1, "Install"}};
};

// The update check's progress; a value, any thread.
class CheckUpdateState : public qor::StringEnum::string_enum<CheckUpdateStateTraits>
{
public:
    enum Value : int32_t
    {
        Idle = 0,
        InProgress = 1,
        Success = 2,
        Failure = 3,
        Cancelled = 4,
    };
    using string_enum::string_enum;
};

// The installer download's progress; a value, any thread.
class DownloadState : public qor::StringEnum::string_enum<DownloadStateTraits>
{
public:
    enum Value : int32_t
    {
        Idle = 0,
        Downloading = 1,
        Success = 2,
        Failure = 3,
        Cancelled = 4,
        DownloadsTemporarilyBlocked = 5,
    };
    using string_enum::string_enum;
};

// The signature verification's progress; a value, any thread.
class VerificationState : public qor::StringEnum::string_enum<VerificationStateTraits>
{
public:
    enum Value : int32_t
    {
        Idle = 0,
        InProgress = 1,
        Finished = 2,
        Cancelled = 3,
    };
    using string_enum::string_enum;
};

// What a signature verification found, and what the user then chose; a value, any thread.
class VerificationResult : public qor::StringEnum::string_enum<VerificationResultTraits>
{
public:
    enum Value : int32_t
    {
        Success = 0,
        Failure = 1,
        SigningCertificatesDifferent = 2,
        SigningCertificatesDifferentInstall = 3,
        SigningCertificatesDifferentUserIgnored = 4,
        SigningCertificatesDifferentDeleteDownload = 5,
    };
    using string_enum::string_enum;
    // The first value whose name equals the text in any ASCII case; raises InvalidStringEnumValueException
    // ("Could not create VerificationResult from string '<text>'") for any other text.
    static VerificationResult fromString(qor::array_const_ref<char> text);
};

// Whether a verification checks a fresh download or an installer about to run; a value, any thread.
class VerificationSource : public qor::StringEnum::string_enum<VerificationSourceTraits>
{
public:
    enum Value : int32_t
    {
        Download = 0,
        Install = 1,
    };
    using string_enum::string_enum;
};

// An application version: four signed 32-bit numbers, most significant first. A value, any thread.
class Version
{
public:
    // 0.0.0.0.
    Version();
    // The text split at every "."; the first four pieces give the numbers, further ones are ignored, and a piece
    // that is not wholly a signed decimal number in the 32-bit range (an empty one too) gives 0, as does a
    // missing one: "2.5" is 2.5.0.0, "3.x.1" is 3.0.1.0.
    static Version parse(qor::array_const_ref<char> text);
    static Version parse(const QString& text);
    // The running program's version, from the build identity.
    static Version current();

    // Always four numbers: "2.5.0.0".
    qor::string toString() const;
    QString toQString() const;
    int32_t component(int32_t index) const noexcept;
    // -1, 0 or 1 by the numbers in order, the first difference deciding.
    static int32_t compare(const Version& a, const Version& b) noexcept;

    friend bool operator==(const Version& a, const Version& b) noexcept { return compare(a, b) == 0; }
    friend bool operator<(const Version& a, const Version& b) noexcept { return compare(a, b) < 0; }
    friend bool operator>(const Version& a, const Version& b) noexcept { return compare(a, b) > 0; }

private:
    qor::array<int32_t> mComponents;
};

// What a successful check learned about the newest published version; a value.
struct UpdateMetadata
{
    Version version;
    // As published, for the change-log page.
    QString changeLog;
    // The installer's location, absolute or relative to the check URL; may be empty.
    QString artifactUrl;

    // "version" (formatted), "changeLog" and "artifactUrl"; a missing entry reads as an empty text.
    QVariantMap toVariantMap() const;
    static UpdateMetadata fromVariantMap(const QVariantMap& map);
};

// An installer that is on disk; a value.
struct DownloadedUpdateInfo
{
    // The version announced when the download started.
    Version version;
    // The local-file URL of the installer.
    QUrl updatePath;

    // "version" (formatted) and "updatePath" (stored as a URL, read back through its text).
    QVariantMap toVariantMap() const;
    static DownloadedUpdateInfo fromVariantMap(const QVariantMap& map);
};

// The outcome of a signature verification; a value.
struct VerificationResultMetadata
{
    VerificationResult result;
    // The failure detail, when the verification produced one.
    qor::optional<qor::string> error;

    // "result" (its name) and "error" (the empty text for none).
    QVariantMap toVariantMap() const;
    // The error is always present afterwards, possibly empty. A "result" that names no value raises
    // InvalidStringEnumValueException.
    static VerificationResultMetadata fromVariantMap(const QVariantMap& map);
};

// The check subflow's result; a value.
struct UpdateCheckResult
{
    // The manifest download itself succeeded.
    bool success = false;
    // The HTTP status the downloader reported.
    int32_t responseCode = 0;
    // Only when a manifest was read.
    qor::optional<UpdateMetadata> metadata;
};

// The download subflow's result; a value.
struct UpdateDownloadResult
{
    bool success = false;
    int32_t responseCode = 0;
    // The local-file URL of the target file.
    qor::optional<QUrl> file;
};

// A progress report of the download, the byte counts as the downloader gives them; a value.
struct UpdateDownloadProgress
{
    int64_t received = 0;
    int64_t total = 0;
};

// A copy of what the updater knows, for the screens; an absent value stays absent.
struct UpdateInfo
{
    qor::optional<UpdateMetadata> availableUpdate;
    qor::optional<DownloadedUpdateInfo> downloadedUpdate;
    qor::optional<VerificationResultMetadata> verification;
};

// The base of the updater's three subflows, over their state enumeration and result record. The subflow calls
// `stateChanged`, when set, after each change of its state. Main thread; held by value by its owner, never shared.
template <typename State, typename Result>
class SubflowBase
{
public:
    SubflowBase() = default;
    SubflowBase(SubflowBase&&) noexcept = default;
    SubflowBase& operator=(SubflowBase&&) noexcept = default;
    virtual ~SubflowBase() = default;

    virtual State state() const { return mState; }
    virtual qor::optional<Result> result() const { return mResult; }
    virtual void start() = 0;
    virtual void cancel(bool userInitiated) = 0;

    // Empty until the owner sets it.
    qor::callback<void(State)> stateChanged;

protected:
    // Stores the state, then tells the owner.
    void setState(State state)
    {
        mState = state;
        if (stateChanged)
            stateChanged(mState);
    }
    void setResult(Result result) { mResult = std::move(result); }

private:
    qor::optional<Result> mResult;
    State mState{0};
};

// The keys of the three records in "applicationSettings.ini".
inline constexpr char availableUpdateInfoKey[] = "ApplicationAvailableUpdateInfo";
inline constexpr char downloadedUpdateInfoKey[] = "ApplicationDownloadedUpdateInfo";
inline constexpr char signatureVerificationInfoKey[] = "ApplicationSignatureVerificationInfo";

// The records the storage holds, each read only when its key is there. A verification record whose result names no
// value is removed from the storage (with a log line) and reads as none. Main thread.
UpdateInfo readStoredUpdateInfo(QSettingsStorage& storage);
// Each record written under its key, or removed when absent. Main thread.
void storeAvailableUpdate(QSettingsStorage& storage, const qor::optional<UpdateMetadata>& update);
void storeDownloadedUpdate(QSettingsStorage& storage, const qor::optional<DownloadedUpdateInfo>& update);
void storeVerification(QSettingsStorage& storage, const qor::optional<VerificationResultMetadata>& verification);
} // namespace Softphone::Updater
