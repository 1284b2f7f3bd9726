// The attachment agents' queues on clients that answer on command: three transfers at a time, the newest first,
// duplicates, cancels, released handles, the client pool, the upload reports and when a download is needed.
#include "Messaging_TestTransfers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace TransferTest;
using Softphone::Messaging::MediaDownload::DownloadHandle;
using Softphone::Messaging::MediaUpload::UploadHandle;
using Reports = std::vector<std::string>;

// The agent is built on the server and an account from globals, so it is declared after both and
// destroyed before them. Handles are locals of the tests and normally go before the agent does.
struct TransferQueueFixture : ::testing::Test
{
    // Every report as "<attachment id> <success>".
    Softphone::Messaging::MediaDownload::Agent::Completion recorder()
    {
        // The callback writes into the fixture through this. A cancelled transfer also reads
        // "failed", since only the success flag is looked at.
        return [this](const Softphone::EventHistory::Event::AttachmentStatusInfo& info) {
            reports.push_back(std::to_string(info.attachmentId) + (info.success ? " ok" : " failed"));
        };
    }
    static std::string url(int32_t n) { return "http://files.example/" + std::to_string(n); }
    // A message whose attachments 1..count fetch url(n).
    static HistoryEventPointer messageWith(uint32_t id, int32_t count)
    {
        // Attachment ids are the message id times ten plus n, and the URL carries the same number:
        // message 1 has 11, 12 and so on, message 2 has 21, 22. So a number in a report or URL
        // names both the message and the attachment.
        HistoryEventPointer event = message(id);
        for (int32_t n = 1; n <= count; ++n)
            attach(event, id * 10 + uint32_t(n), url(int32_t(id * 10) + n));
        return event;
    }

    qor::test::temp_folder folder;
    TransferContext context{folder};
    Registrator::test::Globals globals;
    FakeServer server;
    FakeDownloadAgent agent{globals.account(), server};
    Reports reports;
};

// Answers take effect inside the call to answer(): status, report and the start of the next
// transfer can be checked right after it, without running the loop.
TEST_F(TransferQueueFixture, ThreeRunAtOnceAndAFreedSlotTakesTheNewestWaiting)
{
    const HistoryEventPointer event = messageWith(1, 5);
    // The handles are kept because a released one silences its download, and the reports are
    // checked at the end.
    std::vector<qor::auto_ptr<DownloadHandle>> handles;
    for (uint32_t id = 11; id <= 15; ++id)
        handles.push_back(agent.download(event, id, recorder()));
    EXPECT_EQ(server.started, (std::vector<std::string>{url(11), url(12), url(13)}));
    // The statuses are compared as plain numbers here, which pins their values: 3 for the
    // transfers that started, 8 for those that wait.
    EXPECT_EQ((std::vector<int32_t>{statusOf(event, 11), statusOf(event, 12), statusOf(event, 13), statusOf(event, 14),
                                    statusOf(event, 15)}),
              (std::vector<int32_t>{3, 3, 3, 8, 8}));
    EXPECT_TRUE(agent.hasActiveTransfers());

    server.client(url(12))->answer("200", "twelve");
    EXPECT_EQ(statusOf(event, 12), Attachment::downloaded);
    // 14 has waited longer than 15, yet 15 gets the slot that 12 leaves. 14 follows only when 11
    // ends.
    EXPECT_EQ(server.started.back(), url(15));
    EXPECT_EQ(statusOf(event, 14), Attachment::queuedForDownload);
    // The freed client served the fifth: no fourth client was made.
    EXPECT_EQ(server.made, 3);
    server.client(url(11))->answer("200", "eleven");
    EXPECT_EQ(server.started.back(), url(14));
    for (const uint32_t id : {13u, 14u, 15u})
        server.client(url(int32_t(id)))->answer("200", "more");
    settle();
    EXPECT_FALSE(agent.hasActiveTransfers());
    // Reports come in the order of the answers, not of the requests: 12 was answered before 11.
    EXPECT_EQ(reports, (Reports{"12 ok", "11 ok", "13 ok", "14 ok", "15 ok"}));
    // With nothing left to fetch, all three clients are back in the pool.
    EXPECT_EQ(agent.queue().idleClients(), 3);
}

TEST_F(TransferQueueFixture, WhatDownloadDeclines)
{
    const HistoryEventPointer event = messageWith(1, 6);
    // Marked as downloaded by hand, so that the request for 14 below is declined for its status
    // alone.
    event->findAttachment(14)->status = Attachment::downloaded;
    const qor::auto_ptr<DownloadHandle> first = agent.download(event, 11, recorder());
    ASSERT_TRUE(first);
    // Already active, whatever the event: no handle, and the new callback is never called.
    HistoryEventPointer copy = message(2);
    // The copy is a different message, with id 2, that carries an attachment with the same id 11.
    // That the request is declined shows that active transfers are matched by attachment id and
    // not by event.
    attach(copy, 11, url(11));
    bool called = false;
    EXPECT_FALSE(agent.download(copy, 11, [&](const auto&) { called = true; }));
    EXPECT_FALSE(agent.download(event, 99, recorder()));
    EXPECT_FALSE(agent.download(event, 14, recorder()));
    EXPECT_FALSE(agent.download({}, 11, recorder()));

    // Only queued: a second handle and a second queue entry.
    const qor::auto_ptr<DownloadHandle> h12 = agent.download(event, 12, recorder());
    const qor::auto_ptr<DownloadHandle> h13 = agent.download(event, 13, recorder());
    const qor::auto_ptr<DownloadHandle> h15 = agent.download(event, 15, recorder());
    const qor::auto_ptr<DownloadHandle> again = agent.download(event, 15, recorder());
    ASSERT_TRUE(h15 && again);
    EXPECT_NE(h15->transfer().transferId, again->transfer().transferId);
    // Transfer ids are handed out in sequence, so two requests for one attachment can still be
    // told apart and cancelled one by one.
    EXPECT_EQ(again->transfer().transferId, h15->transfer().transferId + 1);
    EXPECT_EQ(agent.queue().queued(), 2);

    // The second entry starts first; the first one then finds it active elsewhere and runs again after it.
    server.client(url(11))->answer("200", "x");
    // The freed slot goes to the newer entry for 15, the one held by "again". 12 and 13 stay
    // unanswered to the end, so the entries for 15 share this one slot.
    EXPECT_EQ(server.started.back(), url(15));
    server.client(url(15))->answer("200", "y");
    // The earlier entry runs too, into a file of its own: the placed file keeps its bytes.
    ASSERT_TRUE(server.client(url(15)));
    server.client(url(15))->answer("200", "z");
    std::vector<std::string> contents;
    // The names of the stored files are not what matters here, so the contents are gathered and
    // sorted before they are compared. Three files for two attachments show that the second
    // download of 15 did not overwrite the first.
    for (const std::string& name : tree(folder.root() / "test.app.storage/Data/Attachments"))
        contents.push_back(qor::test::read_file(folder.root() / "test.app.storage/Data/Attachments" / name));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"x", "y", "z"}));
    settle();
    EXPECT_FALSE(called);
    // 15 is reported twice, once for each of its handles.
    EXPECT_EQ(reports, (Reports{"11 ok", "15 ok", "15 ok"}));
}

TEST_F(TransferQueueFixture, CancelOfAnEventEndsItsActiveAndQueuedTransfersAndServesAnother)
{
    const HistoryEventPointer mine = messageWith(1, 2);
    const HistoryEventPointer other = messageWith(2, 3);
    std::vector<qor::auto_ptr<DownloadHandle>> handles;
    // The order of requests sets the scene: 21, 22 and 11 take the three slots, while 23 and then
    // 12 wait.
    handles.push_back(agent.download(other, 21, recorder()));
    handles.push_back(agent.download(other, 22, recorder()));
    handles.push_back(agent.download(mine, 11, recorder()));
    handles.push_back(agent.download(other, 23, recorder()));
    handles.push_back(agent.download(mine, 12, recorder()));
    ASSERT_EQ(statusOf(mine, 11), Attachment::downloading);
    ASSERT_EQ(statusOf(mine, 12), Attachment::queuedForDownload);

    // Another event object with the same id names the same message.
    const HistoryEventPointer sameId = message(1);
    agent.cancel(sameId);
    EXPECT_EQ(statusOf(mine, 11), Attachment::cancelled);
    EXPECT_EQ(statusOf(mine, 12), Attachment::cancelled);
    EXPECT_EQ(reports, (Reports{"11 failed", "12 failed"}));
    // Newest first would give the slot freed by 11 to 12, which was queued after 23. As 12 belongs
    // to the cancelled message, 23 gets it.
    EXPECT_EQ(server.started.back(), url(23));
    EXPECT_EQ(statusOf(other, 23), Attachment::downloading);
    // The abandoned request's client is destroyed once the loop runs, and its completion never runs.
    settle();
    // A client whose request was cancelled is destroyed and not returned to the pool.
    EXPECT_EQ(server.destroyed, 1);
    // Nothing of this message is active or queued any more, so a second cancel adds no report.
    agent.cancel(mine);
    EXPECT_EQ(reports.size(), 2u);

    // One attachment of an event by its id; a transfer by its id.
    agent.cancel(other, 22);
    EXPECT_EQ(statusOf(other, 22), Attachment::cancelled);
    // handles[0] belongs to 21, the first request. The argument is the transfer id from the
    // handle, not the attachment id.
    agent.cancel(handles[0]->transfer().transferId);
    EXPECT_EQ(statusOf(other, 21), Attachment::cancelled);
    EXPECT_EQ(reports, (Reports{"11 failed", "12 failed", "22 failed", "21 failed"}));
    // The transfer that took the freed slot is untouched by the two narrower cancels and still has
    // its client.
    EXPECT_TRUE(server.client(url(23)));
}

TEST_F(TransferQueueFixture, AReleasedHandleSilencesItsDownloadOrCancelsIt)
{
    const HistoryEventPointer event = messageWith(1, 2);
    // The returned handle is dropped at the end of this statement. The download goes on and stores
    // its file, but the recorder is not called.
    agent.download(event, 11, recorder());
    server.client(url(11))->answer("200", "kept");
    EXPECT_EQ(statusOf(event, 11), Attachment::downloaded);
    EXPECT_TRUE(reports.empty());

    qor::auto_ptr<DownloadHandle> handle = agent.download(event, 12, recorder());
    // The mark by itself ends nothing; it changes what releasing the handle does, from silencing
    // the download to cancelling it. Even then no report is made.
    handle->markForCancel();
    handle.reset();
    EXPECT_EQ(statusOf(event, 12), Attachment::cancelled);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(agent.hasActiveTransfers());

    // A handle that outlives its agent lets go of nothing.
    qor::auto_ptr<DownloadHandle> late;
    {
        FakeDownloadAgent shortLived(globals.account(), server);
        // The cancel above left 12 cancelled, so it is put back to fresh before it is requested
        // again.
        event->findAttachment(12)->status = Attachment::fresh;
        late = shortLived.download(event, 12, recorder());
        late->markForCancel();
    }
    // Marked for cancel, the handle would normally turn to its agent here. That agent is gone, so
    // the release must do nothing.
    late.reset();
    EXPECT_TRUE(reports.empty());
}

TEST_F(TransferQueueFixture, FailuresEndAtDownloadFailedAndAFailedClientIsNotPooled)
{
    const HistoryEventPointer event = messageWith(1, 4);
    // Attachment 19 has an empty URL and is added last, which matters for the two pop_back calls
    // at the end.
    attach(event, 19, "");
    std::vector<qor::auto_ptr<DownloadHandle>> handles;
    handles.push_back(agent.download(event, 11, recorder()));
    server.client(url(11))->fail();
    settle();
    EXPECT_EQ(statusOf(event, 11), Attachment::downloadFailed);
    // A request that breaks off costs its client: it is destroyed and the pool stays empty.
    EXPECT_EQ(server.destroyed, 1);
    EXPECT_EQ(agent.queue().idleClients(), 0);

    handles.push_back(agent.download(event, 12, recorder()));
    server.client(url(12))->answer("503", "busy");
    settle();
    EXPECT_EQ(statusOf(event, 12), Attachment::downloadFailed);
    // A 503 fails the download just the same, but the exchange itself was complete, so this client
    // goes back to the pool.
    EXPECT_EQ(agent.queue().idleClients(), 1);

    // No URL: failed at once, before any file is made.
    handles.push_back(agent.download(event, 19, recorder()));
    EXPECT_EQ(statusOf(event, 19), Attachment::downloadFailed);
    EXPECT_EQ(attribute(event, 19, "contentPath"), "<none>");

    // A refused start.
    server.refuse = true;
    // The start fails inside download(), so the status is final as soon as the call returns.
    handles.push_back(agent.download(event, 13, recorder()));
    EXPECT_EQ(statusOf(event, 13), Attachment::downloadFailed);
    server.refuse = false;

    // The attachment gone while queued.
    handles.push_back(agent.download(event, 14, recorder()));
    EXPECT_EQ(statusOf(event, 14), Attachment::downloading);
    // The first pop_back removes 19, the second 14, whose request is still running.
    event->attachments.pop_back();
    event->attachments.pop_back();
    server.client(url(14))->answer("200", "orphan");
    // The answer for 14 was a 200, yet it is reported as failed, because the event no longer has
    // the attachment it was fetched for.
    EXPECT_EQ(reports, (Reports{"11 failed", "12 failed", "19 failed", "13 failed", "14 failed"}));
    EXPECT_FALSE(agent.hasActiveTransfers());
}

TEST_F(TransferQueueFixture, ReportsReachTheOwnerOnlyWhileItListens)
{
    std::vector<std::string> heard;
    agent.onProgress = [&](const Softphone::EventHistory::Event::AttachmentProgressInfo& info) {
        heard.push_back("progress " + std::to_string(info.attachmentId) + " " + std::to_string(info.transferred) + "/" +
                        std::to_string(info.total));
    };
    agent.onFinished = [&](const Softphone::EventHistory::Event::AttachmentInfo& info) {
        heard.push_back("finished " + std::to_string(info.attachmentId));
    };
    const HistoryEventPointer event = messageWith(1, 2);
    // The handle is dropped at once, which silences only a completion callback. onProgress and
    // onFinished belong to the agent and are still called.
    agent.download(event, 11, recorder());
    ASSERT_TRUE(server.client(url(11)));
    EXPECT_EQ(server.client(url(11))->options_.max_redirects, 5);
    const qor::network::http::headers& fields = server.client(url(11))->options_.request_options.default_headers;
    // Both lookups are checked before they are dereferenced below, as a missing header would give
    // nothing to read.
    ASSERT_TRUE(fields.value_of("X-Client") && fields.value_of("User-Agent"));
    EXPECT_EQ(text(*fields.value_of("X-Client")), "voriv");
    EXPECT_EQ(text(*fields.value_of("User-Agent")), text(context.makeDefaultUserAgent()));
    server.client(url(11))->answer("200", std::string(5000, 'a'));
    agent.download(event, 12, recorder());
    server.client(url(12))->answer("404", "gone");
    // The 5000 bytes are reported in steps of at most 4096: first 4096, then the remaining 904
    // bring the total to 5000. Attachment 12, answered with 404, adds neither progress nor a
    // finished entry.
    EXPECT_EQ(heard, (std::vector<std::string>{"progress 11 4096/5000", "progress 11 5000/5000", "finished 11"}));
}

TEST(MediaUploadAgent, QueuesEveryAttachmentNotUploadedAndReportsTheMessageOnce)
{
    qor::test::temp_folder folder;
    TransferContext context{folder};
    Registrator::test::Globals globals;
    using Agent = Softphone::Messaging::MediaUpload::Agents::GenericHttpAgent;
    // The registration gives no agent for this account, which has no settings of its own, so the
    // test constructs one directly.
    EXPECT_FALSE(Agent::registration().create(globals.account()));
    Agent agent(globals.account());
    std::vector<std::string> reports;
    // Both words are written even when a list is empty: "failed 2 3 cancelled" means that 2 and 3
    // failed and nothing was cancelled.
    const auto recorder = [&](const Softphone::EventHistory::Event::AttachmentsStatusInfo& info) {
        std::string line = "failed";
        for (const uint32_t id : info.failed)
            line += " " + std::to_string(id);
        line += " cancelled";
        for (const uint32_t id : info.cancelled)
            line += " " + std::to_string(id);
        reports.push_back(line);
    };

    const HistoryEventPointer done = message(1);
    attach(done, 1, "").status = Attachment::uploaded;
    attach(done, 2, "").status = Attachment::uploaded;
    // With nothing left to upload there is no handle, and the recorder is not called either.
    EXPECT_FALSE(agent.upload(done, recorder));
    EXPECT_TRUE(reports.empty());

    // Attachments without a file: each start fails at once, and the message is told once.
    const HistoryEventPointer event = message(2);
    // Already uploaded, so it is left out of the transfers and appears in neither list of the
    // report.
    attach(event, 1, "").status = Attachment::uploaded;
    attach(event, 2, "");
    attach(event, 3, "");
    // The record of the attachment that completed the message lets go of the agent; its sibling's stays linked,
    // so the handle is returned.
    qor::auto_ptr<UploadHandle> handle = agent.upload(event, recorder);
    EXPECT_TRUE(handle);
    EXPECT_EQ(statusOf(event, 2), Attachment::uploadFailed);
    EXPECT_EQ(statusOf(event, 3), Attachment::uploadFailed);
    // One line for two failures: the report waits until the last attachment of the message has
    // ended and then names both.
    EXPECT_EQ(reports, (std::vector<std::string>{"failed 2 3 cancelled"}));
    EXPECT_FALSE(agent.hasActiveTransfers());
    handle.reset();

    // One attachment: its report forgets it, and no handle is left to return.
    const HistoryEventPointer single = message(3);
    attach(single, 1, "");
    // An empty handle does not mean here that nothing was tried. Unlike the message with
    // everything uploaded, this one has been reported by the time the call returns.
    EXPECT_FALSE(agent.upload(single, recorder));
    EXPECT_EQ(reports.back(), "failed 1 cancelled");
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(TransferQueueFixture, NeedsDownloadFollowsTheSizeLimitOfTheNetworkInUse)
{
    // One row of the table: the account settings and network in force, the state of the
    // attachment, and the answer expected from needsDownload.
    struct Case
    {
        const char* name;
        Values account;
        Softphone::Network::Type network;
        // An empty text leaves the contentLength attribute out altogether, which stands for an
        // unknown size.
        const char* length;
        int32_t status;
        bool hasFile;
        bool applyLimit;
        bool expected;
    };
    const Softphone::Network::Type wifi = Softphone::Network::Type::WiFi;
    const Softphone::Network::Type cellular = Softphone::Network::Type::Cellular;
    // A limit of -1 means none, and the limit itself is still allowed: with 1000, a length of 1000
    // passes and 1001 does not. The 3G setting counts on cellular only, so 1001 is refused there
    // and accepted on Wi-Fi. An unknown size passes even a limit of 0. A failed download is wanted
    // again although a contentPath is set, while the same path without that status means no
    // download.
    const Case cases[] = {
        {"no limit, 50 MB", {{"maxAutomaticDownloadContentSize", "-1"}}, wifi, "52428800", 0, false, true, true},
        {"equal to the limit", {{"maxAutomaticDownloadContentSize", "1000"}}, wifi, "1000", 0, false, true, true},
        {"above the limit", {{"maxAutomaticDownloadContentSize", "1000"}}, wifi, "1001", 0, false, true, false},
        {"limit not applied", {{"maxAutomaticDownloadContentSize", "1000"}}, wifi, "1001", 0, false, false, true},
        {"cellular limit on cellular",
         {{"maxAutomaticDownloadContentSize", "-1"}, {"maxAutomaticDownloadContentSize3G", "1000"}},
         cellular,
         "1001",
         0,
         false,
         true,
         false},
        {"cellular limit on Wi-Fi",
         {{"maxAutomaticDownloadContentSize", "-1"}, {"maxAutomaticDownloadContentSize3G", "1000"}},
         wifi,
         "1001",
         0,
         false,
         true,
         true},
        {"unknown size", {{"maxAutomaticDownloadContentSize", "0"}}, wifi, "", 0, false, true, true},
        {"failed before", {}, wifi, "10", Attachment::downloadFailed, true, true, true},
        {"has a file", {}, wifi, "10", 0, true, true, false},
        {"downloaded", {}, wifi, "10", Attachment::downloaded, false, true, false},
        {"queued", {}, wifi, "10", Attachment::queuedForDownload, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent, shared by all the rows, gets a new account each time, so limits from one row
        // do not carry over to the next.
        agent.updateAccount(globals.account(c.account));
        context.network = c.network;
        const HistoryEventPointer event = message(1);
        Attachment& attachment = attach(event, 1, url(1));
        if (*c.length)
            attachment.setAttribute("contentLength", Attribute{0, qor::string(c.length)});
        if (c.hasFile)
            attachment.setAttribute("contentPath", Attribute{0, qor::string("/nowhere/x")});
        attachment.status = c.status;
        EXPECT_EQ(agent.needsDownload(event, 1, c.applyLimit), c.expected);
        // The event has no attachment 2, so the answer is false in every row, with or without the
        // limit.
        EXPECT_FALSE(agent.needsDownload(event, 2, c.applyLimit));
    }
}
} // namespace
