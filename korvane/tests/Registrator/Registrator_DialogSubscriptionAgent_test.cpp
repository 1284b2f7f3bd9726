// The dialog subscription agents over a phone user agent on the recording transport and the manual clock.
#include "Registrator_TestDialogInfo.h"
#include "Sip_TestSeededGenerator.h"
#include "qor_test_incidents.h"

#include "Registrator/Registrator_DialogSubscriptionAgentAggregate.h"
#include "Registrator/Registrator_DialogSubscriptionAgentSeparate.h"
#include "crypto/qor_random_uniform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using State = Sip::Subscription::State;
using ResetType = DialogSubscriptionAgent::ResetType;

// Shared by the fixture's generator and by the mirrors in the tests, which repeat the agent's
// draws to predict its delays. The exact value matters in one place: the recovery order test needs
// delays that don't happen to be in entity order.
constexpr uint32_t seed = 4711;

// The tests play the server: they read the SUBSCRIBE requests that the agent sent, answer them by
// hand and move the clock. What the agent tells its owner ends up as text lines in the log.
struct DialogSubscriptionFixture : ::testing::Test
{
    // The members are built in the order of their declaration, so the engine exists when the user
    // agent and the account are made from it.
    DialogSubscriptionFixture() : ua(engine.makeUserAgent()), account(engine.account("a1")) {}

    // The agent's bridge records into `log`; the bridge stays reachable through `bridge`.
    template <typename Made, typename... A>
    std::unique_ptr<Made> make(A&&... arguments)
    {
        // The subscription agent takes ownership of the bridge, so this pointer is good only as
        // long as that agent lives. A second make() points it at the new agent's bridge, even if
        // the first agent is still in use.
        bridge = new DialogTestBridge(account, ua.get(), log);
        return std::make_unique<Made>(std::forward<A>(arguments)...,
                                      qor::auto_ptr<DialogSubscriptionAgent::AgentBridge>(bridge));
    }
    std::unique_ptr<DialogSubscriptionAgentSeparate> separate(const std::vector<std::string>& entities)
    {
        auto agent = make<DialogSubscriptionAgentSeparate>();
        // Queues the entities and logs each as waiting. Nothing is sent until a heartbeat or an
        // explicit subscribe call.
        agent->updateMonitoredList(set(entities));
        return agent;
    }
    static DialogSubscriptionAgent::Entities set(const std::vector<std::string>& entities)
    {
        DialogSubscriptionAgent::Entities out;
        for (const std::string& entity : entities)
            out.insert(qor::stable_string::intern(ref(entity)));
        return out;
    }
    // Records and subscriptions are looked up by interned string, so a test has to intern the
    // entity as well.
    static qor::stable_string key(const std::string& entity) { return qor::stable_string::intern(ref(entity)); }
    // "sip:u<i>@example.com" for i in [first, first + count).
    static std::vector<std::string> users(int first, int count)
    {
        // users(100, 3) gives u100, u101 and u102. The tests start at 100 so that the numbers have
        // equal length and the text order of the set is also their numeric order.
        std::vector<std::string> out;
        for (int i = first; i < first + count; ++i)
            out.push_back("sip:u" + std::to_string(i) + "@example.com");
        return out;
    }
    void answerLast(const char* code, const char* phrase)
    {
        // Takes the newest SUBSCRIBE, so it has to be called before another one goes out.
        answerSubscribe(engine, *subscribesSent(engine).back(), code, phrase);
    }
    // The log entries from `from` on.
    std::vector<std::string> logFrom(size_t from) const { return {log.begin() + long(from), log.end()}; }

    // First among the members, so the seeded generator is in place before the engine and user
    // agent are built and is removed after them.
    Sip::Test::SeededThreadGenerator seeded{seed};
    Engine engine;
    qor::auto_ptr<SipPhone> ua;
    Account account;
    // The bridge writes into this vector. An agent has to be gone before it, which holds for
    // agents that are locals of a test.
    std::vector<std::string> log;
    DialogTestBridge* bridge = nullptr;
};

TEST_F(DialogSubscriptionFixture, TheSubscribeAsksForDialogEventsOfTheEntityOnly)
{
    auto agent = separate({"sip:bob@example.com"});
    agent->heartBeatDialogEvents();
    ASSERT_EQ(subscribesSent(engine).size(), 1u);
    const qor::xml::tree& sent = *subscribesSent(engine)[0];
    // The address appears twice, as the target of the request and in its To header, and both have
    // to name the entity.
    EXPECT_EQ(text(sent.attributes.get("uri").value), "sip:bob@example.com");
    EXPECT_EQ(text(sent.children.get("Headers").children.get("To").children.get("Uri").attributes.get("user").value),
              "bob");
    EXPECT_EQ(text(sent.children.get("Headers").children.get("Event").attributes.get("package").value), "dialog");
    EXPECT_EQ(headerText(sent, "Accept"), "application/dialog-info+xml");
    // find_next returns -1 when there is no such child. A SUBSCRIBE without a body must not
    // announce a content type.
    EXPECT_EQ(sent.children.get("Headers").children.find_next("Content-Type", -1), -1);

    // The list subscription also takes the list's meta-information and the multipart body carrying both.
    auto list = make<DialogSubscriptionAgentAggregate>(qor::string("sip:blf-list@example.com"));
    // The list agent has one subscription and sends it right here, without waiting for a
    // heartbeat.
    list->subscribeForDialogEvents();
    ASSERT_EQ(subscribesSent(engine).size(), 2u);
    EXPECT_EQ(text(subscribesSent(engine)[1]->attributes.get("uri").value), "sip:blf-list@example.com");
    EXPECT_EQ(headerText(*subscribesSent(engine)[1], "Accept"),
              "application/dialog-info+xml, application/rlmi+xml, multipart/related");
}

// Each condition is missing once while the other holds: first the registration, then the user
// agent. Neither attempt may take the entity out of the queue, or it would be lost.
TEST_F(DialogSubscriptionFixture, NothingIsSentWithoutAUserAgentOrARegistration)
{
    auto agent = separate({"sip:bob@example.com"});
    bridge->state = AgentState::Registering;
    agent->heartBeatDialogEvents();
    bridge->state = AgentState::Registered;
    bridge->ua = nullptr;
    agent->subscribeForDialogEvents();
    EXPECT_TRUE(subscribesSent(engine).empty());
    // Nothing was lost: the entity goes out once both are there.
    bridge->ua = ua.get();
    // The single address shows that the two earlier attempts didn't leave duplicates behind.
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribedUris(engine), std::vector<std::string>{"sip:bob@example.com"});
}

// Twelve failures in a row. Each adds 30 to 60 seconds to the delay until a randomised ceiling
// between 270 and 300 seconds takes over. Answer, deadline and recovery are checked in every
// round, and each round's recovery sends the SUBSCRIBE that the next round fails.
TEST_F(DialogSubscriptionFixture, FailuresReportTheEntityAndRetryAfterGrowingRandomDelays)
{
    // The same draws as the agent's: two per failure from the seeded thread generator.
    qor::random::uniform::generator mirror(seed);
    auto agent = separate({"sip:bob@example.com"});
    const qor::stable_string bob = key("sip:bob@example.com");
    agent->heartBeatDialogEvents();
    // Carries over from one round to the next, as the agent's own delay does until a subscription
    // succeeds.
    int64_t expectedDelay = 0;
    const char* codes[] = {"404", "403", "500", "500", "500", "500", "500", "500", "500", "500", "500", "500"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        const size_t seen = log.size();
        answerLast(code, "Failed");
        // A 404 is reported as Not Found and other codes as a general error, but both lead to the
        // same kind of retry.
        EXPECT_EQ(logFrom(seen),
                  std::vector<std::string>{std::string("sip:bob@example.com ") +
                                           (std::string(code) == "404" ? "Not Found" : "General Error")});
        // The order of the draws is part of the match: the first goes into the ceiling and the
        // second into the step. Swapping them would predict other delays from the same seed.
        const int64_t r1 = mirror.uniform(30000);
        const int64_t r2 = mirror.uniform(30000);
        // The first failure gives 30000 + r2, far below the ceiling. Growing by at least 30000 a
        // time, the delay reaches 270000 by the ninth failure at the latest, and from then on the
        // ceiling is the smaller term.
        expectedDelay = std::min(270000 + r1, expectedDelay + 30000 + r2);
        const auto* record = agent->record(bob);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->retryDelayMs, expectedDelay);
        EXPECT_GE(record->retryDelayMs, 30000);
        EXPECT_LE(record->retryDelayMs, 300000);
        // An exact comparison works because the manual clock stands still between the answer and
        // this line.
        EXPECT_EQ(record->retryDeadlineMs, DialogSubscriptionAgent::nowMilliseconds() + expectedDelay);
        EXPECT_EQ(agent->subscription(bob)->state(), State::NotSubscribed);

        // No recovery before the deadline, one at it.
        const size_t sent = subscribesSent(engine).size();
        // One millisecond short of the deadline a heartbeat has to stay silent; the single
        // millisecond added afterwards makes the entity due.
        engine.advance(std::chrono::milliseconds(record->retryDelayMs - 1));
        agent->heartBeatDialogEvents();
        EXPECT_EQ(subscribesSent(engine).size(), sent);
        engine.advance(std::chrono::milliseconds(1));
        agent->heartBeatDialogEvents();
        ASSERT_EQ(subscribesSent(engine).size(), sent + 1);
        EXPECT_EQ(agent->subscription(bob)->state(), State::Subscribing);
    }
    // The ceiling held from some failure on, and a success starts over.
    EXPECT_GE(expectedDelay, 270000);
    // Answers the SUBSCRIBE that the last recovery left in flight. Clearing the delay means that a
    // later failure would start from 30 seconds again.
    answerLast("200", "OK");
    EXPECT_EQ(agent->subscription(bob)->state(), State::Subscribed);
    EXPECT_EQ(agent->record(bob)->retryDelayMs, 0);
    EXPECT_EQ(agent->record(bob)->retryDeadlineMs, 0);
}

// A long list must not flood the server, so heartbeats hold back new subscriptions while earlier
// ones are unanswered.
TEST_F(DialogSubscriptionFixture, ALongListGoesOutTwentyFiveTransactionsAtATime)
{
    auto agent = separate(users(100, 60));
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribesSent(engine).size(), 25u);
    // 60 - 25 = 35 entities stay queued for later heartbeats.
    EXPECT_EQ(agent->pending().size(), 35);
    // All 25 still Subscribing: the count is taken as 24, so exactly one more starts.
    agent->heartBeatDialogEvents();
    // The one extra start per heartbeat keeps the queue moving even if none of the 25 is ever
    // answered.
    EXPECT_EQ(subscribesSent(engine).size(), 26u);
    // In the set's order.
    const std::vector<std::string> uris = subscribedUris(engine);
    // The extra one is the next in order, u125, so the queue is worked from the front.
    EXPECT_EQ(uris, std::vector<std::string>(users(100, 26)));

    // Answered, they free the way for the next batch.
    for (const qor::xml::tree* sent : subscribesSent(engine))
        answerSubscribe(engine, *sent, "200", "OK");
    agent->heartBeatDialogEvents();
    // With no transaction open the full batch is available again: 26 + 25 = 51.
    EXPECT_EQ(subscribesSent(engine).size(), 51u);
}

TEST_F(DialogSubscriptionFixture, ASoftResetRestartsEveryEntityThroughRecoveryTwentyFiveAtATime)
{
    auto agent = separate(users(100, 30));
    // Two rounds are needed because the limit splits 30 entities into 25 and 5.
    for (int beat = 0; beat < 2; ++beat) {
        agent->heartBeatDialogEvents();
        for (const qor::xml::tree* sent : subscribesSent(engine))
            answerSubscribe(engine, *sent, "200", "OK");
    }
    ASSERT_EQ(subscribesSent(engine).size(), 30u);
    const size_t seen = log.size();
    agent->resetDialogEvents(ResetType::Soft);
    // Each entity waits again; nothing was sent, no subscription was dropped.
    EXPECT_EQ(log.size() - seen, 30u);
    EXPECT_EQ(log[seen], "Waiting for First Status Update sip:u100@example.com a1");
    EXPECT_EQ(subscribesSent(engine).size(), 30u);
    // The subscription objects survive a soft reset, unlike a hard one, so the restart is a
    // recovery of known entities and not a new queue.
    EXPECT_EQ(agent->subscriptionCount(), 30);
    agent->heartBeatDialogEvents();
    // 30 + 25 = 55: recovery obeys the same limit as first subscriptions.
    EXPECT_EQ(subscribesSent(engine).size(), 55u);
    agent->heartBeatDialogEvents();
    // With 25 transactions unanswered, one more goes out, as it does for the queue.
    EXPECT_EQ(subscribesSent(engine).size(), 56u);
}

// Six entities fail at the same moment but get different random delays. When they are all due
// together, the one that has been due longest goes first.
TEST_F(DialogSubscriptionFixture, RecoveryTakesTheEarliestDeadlineFirst)
{
    const std::vector<std::string> entities = users(100, 6);
    auto agent = separate(entities);
    agent->heartBeatDialogEvents();
    for (const qor::xml::tree* sent : subscribesSent(engine))
        answerSubscribe(engine, *sent, "500", "Failed");
    // The random delays order the deadlines otherwise than the entities.
    std::vector<std::string> byDeadline = entities;
    // Reads the deadlines that the agent assigned, so the expected order doesn't depend on how the
    // delays are drawn.
    std::stable_sort(byDeadline.begin(), byDeadline.end(), [&](const std::string& a, const std::string& b) {
        return agent->record(key(a))->retryDeadlineMs < agent->record(key(b))->retryDeadlineMs;
    });
    // Guards the test itself: if the deadlines followed the entity order, the final comparison
    // couldn't tell the two orders apart.
    EXPECT_NE(byDeadline, entities);
    // A first failure delays by 60 seconds at most, so every deadline has passed.
    engine.advance(std::chrono::seconds(60));
    agent->heartBeatDialogEvents();
    const std::vector<std::string> uris = subscribedUris(engine);
    // The first six requests are the original ones and are left out.
    EXPECT_EQ(std::vector<std::string>(uris.begin() + 6, uris.end()), byDeadline);
}

TEST_F(DialogSubscriptionFixture, AHardResetQueuesEveryEntityAgainInReverseOrder)
{
    auto agent = separate({"sip:a@example.com", "sip:b@example.com"});
    agent->heartBeatDialogEvents();
    const size_t seen = log.size();
    agent->resetDialogEvents(ResetType::Hard);
    // A hard reset drops the subscriptions themselves, where a soft one keeps them for recovery.
    EXPECT_EQ(agent->subscriptionCount(), 0);
    EXPECT_EQ(logFrom(seen), (std::vector<std::string>{"Waiting for First Status Update sip:a@example.com a1",
                                                       "Waiting for First Status Update sip:b@example.com a1"}));
    agent->heartBeatDialogEvents();
    const std::vector<std::string> uris = subscribedUris(engine);
    // The entities are announced as a then b but sent as b then a. The order of the announcements
    // says nothing about the order of the requests.
    EXPECT_EQ(std::vector<std::string>(uris.begin() + 2, uris.end()),
              (std::vector<std::string>{"sip:b@example.com", "sip:a@example.com"}));
}

TEST_F(DialogSubscriptionFixture, ANewListDropsAndAddsAtOnceAndSubscribesOnTheNextHeartbeat)
{
    auto agent = separate({"sip:a@example.com", "sip:b@example.com"});
    agent->heartBeatDialogEvents();
    for (const qor::xml::tree* sent : subscribesSent(engine))
        answerSubscribe(engine, *sent, "200", "OK");
    const size_t seen = log.size();
    // Works on the difference of the two sets: a leaves, c arrives, and b must not be touched,
    // because its subscription is running.
    agent->updateMonitoredList(set({"sip:b@example.com", "sip:c@example.com"}));
    // a's subscription went with its unsubscription; c waits at once, b stays as it was.
    EXPECT_EQ(agent->subscription(key("sip:a@example.com")), nullptr);
    ASSERT_NE(agent->subscription(key("sip:b@example.com")), nullptr);
    EXPECT_EQ(agent->subscription(key("sip:b@example.com"))->state(), State::Subscribed);
    EXPECT_EQ(logFrom(seen), std::vector<std::string>{"Waiting for First Status Update sip:c@example.com a1"});
    const std::vector<const qor::xml::tree*> sent = subscribesSent(engine);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(
        text(sent[2]->children.get("Headers").children.get("To").children.get("Uri").attributes.get("user").value),
        "a");
    // An expiry of 0 ends the subscription at the server. The agent forgets a at once and doesn't
    // wait for the answer.
    EXPECT_EQ(headerText(*sent[2], "Expires"), "0");
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribedUris(engine).back(), "sip:c@example.com");
}

// A bad entry in the list must neither block the good ones nor be tried again at each heartbeat.
TEST_F(DialogSubscriptionFixture, AnEntityThatDoesNotParseIsLoggedOnceAndDropped)
{
    qor_test::incident_recorder recorder;
    auto agent = separate({"not an address", "sip:bob@example.com"});
    // Three heartbeats, so that a second attempt at the bad entity would show up as a second log
    // entry.
    for (int beat = 0; beat < 3; ++beat)
        agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribedUris(engine), std::vector<std::string>{"sip:bob@example.com"});
    int failures = 0;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message.find("Failed to parse entity; skipping.") != std::string::npos) {
            ++failures;
            EXPECT_EQ(entry.attribute("Entity"), "not an address");
        }
    EXPECT_EQ(failures, 1);
    // The bad entity has left the queue as well, so it can't count as outstanding work for ever.
    EXPECT_TRUE(agent->pending().empty());
}

// The end came from the server and isn't treated as a failure: there is no error and no delay, and
// the next heartbeat may subscribe again.
TEST_F(DialogSubscriptionFixture, AServerEndedSubscriptionWaitsAgainAndRecoversAtOnce)
{
    auto agent = separate({"sip:bob@example.com"});
    agent->heartBeatDialogEvents();
    answerLast("200", "OK");
    const size_t seen = log.size();
    notifyInDialog(engine, *subscribesSent(engine).back(), 1, "application/dialog-info+xml",
                   dialogInfo("sip:bob@example.com", 1, "full"), "terminated;reason=noresource");
    // The order matters. The final NOTIFY still carries a state, which is delivered first; the
    // waiting state follows and replaces it.
    EXPECT_EQ(logFrom(seen), (std::vector<std::string>{"notify application/dialog-info+xml " +
                                                           dialogInfo("sip:bob@example.com", 1, "full"),
                                                       "Waiting for First Status Update sip:bob@example.com a1"}));
    const qor::stable_string bob = key("sip:bob@example.com");
    EXPECT_EQ(agent->subscription(bob)->state(), State::NotSubscribed);
    EXPECT_EQ(agent->record(bob)->retryDelayMs, 0);
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribesSent(engine).size(), 2u);
    EXPECT_EQ(agent->subscription(bob)->state(), State::Subscribing);
}

// The reset gives up the SUBSCRIBE while its answer is still on the way. When the 200 comes, it
// must not revive the subscription that was reset.
TEST_F(DialogSubscriptionFixture, ALateAnswerToASubscribeCutOffByASoftResetMakesNothing)
{
    auto agent = separate({"sip:bob@example.com"});
    agent->heartBeatDialogEvents();
    agent->resetDialogEvents(ResetType::Soft);
    answerLast("200", "OK");
    const qor::stable_string bob = key("sip:bob@example.com");
    EXPECT_EQ(agent->subscription(bob)->state(), State::NotSubscribed);
    EXPECT_EQ(agent->subscriptionCount(), 1);
    // The dialog that the answer made in the layer ends at once, unsubscribed.
    ASSERT_EQ(subscribesSent(engine).size(), 2u);
    // The server believes that this dialog exists, so it is told to end it. Otherwise it would go
    // on sending NOTIFY requests until the dialog expired.
    EXPECT_EQ(headerText(*subscribesSent(engine)[1], "Expires"), "0");
    agent->heartBeatDialogEvents();
    // Three requests in all: the one given up, the unsubscribe that ended its dialog, and the
    // recovery.
    EXPECT_EQ(subscribesSent(engine).size(), 3u);
    EXPECT_EQ(agent->subscription(bob)->state(), State::Subscribing);
}

// bob subscribed with 600 s, then the clock at his refresh, which is in flight.
struct RefreshFixture : DialogSubscriptionFixture
{
    // The base fixture is complete by now, so separate() may be used in the initialiser. Plain
    // EXPECT checks are used because fatal assertions aren't allowed in a constructor.
    RefreshFixture() : agent(separate({"sip:bob@example.com"})), bob(key("sip:bob@example.com"))
    {
        agent->heartBeatDialogEvents();
        answerLast("200", "OK");
        first = subscribesSent(engine).back();
        engine.advance(std::chrono::seconds(600));
        EXPECT_EQ(agent->subscription(bob)->state(), State::Refreshing);
        EXPECT_EQ(subscribesSent(engine).size(), 2u);
        refresh = subscribesSent(engine).back();
        // The same Call-ID shows that this is a refresh within the dialog and not a new
        // subscription.
        EXPECT_EQ(headerText(*refresh, "Call-ID"), headerText(*first, "Call-ID"));
    }
    // No NOTIFY bodies reached the bridge from `from` on.
    bool noNotifyFrom(size_t from) const
    {
        // Finds "notify " only at position 0, so a line that contains the word elsewhere doesn't
        // count.
        for (const std::string& entry : logFrom(from))
            if (entry.rfind("notify ", 0) == 0)
                return false;
        return true;
    }

    std::unique_ptr<DialogSubscriptionAgentSeparate> agent;
    const qor::stable_string bob;
    // These two point at requests recorded by the engine. The tests use them to answer or address
    // the old dialog after newer requests have been sent.
    const qor::xml::tree* first = nullptr;
    const qor::xml::tree* refresh = nullptr;
};

// The client considers the refresh failed while the server has accepted it. What the server then
// sends to the old dialog must change neither the state nor the retry plan.
TEST_F(RefreshFixture, ANetworkChangeDuringARefreshFailsItAndItsLateAnswerMakesNothing)
{
    const size_t seen = log.size();
    // Kind 0: whatever the interfaces, the transports start over.
    ua->networkParametersChanged({}, 0);
    engine.run();
    // The failure is reported like one that the server answered with an error code.
    EXPECT_EQ(logFrom(seen), std::vector<std::string>{"sip:bob@example.com General Error"});
    EXPECT_EQ(agent->subscription(bob)->state(), State::NotSubscribed);
    const int32_t delay = agent->record(bob)->retryDelayMs;
    EXPECT_GE(delay, 30000);
    // The range of a first failure, 30000 plus up to 30000, since the earlier success left no
    // delay to build on.
    EXPECT_LE(delay, 60000);

    // The server took the refresh: its answer and a NOTIFY in the old dialog find nothing here.
    answerSubscribe(engine, *refresh, "200", "OK");
    notifyInDialog(engine, *first, 2, "application/dialog-info+xml", dialogInfo("sip:bob@example.com", 2, "full"));
    EXPECT_EQ(logFrom(seen).size(), 1u);
    EXPECT_EQ(agent->subscription(bob)->state(), State::NotSubscribed);
    EXPECT_EQ(agent->record(bob)->retryDelayMs, delay);
    // In contrast to a first SUBSCRIBE cut off by a soft reset, the late answer here doesn't even
    // cause an unsubscribe.
    EXPECT_EQ(subscribesSent(engine).size(), 2u);

    // Recovery waits for the delay and opens a new dialog.
    engine.advance(std::chrono::milliseconds(delay - 1));
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribesSent(engine).size(), 2u);
    engine.advance(std::chrono::milliseconds(1));
    agent->heartBeatDialogEvents();
    ASSERT_EQ(subscribesSent(engine).size(), 3u);
    const qor::xml::tree& again = *subscribesSent(engine).back();
    EXPECT_NE(headerText(again, "Call-ID"), headerText(*first, "Call-ID"));
    answerSubscribe(engine, again, "200", "OK");
    EXPECT_EQ(agent->subscription(bob)->state(), State::Subscribed);
    EXPECT_EQ(agent->record(bob)->retryDelayMs, 0);
    // The recovery succeeded without another log line, so the first error is still the only entry.
    EXPECT_EQ(logFrom(seen).size(), 1u);
}

// A restarted server has forgotten the dialog and answers 481. The subscription repairs this
// itself, and the agent's own recovery must stay out of it so that there aren't two new dialogs.
TEST_F(RefreshFixture, A481ToARefreshAfterAServerRestartOpensOneNewDialog)
{
    notifyInDialog(engine, *first, 1, "application/dialog-info+xml",
                   dialogInfo("sip:bob@example.com", 5, "full", {"d1 confirmed initiator"}));
    const size_t seen = log.size();
    answerSubscribe(engine, *refresh, "481", "Call/Transaction Does Not Exist");
    // No error and no retry delay: the subscription started a new dialog by itself.
    EXPECT_TRUE(logFrom(seen).empty());
    // Already Subscribing before any heartbeat, which is what tells the agent that nothing needs
    // recovering.
    EXPECT_EQ(agent->subscription(bob)->state(), State::Subscribing);
    EXPECT_EQ(agent->record(bob)->retryDelayMs, 0);
    ASSERT_EQ(subscribesSent(engine).size(), 3u);
    const qor::xml::tree& fresh = *subscribesSent(engine).back();
    EXPECT_NE(headerText(fresh, "Call-ID"), headerText(*first, "Call-ID"));
    EXPECT_EQ(headerText(fresh, "Expires"), "300");
    // Heartbeats while it is in flight start no second one.
    for (int beat = 0; beat < 3; ++beat)
        agent->heartBeatDialogEvents();
    // The refresh was the second request and the new dialog the third; there is no fourth.
    EXPECT_EQ(subscribesSent(engine).size(), 3u);

    answerSubscribe(engine, fresh, "200", "OK");
    EXPECT_EQ(agent->subscription(bob)->state(), State::Subscribed);
    // The restarted server counts its versions from 1 again; the old dialog is gone.
    notifyInDialog(engine, *first, 2, "application/dialog-info+xml",
                   dialogInfo("sip:bob@example.com", 6, "full", {"d1 terminated -"}));
    // The NOTIFY sent in the old dialog was dropped before the bridge. Had it arrived, its version
    // 6 would have been followed by the new dialog's version 1.
    EXPECT_TRUE(noNotifyFrom(seen));
    notifyInDialog(engine, fresh, 1, "application/dialog-info+xml", dialogInfo("sip:bob@example.com", 1, "full"));
    // The log since the 481 holds this one body, so the change of dialogs stays invisible to the
    // owner.
    EXPECT_EQ(logFrom(seen), std::vector<std::string>{"notify application/dialog-info+xml " +
                                                      dialogInfo("sip:bob@example.com", 1, "full")});
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribesSent(engine).size(), 3u);
}

// The same retry rules as for single entities, applied to one subscription for the whole list.
// Nothing is logged in the whole test: the list is no entity, so it has neither errors nor a
// waiting state to announce.
TEST_F(DialogSubscriptionFixture, TheListSubscriptionRetriesAloneAndIgnoresTheMonitoredList)
{
    qor::random::uniform::generator mirror(seed);
    auto agent = make<DialogSubscriptionAgentAggregate>(qor::string("sip:blf-list@example.com"));
    agent->updateMonitoredList(set({"sip:a@example.com"}));
    // The separate agent would have logged a as waiting at this point.
    EXPECT_TRUE(log.empty());
    agent->subscribeForDialogEvents();
    // The request is still unanswered, so the heartbeat must not send a second one.
    agent->heartBeatDialogEvents();
    ASSERT_EQ(subscribesSent(engine).size(), 1u);
    answerLast("404", "Not Found");
    // No entity error for the list.
    EXPECT_TRUE(log.empty());
    ASSERT_NE(agent->subscription(), nullptr);
    EXPECT_EQ(agent->subscription()->state(), State::NotSubscribed);
    const int32_t r1 = int32_t(mirror.uniform(30000));
    const int32_t r2 = int32_t(mirror.uniform(30000));
    // For a first failure the second term is at most 60000 and always the smaller one. The first
    // draw is still needed to keep the mirror in step with the agent.
    EXPECT_EQ(agent->retryDelayMs(), std::min(270000 + r1, 30000 + r2));
    engine.advance(std::chrono::milliseconds(agent->retryDelayMs() - 1));
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribesSent(engine).size(), 1u);
    engine.advance(std::chrono::milliseconds(1));
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribesSent(engine).size(), 2u);
    answerLast("200", "OK");
    EXPECT_EQ(agent->retryDelayMs(), 0);

    // A soft reset keeps the subscription for recovery; a hard one makes a new one on the next heartbeat.
    agent->resetDialogEvents(ResetType::Soft);
    EXPECT_EQ(agent->subscription()->state(), State::NotSubscribed);
    // No delay applies after a soft reset, so the very next heartbeat sends the third request.
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribesSent(engine).size(), 3u);
    agent->resetDialogEvents(ResetType::Hard);
    // Gone until the next heartbeat, so a caller has to expect null from subscription() after a
    // hard reset.
    EXPECT_EQ(agent->subscription(), nullptr);
    agent->heartBeatDialogEvents();
    EXPECT_EQ(subscribesSent(engine).size(), 4u);
    EXPECT_TRUE(log.empty());
}
} // namespace
