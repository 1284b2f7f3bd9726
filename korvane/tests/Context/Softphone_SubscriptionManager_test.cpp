/*
 * Checks the manager's scheduling, retry and reset rules without a network or real waiting. The
 * fixture's engine collects the SUBSCRIBEs that the phone sends, and the test answers them by
 * position. Work moves on when engine.run() is called and time when engine.advance() is, while
 * subscriptionsChanged(true) acts as the heartbeat that lets waiting or due entries start. Each
 * added entry records the states reported to it in a list of its own, so a test can check the
 * history as well as the present state.
 */
#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Softphone_SubscriptionManager.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Registrator::AgentState;
using Registrator::test::Engine;
using Registrator::test::text;
using Softphone::Subscription::Manager;
using Softphone::Subscription::State;
using namespace std::chrono_literals;

// The account as the test sets it.
class TestBridge final : public Manager::AgentBridge
{
public:
    const Registrator::Account* account() const override { return nullptr; }
    AgentState currentState() const override { return state; }
    Siphone::UserAgent<Siphone::Sip>* userAgent() const override { return ua; }

    AgentState state = AgentState::Registered;
    Siphone::UserAgent<Siphone::Sip>* ua = nullptr;
};

// The engine comes first because the phone is made from it, and members are destroyed in reverse
// order, so it outlives the phone, the bridge and the manager.
struct SubscriptionManager : ::testing::Test
{
    Engine engine;
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> ua = engine.makeUserAgent();
    qor::shared_ptr<TestBridge> bridge = qor::make_shared<TestBridge>();
    Manager manager;
    std::vector<Manager::Handle> handles;
    std::vector<std::vector<State>> states;

    SubscriptionManager() { bridge->ua = ua.get(); }

    Manager::Handle add(const std::string& uri = "sip:bob@example.com")
    {
        // The callback captures the index and not a reference, because a later add() can make the
        // outer vector reallocate. The slot is created before the subscription, so it exists for
        // the first report.
        const size_t index = states.size();
        states.emplace_back();
        Manager::Handle handle = manager.addSubscription(
            bridge,
            {qor::string("presence"),
             qor::string(Registrator::test::ref(uri)),
             {},
             {qor::string("application/pidf+xml")},
             {}},
            Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}),
            Softphone::Subscription::StateCallback([this, index](State state) { states[index].push_back(state); }));
        // The fixture keeps its own reference, so an entry outlives the handle a test ignores or
        // lets go. Ending it takes a reset of handles[n].
        handles.push_back(handle);
        return handle;
    }
    size_t subscribes() const { return engine.sip.sentWith("SUBSCRIBE").size(); }
    // nth counts from 0 over every SUBSCRIBE sent so far, answered or not, and must be below
    // subscribes(). The loop runs afterwards, so the effects of the answer are visible on return.
    void answer(size_t nth, const char* code, const char* phrase)
    {
        const qor::xml::tree& request = *engine.sip.sentWith("SUBSCRIBE")[nth];
        engine.sip.answer(request, code, phrase, [](qor::xml::tree& response) {
            Sip::Test::answeredBy(response, "peer-tag", "192.0.2.5");
            response["Headers"]["Expires"].text = qor::stable_string::intern("600");
        });
        engine.run();
    }
    void answerLast(const char* code, const char* phrase) { answer(subscribes() - 1, code, phrase); }
};

TEST_F(SubscriptionManager, AtMostFifteenTransactionsRunAndAHeartbeatLetsOneMoreStart)
{
    for (int i = 0; i < 20; ++i)
        add("sip:user" + std::to_string(i) + "@example.com");
    engine.run();
    EXPECT_EQ(subscribes(), 15u);

    // Fifteen sent and one answered leaves 14 running, so the sixteenth starts and 15 run again.
    // The call with false then adds nothing, while the one with true starts a seventeenth although
    // 15 are still unanswered.
    answer(0, "200", "OK");
    EXPECT_EQ(subscribes(), 16u) << "one left Subscribing, the next starts";

    manager.subscriptionsChanged(false);
    engine.run();
    EXPECT_EQ(subscribes(), 16u) << "15 run";
    manager.subscriptionsChanged(true);
    engine.run();
    EXPECT_EQ(subscribes(), 17u);
}

TEST_F(SubscriptionManager, NothingStartsUntilTheAccountIsRegistered)
{
    bridge->state = AgentState::Registering;
    qor_test::incident_recorder recorder;
    add();
    engine.run();
    EXPECT_EQ(subscribes(), 0u);
    // Makes sure the attribute was logged at all; without it the loop could find nothing to
    // compare and still pass.
    bool counted = false;
    for (const qor_test::logged_entry& entry : recorder.entries())
        for (const auto& [name, value] : entry.attributes)
            if (name == "New Transaction Count") {
                EXPECT_EQ(value, "0");
                counted = true;
            }
    EXPECT_TRUE(counted);

    bridge->state = AgentState::Registered;
    // Changing the bridge's state tells the manager nothing by itself; this call makes it look
    // again.
    manager.subscriptionsChanged(true);
    engine.run();
    EXPECT_EQ(subscribes(), 1u);
    ASSERT_FALSE(states[0].empty());
    EXPECT_EQ(states[0].front(), State::Subscribing);
}

TEST_F(SubscriptionManager, ErrorsBackOffByThirtyToSixtySecondsUpToFiveMinutesAndSuccessResets)
{
    const Manager::Handle entry = add();
    engine.run();
    uint32_t previous = 0;
    for (int round = 0; round < 12; ++round) {
        ASSERT_EQ(subscribes(), size_t(round + 1)) << round;
        answerLast("500", "Server Error");
        ASSERT_NE(entry->subscription(), nullptr);
        EXPECT_EQ(entry->subscription()->state(), State::NotSubscribed);
        const uint32_t backoff = entry->backoff();
        EXPECT_LE(backoff, 300'000u);
        // The full 30 to 60 second step is checked only while it cannot pass 270 000, that is up
        // to a previous delay of 210 000. Above that the floor is the smaller of previous + 30 000
        // and 270 000: after 220 000 at least 250 000, after 250 000 at least 270 000.
        if (previous + 60'000 <= 270'000) {
            EXPECT_GE(backoff, previous + 30'000) << round;
            EXPECT_LE(backoff, previous + 60'000) << round;
        } else {
            EXPECT_GE(backoff, std::min(previous + 30'000, 270'000u)) << round;
        }
        previous = backoff;

        // A heartbeat before the delay has passed must send nothing, so the count stays the same
        // until the clock has moved by the whole backoff.
        manager.subscriptionsChanged(true);
        engine.run();
        ASSERT_EQ(subscribes(), size_t(round + 1)) << "not due yet";
        engine.advance(std::chrono::milliseconds(backoff));
        manager.subscriptionsChanged(true);
        engine.run();
    }
    // Even with the smallest steps the delay reaches 270 000 in the ninth round, so twelve rounds
    // are enough. The last round also leaves a thirteenth SUBSCRIBE unanswered, which the 200
    // below accepts.
    EXPECT_GE(previous, 270'000u);
    EXPECT_EQ(states[0].back(), State::Subscribing);
    answerLast("200", "OK");
    EXPECT_EQ(entry->backoff(), 0u);
    EXPECT_EQ(entry->nextRetry(), 0);
    EXPECT_EQ(states[0].back(), State::Subscribed);
}

TEST_F(SubscriptionManager, AnUnparsableRequestUriReportsErrorAndWaitsForSubscribe)
{
    const Manager::Handle entry = add("not a uri");
    engine.run();
    EXPECT_EQ(subscribes(), 0u);
    EXPECT_EQ(states[0], std::vector<State>{State::Error});
    EXPECT_FALSE(entry->isSubscribed());
    // Ten minutes is twice the longest backoff, so a retry that was merely delayed would have
    // shown up by now.
    engine.advance(600s);
    manager.subscriptionsChanged(true);
    engine.run();
    EXPECT_EQ(states[0].size(), 1u) << "no retry on its own";

    manager.subscribe(*entry);
    engine.run();
    EXPECT_EQ(states[0], (std::vector<State>{State::Error, State::Error}));
}

TEST_F(SubscriptionManager, AHardResetThenSubscribeMakesANewSubscription)
{
    const Manager::Handle entry = add();
    engine.run();
    answerLast("200", "OK");
    const Sip::Subscription* first = entry->subscription();
    ASSERT_NE(first, nullptr);

    manager.reset(*entry, Softphone::Subscription::ResetType::Soft);
    engine.run();
    EXPECT_EQ(entry->subscription(), first) << "a soft reset keeps it";
    EXPECT_EQ(states[0].back(), State::NotSubscribed);
    manager.subscribe(*entry);
    engine.run();
    EXPECT_EQ(subscribes(), 2u);
    answerLast("200", "OK");

    manager.reset(*entry, Softphone::Subscription::ResetType::Hard);
    engine.run();
    EXPECT_EQ(entry->subscription(), nullptr);
    manager.subscriptionsChanged(true);
    engine.run();
    EXPECT_EQ(subscribes(), 2u) << "out of scheduling until subscribe";
    manager.subscribe(*entry);
    engine.run();
    EXPECT_EQ(subscribes(), 3u);
    // Only checked for being present: a new object may take the old one's address, so comparing it
    // with first would prove nothing.
    EXPECT_NE(entry->subscription(), nullptr) << "made anew";
}

TEST_F(SubscriptionManager, TheLastReferenceDroppedEndsTheSubscription)
{
    add();
    add("sip:carol@example.com");
    engine.run();
    ASSERT_EQ(manager.entries().size(), 2);
    // The entry disappears as soon as its last handle goes, without a run of the engine.
    handles[0].reset();
    EXPECT_EQ(manager.entries().size(), 1);
    EXPECT_EQ(manager.findBridge("a1"), nullptr) << "no account behind the test bridge";
    EXPECT_EQ(manager.addSubscription({}, {}, {}, {}), nullptr);
    EXPECT_EQ(manager.addSubscription(bridge, {qor::string("presence"), qor::string("sip:x@example.com"), {}, {}, {}},
                                      {}, {}),
              nullptr)
        << "no notify callback";
}
} // namespace
