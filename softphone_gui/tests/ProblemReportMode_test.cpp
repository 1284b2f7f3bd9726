// The problem-report mode and the question at the next start: what is masked before a log leaves the machine, what
// each answer starts or deletes, and which files the uploader attaches and deletes.
#include "CrashReportTestSupport.h"
#include "DesktopDevices/ProblemReporter.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Copies by pointer and length, so the result does not depend on a terminating zero.
std::string text(const qor::string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

TEST(ProblemReportMasking, CredentialValuesAreMaskedAndNothingElse)
{
    struct Row
    {
        const char* log;
        const char* masked;
    };
    // The rows in order: a plain header; a lower-case name without a space after the colon, where
    // one space is put in and the folded line becomes " *****" while To and the CRLFs stay; blanks
    // around the name and no final newline; server headers that are not masked; the name in the
    // middle of a line, which is no header; and an indented line after an empty one, which is body
    // text and not a continuation.
    const Row rows[] = {
        {"Authorization: Digest username=\"alice\", response=\"6629fae49393a05397450978507c4ef1\"\n",
         "Authorization: *****\n"},
        {"INVITE sip:bob@h SIP/2.0\r\nproxy-authorization:Digest username=\"alice\",\r\n response=\"66\"\r\nTo: b\r\n",
         "INVITE sip:bob@h SIP/2.0\r\nproxy-authorization: *****\r\n *****\r\nTo: b\r\n"},
        {"   AUTHORIZATION  : Basic YWxpY2U6c2VjcmV0", "   AUTHORIZATION  : *****"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\nAuthentication-Info: rspauth=\"x\"\n",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\nAuthentication-Info: rspauth=\"x\"\n"},
        {"a body that names Authorization: later in the line\n",
         "a body that names Authorization: later in the line\n"},
        {"Authorization: x\n\n continued body line\n", "Authorization: *****\n\n continued body line\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(text(ProblemReporter::maskCredentials(row.log)), row.masked) << row.log;
}

// The uploader's runs, each with its record of the start in the session's folder.
class NextStart : public ::testing::Test
{
protected:
    // Gives the recorded command line, or an empty string when no uploader started within the
    // wait. Tests that expect no start therefore always spend the whole wait.
    std::string uploaderStarts(std::chrono::milliseconds wait) const
    {
        return softphone_test::awaitFile(session.uploaderRecord(), wait);
    }
    bool asked() const { return session.output().find("asked: ") != std::string::npos; }

    softphone_test::CrashSession session;
};

TEST_F(NextStart, SendStartsTheUploaderOnceWithTheRecordedArguments)
{
    const softphone_test::CrashReport report = session.fakeReport();
    ASSERT_TRUE(report.valid);
    EXPECT_EQ(session.start("send"), 0) << session.errors();
    EXPECT_TRUE(asked());
    EXPECT_NE(session.output().find("closed unexpectedly. Send a problem report"), std::string::npos);
    // Builds the command line as the record shows it: the switch, then label|path for each of the
    // three files, separated by spaces. The comparison is exact, so an extra or reordered argument
    // fails.
    std::string expected = "/SubmitProblemReport";
    for (size_t i = 0; i < 3; ++i)
        expected += " " + report.labels[i] + "|" + report.files[i].string();
    EXPECT_EQ(uploaderStarts(std::chrono::seconds(20)), expected + "\n");
    // The record goes as soon as the uploader is started, so the next start has nothing to ask
    // about, while the attached files must outlive it for the uploader to read.
    EXPECT_FALSE(fs::exists(session.recordFile()));
    for (const fs::path& file : report.files)
        EXPECT_TRUE(fs::exists(file)) << "the uploader's to delete: " << file;
}

TEST_F(NextStart, AlwaysSendIsRememberedAndALaterReportGoesWithoutAsking)
{
    ASSERT_TRUE(session.fakeReport().valid);
    EXPECT_EQ(session.start("always"), 0) << session.errors();
    ASSERT_FALSE(uploaderStarts(std::chrono::seconds(20)).empty());
    // The choice has to be in the settings file, as the next start is a new run that can only
    // learn of it from there.
    const std::string settings = qor::test::read_file(session.data() / "applicationSettings.ini");
    EXPECT_NE(settings.find("[crashReports]\nalwaysSend=true"), std::string::npos) << settings;

    // Without this the wait below would be satisfied by the first run's record, even if the second
    // run started nothing.
    fs::remove(session.uploaderRecord());
    ASSERT_TRUE(session.fakeReport().valid);
    EXPECT_EQ(session.start("none"), 0) << session.errors();
    EXPECT_FALSE(asked()) << session.output();
    EXPECT_FALSE(uploaderStarts(std::chrono::seconds(20)).empty());
    EXPECT_FALSE(fs::exists(session.recordFile()));
}

TEST_F(NextStart, EveryOtherAnswerSendsNothingAndDeletesTheReport)
{
    // The three answers share one session. Each pass must leave no pending files, which also gives
    // the next pass a clean start.
    for (const char* answer : {"dont", "escape", "close"}) {
        SCOPED_TRACE(answer);
        const softphone_test::CrashReport report = session.fakeReport();
        ASSERT_TRUE(report.valid);
        EXPECT_EQ(session.start(answer), 0) << session.errors();
        EXPECT_TRUE(asked());
        EXPECT_EQ(uploaderStarts(std::chrono::milliseconds(500)), "");
        EXPECT_TRUE(session.pendingFiles().empty());
    }
}

TEST_F(NextStart, WithoutADisplayTheReportWaitsAndWithoutOneNothingIsAsked)
{
    const softphone_test::CrashReport report = session.fakeReport();
    // With no platform set the question cannot be shown. The "send" answer must then have no
    // effect: the report is neither sent nor deleted, and its record stays unchanged for a later
    // start.
    session.set("QT_QPA_PLATFORM", std::nullopt);
    EXPECT_EQ(session.start("send"), 0) << session.errors();
    EXPECT_FALSE(asked());
    EXPECT_EQ(uploaderStarts(std::chrono::milliseconds(500)), "");
    EXPECT_EQ(session.report().record, report.record);
    EXPECT_EQ(session.pendingFiles().size(), 4u);

    session.set("QT_QPA_PLATFORM", std::string("offscreen"));
    // Removes the report by hand now that the display is back, so the missing record is the only
    // reason left for not asking.
    for (const std::string& name : session.pendingFiles())
        fs::remove(session.pending() / name);
    EXPECT_EQ(session.start("send"), 0) << session.errors();
    EXPECT_FALSE(asked()) << "no record, no box";
    EXPECT_EQ(uploaderStarts(std::chrono::milliseconds(500)), "");
}

// The uploader against a port where nothing listens: every upload fails, and the files show what it did.
class ReportMode : public ::testing::Test
{
protected:
    ReportMode()
    {
        // The port is free when picked and no server is started on it, so the connection fails and
        // submit returns 1 even when an archive was built.
        session.set("CRASH_PROBE_UPLOAD",
                    "http://127.0.0.1:" + std::to_string(qor::test::free_port()) + std::string("/upload"));
    }
    int submit(const std::vector<std::string>& files) const
    {
        std::vector<std::string> arguments{"/SubmitProblemReport"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        return session.runProbe(arguments);
    }
    std::vector<fs::path> archives() const
    {
        std::vector<fs::path> out;
        std::error_code failure;
        // The error_code overload yields an end iterator when the folder does not exist, so a run
        // that built nothing gives an empty list and not an exception.
        for (const auto& entry : fs::directory_iterator(session.storage() / "Troubleshoot" / "ProblemReports", failure))
            out.push_back(entry.path());
        return out;
    }

    softphone_test::CrashSession session;
};

TEST_F(ReportMode, FilesAreAttachedUnderTheirLabelsAndOnlyTmpFilesAreDeleted)
{
    // Three endings to tell apart: .log must survive, while .tmp and .TMP must both go, so the
    // ending is compared without regard to case.
    const fs::path log = session.folder() / "x.log";
    const fs::path traffic = session.folder() / "tvq1-1.tmp";
    const fs::path trace = session.folder() / "tvq1-2.TMP";
    qor::test::write_file(log, "plain log\n");
    qor::test::write_file(traffic, "REGISTER sip:h SIP/2.0\nAuthorization: Digest response=\"6629\"\n");
    qor::test::write_file(trace, "trace");
    // The first file has no label and is attached under its own name. The missing file and the
    // folder are left out without stopping the rest; the 1 comes from the failed upload.
    EXPECT_EQ(submit({log.string(), "TrafficLog.txt|" + traffic.string(), "StackTrace.txt|" + trace.string(),
                      "Missing|" + (session.folder() / "none").string(), session.folder().root().string()}),
              1)
        << session.errors();
    const std::vector<fs::path> built = archives();
    ASSERT_EQ(built.size(), 1u);
    const std::string name = built[0].filename().string();
    // The name ends in -R, eight upper-case hex digits and .tar.gz. With -R at 30, the digits fill
    // 32 to 39, the first other character is the dot at 40, and the size is 30 + 2 + 8 + 7 = 47.
    const size_t random = name.rfind("-R");
    EXPECT_TRUE(name.starts_with("VQDAPR-2.5.0.0~") && name.find("-T") != std::string::npos &&
                random != std::string::npos && name.size() == random + 2 + 8 + 7 && name.ends_with(".tar.gz") &&
                name.find_first_not_of("0123456789ABCDEF", random + 2) == random + 10)
        << name;
    // Entries keep the order of the arguments, with the generated Description.txt last.
    EXPECT_EQ(session.archiveListing(built[0]), "x.log\nTrafficLog.txt\nStackTrace.txt\nDescription.txt\n");
    EXPECT_EQ(session.archiveEntry(built[0], "TrafficLog.txt"), "REGISTER sip:h SIP/2.0\nAuthorization: *****\n");
    EXPECT_NE(session.archiveEntry(built[0], "Description.txt")
                  .find("zorpa morvik Desktop Application\r\n    Version: 2.5.0.0\r\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(log)) << "not a temporary file";
    EXPECT_FALSE(fs::exists(traffic)) << "deleted after the failed upload";
    EXPECT_FALSE(fs::exists(trace));
}

TEST_F(ReportMode, NothingToReportEndsWithOne)
{
    EXPECT_EQ(submit({}), 1);
    // A missing path and a folder count as nothing to attach. The exit status would be 1 after a
    // failed upload too, so the empty archive list is what shows that the run stopped earlier.
    EXPECT_EQ(submit({(session.folder() / "none").string(), "Label|" + session.folder().root().string()}), 1);
    EXPECT_TRUE(archives().empty());
}

TEST_F(ReportMode, AFinishedArchiveIsTakenAsItIs)
{
    // The upper-case ending must be recognised too, and the content is not a real archive, so the
    // name alone decides that it is sent unbuilt.
    const fs::path archive = session.folder() / "r.TAR.GZ";
    qor::test::write_file(archive, "not rebuilt");
    EXPECT_EQ(submit({archive.string()}), 1);
    EXPECT_TRUE(archives().empty()) << "no archive built";
    // Still there after the failed upload: a finished archive is not deleted as the .tmp
    // attachments are.
    EXPECT_EQ(qor::test::read_file(archive), "not rebuilt");
}
} // namespace
