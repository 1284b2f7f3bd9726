#include "Sip_TestAgent.h"

#include "sipua/Sip_PresencePackage.h"

#include "presence/Presence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::P2PPresencePackage;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using State = P2PPresencePackage::State;
using tree = qor::xml::tree;
using namespace std::chrono_literals;

const char* const account = "account-1";
const char* const bob = "sip:bob@example.org";

const tree& headerOf(const tree& message, const char* name)
{
    return message.children.get("Headers").children.get(name);
}

// "state expires" of a message's Subscription-State; "state" alone without expires.
std::string subscriptionState(const tree& message)
{
    const tree& header = headerOf(message, "Subscription-State");
    const std::string expires = attribute_of(header.children.get("Params"), "expires");
    return attribute_of(header, "state") + (expires.empty() ? "" : " " + expires);
}

// Bob's SUBSCRIBE to alice's presence; with a tag it is one inside the dialog.
std::string subscribeText(const std::string& expires, int cseq, const std::string& toTag = "",
                          const std::string& method = "SUBSCRIBE", const std::string& event = "presence")
{
    return method + " sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKwatch" +
           std::to_string(cseq) +
           "\r\nMax-Forwards: 70\r\nFrom: \"Bob\" <sip:bob@example.org>;tag=bobtag\r\nTo: <sip:alice@example.com>" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: watch-1\r\nCSeq: " + std::to_string(cseq) + " " +
           method + "\r\nContact: <sip:bob@192.0.2.9:5060>\r\nEvent: " + event + "\r\n" +
           (expires.empty() ? "" : "Expires: " + expires + "\r\n") + "Content-Length: 0\r\n\r\n";
}

// Alice's agent serving watchers, with a store whose own presence is open unless there is none.
struct Serving
{
    explicit Serving(bool withStore = true)
    {
        package.reset(new P2PPresencePackage(*agent));
        if (withStore) {
            store.reset(new Presence(qor::auto_ptr<qor::string>(new qor::string("me")), agent.dispatcher));
            store->setMyServiceStatus(account, 0, "sip:alice@192.0.2.1");
            package->setPresence(store.get());
        }
        agent.run();
    }

    void deliver(const std::string& text)
    {
        ASSERT_TRUE(agent.deliverRequestText(text));
        agent.run();
    }
    // The watcher's first SUBSCRIBE; our tag comes back in the answer.
    void subscribe(const std::string& expires)
    {
        deliver(subscribeText(expires, 1));
        const tree* answer = lastResponse();
        ASSERT_NE(answer, nullptr);
        ourTag = attribute_of(headerOf(*answer, "To").children.get("Params"), "tag");
    }
    const tree* lastResponse() const
    {
        for (size_t i = agent.sent().size(); i-- > 0;) {
            if (text_of(agent.sent()[i].tree->name) == "Response")
                return agent.sent()[i].tree.get();
        }
        return nullptr;
    }
    std::string lastAnswer() const
    {
        const tree* answer = lastResponse();
        return answer ? attribute_of(*answer, "code") + " " + subscriptionState(*answer) : "none";
    }
    std::vector<std::string> notifies() const
    {
        std::vector<std::string> out;
        for (const tree* notify : agent.sentWith("NOTIFY"))
            out.push_back(subscriptionState(*notify));
        return out;
    }
    std::string lastNotifyBody() const
    {
        const tree* notify = agent.lastSent("NOTIFY");
        return notify ? text_of(notify->children.get("Body").text) : "";
    }
    void answerNotify(const char* code = "200")
    {
        ASSERT_TRUE(agent.answer("NOTIFY", code, "Answer"));
        agent.run();
    }
    void advance(std::chrono::milliseconds span)
    {
        agent.advance(span);
        agent.run();
    }
    const P2PPresencePackage::WatcherSubscription* onlyWatcher() const
    {
        return package->watchers().size() == 1 ? package->watchers().at(0).value.get() : nullptr;
    }

    Agent agent;
    qor::auto_ptr<Presence> store;
    qor::auto_ptr<P2PPresencePackage> package;
    std::string ourTag;
};

TEST(SipP2PPresencePackage, AllowedWatcherGoesFromPendingToActive)
{
    Serving s;
    s.store->decideWatcher(account, bob, Presence::Watcher::Allowed);
    s.subscribe("3600");
    EXPECT_EQ(s.lastAnswer(), "202 pending 3600");
    ASSERT_EQ(s.notifies(), std::vector<std::string>{"pending 3600"});
    EXPECT_EQ(s.lastNotifyBody().find("tuple"), std::string::npos) << s.lastNotifyBody();
    EXPECT_EQ(attribute_of(headerOf(*s.agent.lastSent("NOTIFY"), "Event"), "package"), "presence");
    EXPECT_EQ(attribute_of(headerOf(*s.agent.lastSent("NOTIFY"), "Content-Type"), "type"), "application/pidf+xml");
    s.answerNotify();
    ASSERT_EQ(s.notifies(), (std::vector<std::string>{"pending 3600", "active 3600"}));
    EXPECT_NE(s.lastNotifyBody().find("<pidf:tuple id=\"account-1\""), std::string::npos) << s.lastNotifyBody();
    EXPECT_NE(s.lastNotifyBody().find("open"), std::string::npos) << s.lastNotifyBody();

    const Presence::WatcherList* info = s.store->watcherList(account, "sip:alice@example.com");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->watchers.size(), 1);
    const tree& listed = *info->watchers.at(0).value;
    EXPECT_EQ(attribute_of(listed, "status"), "active");
    EXPECT_EQ(attribute_of(listed, "event"), "approved");
    EXPECT_EQ(attribute_of(listed, "display-name"), "Bob");
    EXPECT_EQ(text_of(listed.text), bob);
    EXPECT_EQ(info->version, 0u);
}

TEST(SipP2PPresencePackage, WithoutAStoreAWatcherStaysPending)
{
    Serving s(false);
    s.subscribe("3600");
    EXPECT_EQ(s.lastAnswer(), "202 pending 3600");
    s.answerNotify();
    EXPECT_EQ(s.notifies(), std::vector<std::string>{"pending 3600"});
    EXPECT_EQ(s.lastNotifyBody().find("tuple"), std::string::npos);
    ASSERT_NE(s.onlyWatcher(), nullptr);
    EXPECT_EQ(s.onlyWatcher()->state, State::Pending);
}

TEST(SipP2PPresencePackage, RequestsInTheDialog)
{
    struct Row
    {
        const char* name;
        std::string request;
        const char* answer;
        std::vector<std::string> notifies;
        size_t watchersAfterAnswer;
    };
    const Row rows[] = {
        {"refresh", "600", "200 active 600", {"active 600"}, 1},
        {"unsubscribe", "0", "200 active 0", {"terminated"}, 0},
        {"other method", "INFO", "501 ", {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serving s;
        s.subscribe("3600");
        s.answerNotify();
        s.answerNotify();
        const size_t before = s.notifies().size();
        ASSERT_EQ(before, 2u);
        if (row.request == "INFO")
            s.deliver(subscribeText("", 2, s.ourTag, "INFO"));
        else
            s.deliver(subscribeText(row.request, 2, s.ourTag));
        EXPECT_EQ(s.lastAnswer(), row.answer);
        const std::vector<std::string> all = s.notifies();
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), row.notifies);
        if (!row.notifies.empty())
            s.answerNotify();
        EXPECT_EQ(size_t(s.package->watchers().size()), row.watchersAfterAnswer);
    }
}

TEST(SipP2PPresencePackage, ExpiryIsCountedInTicks)
{
    struct Row
    {
        const char* expires;
        int seconds;
    };
    for (const Row& row : {Row{"10", 30}, Row{"", 30}, Row{"junk", 30}, Row{"45", 45}}) {
        SCOPED_TRACE(row.expires);
        Serving s;
        s.subscribe(row.expires);
        EXPECT_EQ(s.lastAnswer(), "202 pending " + std::to_string(row.seconds));
        s.answerNotify();
        s.answerNotify();
        s.advance(std::chrono::seconds(row.seconds - 2));
        EXPECT_EQ(s.notifies().size(), 2u);
        s.advance(3s);
        ASSERT_EQ(s.notifies().size(), 3u);
        EXPECT_EQ(s.notifies().back(), "terminated");
        s.answerNotify();
        EXPECT_TRUE(s.package->watchers().empty());
    }
}

TEST(SipP2PPresencePackage, ChangesWhileANotifyIsOutCollapseIntoOne)
{
    Serving s;
    s.subscribe("3600");
    s.answerNotify();
    s.answerNotify();
    s.store->setMyServiceStatus(account, 1, "");
    s.agent.run();
    s.store->setMyServiceStatus(account, 0, "");
    s.agent.run();
    s.store->setMyServiceStatus(account, 1, "");
    s.agent.run();
    EXPECT_EQ(s.notifies().size(), 3u);
    s.answerNotify();
    EXPECT_EQ(s.notifies().size(), 4u);
    s.answerNotify();
    EXPECT_EQ(s.notifies().size(), 4u);
    EXPECT_NE(s.lastNotifyBody().find("closed"), std::string::npos) << s.lastNotifyBody();
}

TEST(SipP2PPresencePackage, AFailedNotifyClosesTheWatcher)
{
    for (const char* code : {"481", "500"}) {
        SCOPED_TRACE(code);
        Serving s;
        s.subscribe("3600");
        s.answerNotify(code);
        EXPECT_EQ(s.notifies().size(), 1u);
        EXPECT_TRUE(s.package->watchers().empty());
    }
}

TEST(SipP2PPresencePackage, WatcherInformationVersionsCountFromZero)
{
    Serving s;
    s.subscribe("3600");
    const Presence::WatcherList* info = s.store->watcherList(account, "sip:alice@example.com");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 0u);
    ASSERT_EQ(info->watchers.size(), 1);
    // The store takes the watcher as active already: its rules made it so before the document was written.
    EXPECT_EQ(attribute_of(*info->watchers.at(0).value, "status"), "active");
    s.package->setPresence(s.store.get());
    s.agent.run();
    EXPECT_EQ(s.store->watcherList(account, "sip:alice@example.com")->version, 1u);
}

TEST(SipP2PPresencePackage, AfterThePackageIsGoneSubscribesGet489)
{
    Serving s;
    s.subscribe("3600");
    s.package.reset();
    s.deliver(subscribeText("3600", 7));
    EXPECT_EQ(attribute_of(*s.lastResponse(), "code"), "489");
}
} // namespace
