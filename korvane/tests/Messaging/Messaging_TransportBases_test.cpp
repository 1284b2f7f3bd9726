// The transport bases: the messages every base cancels, notification times, message events for a party and the MSRP
// transfers' kind name.
#include "Messaging/Messaging_FileTransferMsrp.h"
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
using Softphone::Messaging::test::text;

struct TransportBases : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    Softphone::Messaging::test::DeletingStorage storage;
};

TEST_F(TransportBases, TheBasesCancelWhatWasPostedToThem)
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
