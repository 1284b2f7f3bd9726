#include "Sip_TestAgent.h"
#include "Sip_TestCall.h"

#include "sipua/Sip_TextMessageManager.h"
#include "sipua/Sip_TextMessageManager_UmtsSms.h"

#include "core/qor_time_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::TextMessage;
using Sip::TextMessageManager;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using tree = qor::xml::tree;

qor::auto_ptr<Sip::Settings>
messagingAccount(bool allowMessage = true,
                 Sip::Settings::InteropVariant variant = Sip::Settings::InteropVariant::Standard)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    settings->optional.allowMessage = allowMessage;
    settings->optional.interopVariant = variant;
    return settings;
}

// The manager as the phone user agent drives it: one notification armed at a time, counted when posted.
struct Receiving
{
    explicit Receiving(qor::auto_ptr<Sip::Settings> settings = messagingAccount())
        : agent(std::move(settings)), manager(*agent)
    {
        arm();
    }
    void arm()
    {
        manager.setMessageNotification(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { ++notifications; })));
    }
    void message(const std::string& extraHeaders, const std::string& body = "",
                 const std::string& contentType = "text/plain")
    {
        ASSERT_TRUE(agent.deliverRequestText(peer.request("MESSAGE", extraHeaders, body, contentType)));
        agent.run();
    }
    // The final answers to MESSAGE requests, oldest first.
    std::vector<const tree*> answers() const
    {
        std::vector<const tree*> out;
        for (const auto& sent : agent.sent()) {
            const tree& m = *sent.tree;
            if (text_of(m.name) == "Response" && attribute_of(m, "code") != "100" &&
                attribute_of(Sip::Test::headersOf(m).children.get("CSeq"), "method") == "MESSAGE")
                out.push_back(&m);
        }
        return out;
    }

    Sip::Test::Agent agent;
    TextMessageManager manager;
    Sip::Test::Peer peer;
    int notifications = 0;
};

std::string headerNamed(const tree& message, const char* name)
{
    return text_of(Sip::headerText(message, name));
}

TEST(SipTextMessageManager, QueuedMessagesAreAnnouncedOnceAndAnsweredWhenTaken)
{
    Receiving owner;
    owner.message("", "one");
    owner.message("", "two");
    owner.message("", "three");
    EXPECT_EQ(owner.notifications, 1);
    EXPECT_EQ(owner.manager.queuedMessageCount(), 3);
    EXPECT_TRUE(owner.answers().empty());

    const char* bodies[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        qor::auto_ptr<TextMessage> message = owner.manager.takeMessage();
        owner.agent.run();
        ASSERT_TRUE(message);
        EXPECT_EQ(text_of(message->Body), bodies[i]);
        EXPECT_EQ(message->Contact.userName, qor::string("bob"));
        ASSERT_EQ(owner.answers().size(), size_t(i + 1));
        EXPECT_EQ(attribute_of(*owner.answers().back(), "code"), "200");
        EXPECT_EQ(attribute_of(*owner.answers().back(), "phrase"), "OK");
    }
    // Armed again while the queue is empty: nothing is posted until the next message.
    owner.arm();
    owner.agent.run();
    EXPECT_EQ(owner.notifications, 1);
    owner.message("", "four");
    EXPECT_EQ(owner.notifications, 2);
}

TEST(SipTextMessageManager, ContentTypeAndBodyAreKept)
{
    Receiving owner;
    owner.message("");
    owner.message("", std::string("caf\xE9", 4), "text/plain;charset=ISO-8859-1");
    qor::auto_ptr<TextMessage> plain = owner.manager.takeMessage();
    EXPECT_EQ(text_of(plain->ContentType.type), "text/plain");
    EXPECT_EQ(text_of(plain->charset()), "UTF-8");
    qor::auto_ptr<TextMessage> latin = owner.manager.takeMessage();
    EXPECT_EQ(text_of(latin->charset()), "ISO-8859-1");
    EXPECT_EQ(text_of(latin->Body), std::string("caf\xE9", 4));
    EXPECT_EQ(text_of(latin->Headers.children.get("Call-ID").text), owner.peer.callId);
}

TEST(SipTextMessageManager, DiscardAnswersWithTheStatusHeadersAndWarning)
{
    Receiving owner;
    owner.message("", "spam");
    owner.message("", "more spam");
    tree headers(qor::stable_string::intern("Headers"));
    headers.children.add(qor::stable_string::intern("x-reason"), qor::stable_string::intern("blocked"));
    headers.children.add(qor::stable_string::intern("X-Extra"), qor::stable_string::intern("one"));

    owner.manager.discardMessage("488", "Not Acceptable Here", Sip::Warning("Blocked by the user"), headers);
    owner.manager.discardMessage("488", "Not Acceptable Here", Sip::Warning(), tree());
    owner.agent.run();
    EXPECT_EQ(owner.manager.queuedMessageCount(), 0);
    ASSERT_EQ(owner.answers().size(), 2u);
    const tree& first = *owner.answers()[0];
    EXPECT_EQ(attribute_of(first, "code"), "488");
    EXPECT_EQ(attribute_of(first, "phrase"), "Not Acceptable Here");
    EXPECT_EQ(headerNamed(first, "x-reason"), "blocked");
    EXPECT_EQ(headerNamed(first, "X-Extra"), "one");
    const tree* warning = Sip::Test::headersOf(first).children.find_path("Warning-List", "Warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(attribute_of(*warning, "code"), "399");
    EXPECT_EQ(Sip::Test::headersOf(*owner.answers()[1]).children.find_path("Warning-List", "Warning"), nullptr);
}

TEST(SipTextMessageManager, DiscardReplacesSameNamedHeadersIgnoringCase)
{
    Receiving owner;
    owner.message("", "spam");
    tree headers(qor::stable_string::intern("Headers"));
    // The response's own Call-ID makes way for the given one, whatever its case.
    headers.children.add(qor::stable_string::intern("call-id"), qor::stable_string::intern("replaced"));
    owner.manager.discardMessage("488", "Not Acceptable Here", Sip::Warning(), headers);
    owner.agent.run();
    ASSERT_EQ(owner.agent.sentWith("488").size(), 1u);
    const tree& answer = *owner.agent.sentWith("488")[0];
    const tree& answerHeaders = Sip::Test::headersOf(answer);
    EXPECT_LT(answerHeaders.children.find_next("Call-ID", -1), 0);
    EXPECT_EQ(text_of(answerHeaders.children.get("call-id").text), "replaced");
}

TEST(SipTextMessageManager, RelayTimestampsMoveTheArrivalBack)
{
    struct Row
    {
        const char* headers;
        // The correction, microseconds; -1 when the arrival time stands.
        int64_t correction;
        const char* timestamp;
        const char* timestampNow;
    };
    const Row rows[] = {
        {"X-Nuvel-Timestamp: 1000.5\r\nX-Nuvel-Timestamp-Now: 1002.0\r\n", 1500000, "1000.5", "1002.0"},
        {"X-Nuvel-Timestamp: 1000.5\r\n", -1, "1000.5", ""},
        {"X-Nuvel-Timestamp-Now: 1002\r\n", -1, "", "1002"},
        {"X-Nuvel-Timestamp: x\r\nX-Nuvel-Timestamp-Now: 1002\r\n", -1, "x", "1002"},
        {"X-Nuvel-Timestamp: -1\r\nX-Nuvel-Timestamp-Now: 1002\r\n", -1, "-1", "1002"},
        {"X-Nuvel-Timestamp: 1003\r\nX-Nuvel-Timestamp-Now: 1002\r\n", -1, "1003", "1002"},
        // The precise headers win over the plain ones.
        {"X-Nuvel-Timestamp: 1000\r\nX-Nuvel-Precise-Timestamp: 1000.25\r\nX-Nuvel-Timestamp-Now: 1002\r\n"
         "X-Nuvel-Precise-Timestamp-Now: 1001.75\r\n",
         1500000, "1000.25", "1001.75"},
        // Values no time can hold leave the arrival time alone.
        {"X-Nuvel-Timestamp: 0\r\nX-Nuvel-Timestamp-Now: inf\r\n", -1, "0", "inf"},
        {"X-Nuvel-Timestamp: nan\r\nX-Nuvel-Timestamp-Now: 5\r\n", -1, "nan", "5"},
        {"X-Nuvel-Timestamp: 0\r\nX-Nuvel-Timestamp-Now: 1e300\r\n", -1, "0", "1e300"},
        {"X-Nuvel-Timestamp: 0\r\nX-Nuvel-Timestamp-Now: 1e12\r\n", -1, "0", "1e12"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.headers);
        Receiving owner;
        const int64_t before = qor::time::unix_microseconds_now();
        owner.message(row.headers, "hi");
        const int64_t after = qor::time::unix_microseconds_now();
        qor::auto_ptr<TextMessage> message = owner.manager.takeMessage();
        const int64_t correction = row.correction < 0 ? 0 : row.correction;
        EXPECT_GE(message->Timestamp, before - correction);
        EXPECT_LE(message->Timestamp, after - correction);
        EXPECT_EQ(text_of(message->Nuvel.Timestamp), row.timestamp);
        EXPECT_EQ(text_of(message->Nuvel.TimestampNow), row.timestampNow);
    }
}

TEST(SipTextMessageManager, RelayCorrectionNeverPassesNineteenSeventy)
{
    EXPECT_EQ(Sip::relayCorrectedTime(5000000, "1", "4"), 2000000);
    EXPECT_EQ(Sip::relayCorrectedTime(5000000, "1", "6"), 0);
    EXPECT_EQ(Sip::relayCorrectedTime(5000000, "1", "7"), 5000000);
    EXPECT_EQ(Sip::relayCorrectedTime(5000000, "0", "1e19"), 5000000);
    EXPECT_EQ(Sip::relayCorrectedTime(5000000, "0", "-inf"), 5000000);
    EXPECT_EQ(Sip::relayCorrectedTime(5000000, "", "1"), 5000000);
}

TEST(SipTextMessageManager, MessagesOffMeansNoHandlerAndNoSmsPart)
{
    Receiving off(messagingAccount(false, Sip::Settings::InteropVariant::IpMultimediaSubsystem));
    EXPECT_EQ(off.manager.umtsSms(), nullptr);
    off.message("", "hi");
    EXPECT_EQ(off.manager.queuedMessageCount(), 0);
    EXPECT_EQ(off.notifications, 0);
    // The agent answers as for any method without a handler.
    ASSERT_EQ(off.answers().size(), 1u);
    EXPECT_NE(attribute_of(*off.answers()[0], "code"), "200");

    Receiving ims(messagingAccount(true, Sip::Settings::InteropVariant::IpMultimediaSubsystem));
    EXPECT_NE(ims.manager.umtsSms(), nullptr);
    Receiving standard(messagingAccount(true, Sip::Settings::InteropVariant::Cisco));
    EXPECT_EQ(standard.manager.umtsSms(), nullptr);
}

TEST(SipTextMessageManager, DestroyingDropsQueuedMessagesUnanswered)
{
    Sip::Test::Agent agent(messagingAccount());
    Sip::Test::Peer peer;
    {
        TextMessageManager manager(*agent);
        manager.setMessageNotification(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] { ADD_FAILURE() << "posted"; })));
        ASSERT_TRUE(agent.deliverRequestText(peer.request("MESSAGE", "", "hi", "text/plain")));
        agent.runOne();
    }
    agent.run();
    for (const auto& sent : agent.sent())
        EXPECT_EQ(attribute_of(*sent.tree, "code"), "100");
}

} // namespace
