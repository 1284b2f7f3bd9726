#include "Sip_TestAgent.h"

#include "sipua/Sip_PresencePackage.h"

#include "presence/Presence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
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

// Carol's subscription in its own dialog.
std::string asCarol(std::string text, const std::string& callId = "watch-2")
{
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"bob", "carol"},
                                   {"Bob", "Carol"},
                                   {"watch-1", callId},
                                   {"z9hG4bKwatch", "z9hG4bK" + callId},
                                   {"192.0.2.9", "192.0.2.10"}})
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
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
        ASSERT_NE(s.lastResponse(), nullptr);
        EXPECT_EQ(text_of(headerOf(*s.lastResponse(), "Expires").text), std::to_string(row.seconds));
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

// Bob may see everything, Carol only what polite-block leaves: each NOTIFY carries the latest document as the
// watcher's own permission writes it.
TEST(SipP2PPresencePackage, EachWatcherSeesWhatItsPermissionAllowsOfTheLatestDocument)
{
    Serving s;
    s.store->decideWatcher(account, bob, Presence::Watcher::Allowed);
    s.store->setMyNote("at lunch");
    s.agent.run();
    s.subscribe("3600");
    s.answerNotify();
    s.answerNotify();
    s.deliver(asCarol(subscribeText("3600", 1)));
    s.answerNotify();
    s.answerNotify();
    const auto lastBodyIn = [&s](const char* callId) {
        std::vector<const tree*> sent = s.agent.sentWith("NOTIFY");
        for (size_t i = sent.size(); i-- > 0;) {
            if (text_of(headerOf(*sent[i], "Call-ID").text) == callId)
                return text_of(sent[i]->children.get("Body").text);
        }
        return std::string("none");
    };
    EXPECT_NE(lastBodyIn("watch-1").find("at lunch"), std::string::npos) << lastBodyIn("watch-1");
    EXPECT_EQ(lastBodyIn("watch-2").find("lunch"), std::string::npos) << lastBodyIn("watch-2");
    ASSERT_NE(lastBodyIn("watch-2"), "none");

    const size_t before = s.notifies().size();
    s.store->setMyNote("in a meeting");
    s.agent.run();
    EXPECT_EQ(s.notifies().size(), before + 2);
    EXPECT_NE(lastBodyIn("watch-1").find("in a meeting"), std::string::npos) << lastBodyIn("watch-1");
    EXPECT_EQ(lastBodyIn("watch-1").find("lunch"), std::string::npos) << lastBodyIn("watch-1");
    EXPECT_EQ(lastBodyIn("watch-2").find("meeting"), std::string::npos) << lastBodyIn("watch-2");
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

TEST(SipP2PPresencePackage, RestrictedTerminatesEveryWatcherAndRefusesNewOnes)
{
    Serving s;
    s.subscribe("3600");
    s.answerNotify();
    s.answerNotify();
    // Carol's NOTIFY is still out when the presence is restricted.
    s.deliver(asCarol(subscribeText("3600", 1)));
    ASSERT_EQ(s.package->watchers().size(), 2);
    ASSERT_EQ(s.notifies().size(), 3u);

    s.store->setRestricted(true);
    s.agent.run();
    for (int32_t i = 0; i < s.package->watchers().size(); ++i)
        EXPECT_EQ(s.package->watchers().at(i).value->state, State::Terminated);
    ASSERT_EQ(s.notifies().size(), 4u);
    EXPECT_EQ(s.notifies().back(), "terminated");
    EXPECT_EQ(s.lastNotifyBody().find("tuple"), std::string::npos) << s.lastNotifyBody();
    // Carol's final NOTIFY follows the answer to the one that was out.
    const std::vector<const tree*> sent = s.agent.sentWith("NOTIFY");
    s.agent.answer(*sent[2], "200", "OK");
    s.agent.answer(*sent[3], "200", "OK");
    s.agent.run();
    ASSERT_EQ(s.notifies().size(), 5u);
    EXPECT_EQ(s.notifies().back(), "terminated");
    EXPECT_EQ(s.lastNotifyBody().find("tuple"), std::string::npos) << s.lastNotifyBody();
    EXPECT_EQ(s.package->watchers().size(), 1);
    s.answerNotify();
    EXPECT_TRUE(s.package->watchers().empty());

    s.deliver(asCarol(subscribeText("3600", 1), "watch-3"));
    EXPECT_EQ(attribute_of(*s.lastResponse(), "code"), "404");
    EXPECT_TRUE(s.package->watchers().empty());
    EXPECT_EQ(s.notifies().size(), 5u);

    s.store->setRestricted(false);
    s.agent.run();
    s.deliver(asCarol(subscribeText("3600", 1), "watch-4"));
    EXPECT_EQ(s.lastAnswer(), "202 pending 3600");
    s.answerNotify();
    EXPECT_EQ(s.notifies().back(), "active 3600");
    EXPECT_NE(s.lastNotifyBody().find("open"), std::string::npos) << s.lastNotifyBody();
}

// SUBSCRIBEs from anyone: past the cap the oldest watcher that waits for the user (pending, or active under the
// store's default that shows nothing) goes with its dialog and nothing more is sent to it, and such watchers'
// subscriptions last at most the bounded expiry. A watcher whose address has the user's rule counts no more.
TEST(SipP2PPresencePackage, WatchersWaitingForTheUserStayWithinTheirCapAndExpiry)
{
    const auto watcherText = [](int n, const std::string& expires) {
        std::string text = subscribeText(expires, 1);
        const std::string user = "w" + std::to_string(n);
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"bob", user},
                                       {"watch-1", "flood-" + std::to_string(n)},
                                       {"z9hG4bKwatch", "z9hG4bKflood" + std::to_string(n)}})
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        return text;
    };
    struct Case
    {
        const char* what;
        bool withStore;
        State waiting;
    };
    for (const Case& c : {Case{"without a store: pending", false, State::Pending},
                          Case{"with a store: active, seeing nothing", true, State::Active}}) {
        SCOPED_TRACE(c.what);
        constexpr int flood = 500;
        Serving s(c.withStore);
        if (c.withStore)
            s.store->decideWatcher(account, "sip:carol@example.org", Presence::Watcher::Allowed);
        s.deliver(asCarol(subscribeText("86400", 1)));
        for (int n = 0; n < flood; ++n) {
            s.deliver(watcherText(n, n % 2 ? "86400" : "4000000000"));
            ASSERT_EQ(s.lastAnswer(), "202 pending 3600");
        }
        std::vector<std::string> waiting;
        for (const auto& watcher : s.package->watchers()) {
            const P2PPresencePackage::WatcherSubscription& w = *watcher.value;
            if (text_of(w.remoteContact.userName) == "carol")
                continue;
            EXPECT_EQ(w.state, c.waiting);
            EXPECT_LE(w.expires, P2PPresencePackage::maxUndecidedExpires);
            waiting.push_back(text_of(w.remoteContact.userName));
        }
        std::sort(waiting.begin(), waiting.end());
        std::vector<std::string> newest;
        for (int n = flood - P2PPresencePackage::maxUndecidedWatchers; n < flood; ++n)
            newest.push_back("w" + std::to_string(n));
        std::sort(newest.begin(), newest.end());
        EXPECT_EQ(waiting, newest);
        // Carol's watcher stays: without a store she waits too and went first; with one she is decided.
        EXPECT_EQ(s.package->watchers().size(), P2PPresencePackage::maxUndecidedWatchers + (c.withStore ? 1 : 0));
    }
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

namespace
{
using Sip::PresencePackage;

std::string resourceLists(const std::vector<std::string>& uris)
{
    std::string body = "<rl:resource-lists xmlns:rl='urn:ietf:params:xml:ns:resource-lists'><rl:list name='friends'>";
    for (const std::string& uri : uris)
        body += "<rl:entry uri='" + uri + "'/>";
    return body + "</rl:list></rl:resource-lists>";
}

std::string buddy(int n)
{
    return "sip:buddy" + std::to_string(n) + "@example.org";
}

// Alice's buddy subscriptions over a store whose own presence is open.
struct Following
{
    Following()
    {
        store->setMyServiceStatus(account, 0, "sip:alice@192.0.2.1");
        package.setPresence(store.get());
        agent.run();
    }
    void setLists(const std::vector<std::string>& uris, const char* owner = account)
    {
        const std::string body = resourceLists(uris);
        qor::mime::content_type type;
        type.parse("application/resource-lists+xml");
        store->setDocument(owner, type, qor::array_const_ref<char>(body.data(), int32_t(body.size())));
        agent.run();
    }
    void setStatus(int32_t status)
    {
        store->setMyServiceStatus(account, status, "");
        agent.run();
    }
    void advance(std::chrono::milliseconds span)
    {
        agent.advance(span);
        agent.run();
    }
    // The Request-URIs of the SUBSCRIBEs sent, oldest first, retransmissions left out.
    std::vector<std::string> subscribed() const
    {
        std::vector<std::string> out;
        std::vector<std::string> seen;
        for (const tree* request : agent.sentWith("SUBSCRIBE")) {
            const std::string id =
                text_of(headerOf(*request, "Call-ID").text) + text_of(headerOf(*request, "CSeq").text);
            if (std::find(seen.begin(), seen.end(), id) != seen.end())
                continue;
            seen.push_back(id);
            out.push_back(attribute_of(*request, "uri"));
        }
        return out;
    }

    Agent agent{Sip::Test::proxiedAliceSettings()};
    qor::auto_ptr<Presence> store{new Presence(qor::auto_ptr<qor::string>(new qor::string("me")), agent.dispatcher)};
    PresencePackage package{*agent};
};

TEST(SipPresencePackage, EntriesStartOneSubscriptionEvery333Milliseconds)
{
    Following f;
    f.advance(333ms);
    std::vector<std::string> uris;
    for (int n = 0; n < 10; ++n)
        uris.push_back(buddy(n));
    f.setLists(uris);
    // The store reports the entries last to first: the last one is the oldest.
    const std::vector<std::string> oldestFirst(uris.rbegin(), uris.rend());
    EXPECT_EQ(f.subscribed(), std::vector<std::string>{oldestFirst[0]});
    for (size_t n = 1; n < uris.size(); ++n) {
        f.advance(332ms);
        EXPECT_EQ(f.subscribed().size(), n);
        f.advance(1ms);
        EXPECT_EQ(f.subscribed(), std::vector<std::string>(oldestFirst.begin(), oldestFirst.begin() + long(n) + 1));
    }
    EXPECT_EQ(f.package.subscriptions().size(), 10);
    EXPECT_TRUE(f.package.pending().empty());

    // A new entry waits for the rest of the interval since the last start.
    f.advance(100ms);
    uris.push_back(buddy(10));
    f.setLists(uris);
    EXPECT_EQ(f.subscribed().size(), 10u);
    f.advance(233ms);
    EXPECT_EQ(f.subscribed().size(), 11u);
}

TEST(SipPresencePackage, TheSubscribeAsksForPresenceDocuments)
{
    Following f;
    f.advance(333ms);
    f.setLists({buddy(1)});
    const tree* request = f.agent.lastSent("SUBSCRIBE");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(attribute_of(headerOf(*request, "Event"), "package"), "presence");
    const std::string printed = text_of(request->to_pretty_string(2, 0, true));
    EXPECT_NE(printed.find("application/pidf+xml"), std::string::npos) << printed;
    EXPECT_NE(printed.find("multipart/related"), std::string::npos) << printed;
    EXPECT_NE(printed.find("application/rlmi+xml"), std::string::npos) << printed;
    EXPECT_NE(printed.find("eventlist"), std::string::npos) << printed;
    EXPECT_LT(printed.find("application/pidf+xml"), printed.find("multipart/related")) << printed;
}

TEST(SipPresencePackage, EntriesAreSubscribedOnce)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> lists;
        std::vector<std::string> thenLists;
        size_t subscribes;
    };
    const Row rows[] = {
        {"twice", {buddy(1), buddy(1)}, {}, 1},
        {"another case", {buddy(1), "sip:BUDDY1@example.org"}, {}, 1},
        // The store reports the last entry first: buddy 1 waits behind buddy 2.
        {"removed while pending", {buddy(1), buddy(2)}, {buddy(2)}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Following f;
        f.advance(333ms);
        f.setLists(row.lists);
        if (!row.thenLists.empty())
            f.setLists(row.thenLists);
        f.advance(2000ms);
        EXPECT_EQ(f.subscribed().size(), row.subscribes);
    }
}

TEST(SipPresencePackage, SubscriptionsFollowTheOwnPresence)
{
    Following f;
    f.advance(333ms);
    f.setLists({buddy(1), buddy(2), buddy(3)});
    EXPECT_EQ(f.subscribed().size(), 1u);
    f.setStatus(1);
    EXPECT_TRUE(f.package.subscriptions().empty());
    EXPECT_TRUE(f.package.pending().empty());
    f.advance(2000ms);
    EXPECT_EQ(f.subscribed().size(), 1u);
    f.setStatus(0);
    f.advance(2000ms);
    EXPECT_EQ(f.subscribed().size(), 4u);
    EXPECT_EQ(f.package.subscriptions().size(), 3);

    // Detaching ends them; an open store attached again subscribes at once.
    f.package.setPresence(nullptr);
    EXPECT_TRUE(f.package.subscriptions().empty());
    f.package.setPresence(f.store.get());
    f.advance(2000ms);
    EXPECT_EQ(f.package.subscriptions().size(), 3);
}

TEST(SipPresencePackage, NotifyBodiesReachTheStore)
{
    Following f;
    f.advance(333ms);
    f.setLists({buddy(1)});
    const tree* subscribe = f.agent.lastSent("SUBSCRIBE");
    ASSERT_NE(subscribe, nullptr);
    const std::string callId = text_of(headerOf(*subscribe, "Call-ID").text);
    const std::string ourTag = attribute_of(headerOf(*subscribe, "From").children.get("Params"), "tag");
    ASSERT_TRUE(f.agent.answer("SUBSCRIBE", "200", "OK", [](tree& response) {
        Sip::Test::answeredBy(response, "buddytag", "192.0.2.9");
        response["Headers"]["Expires"].text = qor::array_const_ref<char>("600");
    }));
    f.agent.run();
    const std::string body = "<presence xmlns='urn:ietf:params:xml:ns:pidf' entity='" + buddy(1) +
                             "'><tuple id='x'><status><basic>open</basic></status></tuple></presence>";
    ASSERT_TRUE(f.agent.deliverRequestText(
        "NOTIFY sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKbuddy1\r\n"
        "Max-Forwards: 70\r\nFrom: <" +
        buddy(1) + ">;tag=buddytag\r\nTo: <sip:alice@example.com>;tag=" + ourTag + "\r\nCall-ID: " + callId +
        "\r\nCSeq: 1 NOTIFY\r\nContact: <sip:bob@192.0.2.9:5060>\r\nEvent: presence\r\n"
        "Subscription-State: active;expires=600\r\nContent-Type: application/pidf+xml;charset=UTF-8\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body));
    f.agent.run();
    const qor::pidf::tuple* tuple = nullptr;
    for (const auto& entry : f.store->entries()) {
        if (text_of(entry.key) == buddy(1))
            tuple = qor::pidf::find_by_id(entry.value->document.tuples, "x");
    }
    ASSERT_NE(tuple, nullptr);
    EXPECT_EQ(text_of(tuple->status.basic), "open");
}

TEST(SipPresencePackage, AnotherAccountChangesNothing)
{
    Following f;
    f.advance(333ms);
    f.setLists({buddy(1)}, "account-2");
    f.advance(1000ms);
    EXPECT_TRUE(f.subscribed().empty());
}
} // namespace

namespace
{
using Sip::PublishPresencePackage;
using PublicationState = Sip::Publication::State;

// Alice's own presence published to a server, her store closed until the test opens it.
struct Publishing
{
    Publishing()
    {
        package.setPresence(store.get());
        agent.run();
    }
    void setStatus(int32_t status, const char* contact = "sip:alice@192.0.2.1")
    {
        store->setMyServiceStatus(account, status, contact);
        agent.run();
    }
    void answerPublish(const char* code)
    {
        ASSERT_TRUE(agent.answer("PUBLISH", code, "Answer", [](tree& response) {
            response["Headers"]["SIP-ETag"].text = qor::array_const_ref<char>("tag-1");
        }));
        agent.run();
    }
    std::vector<const tree*> publishes() const { return agent.sentWith("PUBLISH"); }
    size_t winfoSubscribes() const
    {
        size_t count = 0;
        for (const tree* request : agent.sentWith("SUBSCRIBE"))
            count += attribute_of(headerOf(*request, "Event"), "package") == "presence.winfo";
        return count;
    }

    Agent agent{Sip::Test::proxiedAliceSettings()};
    qor::auto_ptr<Presence> store{new Presence(qor::auto_ptr<qor::string>(new qor::string("me")), agent.dispatcher)};
    PublishPresencePackage package{*agent};
};

TEST(SipPublishPresencePackage, OpenPublishesAndFollowsTheWatchers)
{
    Publishing p;
    EXPECT_TRUE(p.publishes().empty());
    p.setStatus(0);
    ASSERT_EQ(p.publishes().size(), 1u);
    const std::string body = text_of(p.publishes()[0]->children.get("Body").text);
    EXPECT_NE(body.find("<pidf:basic>open</pidf:basic>"), std::string::npos) << body;
    EXPECT_NE(body.find("entity=\"sip:alice@example.com\""), std::string::npos) << body;
    EXPECT_EQ(p.winfoSubscribes(), 1u);
    ASSERT_NE(p.package.watchersInfo(), nullptr);
    const tree* winfo = p.agent.lastSent("SUBSCRIBE");
    EXPECT_NE(text_of(winfo->to_pretty_string(2, 0, true)).find("application/watcherinfo+xml"), std::string::npos);

    // A second change waits for the first answer.
    p.setStatus(0, "sip:alice@192.0.2.2");
    EXPECT_EQ(p.publishes().size(), 1u);
    p.answerPublish("200");
    EXPECT_EQ(p.publishes().size(), 2u);
    p.answerPublish("200");
    EXPECT_EQ(p.package.publication().state(), PublicationState::Published);

    // Closed: removed, and the watcher information no longer followed.
    p.setStatus(1);
    ASSERT_EQ(p.publishes().size(), 3u);
    EXPECT_EQ(text_of(headerOf(*p.publishes()[2], "Expires").text), "0");
    EXPECT_EQ(p.package.watchersInfo(), nullptr);
    p.answerPublish("200");
    EXPECT_EQ(p.package.publication().state(), PublicationState::NotPublished);

    p.setStatus(0);
    ASSERT_EQ(p.publishes().size(), 4u);
    EXPECT_NE(headerOf(*p.publishes()[3], "Content-Type").attributes.get("type").value.size(), 0);
    EXPECT_EQ(p.winfoSubscribes(), 2u);
}

TEST(SipPublishPresencePackage, RestrictedPublishesPoliteBlockWithoutFlags)
{
    // What each document shows: the basic status, the own note and the activities.
    const auto shown = [](const tree& publish) {
        const std::string body = text_of(publish.children.get("Body").text);
        return std::vector<bool>{body.find("<pidf:basic>open</pidf:basic>") != std::string::npos,
                                 body.find("In a meeting") != std::string::npos,
                                 body.find("rpid:activities") != std::string::npos};
    };
    const std::vector<bool> hidden{false, false, false};
    const std::vector<bool> all{true, true, true};
    for (const bool restricted : {true, false}) {
        SCOPED_TRACE(restricted);
        Publishing p;
        const int32_t meeting = int32_t(qor::pidf::activity::appointment);
        p.store->setMyActivities(qor::array_const_ref<int32_t>(&meeting, 1));
        p.store->setMyNote("In a meeting");
        p.store->setRestricted(restricted);
        p.setStatus(0);
        ASSERT_EQ(p.publishes().size(), 1u);
        EXPECT_EQ(shown(*p.publishes()[0]), restricted ? hidden : all);
        p.answerPublish("200");

        // Turning it over republishes the same presence for the other audience.
        p.store->setRestricted(!restricted);
        p.agent.run();
        ASSERT_EQ(p.publishes().size(), 2u);
        EXPECT_EQ(shown(*p.publishes()[1]), restricted ? all : hidden);
    }
}

TEST(SipPublishPresencePackage, FailedPublicationsOnTheNextChange)
{
    struct Row
    {
        const char* code;
        PublicationState failed;
        size_t publishesAfterChange;
    };
    for (const Row& row : {Row{"403", PublicationState::Unauthorized, 1}, Row{"500", PublicationState::Error, 2}}) {
        SCOPED_TRACE(row.code);
        Publishing p;
        p.setStatus(0);
        p.answerPublish(row.code);
        ASSERT_EQ(p.package.publication().state(), row.failed);
        p.setStatus(0);
        ASSERT_EQ(p.publishes().size(), row.publishesAfterChange);
        if (row.publishesAfterChange == 2) {
            EXPECT_EQ(headerOf(*p.publishes()[1], "SIP-If-Match").name.size(), 0);
            EXPECT_EQ(p.package.publication().state(), PublicationState::Publishing);
        }
    }
}
} // namespace
