// Attachment downloads from nginx on 127.0.0.1 through the engine's HTTP client: a large file intact with rising
// progress, openssl's AES-256-CTR ciphertext decrypted and checked, redirects up to the limit, three transfers at a
// time against a slow server, a server error and the name from a Content-Disposition header.
#include "Messaging_TestTransfers.h"

#include "core/qor_base64.h"
#include "core/qor_hash_crc32.h"
#include "core/qor_hex.h"
#include "qor_test_base64.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace TransferTest;
using Softphone::Messaging::MediaDownload::Agents::GenericHttpAgent;
using Status = Softphone::EventHistory::Event::AttachmentStatusInfo;

// The text form of the checksum that the tests put in an attachment's "hash" attribute: the CRC-32
// of the bytes, written as a decimal number. The length is narrowed to 32 bits, so inputs have to
// stay below 4 GiB.
std::string crcText(const std::string& bytes)
{
    qor::hash::crc32::computer crc;
    crc.update(bytes.data(), uint32_t(bytes.size()));
    return std::to_string(crc.finish());
}

// Member order matters: `context` is built from `folder` and `agent` from the account in
// `globals`, so each has to be declared after what it uses. Destruction runs in reverse, so the
// agent goes first and nginx last.
struct DownloadPeers : ::testing::Test
{
    // Downloads and waits for the report; the status the attachment ends at.
    int32_t fetch(GenericHttpAgent& downloads, const HistoryEventPointer& event, uint32_t id)
    {
        // The completion callback only sets a flag, and the message loop runs here until it is
        // set. A timeout is recorded as a failure but doesn't stop the test: the status reached so
        // far is still returned, and the caller's comparison shows it.
        bool done = false;
        const auto handle = downloads.download(event, id, [&](const Status&) { done = true; });
        EXPECT_TRUE(qor::message_loop::run_until([&] { return done; }, 20000));
        return statusOf(event, id);
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/" + path;
    }
    std::string placed(const HistoryEventPointer& event, uint32_t id) const
    {
        const qor::optional<qor::filesystem2::path> path = event->findAttachment(id)->getPath();
        return path ? qor::test::read_file(text(path->to_native())) : "<none>";
    }

    // /r1 … /r6 redirect each to the next, /r6 to the file /hop.
    static std::string directives()
    {
        // `/slow/` is a prefix, so the limit of 1 KiB per second holds for each connection to a
        // file below it, while the `=` locations match one exact path. The header parameter is
        // spelled "FileName" in mixed case, so its lookup has to ignore case.
        std::string out =
            "    location /slow/ { limit_rate 1k; }\n"
            "    location = /busy { return 503; }\n"
            "    location = /named { add_header Content-Disposition 'attachment; FileName=report.pdf'; }\n";
        for (int32_t n = 1; n <= 6; ++n)
            out += "    location = /r" + std::to_string(n) + " { return 302 " +
                   (n < 6 ? "/r" + std::to_string(n + 1) : std::string("/hop")) + "; }\n";
        return out;
    }

    qor::test::nginx_peer nginx{directives()};
    qor::test::temp_folder folder;
    TransferContext context{folder};
    Registrator::test::Globals globals;
    GenericHttpAgent agent{globals.account()};
};

TEST_F(DownloadPeers, ALargeFileArrivesIntactWithRisingProgress)
{
    const std::string bytes = qor::test::random_bytes(1 << 20, 7);
    nginx.serve("big.bin", bytes);
    QOR_START_PEER(nginx.peer());
    std::vector<int64_t> received;
    int64_t total = 0;
    agent.onProgress = [&](const Softphone::EventHistory::Event::AttachmentProgressInfo& info) {
        received.push_back(info.transferred);
        total = info.total;
    };
    const HistoryEventPointer event = message(1);
    attach(event, 1, url("big.bin"), {{"hash", crcText(bytes)}, {"originalFilename", "big.bin"}});
    EXPECT_EQ(fetch(agent, event, 1), Attachment::downloaded);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size that arrived instead of a
    // megabyte of binary.
    EXPECT_TRUE(placed(event, 1) == bytes) << placed(event, 1).size();
    // Has to stop the test when it fails, because back() on an empty vector is undefined.
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(received.back(), int64_t(bytes.size()));
    EXPECT_EQ(total, int64_t(bytes.size()));
}

TEST_F(DownloadPeers, OpensslsCounterModeCiphertextDecryptsToThePlainFile)
{
    // 100007 bytes are 6250 AES blocks of 16 and 7 bytes more, so the last block is a partial one.
    // Counter mode adds no padding, and the ciphertext is as long as the plain file.
    const std::string plain = qor::test::random_bytes(100000 + 7, 11);
    const std::string key = qor::test::random_bytes(32, 12);
    folder.write("plain.bin", plain);
    qor::string hexKey;
    // openssl takes the key as hex, 64 digits for 32 bytes; the attachment carries the same key in
    // base64.
    qor::append_hex(
        hexKey,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.data()), int32_t(key.size())),
        true);
    // The 32 hex digits after -iv make up the 16-byte initial counter block. The attachment has no
    // attribute for it, so the downloader has to start from the same block by itself.
    ASSERT_EQ(qor::test::run_program({"openssl", "enc", "-aes-256-ctr", "-nosalt", "-K", text(hexKey), "-iv",
                                      std::string(32, '0'), "-in", folder.path("plain.bin"), "-out",
                                      nginx.served("secret.bin").string()}),
              0);
    QOR_START_PEER(nginx.peer());
    const HistoryEventPointer event = message(1);
    attach(event, 1, url("secret.bin"), {{"encryptionKey", qor::test::base64(key)}, {"hash", crcText(plain)}});
    EXPECT_EQ(fetch(agent, event, 1), Attachment::downloaded);
    EXPECT_TRUE(placed(event, 1) == plain);

    // The wrong key: the checksum of the plain bytes catches it.
    const std::string otherKey = qor::test::random_bytes(32, 13);
    // Counter mode turns out bytes under any key, with no padding to fail on, so a wrong key goes
    // unnoticed until the checksum is compared.
    attach(event, 2, url("secret.bin"), {{"encryptionKey", qor::test::base64(otherKey)}, {"hash", crcText(plain)}});
    EXPECT_EQ(fetch(agent, event, 2), Attachment::downloadFailed);
    EXPECT_EQ(attribute(event, 2, "x-downloader-response-code"), "600");
}

TEST_F(DownloadPeers, RedirectsAreFollowedUpToFive)
{
    nginx.serve("hop", "after the hops");
    QOR_START_PEER(nginx.peer());
    const HistoryEventPointer event = message(1);
    // From /r2 the way is r3, r4, r5, r6, hop: five redirects, the most that are followed.
    // Starting at /r1 below makes it six.
    attach(event, 1, url("r2"));
    EXPECT_EQ(fetch(agent, event, 1), Attachment::downloaded);
    EXPECT_EQ(placed(event, 1), "after the hops");
    attach(event, 2, url("r1"));
    EXPECT_EQ(fetch(agent, event, 2), Attachment::downloadFailed);
}

TEST_F(DownloadPeers, ThreeRunAgainstASlowServerWhileTheFourthWaits)
{
    // At 1 KiB per second each 64 KiB file needs about a minute, so none can finish and free a
    // place for the fourth within the 10-second wait.
    for (int32_t n = 0; n < 4; ++n)
        nginx.serve("slow/" + std::to_string(n), std::string(64 * 1024, char('a' + n)));
    QOR_START_PEER(nginx.peer());
    const HistoryEventPointer event = message(1);
    std::vector<qor::auto_ptr<Softphone::Messaging::MediaDownload::DownloadHandle>> handles;
    int64_t progress = 0;
    agent.onProgress = [&](const Softphone::EventHistory::Event::AttachmentProgressInfo&) { ++progress; };
    for (uint32_t n = 0; n < 4; ++n) {
        attach(event, n + 1, url("slow/" + std::to_string(n)));
        handles.push_back(agent.download(event, n + 1, {}));
    }
    // Counts progress calls from all transfers together, not the transfers that have reported.
    EXPECT_TRUE(qor::message_loop::run_until([&] { return progress >= 3; }, 10000));
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    // Comparing all four at once shows every status on a failure: 3 for those running, 8 for the
    // one waiting.
    EXPECT_EQ((std::vector<int32_t>{statusOf(event, 1), statusOf(event, 2), statusOf(event, 3), statusOf(event, 4)}),
              (std::vector<int32_t>{3, 3, 3, 8}));
    // Given the event without an attachment id, this ends the running transfers and also the
    // fourth, which was still waiting.
    agent.cancel(event);
    EXPECT_FALSE(agent.hasActiveTransfers());
    EXPECT_EQ(statusOf(event, 4), Attachment::cancelled);
}

TEST_F(DownloadPeers, AServerErrorFailsAndTheAttachmentIsNeededAgain)
{
    nginx.serve("named", "the report");
    QOR_START_PEER(nginx.peer());
    const HistoryEventPointer event = message(1);
    attach(event, 1, url("busy"));
    EXPECT_EQ(fetch(agent, event, 1), Attachment::downloadFailed);
    // An HTTP error leaves this attribute unset, unlike the checksum mismatch in the decryption
    // test, which sets it to 600.
    EXPECT_EQ(attribute(event, 1, "x-downloader-response-code"), "<none>");
    EXPECT_TRUE(agent.needsDownload(event, 1, true));
    attach(event, 2, url("missing"));
    EXPECT_EQ(fetch(agent, event, 2), Attachment::downloadFailed);

    // The URL ends in "named", so "report.pdf" can only come from the response header.
    attach(event, 3, url("named"));
    EXPECT_EQ(fetch(agent, event, 3), Attachment::downloaded);
    // The stored path keeps the folder as a placeholder; the last check finds the file in the real
    // folder under the test's root.
    EXPECT_EQ(attribute(event, 3, "contentPath"), "%downloads%/report.pdf");
    EXPECT_EQ(attribute(event, 3, "originalFilename"), "report.pdf");
    EXPECT_EQ(qor::test::read_file(folder.root() / "test.app.storage/Data/Attachments/report.pdf"), "the report");
}
} // namespace
