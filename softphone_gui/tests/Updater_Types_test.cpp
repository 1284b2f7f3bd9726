// The updater's vocabulary: versions parsed, formatted and ordered; the enumerations' names and failures; the three
// records through their map form and "applicationSettings.ini"; and the subflow base's state reports.
#include "DesktopUpdater/UpdaterTypes.h"

#include "EngineLogSink.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/QSettingsStorage.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Updater;
using UpdaterState = ApplicationUpdater::UpdaterState;
using UpdaterMode = ApplicationUpdater::UpdaterMode;

std::string text(qor::array_const_ref<char> value)
{
    // Copied by length, so the text need not end in a zero, and the failure output shows it as
    // readable text.
    return std::string(value.data(), size_t(value.size()));
}

TEST(UpdaterTypes, VersionsParseFormatAndOrderByTheirFourNumbers)
{
    // Parsing does not fail; it falls back to 0 for each part. The text is cut at the dots,
    // missing parts are 0 and parts past the fourth are dropped. A part counts only if all of it
    // is a number in the 32-bit range: "7a" gives 0 and not 7, "1 " with its space gives 0, and so
    // does 99999999999, while 2147483647 and -2147483648 are still kept.
    const struct
    {
        const char* text;
        const char* formatted;
    } rows[] = {{"2.5", "2.5.0.0"},
                {"2.5.0.0", "2.5.0.0"},
                {"", "0.0.0.0"},
                {"1.2.3.4.5.6", "1.2.3.4"},
                {"1..3", "1.0.3.0"},
                {"1.a.3", "1.0.3.0"},
                {"3.x.1", "3.0.1.0"},
                {"-1.2", "-1.2.0.0"},
                {"99999999999.1", "0.1.0.0"},
                {"2147483647.-2147483648", "2147483647.-2147483648.0.0"},
                {"1 .2", "0.2.0.0"},
                {"7a.1", "0.1.0.0"},
                {"...", "0.0.0.0"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const Version version = Version::parse(QString::fromLatin1(row.text));
        EXPECT_EQ(text(version.toString()), row.formatted);
        EXPECT_EQ(version.toQString().toStdString(), row.formatted);
        // The same rows go through the overload for narrow text, so the two ways of parsing cannot
        // drift apart.
        EXPECT_EQ(text(Version::parse(qor::array_const_ref<char>(row.text)).toString()), row.formatted);
    }
    const struct
    {
        const char* a;
        const char* b;
        int32_t order;
    } orders[] = {{"2.5.0.0", "2.5.0.1", -1}, {"2.5.0.0", "2.4.99.0", 1}, {"2.5", "2.5.0.0", 0}, {"-1", "0", -1},
                  {"10", "9.99", 1},          {"1.2.3.4.9", "1.2.3.4", 0}};
    for (const auto& row : orders) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        const Version a = Version::parse(QString::fromLatin1(row.a));
        const Version b = Version::parse(QString::fromLatin1(row.b));
        EXPECT_EQ(Version::compare(a, b), row.order);
        // Swapping the sides must flip the sign, and the operators below must agree with compare.
        EXPECT_EQ(Version::compare(b, a), -row.order);
        EXPECT_EQ(a == b, row.order == 0);
        EXPECT_EQ(a < b, row.order < 0);
    }
    EXPECT_EQ(text(Version().toString()), "0.0.0.0");
    EXPECT_EQ(Version::compare(Version::current(), Version::parse(QString::fromLatin1("0.0.0.1"))), 1)
        << "the build's own version";
}

TEST(UpdaterTypes, EveryEnumerationNamesItsValuesInOrderAndComparesByNumber)
{
    // Returns the type's name followed by the names of the values 0 to count - 1, so one list
    // checks the names together with their numbers. A value put in between shifts the ones after
    // it and fails the comparison. One added at the end goes unnoticed until count is raised too.
    const auto names = [](const qor::StringEnum::IStringEnum& first, int32_t count,
                          const std::function<const qor::StringEnum::IStringEnum&(int32_t)>& at) {
        std::vector<std::string> out{text(first.type_name())};
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(at(i).value(), i);
            EXPECT_FALSE(at(i).orders_by_name());
            out.push_back(text(at(i).name()));
        }
        return out;
    };
    // Owns the values that make() hands out by reference; without it the reference would point to
    // a temporary already gone. Each value has its own allocation, so the references stay valid
    // when the vector grows.
    std::vector<std::unique_ptr<qor::StringEnum::IStringEnum>> held;
    const auto make = [&held](auto value) -> const qor::StringEnum::IStringEnum& {
        // decltype(value) is the concrete enumeration, so the whole object is stored and its own
        // names are reached through the interface.
        held.push_back(std::make_unique<decltype(value)>(value));
        return *held.back();
    };
    EXPECT_EQ(names(
                  CheckUpdateState(), 5, [&](int32_t i) -> const auto& { return make(CheckUpdateState(i)); }),
              (std::vector<std::string>{"CheckUpdateState", "Idle", "InProgress", "Success", "Failure", "Cancelled"}));
    EXPECT_EQ(names(
                  DownloadState(), 6, [&](int32_t i) -> const auto& { return make(DownloadState(i)); }),
              (std::vector<std::string>{"DownloadState", "Idle", "Downloading", "Success", "Failure", "Cancelled",
                                        "DownloadsTemporarilyBlocked"}));
    EXPECT_EQ(names(
                  VerificationState(), 4, [&](int32_t i) -> const auto& { return make(VerificationState(i)); }),
              (std::vector<std::string>{"VerificationState", "Idle", "InProgress", "Finished", "Cancelled"}));
    EXPECT_EQ(names(
                  UpdaterMode(), 3, [&](int32_t i) -> const auto& { return make(UpdaterMode(i)); }),
              (std::vector<std::string>{"UpdaterMode", "Disabled", "Enabled", "NotifyNewVersionOnly"}));
    EXPECT_EQ(
        names(
            VerificationResult(), 6, [&](int32_t i) -> const auto& { return make(VerificationResult(i)); }),
        (std::vector<std::string>{"VerificationResult", "Success", "Failure", "SigningCertificatesDifferent",
                                  "SigningCertificatesDifferentInstall", "SigningCertificatesDifferentUserIgnored",
                                  "SigningCertificatesDifferentDeleteDownload"}));
    EXPECT_EQ(names(
                  VerificationSource(), 2, [&](int32_t i) -> const auto& { return make(VerificationSource(i)); }),
              (std::vector<std::string>{"VerificationSource", "Download", "Install"}));
    EXPECT_EQ(
        names(
            UpdaterState(), 16, [&](int32_t i) -> const auto& { return make(UpdaterState(i)); }),
        (std::vector<std::string>{
            "UpdaterState", "UpToDate", "NewVersionCheckInProgress", "NewVersionAvailableToDownload",
            "NewVersionCheckFailed", "NewVersionCheckCancelled", "UpdateDownloadInProgress", "UpdateDownloadCompleted",
            "UpdateDownloadFailed", "UpdateDownloadCancelled", "UpdateDownloadTemporarilyBlocked",
            "SignatureVerificationInProgress", "SignatureVerifiedSuccessfully", "SignatureVerifiedSignatureDifferent",
            "SignatureVerificationFailed", "SignatureVerificationCancelled", "InstallingUpdate"}));

    // The states in which work is under way: 1 the version check, 5 the download, 10 the signature
    // verification and 15 the installation. A new state placed before one of them shifts these
    // numbers.
    std::vector<int32_t> busy;
    for (int32_t i = 0; i < 16; ++i)
        if (UpdaterState(i).isBusy())
            busy.push_back(i);
    EXPECT_EQ(busy, (std::vector<int32_t>{1, 5, 10, 15}));

    EXPECT_EQ(qor::StringEnum::IStringEnum::compare(UpdaterState(2), UpdaterState(5)), -1);
    EXPECT_EQ(qor::StringEnum::IStringEnum::compare(UpdaterState(5), UpdaterState(5)), 0);
    // Both values have number 0 and the name "Idle", so only their type tells them apart. Which of
    // the two comes first is left open.
    EXPECT_NE(qor::StringEnum::IStringEnum::compare(CheckUpdateState(0), DownloadState(0)), 0)
        << "values of two enumerations differ";
}

// The valid numbers of UpdaterState end at 15, so 16 is the first without a name.
TEST(UpdaterTypes, ANumberWithoutANameAndAnUnknownResultTextRaise)
{
    try {
        (void)UpdaterState(16).name();
        // Reached only when nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "16 has no name";
    } catch (const qor::StringEnum::InvalidStringEnumValueException& e) {
        EXPECT_EQ(text(e.message()), "Could not find string value for EnumName");
    }
    // Names are matched without regard to case, in upper case here and in lower case below.
    EXPECT_EQ(VerificationResult::fromString("SUCCESS").value(), VerificationResult::Success);
    EXPECT_EQ(VerificationResult::fromString("signingcertificatesdifferentinstall").value(),
              VerificationResult::SigningCertificatesDifferentInstall);
    // The match is on the whole text: the empty text is no name, and "Success " fails because the
    // trailing space is not trimmed. The message quotes the input unchanged, space included.
    for (const char* bad : {"nope", "", "Success "}) {
        SCOPED_TRACE(bad);
        try {
            (void)VerificationResult::fromString(qor::array_const_ref<char>(bad));
            ADD_FAILURE() << "no such name";
        } catch (const qor::StringEnum::InvalidStringEnumValueException& e) {
            EXPECT_EQ(text(e.message()), "Could not create VerificationResult from string '" + std::string(bad) + "'");
        }
    }
}

// The records in a session's own "applicationSettings.ini", with the engine's log lines.
struct StoredRecordsTest : ::testing::Test
{
    StoredRecordsTest()
    {
        Logging::setEnabled(true);
        // Ownership goes to the shared pointer; the member "sink" only reads. It must not be used
        // once the destructor has cleared the custom sink.
        Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    }
    // The body runs before the members are destroyed, so logging has let go of the sink before the
    // session ends.
    ~StoredRecordsTest() override { Logging::setCustomSink({}); }

    softphone_test::Session session;
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
};

TEST_F(StoredRecordsTest, TheRecordsRoundTripThroughTheApplicationSettingsFile)
{
    {
        // The block ends this storage before the file is opened again, so what follows reads what
        // was written to disk and not values held by the writer.
        QSettingsStorage storage(false);
        EXPECT_FALSE(readStoredUpdateInfo(storage).availableUpdate) << "nothing stored";
        storeAvailableUpdate(storage, UpdateMetadata{Version::parse(QStringLiteral("2.6")),
                                                     QStringLiteral("Fixes\nmore"), QStringLiteral("setup.deb")});
        storeDownloadedUpdate(storage,
                              DownloadedUpdateInfo{Version::parse(QStringLiteral("2.6.1")),
                                                   QUrl::fromLocalFile(QStringLiteral("/tmp/up date/setup.deb"))});
        // Stored without an error text. It does not come back as an absent one: the record reads
        // back with an error that is present and empty, so callers have to look at the text and
        // not at whether there is one.
        storeVerification(storage,
                          VerificationResultMetadata{
                              VerificationResult(VerificationResult::SigningCertificatesDifferentInstall), {}});
    }
    const QString file = QString::fromStdString((session.data() / "applicationSettings.ini").string());
    QSettings raw(file, QSettings::IniFormat);
    EXPECT_EQ(raw.value("ApplicationAvailableUpdateInfo").toMap().value("version").toString().toStdString(), "2.6.0.0");
    // The path keeps its type as a URL in the file, which carries the space in "/tmp/up date"
    // through unharmed.
    EXPECT_EQ(raw.value("ApplicationDownloadedUpdateInfo").toMap().value("updatePath").typeId(), QMetaType::QUrl);
    EXPECT_EQ(raw.value("ApplicationSignatureVerificationInfo").toMap().value("error").toString().toStdString(), "");

    QSettingsStorage storage(false);
    const UpdateInfo info = readStoredUpdateInfo(storage);
    ASSERT_TRUE(info.availableUpdate);
    EXPECT_EQ(text(info.availableUpdate->version.toString()), "2.6.0.0");
    EXPECT_EQ(info.availableUpdate->changeLog.toStdString(), "Fixes\nmore");
    EXPECT_EQ(info.availableUpdate->artifactUrl.toStdString(), "setup.deb");
    ASSERT_TRUE(info.downloadedUpdate);
    EXPECT_EQ(text(info.downloadedUpdate->version.toString()), "2.6.1.0");
    EXPECT_EQ(info.downloadedUpdate->updatePath.toLocalFile().toStdString(), "/tmp/up date/setup.deb");
    ASSERT_TRUE(info.verification);
    EXPECT_EQ(info.verification->result.value(), VerificationResult::SigningCertificatesDifferentInstall);
    ASSERT_TRUE(info.verification->error) << "present, though empty";
    EXPECT_EQ(text(*info.verification->error), "");

    // Storing an empty optional clears the record, so the next read finds none of the three.
    storeAvailableUpdate(storage, {});
    storeDownloadedUpdate(storage, {});
    storeVerification(storage, {});
    const UpdateInfo none = readStoredUpdateInfo(storage);
    EXPECT_FALSE(none.availableUpdate);
    EXPECT_FALSE(none.downloadedUpdate);
    EXPECT_FALSE(none.verification);
    // Cleared records count as absent, not as unreadable, so no line about dropping one may
    // appear.
    EXPECT_TRUE(sink->logged("Dropping").empty());
}

TEST_F(StoredRecordsTest, MissingEntriesReadEmptyAndAnUnknownResultDropsItsRecord)
{
    QSettingsStorage storage(false);
    storage.writeMap("ApplicationAvailableUpdateInfo", {{"version", "3"}});
    storage.writeMap("ApplicationDownloadedUpdateInfo", {{"updatePath", "file:///tmp/a.deb"}});
    storage.writeMap("ApplicationSignatureVerificationInfo", {{"result", "SUCCESS"}});
    UpdateInfo info = readStoredUpdateInfo(storage);
    ASSERT_TRUE(info.availableUpdate);
    EXPECT_EQ(text(info.availableUpdate->version.toString()), "3.0.0.0");
    EXPECT_TRUE(info.availableUpdate->changeLog.isEmpty());
    EXPECT_TRUE(info.availableUpdate->artifactUrl.isEmpty());
    ASSERT_TRUE(info.downloadedUpdate);
    EXPECT_EQ(text(info.downloadedUpdate->version.toString()), "0.0.0.0");
    EXPECT_EQ(info.downloadedUpdate->updatePath.toLocalFile().toStdString(), "/tmp/a.deb");
    ASSERT_TRUE(info.verification);
    EXPECT_EQ(info.verification->result.value(), VerificationResult::Success);
    ASSERT_TRUE(info.verification->error);

    // "Maybe" names no result. The whole record is given up, its error text "x" included, rather
    // than read with a default that could pass for a real outcome.
    storage.writeMap("ApplicationSignatureVerificationInfo", {{"result", "Maybe"}, {"error", "x"}});
    info = readStoredUpdateInfo(storage);
    EXPECT_FALSE(info.verification);
    EXPECT_TRUE(info.availableUpdate) << "the other records stay";
    // Reading therefore changes the storage: the bad record is gone and cannot be met again by the
    // next read.
    EXPECT_FALSE(storage.contains("ApplicationSignatureVerificationInfo")) << "the unreadable record is removed";
    EXPECT_EQ(sink->logged("Dropping"),
              (std::vector<std::string>{"Dropping unreadable signature verification record"}));
}

// A subflow that changes its state as its test asks.
class ScriptedSubflow final : public SubflowBase<CheckUpdateState, UpdateCheckResult>
{
public:
    void start() override { setState(CheckUpdateState(CheckUpdateState::InProgress)); }
    // The flag makes no difference here. The result is set before the state, so that whoever is
    // told of Cancelled can already read it.
    void cancel(bool) override
    {
        setResult(UpdateCheckResult{false, 0, {}});
        setState(CheckUpdateState(CheckUpdateState::Cancelled));
    }
};

TEST(UpdaterTypes, ASubflowStartsIdleAndReportsEachStateAfterStoringIt)
{
    ScriptedSubflow subflow;
    EXPECT_EQ(subflow.state().value(), CheckUpdateState::Idle);
    EXPECT_FALSE(subflow.result());
    subflow.start();
    EXPECT_EQ(subflow.state().value(), CheckUpdateState::InProgress) << "no callback set: nothing is called";

    std::vector<std::string> seen;
    // Compares the state passed in with the one the subflow holds at that moment. "Cancelled
    // stored" thus proves that the state was stored before the report; the other order would give
    // "not stored". The lambda refers to subflow and seen, so both must live as long as it may be
    // called.
    subflow.stateChanged = [&](CheckUpdateState state) {
        seen.push_back(text(state.name()) + (subflow.state() == state ? " stored" : " not stored"));
    };
    subflow.cancel(true);
    // Just one entry: the earlier InProgress came before the callback was set and is not reported
    // afterwards, and setting the result sends no report of its own.
    EXPECT_EQ(seen, (std::vector<std::string>{"Cancelled stored"}));
    ASSERT_TRUE(subflow.result());
    EXPECT_FALSE(subflow.result()->success);

    // The callback's references still name subflow and not moved, so from here the state is only
    // read and not changed.
    ScriptedSubflow moved = std::move(subflow);
    EXPECT_EQ(moved.state().value(), CheckUpdateState::Cancelled);
}
} // namespace
