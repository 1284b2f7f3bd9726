// The agents collection's relays: calls out through the right agent and in through the call repository,
// received messages and the conversations they mark seen, the phone-network functions and sent messages.
#include "Registrator_TestAgents.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "Registrator/Registrator_AgentWithGsmFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Registrator::test
{
namespace
{
using CallEventPointer = AgentBase::CallEventPointer;
using MessageEventPointer = AgentBase::MessageEventPointer;

// A scripted agent with phone-network functions whose answers the test sets.
class GsmScriptedAgent : public CollectionRegularAgent, public AgentWithGsmFunctions
{
public:
    GsmScriptedAgent(Journal& log, Softphone::Context& context, const Account& account, AgentController* controller)
        : CollectionRegularAgent(log, context, account, controller),
          AgentWithGsmFunctions(static_cast<AgentBase&>(*this))
    {
    }

    AgentWithGsmFunctions* getAgentWithGsmFunctions() override { return this; }
    const AgentWithGsmFunctions* getAgentWithGsmFunctions() const override { return this; }
    void refreshFeature() override {}
    bool hasWebCallback() const override { return true; }
    bool startWebCallback(CallEventRef, const NumberRewriting::Rewriter&, WebCallbackDone done) override
    {
        mJournal.push_back(text(getId()) + " start web callback");
        webDone = std::move(done);
        return startsWebCallback;
    }
    void cancelWebCallback() override { mJournal.push_back(text(getId()) + " cancel web callback"); }
    bool startCallThrough(CallEventRef, const NumberRewriting::Rewriter&, CallThroughDone done) override
    {
        mJournal.push_back(text(getId()) + " start call-through");
        callThroughDone = std::move(done);
        return true;
    }
    void cancelCallThrough() override { mJournal.push_back(text(getId()) + " cancel call-through"); }
    bool callViaGsm(CallEventRef event, const NumberRewriting::Rewriter&, Dialer dialer) override
    {
        return dialer(std::move(event), qor::string("5551234"));
    }

    WebCallbackDone webDone;
    CallThroughDone callThroughDone;
    bool startsWebCallback = true;
};

class RelayCollection : public CollectionUnderTest
{
public:
    using CollectionUnderTest::CollectionUnderTest;
    bool gsm = false;

protected:
    qor::auto_ptr<AgentBase> constructAgent(Softphone::Account::Type type, const Account& account) override
    {
        if (!gsm)
            return CollectionUnderTest::constructAgent(type, account);
        return qor::auto_ptr<AgentBase>(new GsmScriptedAgent(journal, *context, account, this));
    }
};

struct RelaysFixture : ::testing::Test
{
    RelaysFixture()
    {
        agents.scripted = true;
        engine.context.fileTransfers->source = &agents;
    }

    CollectionRegularAgent& add(const std::string& id, const Values& values = {})
    {
        engine.storeAccount(id, values);
        agents.updateAgent(qor::string(test::ref(id)));
        return *static_cast<CollectionRegularAgent*>(agents.findAgent(test::ref(id)));
    }
    static CallEventPointer callEvent(const char* account, const char* remote)
    {
        CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
        event->accountId = qor::string(account);
        event->addRemoteUser(Softphone::EventHistory::test::userAt(qor::string(remote)));
        return event;
    }
    static MessageEventPointer message(const char* account, const char* stream, double time)
    {
        MessageEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message));
        event->accountId = qor::string(account);
        event->streamKey = qor::string(stream);
        event->timestamp = time;
        return event;
    }
    static void readElsewhere(Softphone::EventHistory::MessageEvent& event, bool read)
    {
        event.attributes.set(qor::string("readElsewhere"),
                             Softphone::EventHistory::Attribute{0, qor::string(read ? "1" : "0")});
    }
    // "<event> <number> <media> <gui or incoming-calls mode>" of every call incident.
    std::vector<std::string> callIncidents() const
    {
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.attribute("event") == "callOut" || entry.attribute("event") == "callIn")
                out.push_back(entry.attribute("event") + " " + entry.attribute("number") + " " +
                              entry.attribute("callMediaType") + " " +
                              entry.attribute(entry.attribute("event") == "callOut" ? "gui" : "icmMode"));
        return out;
    }
    int journalled(const std::string& entry) const
    {
        return int(std::count(agents.journal.begin(), agents.journal.end(), entry));
    }

    Engine engine;
    RelayCollection agents{engine.context};
    qor_test::incident_recorder recorder;
};

TEST_F(RelaysFixture, AnIncomingCallWaitsInItsAgentUntilTheListenerIsSet)
{
    CollectionRegularAgent& agent = add("a", {{"icm", "push"}});
    auto* call = new Call::test::TestCall(callEvent("a", "sip:bob@example.com"), "a", Call::State::IncomingRinging);
    call->video = true;
    agent.waitingCall = qor::auto_ptr<Call::Base>(call);

    agents.incomingCall(AgentId("a"));
    EXPECT_TRUE(engine.context.callRepository->takenFrom.empty());
    std::vector<const Softphone::EventHistory::CallEvent*> heard;
    agents.setIncomingCallListener(&heard, [&](CallEventPointer event) { heard.push_back(event.get()); });
    agents.incomingCall(AgentId("ghost"));
    agents.incomingCall(AgentId("a"));
    EXPECT_EQ(engine.context.callRepository->takenFrom, std::vector<std::string>{"a"});
    EXPECT_EQ(heard, std::vector<const Softphone::EventHistory::CallEvent*>{call->event().get()});
    EXPECT_EQ(callIncidents(), std::vector<std::string>{"callIn sip:bob@example.com videoAndAudio push"});

    agents.incomingCall(AgentId("a"));
    EXPECT_EQ(heard.size(), 1u) << "nothing waits any more";
}

TEST_F(RelaysFixture, AFileTransferIsTakenEvenWithoutListener)
{
    add("a");
    agents.incomingFileTransfer(AgentId("a"));
    agents.incomingFileTransfer(AgentId("ghost"));
    EXPECT_EQ(engine.context.fileTransfers->waiting, std::vector<std::string>{"a"});
}

TEST_F(RelaysFixture, CallsGoThroughThePushAgentOnlyWhileTheAccountMayNotRegisterAndOneExists)
{
    engine.context.setApplicationFlags(false, false, true);
    const Values values = {
        {"icm", "push"}, {"outgoingCallsThroughNuvel", "1"}, {"pushBlockReg", "1"}, {"selector", "sel"}};
    add("a", values);
    CallEventPointer event = callEvent("a", "+1 (555) 123");
    event->attributes.set(qor::string("gui"), Softphone::EventHistory::Attribute{{}, qor::string("dialpad")});
    EXPECT_FALSE(agents.makeCall(event, {}));
    EXPECT_EQ(journalled("a makeCall"), 1) << "no push agent: the account's own";

    CollectionPushAgent* push = agents.addPushAgentScript(agents.findAgent("a")->getAccount());
    push->activeCall = true;
    Call::DesiredMedia video;
    video.outgoingVideo = true;
    agents.makeCall(event, video);
    EXPECT_EQ(journalled("@nuvel:sel makeCall"), 1) << "a live tunnel call keeps the account from registering";
    push->activeCall = false;
    agents.makeCall(event, {});
    EXPECT_EQ(journalled("a makeCall"), 2);
    EXPECT_FALSE(agents.makeCall(callEvent("ghost", "123"), {}));
    EXPECT_EQ(callIncidents(),
              (std::vector<std::string>{"callOut +1555123 audioOnly dialpad", "callOut +1555123 videoAndAudio dialpad",
                                        "callOut +1555123 audioOnly dialpad"}));
}

TEST_F(RelaysFixture, MessagesReadElsewhereMarkTheirConversationsSeenOnceOnTheNextTurn)
{
    add("a");
    std::vector<std::string> heard;
    agents.setIncomingMessageListener(&heard, [&](MessageEventPointer event) {
        const auto* read = event->attributes.find_entry(qor::array_const_ref<char>("readElsewhere"));
        heard.push_back(read ? std::to_string(int(read->value.type)) + text(read->value.value) : "none");
    });
    engine.context.history->putStream("relay-1", {});
    engine.context.history->putStream("relay-2", {});
    Softphone::EventHistory::StreamPointer one = Softphone::EventHistory::EventStream::get("relay-1");
    Softphone::EventHistory::StreamPointer two = Softphone::EventHistory::EventStream::get("relay-2");
    two->markSeen(500);

    agents.incomingMessage(message("a", "relay-1", 100));
    for (double time : {200.0, 300.0, 250.0}) {
        MessageEventPointer event = message("a", "relay-1", time);
        readElsewhere(*event, true);
        agents.incomingMessage(event);
    }
    MessageEventPointer older = message("a", "relay-2", 400);
    readElsewhere(*older, true);
    agents.incomingMessage(older);
    MessageEventPointer unread = message("a", "relay-2", 900);
    readElsewhere(*unread, false);
    agents.incomingMessage(unread);

    EXPECT_EQ(heard, (std::vector<std::string>{"0", "01", "01", "01", "01", "00"}));
    EXPECT_EQ(one->lastSeenTimestamp, 0) << "marked on a later turn";
    engine.run();
    EXPECT_EQ(one->lastSeenTimestamp, 300);
    EXPECT_EQ(two->lastSeenTimestamp, 500) << "a conversation seen later stays so";

    MessageEventPointer again = message("a", "relay-1", 350);
    readElsewhere(*again, true);
    agents.incomingMessage(again);
    engine.run();
    EXPECT_EQ(one->lastSeenTimestamp, 350) << "a new turn marks again";
}

TEST_F(RelaysFixture, SendingRecordsWhyAMessageDidNotGo)
{
    engine.context.messaging->outgoing = FakeMessagingFactory::sip;
    add("a");
    std::vector<std::string> sent;
    agents.setMessageSentListener(
        [&](Softphone::Messaging::OutgoingTransport::Base* transport, MessageEventPointer event, bool ok) {
            sent.push_back(std::string(transport ? "transport " : "none ") + text(event->accountId) + " " +
                           std::to_string(ok));
        });
    auto result = [](const MessageEventPointer& event) { return int(event->getMessageResult()); };

    MessageEventPointer ghost = message("ghost", "s", 1);
    EXPECT_FALSE(agents.sendMessage(ghost));
    EXPECT_EQ(result(ghost), 3);

    FakeOutgoingTransport& transport = *static_cast<FakeOutgoingTransport*>(agents.getOutgoingTransport("a"));
    transport.accepts = false;
    MessageEventPointer refused = message("a", "s", 1);
    EXPECT_FALSE(agents.sendMessage(refused));
    EXPECT_EQ(result(refused), 6);
    transport.refusalResult = 4;
    MessageEventPointer own = message("a", "s", 1);
    EXPECT_FALSE(agents.sendMessage(own));
    EXPECT_EQ(result(own), 4) << "the transport's own reason stays";

    transport.accepts = true;
    MessageEventPointer good = message("a", "s", 1);
    EXPECT_TRUE(agents.sendMessage(good));
    transport.reportSent(good);
    EXPECT_EQ(sent, std::vector<std::string>{"transport a 1"});

    engine.settings().removeAccount("a");
    MessageEventPointer deleted = message("a", "s", 1);
    EXPECT_FALSE(agents.sendMessage(deleted));
    EXPECT_EQ(result(deleted), 5);
}

TEST_F(RelaysFixture, AFileTransferKeptByTheRepositoryReachesTheListener)
{
    CollectionRegularAgent& agent = add("a");
    auto offer = [&agent](const char* remote) {
        FileTransfer::Base::EventPointer event(
            Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::fileTransfer));
        event->addRemoteUser(Softphone::EventHistory::test::userAt(qor::string(remote)));
        agent.waitingTransfer = qor::auto_ptr<FileTransfer::Base>(new FileTransfer::Msrp(event, nullptr));
        return event;
    };
    std::vector<const Softphone::EventHistory::FileTransferEvent*> heard;
    agents.setIncomingFileTransferListener(
        [&](FileTransfer::Base::EventPointer event) { heard.push_back(event.get()); });

    const FileTransfer::Base::EventPointer kept = offer("sip:bob@example.com");
    agents.incomingFileTransfer(AgentId("a"));
    EXPECT_EQ(heard, std::vector<const Softphone::EventHistory::FileTransferEvent*>{kept.get()});
    engine.context.fileTransfers->accepts = false;
    offer("sip:carol@example.com");
    agents.incomingFileTransfer(AgentId("a"));
    agents.incomingFileTransfer(AgentId("a"));
    EXPECT_EQ(heard.size(), 1u) << "a refused transfer, then none waiting";
    EXPECT_EQ(engine.context.fileTransfers->waiting, (std::vector<std::string>{"a", "a", "a"}));
    EXPECT_FALSE(agents.createOutgoingFileTransfer(kept)) << "only a SIP agent sends files";
    EXPECT_FALSE(agents.createOutgoingFileTransfer({}));
}

// Media agents journalling into the collection's journal, made for every account.
Journal* mediaJournal = nullptr;
qor::auto_ptr<Softphone::Messaging::MediaUpload::Agent> makeUpload(const Account& account)
{
    return qor::auto_ptr<Softphone::Messaging::MediaUpload::Agent>(
        new FakeUploadAgent(mediaJournal, "upload " + text(account.id)));
}
qor::auto_ptr<Softphone::Messaging::MediaDownload::Agent> makeDownload(const Account& account)
{
    return qor::auto_ptr<Softphone::Messaging::MediaDownload::Agent>(
        new FakeDownloadAgent(mediaJournal, "download " + text(account.id)));
}

struct MediaFixture : RelaysFixture
{
    MediaFixture()
    {
        mediaJournal = &agents.journal;
        engine.context.messaging->outgoing = FakeMessagingFactory::sip;
        add("a");
        agents.journal.clear();
    }
    ~MediaFixture() override { mediaJournal = nullptr; }
    std::vector<std::string> media() const
    {
        std::vector<std::string> out;
        for (const std::string& entry : agents.journal)
            if (entry.rfind("upload ", 0) == 0 || entry.rfind("download ", 0) == 0)
                out.push_back(entry);
        return out;
    }

    WithoutBuiltInMediaAgents mediaRegistries;
    RegisteredEntry<Softphone::Messaging::MediaUpload::Registry> upload{Softphone::Messaging::MediaUpload::registry(),
                                                                        {0, nullptr, &makeUpload}};
    RegisteredEntry<Softphone::Messaging::MediaDownload::Registry> download{
        Softphone::Messaging::MediaDownload::registry(), {0, nullptr, &makeDownload}};
};

TEST_F(MediaFixture, AttachmentsMoveThroughTheMediaAgentsOfTheMessagesAccount)
{
    EXPECT_TRUE(agents.downloadAttachment(message("a", "s1", 1), 2, true));
    EXPECT_TRUE(agents.downloadAttachmentWithProgress(message("a", "s2", 1), 1,
                                                      [](const AgentBase::Event::AttachmentStatusInfo&) {}));
    EXPECT_TRUE(agents.uploadAttachment(message("a", "s3", 1), [](const AgentBase::Event::AttachmentsStatusInfo&) {}));
    EXPECT_EQ(media(),
              (std::vector<std::string>{"download a download s1 2 1", "download a download s2 1",
                                        "download a handle dropped", "upload a upload s3", "upload a handle dropped"}));

    agents.journal.clear();
    EXPECT_FALSE(agents.downloadAttachment(message("ghost", "s", 1), 0, false));
    EXPECT_FALSE(agents.downloadAttachmentWithProgress(message("ghost", "s", 1), 0,
                                                       [](const AgentBase::Event::AttachmentStatusInfo&) { FAIL(); }));
    EXPECT_FALSE(agents.uploadAttachment(message("ghost", "s", 1),
                                         [](const AgentBase::Event::AttachmentsStatusInfo&) { FAIL(); }));
    EXPECT_FALSE(agents.uploadAttachment({}, {}));
    EXPECT_TRUE(media().empty());
}

TEST_F(MediaFixture, AfterTheFirstSentMessageTheMediaAgentsFollowTheHistoryUntilTheCollectionGoes)
{
    FakeEventHistory& history = *engine.context.history;
    EXPECT_TRUE(history.mChangeListeners.empty()) << "nothing sent yet";
    {
        CollectionUnderTest other(engine.context);
        other.scripted = true;
        other.updateAgent(qor::string("a"));
        ASSERT_TRUE(other.sendMessage(message("a", "s", 1)));
        ASSERT_TRUE(other.sendMessage(message("a", "s", 2)));
        EXPECT_EQ(history.mChangeListeners.size(), 1);
        EXPECT_EQ(history.mEventRemovedListeners.size(), 1);
        engine.run();
        agents.journal.clear();
        // The announcement of the turn names both; the account without media agents hears of nothing.
        Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> mine = message("a", "s", 3);
        Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> ghost = message("ghost", "s", 3);
        ASSERT_TRUE(history.saveEvent(*mine));
        ASSERT_TRUE(history.saveEvent(*ghost));
        engine.run();
        history.mEventRemovedListeners.find(&other)->operator()(mine);
        EXPECT_EQ(media(), (std::vector<std::string>{"upload a changed", "download a changed", "upload a removed",
                                                     "download a removed"}));
    }
    EXPECT_TRUE(history.mChangeListeners.empty());
    EXPECT_TRUE(history.mEventRemovedListeners.empty());
}

TEST_F(MediaFixture, QueuedMessagesAndDispositionReportsGoThroughTheAccountsTransport)
{
    FakeOutgoingTransport& transport = *static_cast<FakeOutgoingTransport*>(agents.getOutgoingTransport("a"));
    MessageEventPointer first = message("a", "s", 1);
    EXPECT_TRUE(agents.queueOutgoingMessage(first));
    EXPECT_FALSE(agents.queueOutgoingMessage(message("ghost", "s", 1)));
    EXPECT_EQ(transport.queuedMessages().size(), 1);

    MessageEventPointer received = message("a", "s", 2);
    received->attributes.set(qor::string("pendingDeliveredDnInfo"),
                             Softphone::EventHistory::Attribute{{}, qor::string("<delivered/>")});
    received->attributes.set(qor::string("displayedDnInfo"), Softphone::EventHistory::Attribute{{}, qor::string("{}")});
    agents.sendDeliveredReport(received);
    agents.sendDisplayedReport(received);
    agents.sendDisplayedReport(received);
    agents.sendDeliveredReport(message("ghost", "s", 1));
    std::vector<std::string> notifications;
    for (const std::string& entry : engine.context.messaging->journal)
        if (entry.find(" notification ") != std::string::npos)
            notifications.push_back(entry.substr(0, entry.find(" notification ") + 15));
    EXPECT_EQ(notifications, (std::vector<std::string>{"outgoing sip notification 1", "outgoing sip notification 2"}))
        << "the displayed one goes once while it is under way";
}

struct GsmFixture : RelaysFixture
{
    GsmFixture()
    {
        agents.gsm = true;
        add("a");
        agent = static_cast<GsmScriptedAgent*>(agents.findAgent("a"));
        agents.setWebCallbackDoneListener([this](const qor::string& id, bool ok, const qor::string& said) {
            done.push_back(text(id) + " " + std::to_string(ok) + " " + text(said));
        });
    }

    GsmScriptedAgent* agent = nullptr;
    std::vector<std::string> done;
};

TEST_F(GsmFixture, AWebCallbackIsCancelledOnceAndItsLateCompletionDropped)
{
    EXPECT_TRUE(agents.hasWebCallback("a"));
    EXPECT_FALSE(agents.hasWebCallback("ghost"));
    agents.cancelWebCallback();
    EXPECT_EQ(journalled("a cancel web callback"), 0) << "nothing was started";

    ASSERT_TRUE(agents.startWebCallback("a", callEvent("a", "123")));
    agents.cancelWebCallback();
    agents.cancelWebCallback();
    EXPECT_EQ(journalled("a cancel web callback"), 1);
    agent->webDone(AgentId("a"), true, qor::string("late"));
    EXPECT_TRUE(done.empty()) << "a completion after the cancel";

    agent->startsWebCallback = false;
    EXPECT_FALSE(agents.startWebCallback("a", callEvent("a", "123")));
    agents.cancelWebCallback();
    EXPECT_EQ(journalled("a cancel web callback"), 1) << "a refused start leaves nothing to cancel";

    agent->startsWebCallback = true;
    ASSERT_TRUE(agents.startWebCallback("a", callEvent("a", "123")));
    agent->webDone(AgentId("a"), true, qor::string("ringing"));
    EXPECT_EQ(done, std::vector<std::string>{"a 1 ringing"});
    agents.cancelWebCallback();
    EXPECT_EQ(journalled("a cancel web callback"), 1) << "a finished one is not cancelled";
}

TEST_F(GsmFixture, ACallThroughIsDoneWhenEveryListenerAgrees)
{
    ASSERT_TRUE(agents.startCallThrough("a", callEvent("a", "123")));
    EXPECT_FALSE(agent->callThroughDone(callEvent("a", "123"), true, {})) << "no listener";

    std::vector<int> asked;
    agents.addCallThroughDoneListener(2, [&](CallEventPointer, bool, const qor::string&) {
        asked.push_back(2);
        return true;
    });
    agents.addCallThroughDoneListener(1, [&](CallEventPointer, bool, const qor::string&) {
        asked.push_back(1);
        return false;
    });
    EXPECT_FALSE(agents.callThroughDone(callEvent("a", "123"), true, {}));
    EXPECT_EQ(asked, (std::vector<int>{1, 2})) << "all are asked, in key order";
    agents.removeCallThroughDoneListener(1);
    EXPECT_TRUE(agents.callThroughDone(callEvent("a", "123"), true, {}));
    EXPECT_FALSE(agents.callThroughDone(callEvent("ghost", "123"), true, {}));

    agents.cancelCallThrough();
    EXPECT_EQ(journalled("a cancel call-through"), 0) << "the call-through ended";
    agents.startCallThrough("a", callEvent("a", "123"));
    agents.cancelCallThrough();
    EXPECT_EQ(journalled("a cancel call-through"), 1);
}

TEST_F(GsmFixture, AGsmCallAsksTheDialListener)
{
    EXPECT_FALSE(agents.callViaGsm("a", callEvent("a", "123"))) << "no listener";
    std::vector<std::string> dialled;
    agents.setGsmDialListener([&](CallEventPointer, const qor::string& number) {
        dialled.push_back(text(number));
        return true;
    });
    EXPECT_TRUE(agents.callViaGsm("a", callEvent("a", "123")));
    EXPECT_FALSE(agents.callViaGsm("ghost", callEvent("ghost", "123")));
    EXPECT_EQ(dialled, std::vector<std::string>{"5551234"});
}
} // namespace
} // namespace Registrator::test
