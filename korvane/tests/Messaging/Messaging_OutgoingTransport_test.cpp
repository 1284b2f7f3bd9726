// The outgoing transport base: its queue of waiting messages, which follows the history's removals, and the
// delivered and displayed notifications that go once each.
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_Transports.h"
#include "core/qor_time.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::FakeEventHistory;
using Registrator::test::text;
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::MessageEvent;
using Softphone::EventHistory::MessageResult;
using MessagePointer = Softphone::EventHistory::EventPointer<MessageEvent>;
using Type = MessageEvent::DeliveryNotificationType;

// Journals what it sends as "send <label>" and "body <kind> <body>"; a body goes when `bodiesGo` is set.
class JournalTransport final : public Softphone::Messaging::OutgoingTransport::Base
{
public:
    explicit JournalTransport(Softphone::EventHistory::Storage* storage) : Base(storage) {}

    Softphone::Messaging::TransportKind kind() const override { return "journal"; }
    void updateAccount(const Registrator::Account&) override {}
    bool isWorkInProgress() const override { return false; }
    bool send(const MessagePointer& event) override
    {
        journal.push_back("send " + text(event->streamKey));
        return true;
    }
    using Base::completeDisplayNotificationInfo;

    std::vector<std::string> journal;
    bool bodiesGo = true;

protected:
    bool sendNotificationBody(const MessagePointer&, Type type, const qor::string& body) override
    {
        journal.push_back("body " + std::to_string(int(type)) + " " + text(body));
        return bodiesGo;
    }
};

MessagePointer message(const char* label)
{
    MessagePointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message));
    event->streamKey = qor::string(label);
    return event;
}

void setText(MessageEvent& event, const char* key, const char* value)
{
    event.attributes.set(qor::array_const_ref<char>(key), Attribute{0, qor::string(value)});
}

bool has(const MessageEvent& event, const char* key)
{
    return event.attributes.find_entry(qor::array_const_ref<char>(key)) != nullptr;
}

TEST(OutgoingTransportQueue, MessagesWaitInOrderAndOneRemovedFromTheHistoryLeavesAsFailed)
{
    FakeEventHistory history;
    JournalTransport transport(&history);
    std::vector<std::string> finished;
    transport.onMessageEvent = [&](Softphone::Messaging::OutgoingTransport::Base&, const MessagePointer& event, Type) {
        finished.push_back(text(event->streamKey));
    };

    MessagePointer one = message("one"), two = message("two"), three = message("three");
    one->setMessageResult(MessageResult::failed);
    EXPECT_TRUE(transport.queueMessage(one));
    EXPECT_TRUE(transport.queueMessage(two));
    EXPECT_FALSE(transport.queueMessage(two)) << "queued once";
    EXPECT_FALSE(transport.queueMessage(MessagePointer()));
    EXPECT_TRUE(transport.queueMessage(three));
    EXPECT_EQ(one->getMessageResult(), MessageResult::sending);
    EXPECT_EQ(history.stored.size(), 3u);
    EXPECT_EQ(history.mEventRemovedListeners.size(), 1);

    history.mEventRemovedListeners.find(&transport)
        ->
        operator()(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>(two));
    EXPECT_EQ(finished, std::vector<std::string>{"two"});
    EXPECT_EQ(two->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(transport.queuedMessages().size(), 2);

    EXPECT_TRUE(transport.sendNextQueuedMessage());
    EXPECT_TRUE(transport.sendNextQueuedMessage());
    EXPECT_FALSE(transport.sendNextQueuedMessage());
    EXPECT_EQ(transport.journal, (std::vector<std::string>{"send one", "send three"}));
    EXPECT_TRUE(history.mEventRemovedListeners.empty()) << "an empty queue follows no removals";

    EXPECT_TRUE(transport.queueMessage(message("four")));
    EXPECT_EQ(history.mEventRemovedListeners.size(), 1);
}

TEST(OutgoingTransportQueue, ATransportGoneFollowsTheHistoryNoMore)
{
    FakeEventHistory history;
    {
        JournalTransport transport(&history);
        transport.queueMessage(message("one"));
    }
    EXPECT_TRUE(history.mEventRemovedListeners.empty());
    JournalTransport alone(nullptr);
    EXPECT_TRUE(alone.queueMessage(message("one"))) << "without storage the message still waits";
}

TEST(DispositionNotifications, EachGoesOnceAndAgainOnlyAfterItFailed)
{
    JournalTransport transport(nullptr);
    std::vector<std::string> failed;
    transport.onNotificationFailed = [&](Softphone::Messaging::OutgoingTransport::Base&, const MessagePointer&,
                                         Type type) { failed.push_back(std::to_string(int(type))); };
    MessagePointer event = message("m");
    setText(*event, "pendingDeliveredDnInfo", "<delivered/>");

    EXPECT_TRUE(transport.sendDeliveredNotification(event));
    EXPECT_FALSE(transport.sendDeliveredNotification(event)) << "one under way";
    transport.onNotificationSent(event, Type::delivered, false);
    EXPECT_EQ(failed, std::vector<std::string>{"1"});
    EXPECT_TRUE(has(*event, "pendingDeliveredDnInfo")) << "kept for the next try";
    EXPECT_TRUE(transport.sendDeliveredNotification(event));
    event->markStored();
    transport.onNotificationSent(event, Type::delivered, true);
    EXPECT_FALSE(has(*event, "pendingDeliveredDnInfo"));
    EXPECT_EQ(event->storageState(), Softphone::EventHistory::StorageState::modified);
    EXPECT_FALSE(transport.sendDeliveredNotification(event)) << "nothing left to send";
    EXPECT_EQ(transport.journal, (std::vector<std::string>{"body 1 <delivered/>", "body 1 <delivered/>"}));

    MessagePointer bare = message("bare");
    EXPECT_FALSE(transport.sendDisplayedNotification(bare));
    EXPECT_TRUE(bare->properties.get("displayedDnSending").get_bool()) << "the flag stays until reloaded";
}

TEST(DispositionNotifications, TheDisplayedBodyGetsItsTimeWhenTheUserSawTheMessage)
{
    JournalTransport transport(nullptr);
    MessagePointer event = message("m");
    setText(*event, "displayedDnInfo", R"({"display-notification":{"id":"x"}})");
    EXPECT_TRUE(transport.sendDisplayedNotification(event));
    EXPECT_FALSE(has(*event, "displayedDnInfo"));
    ASSERT_TRUE(has(*event, "pendingDisplayedDnInfo"));
    qor::json::value sent;
    ASSERT_TRUE(sent.parse(event->attributes[qor::string("pendingDisplayedDnInfo")].value));
    const qor::json::dict& fields = sent.get_dict().get("display-notification").get_dict();
    EXPECT_EQ(text(fields.get("id").get_string()), "x");
    EXPECT_EQ(fields.get("datetime").get_string().size(), 24) << text(fields.get("datetime").get_string());
    EXPECT_FALSE(transport.sendDisplayedNotification(event)) << "one under way";
    EXPECT_EQ(transport.journal.size(), 1u);

    qor::time::parts ten;
    ten.year = 2024;
    ten.month = 1;
    ten.day = 1;
    ten.hour = 10;
    const double at = ten.to_absolute_time();
    struct Case
    {
        const char* body;
        const char* completed;
    };
    for (const Case& c : {
             Case{R"({"display-notification":{"clock_diff":2.5}})",
                  R"({"display-notification":{"datetime":"2024-01-01T10:00:02.500Z"}})"},
             Case{"not json", R"({"display-notification":{"datetime":"2024-01-01T10:00:00.000Z"}})"},
             Case{R"({"display-notification":[],"k":1})",
                  R"({"display-notification":{"datetime":"2024-01-01T10:00:00.000Z"},"k":1})"},
             Case{R"({"display-notification":{"clock_diff":"2"}})",
                  R"({"display-notification":{"datetime":"2024-01-01T10:00:00.000Z"}})"},
         })
        EXPECT_EQ(text(transport.completeDisplayNotificationInfo(c.body, at)), c.completed) << c.body;
}
} // namespace
