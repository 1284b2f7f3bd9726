// The transport bases: what the group base does with each end of an avatar download and which streams it fetches,
// the order of its teardown and the messages every base cancels, notification times, message events for a party and
// the MSRP transfers' kind name.
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "Messaging/Messaging_GroupManagement.h"
#include "Messaging/Messaging_Routines.h"

#include "Messaging_TestTransport.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::StreamPointer;
using Softphone::Messaging::test::text;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

// Journals the downloads asked of it and the fetches of stream information; its state records what the base
// had let go of when it was deleted.
class ProbeGroups final : public Groups::Base
{
public:
    // Deleted while only the base is left of its transport.
    struct Probe final : Groups::State
    {
        Probe(const Groups::Base& owner, std::vector<std::string>& log) : mOwner(owner), mLog(log) {}
        ~Probe() override
        {
            mLog.push_back("state deleted, streams " + std::to_string(mOwner.streams().size()) + ", account " +
                           text(mOwner.accountId()));
        }
        const Groups::Base& mOwner;
        std::vector<std::string>& mLog;
    };

    ProbeGroups(Softphone::EventHistory::Storage& storage, std::vector<std::string>& log)
        : Base(&tagOfClass, storage), journal(log)
    {
        mState = qor::auto_ptr<Groups::State>(new Probe(*this, log));
        mAccountId = qor::string("a1");
    }

    Softphone::Messaging::TransportKind kind() const override { return "probe"; }
    bool isWorkInProgress() const override { return false; }
    void manage(StreamPointer stream) { mStreams.push_back(std::move(stream)); }

    std::vector<AvatarDownload> downloads;
    std::vector<std::string>& journal;

protected:
    bool downloadAvatar(const AvatarDownload& download) override
    {
        downloads.push_back(download);
        journal.push_back("download " + text(download.url));
        return true;
    }
    void fetchStreamInfo() override { journal.push_back("stream info"); }

private:
    static const int tagOfClass;
};
const int ProbeGroups::tagOfClass = 0;

std::string attributeOf(const EventStream& stream, const char* key)
{
    const auto* found = stream.attributes.find_entry(qor::array_const_ref<char>(key));
    return found ? text(found->value.value) : "<none>";
}

struct GroupBaseFixture : ::testing::Test
{
    StreamPointer groupWithAvatar(const char* key, const char* url, const char* checksum)
    {
        StreamPointer stream(new EventStream(key));
        stream->attributes.setText("avatarUrl", "https://old.example/a.png");
        stream->attributes.setText("avatarChecksum", "old");
        stream->attributes.setText("avatarUrlToDownload", url);
        if (checksum)
            stream->attributes.setText("avatarChecksumToDownload", checksum);
        groups->manage(stream);
        return stream;
    }
    double retryOf(const EventStream& stream) const
    {
        const qor::json::value* retry = stream.properties.find("avatarDownloadRetry");
        return retry ? retry->to_double() : -1;
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    Softphone::Messaging::test::DeletingStorage storage;
    std::vector<std::string> journal;
    std::unique_ptr<ProbeGroups> groups = std::make_unique<ProbeGroups>(storage, journal);
};

TEST_F(GroupBaseFixture, EachEndOfAnAvatarDownload)
{
    const struct
    {
        const char* name;
        int32_t result;
        int32_t status;
        const char* checksum;
        // "avatarUrl", "avatarChecksum", whether the pending avatar stays, whether a retry time is set.
        const char* url;
        const char* storedChecksum;
        bool pending;
        bool retry;
    } cases[] = {
        {"arrived", 1, 200, "c1", "https://new.example/b.png", "c1", false, false},
        {"arrived without a checksum", 1, 200, nullptr, "https://new.example/b.png", "", false, false},
        {"not found", 0, 404, "c1", "https://old.example/a.png", "old", false, false},
        {"refused", 0, 499, "c1", "https://old.example/a.png", "old", false, false},
        {"busy", 0, 503, "c1", "https://old.example/a.png", "old", true, true},
        {"no answer", 0, 0, "c1", "https://old.example/a.png", "old", true, true},
        {"a redirect not followed", 0, 302, "c1", "https://old.example/a.png", "old", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("gen:") + c.name;
        const StreamPointer stream = groupWithAvatar(key.c_str(), "https://new.example/b.png", c.checksum);
        qor::json::value earlier;
        earlier.as_real() = 1;
        stream->properties.set("avatarDownloadRetry", std::move(earlier));
        groups->fetchNewAvatars();
        ASSERT_EQ(groups->downloads.size(), 1u);
        const Groups::Base::AvatarDownload download = groups->downloads.back();
        EXPECT_TRUE(download.newPath);
        EXPECT_EQ(text(download.path.value).rfind("%data%/", 0), 0u);
        groups->downloads.clear();
        journal.clear();

        const double before = qor::time::absolute_time::now_local();
        groups->onAvatarDownloaded(download, c.result, c.status);
        EXPECT_EQ(attributeOf(*stream, "avatarUrl"), c.url);
        EXPECT_EQ(attributeOf(*stream, "avatarChecksum"), c.storedChecksum);
        EXPECT_EQ(attributeOf(*stream, "avatarUrlToDownload") != "<none>", c.pending);
        EXPECT_EQ(attributeOf(*stream, "avatarChecksumToDownload") != "<none>", c.pending && c.checksum);
        EXPECT_EQ(attributeOf(*stream, "avatarPath") != "<none>", c.result == 1);
        if (c.retry)
            EXPECT_NEAR(retryOf(*stream), before + 600, 1);
        else if (c.result == 1)
            EXPECT_EQ(retryOf(*stream), -1) << "cleared";
        else
            EXPECT_EQ(retryOf(*stream), 1) << "left as it was";

        // The fetch that follows runs once, and finds the stream due or not.
        groups->scheduleFetchNewAvatars();
        clock.run_ready();
        EXPECT_EQ(groups->downloads.size(), 0u) << "nothing pending or waiting for its retry";
        groups = std::make_unique<ProbeGroups>(storage, journal);
    }
}

TEST_F(GroupBaseFixture, OnlyDueStreamsAreFetchedAndAKnownPathIsReused)
{
    const StreamPointer due = groupWithAvatar("gen:due", "https://x.example/1", "c");
    due->attributes.set(qor::string("avatarPath"), Softphone::EventHistory::Attribute{0x800, qor::string("%data%/p")});
    const StreamPointer waiting = groupWithAvatar("gen:waiting", "https://x.example/2", "c");
    qor::json::value later;
    later.as_real() = qor::time::absolute_time::now_local() + 100;
    waiting->properties.set("avatarDownloadRetry", std::move(later));
    StreamPointer none(new EventStream("gen:none"));
    groups->manage(none);
    groups->fetchNewAvatars();
    ASSERT_EQ(groups->downloads.size(), 1u);
    EXPECT_EQ(text(groups->downloads[0].url), "https://x.example/1");
    EXPECT_FALSE(groups->downloads[0].newPath);
    EXPECT_EQ(text(groups->downloads[0].path.value), "%data%/p");
    groups->onAvatarDownloaded(groups->downloads[0], 1, 200);
    EXPECT_EQ(attributeOf(*due, "avatarPath"), "%data%/p");

    // Past the retry time the waiting one goes; the scheduled fetch runs once however often it is asked for.
    clock.advance(std::chrono::seconds(101));
    groups->downloads.clear();
    journal.clear();
    groups->scheduleFetchNewAvatars();
    groups->scheduleFetchNewAvatars();
    groups->scheduleFetchStreamInfo();
    groups->scheduleFetchStreamInfo();
    clock.run_ready();
    EXPECT_EQ(journal, (std::vector<std::string>{"download https://x.example/2", "stream info"}));
}

TEST_F(GroupBaseFixture, TeardownCancelsPostedWorkThenLetsStreamsGoBeforeTheState)
{
    const StreamPointer stream = groupWithAvatar("gen:g", "https://x.example/1", nullptr);
    groups->scheduleFetchNewAvatars();
    groups->scheduleFetchStreamInfo();
    const int32_t references = stream->referenceCount();
    groups.reset();
    EXPECT_EQ(stream->referenceCount(), references - 1);
    clock.run_ready();
    EXPECT_EQ(journal, (std::vector<std::string>{"state deleted, streams 0, account a1"}))
        << "no posted fetch ran after the end";
}

TEST_F(GroupBaseFixture, TheOtherBasesCancelWhatWasPostedToThem)
{
    bool ran = false;
    auto incoming = std::make_unique<Softphone::Messaging::test::TestIncoming>(&storage);
    auto outgoing = std::make_unique<Softphone::Messaging::test::TestTransport>(&storage);
    for (const void* owner : {static_cast<const void*>(incoming.get()), static_cast<const void*>(outgoing.get())})
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&ran] { ran = true; })), 0,
                                qor::message::dispatcher::immediate, owner, nullptr);
    incoming.reset();
    outgoing.reset();
    clock.run_ready();
    EXPECT_FALSE(ran);
}

TEST(MessagingRoutines, NotificationTimes)
{
    const double eight = qor::time::absolute_time::from_unix_seconds(1577865600);
    const struct
    {
        const char* json;
        double clockDifference;
        double expected;
    } cases[] = {
        {R"({"datetime":"2020-01-01T10:00:00+02:00"})", 0, eight},
        {R"({"datetime":"2020-01-01T08:00:00Z"})", 0, eight},
        {R"({"datetime":"2020-01-01t08:00:00z"})", 0, eight},
        {R"({"datetime":"2020-01-01T08:00:00.5-01:30"})", 0, eight + 0.5 + 5400},
        {R"({"datetime":"2020-01-01T08:00:00Z"})", 30, eight - 30},
        {R"({"status":"delivered"})", 0, 0},
        {R"({"datetime":1577865600})", 0, 0},
        {R"({"datetime":"2020-02-30T08:00:00Z"})", 0, 0},
        {R"({"datetime":"yesterday"})", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        qor::json::value parsed;
        ASSERT_TRUE(parsed.parse(qor::array_const_ref<char>(c.json)));
        EXPECT_DOUBLE_EQ(Softphone::Messaging::notificationTime(parsed.get_dict(), c.clockDifference), c.expected);
    }
}

TEST(MessagingRoutines, AMessageEventForAPartyAndTheMsrpKindName)
{
    Softphone::EventHistory::StreamParty party;
    party.genericUri = "sip:bob@example.com";
    party.currentTransportUri = "sip:bob@example.com";
    party.displayName = "Bob";
    const auto event = Softphone::Messaging::messageEventForParty("a7", party);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->eventType(), Softphone::EventHistory::EventType::message);
    EXPECT_EQ(text(event->accountId), "a7");
    ASSERT_TRUE(event->firstRemoteUser());
    EXPECT_EQ(text(event->firstRemoteUser()->genericUri), "sip:bob@example.com");
    EXPECT_EQ(text(event->firstRemoteUser()->displayName), "Bob");

    const FileTransfer::Msrp transfer(FileTransfer::Base::EventPointer(), nullptr);
    EXPECT_EQ(text(transfer.kind()), "msrp");
    EXPECT_EQ(transfer.kind().data(), FileTransfer::Msrp::kindName.data()) << "one constant text";
}
} // namespace
