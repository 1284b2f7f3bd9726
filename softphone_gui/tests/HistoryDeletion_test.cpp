// History deletion over the SDK of the engine's test kit, its history in a real database, and the first account's
// scripted messaging transport, the boxes answered through Qt Test offscreen: the menu entries, the questions and
// their answers, what goes to the service and what is only removed here, and the synchronisation that holds
// message deletion back.
#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Outgoing.h"
#include "text/qor_mime_content_type.h"

#include "MessageBoxAnswers.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/CallManager/HistoryDeletion.h"
#include "Utils/GuiTranslate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Softphone::test::text;
using softphone_test::BoxAnswers;
using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;
using Softphone::Messaging::MessageDeletion;
using Softphone::Messaging::StreamDeletion;

const char* const streamKey = "single:sip:alice@example.com";

// Journals what it is asked to delete, by the names the test gave the messages; deletes nothing itself.
class ScriptedTransport final : public Softphone::Messaging::OutgoingTransport::Base
{
public:
    bool sendMessage(MessagePointer) override { return false; }
    qor::string getLastError() const override { return {}; }
    Softphone::Messaging::TransportKind kind() const override { return "scripted"; }
    MessagePointer deleteMessages(qor::array<MessageDeletion>& deletions) override
    {
        for (const MessageDeletion& deletion : deletions)
            journal.push_back("messages " + describe(deletion));
        return {};
    }
    MessagePointer deleteMessage(MessageDeletion deletion) override
    {
        journal.push_back("message " + describe(deletion));
        return {};
    }
    MessagePointer deleteStream(StreamDeletion deletion) override
    {
        journal.push_back("stream " + (deletion.stream ? text(deletion.stream->streamKey()) : std::string("-")) +
                          (deletion.here ? " for me" : " for everyone"));
        return {};
    }
    bool isLocalDeleteSupported() const override { return here; }
    bool isRemoteDeleteSupported() const override { return everywhere; }
    bool isSyncInProgress() const override { return syncing; }

    std::string describe(const MessageDeletion& deletion) const
    {
        const auto name = names.find(deletion.event ? deletion.event->eventId() : 0);
        return (name == names.end() ? std::string("?") : name->second) + " " + std::to_string(deletion.attachmentId) +
               (deletion.here ? " for me" : " for everyone");
    }

    bool here = false;
    bool everywhere = false;
    bool syncing = false;
    std::map<uint32_t, std::string> names;
    std::vector<std::string> journal;
};

// A calling account's agent whose messages go through the scripted transport.
class MessagingAgent final : public Call::test::CallingAgent
{
public:
    MessagingAgent(Registrator::test::Engine& engine, const Registrator::Account& account, ScriptedTransport& transport)
        : CallingAgent(engine, account), mTransport(transport)
    {
    }
    Softphone::Messaging::OutgoingTransport::Base* getOutgoingMessagingTransport() override { return &mTransport; }
    bool isMessagingConfigured() const override { return messaging; }

    bool messaging = false;

private:
    ScriptedTransport& mTransport;
};

// The conversation row of the message's attachment (0: of the message itself).
StreamEventsRowInfo attachmentRow(int32_t attachmentId)
{
    StreamEventsRowInfo row;
    row.kind = attachmentId ? StreamEventsRowKind::MessageAttachment : StreamEventsRowKind::Message;
    row.attachmentId = uint32_t(attachmentId);
    return row;
}

std::string tr(const char* key, const QStringList& arguments = {})
{
    return GuiTranslate::translate(key, arguments).toStdString();
}

// The offscreen session, the SDK over the test engine with the history kept per party, and the first account's
// transport (unless the test removes the account).
class HistoryDeletionTest : public ::testing::Test
{
protected:
    HistoryDeletionTest()
    {
        sdk.agentList.push_back(std::make_unique<MessagingAgent>(sdk.engine, sdk.engine.account("a1"), transport));
        sdk.agents.found.push_back(sdk.agentList.back().get());
        sdk.engine.settings().setActiveAccount(Registrator::test::ref("a1"));
    }

    // A stored message of the stream, named for the transport's journal.
    MessagePointer message(const std::string& name, EventHistory::Direction direction, int attachments = 0)
    {
        EventHistory::StreamParty party;
        party.genericUri = "sip:alice@example.com";
        MessagePointer made = EventHistory::MessageEvent::create("a1", party);
        made->direction = direction;
        qor::mime::content_type type;
        EXPECT_TRUE(type.parse(qor::array_const_ref<char>("image/png")));
        for (int index = 0; index < attachments; ++index)
            made->addAttachment(EventHistory::Event::Attachment::create(type));
        EventHistory::Event::ensureStream(EventHistory::EventPointer<EventHistory::Event>(made));
        made->store();
        transport.names[made->eventId()] = name;
        return made;
    }
    void callEvent()
    {
        Call::CallEventPointer made = Softphone::test::callEvent("sip:alice@example.com");
        EventHistory::Event::ensureStream(EventHistory::EventPointer<EventHistory::Event>(made));
        made->store();
    }
    // The events of the stream in the history, of the type (0: all).
    int count(uint32_t type = 0)
    {
        EventHistory::EventFilter filter;
        filter.streamKey = qor::string(streamKey);
        if (type)
            filter.eventType = type;
        EventHistory::EventQueryResult found;
        EXPECT_TRUE(sdk.root->events->queryEvents(found, filter, EventHistory::EventQueryBounds()));
        return found.entries.size();
    }
    void setPreference(const char* key, const char* value) { PreferenceStorage().writeString(key, value); }

    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk{false};
    ScriptedTransport transport;
};

TEST_F(HistoryDeletionTest, AllCallsAreRemovedHereOnlyAndAllMessagesGoToTheServiceOwnForEveryone)
{
    transport.here = transport.everywhere = true;
    callEvent();
    callEvent();
    message("own", EventHistory::Direction::outgoing);
    message("received", EventHistory::Direction::incoming, 2);
    ASSERT_EQ(count(), 4);
    {
        BoxAnswers answers({"yes"});
        EXPECT_FALSE(HistoryDeletion::confirmAndDeleteHistory(nullptr, HistoryDeletion::allCalls, streamKey, "Alice"));
        EXPECT_EQ(answers.shown,
                  std::vector<std::string>{tr("confirmation") + "|" +
                                           tr("do_you_really_want_to_delete_all_calls_1", {"Alice"}) + "?"});
    }
    EXPECT_TRUE(transport.journal.empty());
    EXPECT_EQ(count(1), 0);
    EXPECT_EQ(count(2), 2);
    {
        BoxAnswers answers({"yes"});
        EXPECT_FALSE(
            HistoryDeletion::confirmAndDeleteHistory(nullptr, HistoryDeletion::allMessages, streamKey, "Alice"));
        // Only the confirmation: nothing more is asked.
        EXPECT_EQ(answers.shown.size(), 1u);
    }
    ASSERT_EQ(transport.journal.size(), 3u);
    EXPECT_EQ(transport.journal[0], "messages own 0 for everyone");
    EXPECT_EQ(transport.journal[1].rfind("messages received ", 0), 0u);
    EXPECT_NE(transport.journal[1].find(" for me"), std::string::npos);
    EXPECT_NE(transport.journal[1], transport.journal[2]);
    // The service deletes; nothing was removed here.
    EXPECT_EQ(count(2), 2);
}

TEST_F(HistoryDeletionTest, TheAnswerAndTheKindDecideWhatConfirmingReturns)
{
    struct Case
    {
        int kind;
        const char* answer;
        bool result;
    };
    const Case cases[] = {{4, "yes", false}, {5, "yes", false}, {6, "yes", true}, {7, "yes", true},
                          {6, "no", false},  {7, "no", false},  {9, "yes", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.answer);
        BoxAnswers answers({c.answer});
        EXPECT_EQ(HistoryDeletion::confirmAndDeleteHistory(nullptr, c.kind, streamKey, "Alice"), c.result);
        EXPECT_EQ(answers.shown.size(), 1u);
    }
    setPreference("showSmsTab", "never");
    EXPECT_EQ(HistoryDeletion::deleteHistoryQuestion(7, "x").toStdString(),
              tr("do_you_want_to_delete_threads_call_history"));
    EXPECT_EQ(HistoryDeletion::deleteHistoryQuestion(6, "Alice").toStdString(),
              tr("do_you_really_want_to_delete_the_thread", {"Alice"}) + "?");
    EXPECT_EQ(HistoryDeletion::deleteHistoryQuestion(3, "Alice").toStdString(), tr("do_you_want_to_delete"));
    setPreference("showSmsTab", "always");
    EXPECT_EQ(HistoryDeletion::deleteHistoryQuestion(7, "x").toStdString(),
              tr("do_you_want_to_delete_threads_call_messages_history"));
}

TEST_F(HistoryDeletionTest, ThreadsGoToTheServiceForMeWhereItDeletesHereElseTheyAreRemovedLocally)
{
    message("one", EventHistory::Direction::incoming);
    transport.here = true;
    {
        BoxAnswers answers({"yes"});
        EXPECT_TRUE(HistoryDeletion::confirmAndDeleteHistory(nullptr, HistoryDeletion::thread, streamKey, "Alice"));
    }
    EXPECT_EQ(transport.journal, std::vector<std::string>{std::string("stream ") + streamKey + " for me"});
    EXPECT_EQ(count(), 1);
    transport.here = false;
    transport.everywhere = true;
    {
        BoxAnswers answers({"yes"});
        EXPECT_TRUE(
            HistoryDeletion::confirmAndDeleteHistory(nullptr, HistoryDeletion::completeHistory, streamKey, "Alice"));
    }
    EXPECT_EQ(transport.journal.size(), 1u);
    EXPECT_EQ(count(), 0);
    // An empty list deletes nothing.
    HistoryDeletion::deleteStreams({}, true);
}

TEST_F(HistoryDeletionTest, OneMessageIsAskedAboutByItsDirectionAttachmentsAndWhatTheServiceSupports)
{
    struct Case
    {
        const char* name;
        bool here;
        bool everywhere;
        EventHistory::Direction direction;
        int attachments;
        const char* button;
        const char* text;
        std::string sent;
        bool removedHere;
    };
    const Case cases[] = {
        {"no support, one attachment", false, false, EventHistory::Direction::outgoing, 1, "yes",
         "do_you_want_to_delete_this_message", "", true},
        {"no support, two attachments, the whole event", false, false, EventHistory::Direction::outgoing, 2,
         "delete_whole_event", "do_you_want_to_delete_whole_message_with", "", true},
        {"no support, answered no", false, false, EventHistory::Direction::incoming, 0, "no",
         "do_you_want_to_delete_this_message", "", false},
        {"remote only, for me", false, true, EventHistory::Direction::outgoing, 0, "delete_for_me",
         "do_you_want_to_delete_this_message", "", true},
        {"both, for everyone", true, true, EventHistory::Direction::outgoing, 0, "delete_for_everyone",
         "do_you_want_to_delete_this_message", "message m 0 for everyone", false},
        {"both, for me", true, true, EventHistory::Direction::outgoing, 0, "delete_for_me",
         "do_you_want_to_delete_this_message", "message m 0 for me", false},
        {"both, cancelled", true, true, EventHistory::Direction::outgoing, 0, "cancel",
         "do_you_want_to_delete_this_message", "", false},
        {"received, yes", true, true, EventHistory::Direction::incoming, 0, "yes", "do_you_want_to_delete_this_message",
         "message m 0 for me", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport.here = c.here;
        transport.everywhere = c.everywhere;
        transport.journal.clear();
        const MessagePointer made = message("m", c.direction, c.attachments);
        const int before = count();
        BoxAnswers answers({c.button});
        HistoryDeletion::deleteMessage(nullptr, {made}, attachmentRow(0));
        EXPECT_EQ(answers.shown, std::vector<std::string>{tr("delete_message") + "|" + tr(c.text)});
        EXPECT_EQ(transport.journal, c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent});
        EXPECT_EQ(count(), before - (c.removedHere ? 1 : 0));
    }

    // Only the row's attachment goes when it is one of the message's.
    transport.here = transport.everywhere = false;
    const MessagePointer made = message("m", EventHistory::Direction::incoming, 2);
    ASSERT_EQ(made->attachments.size(), 2);
    const int32_t kept = made->attachments[1].id;
    {
        // An id that the message does not have deletes nothing.
        BoxAnswers answers({"delete_attachment_only"});
        HistoryDeletion::deleteMessage(nullptr, {made}, attachmentRow(kept + 1000));
    }
    EXPECT_EQ(made->attachments.size(), 2);
    {
        BoxAnswers answers({"delete_attachment_only"});
        HistoryDeletion::deleteMessage(nullptr, {made}, attachmentRow(made->attachments[0].id));
    }
    ASSERT_EQ(made->attachments.size(), 1);
    EXPECT_EQ(made->attachments[0].id, kept);
}

TEST_F(HistoryDeletionTest, ASynchronisationHoldsMessagesBackButNotThreadsAndNoAccountDeletesEverythingHere)
{
    transport.here = transport.everywhere = true;
    transport.syncing = true;
    const MessagePointer made = message("m", EventHistory::Direction::outgoing);
    {
        BoxAnswers answers({"ok"});
        HistoryDeletion::deleteMessage(nullptr, {made}, attachmentRow(0));
        EXPECT_EQ(answers.shown,
                  std::vector<std::string>{tr("delete_message") + "|" + tr("sync_in_progress_try_later")});
    }
    {
        BoxAnswers answers({"yes", "ok"});
        EXPECT_FALSE(
            HistoryDeletion::confirmAndDeleteHistory(nullptr, HistoryDeletion::allMessages, streamKey, "Alice"));
        EXPECT_EQ(answers.shown.size(), 2u);
    }
    EXPECT_TRUE(transport.journal.empty());
    EXPECT_EQ(count(), 1);
    {
        BoxAnswers answers({"yes"});
        EXPECT_TRUE(HistoryDeletion::confirmAndDeleteHistory(nullptr, HistoryDeletion::thread, streamKey, "Alice"));
    }
    EXPECT_EQ(transport.journal.size(), 1u);

    // Without an account nothing goes through a transport and nothing waits for it.
    sdk.root->registration->deleteAccount("a1");
    transport.journal.clear();
    message("n", EventHistory::Direction::outgoing);
    {
        BoxAnswers answers({"yes"});
        EXPECT_FALSE(
            HistoryDeletion::confirmAndDeleteHistory(nullptr, HistoryDeletion::allMessages, streamKey, "Alice"));
    }
    EXPECT_EQ(count(2), 0);
    const MessagePointer last = message("o", EventHistory::Direction::outgoing);
    {
        BoxAnswers answers({"yes"});
        HistoryDeletion::deleteMessage(nullptr, {last}, attachmentRow(0));
    }
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(transport.journal.empty());
}

TEST_F(HistoryDeletionTest, TheMenuOffersTheModesEntriesAndAllMessagesOnlyWithMessaging)
{
    const auto entries = [](int mode) {
        QMenu menu;
        HistoryDeletion::addDeleteHistoryActions(&menu, streamKey, "Alice", mode);
        std::vector<std::string> out;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                out.push_back("-");
                continue;
            }
            const QVariantList data = action->data().toList();
            EXPECT_EQ(data.size(), 3);
            EXPECT_EQ(data.value(1).toString(), QString::fromUtf8(streamKey));
            EXPECT_EQ(data.value(2).toString(), QStringLiteral("Alice"));
            out.push_back(action->text().toStdString() + "=" + data.value(0).toString().toStdString());
        }
        return out;
    };
    const std::string messages = tr("delete_all_messages") + "=4", calls = tr("delete_all_calls") + "=5",
                      thread = tr("delete_thread") + "=6", history = tr("delete_complete_history") + "=7";
    setPreference("showSmsTab", "always");
    EXPECT_EQ(entries(0), (std::vector<std::string>{messages, calls, "-", thread, "-", history}));
    EXPECT_EQ(entries(1), (std::vector<std::string>{calls, "-", history}));
    EXPECT_EQ(entries(2), (std::vector<std::string>{messages, "-", history}));
    EXPECT_EQ(entries(3), (std::vector<std::string>{"-", history}));
    setPreference("showSmsTab", "never");
    EXPECT_EQ(entries(0), (std::vector<std::string>{calls, "-", thread, "-", history}));
    EXPECT_EQ(entries(2), (std::vector<std::string>{"-", history}));
    // "auto" offers messaging while an enabled account's agent has a messaging transport.
    setPreference("showSmsTab", "auto");
    EXPECT_EQ(entries(2), (std::vector<std::string>{"-", history}));
    static_cast<MessagingAgent&>(*sdk.agentList.back()).messaging = true;
    EXPECT_EQ(entries(2), (std::vector<std::string>{messages, "-", history}));
}
} // namespace
