// The uploader and the whole way from a crash to the provider, against the upload stand-in on 127.0.0.1.
#include "CrashReportTestSupport.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

class ProblemReportModePeers : public ::testing::Test
{
protected:
    // The stand-in answering with the status; its uploads go to the session's "received" folder.
    void startServer(int status)
    {
        fs::create_directories(received());
        server = std::make_unique<qor::test::peer>(qor::test::peer::settings{
            .command = {"python3",
                        std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/report_upload.py",
                        "{port}", received().string(), std::to_string(status)},
            .package = "python3"});
        QOR_START_PEER(*server);
        // Set after the start, since the address is built from the port the running peer reports.
        session.set("CRASH_PROBE_UPLOAD", "http://127.0.0.1:" + std::to_string(server->port()) + "/upload");
    }
    fs::path received() const { return session.folder() / "received"; }
    // The head of the first upload, waited for; empty when none came.
    std::string firstUpload(std::chrono::milliseconds wait) const
    {
        return softphone_test::awaitFile(received() / "upload-1.head", wait);
    }

    softphone_test::CrashSession session;
    std::unique_ptr<qor::test::peer> server;
};

TEST_F(ProblemReportModePeers, TheReportArrivesByPostWithTheCredentialsMasked)
{
    startServer(200);
    const softphone_test::CrashReport report = session.fakeReport();
    // Overwrites the third file, the one attached as TrafficLog.txt, with a header whose digest
    // must not reach the server.
    qor::test::write_file(report.files[2], "INVITE sip:b@h SIP/2.0\nAuthorization: Digest username=\"alice\", "
                                           "response=\"6629fae49393a05397450978507c4ef1\"\n");
    std::vector<std::string> arguments{"/SubmitProblemReport"};
    // Each attachment is passed as label|path, and the label becomes the entry's name in the
    // archive.
    for (size_t i = 0; i < 3; ++i)
        arguments.push_back(report.labels[i] + "|" + report.files[i].string());
    EXPECT_EQ(session.runProbe(arguments), 0) << session.errors() << server->output();
    EXPECT_EQ(firstUpload(std::chrono::seconds(5)), "/upload application/gzip\n");
    const fs::path body = received() / "upload-1.body";
    // Three files went in and four entries come out: the uploader adds Description.txt itself,
    // after the attachments.
    EXPECT_EQ(session.archiveListing(body), "Core.dmp\nStackTrace.txt\nTrafficLog.txt\nDescription.txt\n");
    EXPECT_EQ(session.archiveEntry(body, "TrafficLog.txt"), "INVITE sip:b@h SIP/2.0\nAuthorization: *****\n");
    for (const fs::path& file : report.files)
        EXPECT_FALSE(fs::exists(file)) << file;

    // A finished archive goes up as it is, and stays.
    const fs::path archive = session.folder() / "r.tar.gz";
    // The received body serves as a genuine archive. Passed alone and without a label, it must
    // arrive byte for byte, which rules out packing it a second time.
    fs::copy_file(body, archive);
    EXPECT_EQ(session.runProbe({"/SubmitProblemReport", archive.string()}), 0) << session.errors();
    EXPECT_EQ(softphone_test::awaitFile(received() / "upload-2.head", std::chrono::seconds(5)),
              "/upload application/gzip\n");
    EXPECT_EQ(qor::test::read_file(received() / "upload-2.body"), qor::test::read_file(archive));
    EXPECT_TRUE(fs::exists(archive));
}

TEST_F(ProblemReportModePeers, AServerErrorEndsWithOneAndTheFilesStillGo)
{
    startServer(500);
    const softphone_test::CrashReport report = session.fakeReport();
    std::vector<std::string> arguments{"/SubmitProblemReport"};
    for (size_t i = 0; i < 3; ++i)
        arguments.push_back(report.labels[i] + "|" + report.files[i].string());
    // The exit status tells the outcomes apart: 0 after the server's 200 above, 1 after its 500.
    EXPECT_EQ(session.runProbe(arguments), 1) << session.errors() << server->output();
    // Shows that the request did reach the server, so the 1 comes from its answer and not from a
    // failed connection.
    EXPECT_FALSE(firstUpload(std::chrono::seconds(5)).empty());
    for (const fs::path& file : report.files)
        EXPECT_FALSE(fs::exists(file)) << file;
}

TEST_F(ProblemReportModePeers, ACrashReachesTheProviderOnlyAfterSend)
{
    startServer(200);
    ASSERT_EQ(session.crash("null"), 1) << session.errors();
    EXPECT_EQ(session.start("dont"), 0) << session.errors();
    // Proving that nothing arrives costs the full wait, hence two seconds here against thirty for
    // the upload that is expected below.
    EXPECT_EQ(firstUpload(std::chrono::seconds(2)), "") << "nothing without Send";

    // A second crash is needed because declining uses up the first report. As that one was never
    // uploaded, this one arrives as upload-1.
    ASSERT_EQ(session.crash("null"), 1) << session.errors();
    EXPECT_EQ(session.start("send"), 0) << session.errors();
    ASSERT_EQ(firstUpload(std::chrono::seconds(30)), "/upload application/gzip\n") << server->output();
    const fs::path body = received() / "upload-1.body";
    EXPECT_EQ(session.archiveListing(body), "Core.dmp\nStackTrace.txt\nTrafficLog.txt\nDescription.txt\n");
    // The trace has to name the crashing function, so an empty or unresolved StackTrace.txt would
    // fail here.
    EXPECT_NE(session.archiveEntry(body, "StackTrace.txt").find("crashHere"), std::string::npos);
    EXPECT_NE(session.archiveEntry(body, "TrafficLog.txt").find("Authorization: *****"), std::string::npos);
    // Looks for the start of the digest as well, because a masked header alone would not show that
    // no other copy was left in the log.
    EXPECT_EQ(session.archiveEntry(body, "TrafficLog.txt").find("6629fae4"), std::string::npos);
    // One Send gives one upload; the declined report does not follow later.
    EXPECT_FALSE(fs::exists(received() / "upload-2.head"));
}
} // namespace
