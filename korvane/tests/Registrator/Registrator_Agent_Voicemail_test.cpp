// The SIP agent's voicemail summary: its subscription and the reading of summary bodies into the record.
#include "Registrator_TestDialogInfo.h"

#include "sipua/Sip_Subscription.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

struct VoicemailFixture : ::testing::Test
{
    VoicemailFixture() { engine.setPreferences({{"vmcheck", "1"}}); }
    ~VoicemailFixture() override
    {
        agent.reset();
        engine.run();
    }

    DialogInfoTestAgent& make(const Values& values = {})
    {
        agent.reset();
        agent = std::make_unique<DialogInfoTestAgent>(engine, engine.account("a1", values));
        log.attach(*agent);
        engine.connect();
        return *agent;
    }
    void summary(const std::string& body)
    {
        agent->onMessageSummary(qor::auto_ptr<qor::xml::tree>(), qor::string(ref(body)));
    }
    // "new/old waiting account" of the record.
    std::string record() const
    {
        const Voicemail::Record& r = *agent->getVoicemailRecord();
        return std::to_string(r.newMessages) + "/" + std::to_string(r.oldMessages) +
               (r.messagesWaiting ? " yes " : " no ") + text(r.account) + (r.isSet ? "" : " (unset)");
    }
    int voicemailNotifications() const
    {
        int count = 0;
        for (const std::string& entry : log.entries)
            count += entry == "voicemail a1";
        return count;
    }

    Engine engine;
    std::unique_ptr<DialogInfoTestAgent> agent;
    NotificationLog log;
};

TEST_F(VoicemailFixture, TheMessageAccountLosesItsSchemeAndOwnServer)
{
    struct Row
    {
        Values account;
        const char* messageAccount;
        const char* stored;
    } rows[] = {
        {{{"transport", "udp"}}, "sip:4000@example.com:5060", "4000"},
        {{{"transport", "tls"}}, "sip:4000@example.com:5060", "sip:4000@example.com:5060"},
        {{{"transport", "tls"}}, "sip:4000@example.com:5061", "4000"},
        {{{"transport", "udp"}, {"host", "example.com:5060"}}, "sip:4000@example.com", "4000"},
        {{{"transport", "udp"}, {"host", "example.com:5070"}}, "sip:4000@example.com", "sip:4000@example.com"},
        {{{"transport", "udp"}, {"host", "example.com:5070"}}, "sip:4000@example.com:5070", "4000"},
        {{{"transport", "udp"}}, "sip:4000@example.com", "4000"},
        {{{"transport", "udp"}}, "SIPS:4000", "4000"},
        {{{"transport", "udp"}}, "Sip:4000", "4000"},
        {{{"transport", "udp"}}, "4000", "4000"},
        {{{"transport", "udp"}}, "sip:4000@vm.example.com", "sip:4000@vm.example.com"},
        {{{"transport", "udp"}}, "sip:4000@EXAMPLE.COM", "sip:4000@EXAMPLE.COM"},
        {{{"transport", "udp"}, {"host", "192.0.2.7"}}, "sip:4000@192.0.2.7", "4000"},
        {{{"transport", "udp"}, {"host", "192.0.2.7"}}, "sip:4000@192.0.2.8", "sip:4000@192.0.2.8"},
        {{{"transport", "udp"}}, "sip:4000@", "4000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messageAccount);
        make(row.account);
        summary(std::string("Messages-Waiting: yes\r\nMessage-Account: ") + row.messageAccount +
                "\r\nVoice-Message: 2/8 (0/2)\r\n");
        EXPECT_EQ(record(), std::string("2/8 yes ") + row.stored);
        EXPECT_EQ(voicemailNotifications(), 1);
        log.entries.clear();
    }
}

TEST_F(VoicemailFixture, EverySummaryIsStoredButOnlyAChangeIsAnnounced)
{
    make();
    EXPECT_EQ(record(), "0/0 no  (unset)");
    const std::string body = "Messages-Waiting: no\r\nMessage-Account: sip:alice@example.com\r\n";
    // Even an all-zero first summary is news: the record becomes set.
    summary(body);
    EXPECT_EQ(record(), "0/0 no alice");
    EXPECT_EQ(voicemailNotifications(), 1);
    summary(body);
    EXPECT_EQ(voicemailNotifications(), 1);
    for (const char* changed :
         {"Messages-Waiting: yes\r\nMessage-Account: sip:alice@example.com\r\n",
          "Messages-Waiting: yes\r\nMessage-Account: sip:alice@example.com\r\nVoice-Message: 1/0\r\n",
          "Messages-Waiting: yes\r\nMessage-Account: sip:alice@example.com\r\nVoice-Message: 1/3\r\n",
          "Messages-Waiting: yes\r\nMessage-Account: sip:bob@example.com\r\nVoice-Message: 1/3\r\n"})
        summary(changed);
    EXPECT_EQ(voicemailNotifications(), 5);
    EXPECT_EQ(record(), "1/3 yes bob");
    // Other classes of messages are not voice messages.
    summary(
        "Messages-Waiting: yes\r\nMessage-Account: sip:bob@example.com\r\nVoice-Message: 1/3\r\nFax-Message: 9/9\r\n");
    EXPECT_EQ(voicemailNotifications(), 5);
}

TEST_F(VoicemailFixture, TheSubscriptionAsksForTheAccountsOwnSummary)
{
    make({{"userDisplayName", "Alice A"}, {"host", "example.com:5070"}});
    agent->updateMessageSummarySubscription();
    ASSERT_NE(agent->messageSummarySubscription(), nullptr);
    const std::vector<const qor::xml::tree*> sent = subscribesSent(engine);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(text(sent[0]->attributes.get("uri").value), "sip:alice@example.com:5070");
    const qor::xml::tree& to = sent[0]->children.get("Headers").children.get("To");
    EXPECT_NE(text(to.attributes.get("display-name").value).find("Alice A"), std::string::npos);
    EXPECT_EQ(text(sent[0]->children.get("Headers").children.get("Event").attributes.get("package").value),
              "message-summary");
    EXPECT_EQ(headerText(*sent[0], "Accept"), "application/simple-message-summary");

    // A second call replaces it; the first is stopped without a word.
    answerSubscribe(engine, *sent[0], "200", "OK");
    agent->updateMessageSummarySubscription();
    EXPECT_EQ(subscribesSent(engine).size(), 2u);
    EXPECT_EQ(headerText(*subscribesSent(engine)[1], "Expires"), "300");
}

TEST_F(VoicemailFixture, TheSettingsDecideWhetherToSubscribe)
{
    // "subscribeForVoicemail" off: nothing new, but an existing subscription stays.
    make();
    agent->updateMessageSummarySubscription();
    ASSERT_NE(agent->messageSummarySubscription(), nullptr);
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"subscribeForVoicemail", "0"}})));
    agent->updateMessageSummarySubscription();
    EXPECT_NE(agent->messageSummarySubscription(), nullptr);
    EXPECT_EQ(subscribesSent(engine).size(), 1u);

    // "vmcheck" off: none, and the existing one goes.
    engine.setPreferences({{"vmcheck", "0"}});
    agent->updateMessageSummarySubscription();
    EXPECT_EQ(agent->messageSummarySubscription(), nullptr);
    make();
    agent->updateMessageSummarySubscription();
    EXPECT_EQ(agent->messageSummarySubscription(), nullptr);
    EXPECT_EQ(subscribesSent(engine).size(), 1u);
}

TEST_F(VoicemailFixture, SummariesReachTheRecordInAndOutsideTheSubscription)
{
    make();
    agent->registerMessageSummaryHandler();
    agent->updateMessageSummarySubscription();
    const qor::xml::tree& subscribe = *subscribesSent(engine)[0];
    answerSubscribe(engine, subscribe, "200", "OK");
    // In the subscription's dialog.
    const std::string body =
        "Messages-Waiting: yes\r\nMessage-Account: sip:alice@example.com\r\nVoice-Message: 2/8\r\n";
    notifyInDialog(engine, subscribe, 1, "application/simple-message-summary", body);
    EXPECT_EQ(record(), "2/8 yes alice");
    EXPECT_EQ(voicemailNotifications(), 1);
    // Unsolicited, outside any dialog.
    const std::string next =
        "Messages-Waiting: yes\r\nMessage-Account: sip:alice@example.com\r\nVoice-Message: 3/8\r\n";
    ASSERT_TRUE(engine.sip.deliverRequestText(
        "NOTIFY sip:alice@192.0.2.10:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-mwi1\r\n"
        "Max-Forwards: 70\r\nFrom: <sip:vm@example.com>;tag=vm\r\nTo: <sip:alice@example.com>\r\n"
        "Call-ID: unsolicited-1\r\nCSeq: 1 NOTIFY\r\nEvent: message-summary\r\n"
        "Content-Type: application/simple-message-summary\r\nContent-Length: " +
        std::to_string(next.size()) + "\r\n\r\n" + next));
    engine.run();
    EXPECT_EQ(record(), "3/8 yes alice");
    EXPECT_EQ(voicemailNotifications(), 2);
}
} // namespace
