/*
 * Drives the timer-based location engine with fixes made by the test and records which latitudes
 * reach which subscriber. A subscription is keyed by its owner's address and carries an interval
 * in seconds; a manual clock moves the tick that hands out later fixes. A fix takes effect through
 * feed, after begin has put the engine into its starting state.
 */
#include "Softphone/Softphone_LocationEngineWithTimer.h"

#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace
{
using Softphone::Location;
using Softphone::LocationState;
using namespace std::chrono_literals;

// The shared half with its source driven by the test.
class DrivenEngine : public Softphone::LocationEngineWithTimer
{
public:
    bool isSupported() const override { return true; }
    // Sets the state alone; the first fix fed afterwards is what moves the engine to running.
    void begin() { mState = LocationState::starting; }
    // The other fields stay constant, so the latitude alone tells one fix from another.
    void feed(double latitude) { applyLocation(Location{latitude, 2, 3, 0}); }
    void deliverNow() { notifyAll(); }
};

// Notes an empty fix as -1. The listener captures this object's address, so the object must stay
// in place for as long as it is subscribed.
struct Heard
{
    std::vector<double> latitudes;
    Softphone::LocationEngine::Listener listener()
    {
        return Softphone::LocationEngine::Listener(
            [this](const qor::optional<Location>& fix) { latitudes.push_back(fix ? fix->latitude : -1); });
    }
};

// The engine is declared last and so is destroyed first, while the loop and the clock that its
// timer depends on still exist.
class LocationEngineWithTimer : public ::testing::Test
{
protected:
    qor::test::manual_clock clock;
    qor::message_loop loop;
    DrivenEngine engine;
};

TEST_F(LocationEngineWithTimer, ASecondSubscriptionOfTheOwnerIsRefusedAndKeepsTheFirst)
{
    Heard first;
    Heard second;
    EXPECT_TRUE(engine.subscribeForLocationChanges(&first, {30, first.listener()}));
    // The same owner with another listener: the refusal must leave the first subscription
    // untouched, so fix 10 reaches only the first listener.
    EXPECT_FALSE(engine.subscribeForLocationChanges(&first, {0, second.listener()}));
    engine.begin();
    engine.feed(10);
    EXPECT_EQ(first.latitudes, (std::vector<double>{10}));
    EXPECT_TRUE(second.latitudes.empty());
    EXPECT_EQ(engine.state(), LocationState::running);
    EXPECT_EQ(engine.location()->latitude, 10);
}

// The first fix goes to everybody at once; later ones wait for each subscriber's interval, one delivery per
// interval however many fixes came.
TEST_F(LocationEngineWithTimer, LaterFixesWaitForTheIntervalAndComeOncePerInterval)
{
    Heard slow;
    Heard quick;
    engine.subscribeForLocationChanges(&slow, {30, slow.listener()});
    engine.subscribeForLocationChanges(&quick, {0, quick.listener()});
    engine.begin();
    engine.feed(1);
    // Fixes 2 and 3 both arrive at 5 s. At 6 s the quick subscriber gets just the 3, as it
    // replaced the 2. The slow one still waits at 29 s and gets the 3 by 31 s. The last minute
    // brings no new fix and so no delivery.
    clock.advance(5s);
    engine.feed(2);
    engine.feed(3);
    clock.advance(1s);
    EXPECT_EQ(quick.latitudes, (std::vector<double>{1, 3}));
    clock.advance(23s);
    EXPECT_EQ(slow.latitudes, (std::vector<double>{1}));
    clock.advance(2s);
    EXPECT_EQ(slow.latitudes, (std::vector<double>{1, 3}));
    clock.advance(60s);
    EXPECT_EQ(slow.latitudes, (std::vector<double>{1, 3}));
    EXPECT_EQ(quick.latitudes, (std::vector<double>{1, 3}));
}

TEST_F(LocationEngineWithTimer, DeliveringToAllIgnoresAndRestartsTheInterval)
{
    Heard heard;
    engine.subscribeForLocationChanges(&heard, {30, heard.listener()});
    engine.begin();
    engine.feed(1);
    clock.advance(2s);
    engine.feed(2);
    engine.deliverNow();
    EXPECT_EQ(heard.latitudes, (std::vector<double>{1, 2}));
    // The delivery at 2 s restarted the 30 s. At 31 s nothing has come, though more than 30 s have
    // passed since the first fix; by 33 s the fix is there.
    engine.feed(3);
    clock.advance(29s);
    EXPECT_EQ(heard.latitudes, (std::vector<double>{1, 2}));
    clock.advance(2s);
    EXPECT_EQ(heard.latitudes, (std::vector<double>{1, 2, 3}));
}

TEST_F(LocationEngineWithTimer, ALeavingSubscriberHearsNothingMoreAndAListenerMayUnsubscribeAnother)
{
    // Delivered in the owners' order: the first one's listener removes the second before its turn.
    Heard heard[2];
    // Both owners are elements of one array, so the address of the first is surely the lower one
    // and its listener runs first.
    engine.subscribeForLocationChanges(&heard[0],
                                       {0, Softphone::LocationEngine::Listener([&](const qor::optional<Location>& fix) {
                                            heard[0].latitudes.push_back(fix->latitude);
                                            engine.unsubscribeFromLocationChanges(&heard[1]);
                                        })});
    engine.subscribeForLocationChanges(&heard[1], {0, heard[1].listener()});
    engine.begin();
    engine.feed(1);
    EXPECT_EQ(heard[0].latitudes, (std::vector<double>{1}));
    EXPECT_TRUE(heard[1].latitudes.empty());
    engine.unsubscribeFromLocationChanges(&heard[0]);
    engine.feed(2);
    clock.advance(5s);
    EXPECT_EQ(heard[0].latitudes, (std::vector<double>{1}));
    // With the last subscriber gone the tick must stop, or an idle engine would keep waking the
    // loop.
    EXPECT_EQ(qor::hidden::inspect_message_loop().timers, 0);
    // The tick comes back with a subscriber of the running engine.
    Heard again;
    EXPECT_TRUE(engine.subscribeForLocationChanges(&again, {0, again.listener()}));
    EXPECT_EQ(qor::hidden::inspect_message_loop().timers, 1);
}

TEST(EmptyLocationEngine, RefusesEverySubscriptionAndKnowsNoFix)
{
    Softphone::EmptyLocationEngine engine;
    EXPECT_FALSE(engine.subscribeForLocationChanges(&engine, {}));
    EXPECT_FALSE(engine.isSupported());
    EXPECT_EQ(engine.state(), LocationState::stopped);
    EXPECT_FALSE(engine.location().has_value());
}
} // namespace
