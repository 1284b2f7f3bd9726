// The state sub-interface: the application's state changes as the context's life-cycle steps, and the termination.
#include "Interface_TestObserver.h"
#include "Registrator_TestEngine.h"

#include "Interface/Softphone_Implementation.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

namespace
{
using Softphone::Implementation;
using Softphone::test::Journal;

// Notes each life-cycle step it is asked for before taking it, and can hold a call alive.
class StepContext final : public Registrator::test::TestContext
{
public:
    using TestContext::TestContext;

    // The note is written before the base class acts, so the journal keeps the order in which the
    // steps were requested, whatever the step itself sets off. The other three overrides work the
    // same way.
    void applicationWillResignActive() override
    {
        steps.push_back("willResignActive");
        TestContext::applicationWillResignActive();
    }
    void applicationDidBecomeActive() override
    {
        steps.push_back("didBecomeActive");
        TestContext::applicationDidBecomeActive();
    }
    void applicationDidEnterBackground() override
    {
        steps.push_back("didEnterBackground");
        TestContext::applicationDidEnterBackground();
    }
    void applicationWillEnterForeground() override
    {
        steps.push_back("willEnterForeground");
        TestContext::applicationWillEnterForeground();
    }
    // With `liveCall` left false this answers true, so a termination has nothing to wait for
    // unless a test sets the flag.
    bool hasNoLiveCalls() override { return !liveCall; }

    Journal steps;
    bool liveCall = false;
};

// The context takes the folder and pointers into `ground`, so both are declared before it. The
// destructor drops the root and empties the loop while the context, the loop and the clock still
// exist.
struct StateEngine
{
    StateEngine()
    {
        EXPECT_TRUE(context.init());
        // The root gets a wrapper around a reference. The context itself stays a member here,
        // which lets a second root be built over it.
        root = qor::auto_ptr<Implementation>(new Implementation(
            qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(context)), {}));
    }
    ~StateEngine()
    {
        root = {};
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    // The context's flags as the state gives them: 1 background, 2 inactive, 3 active.
    void enter(int32_t state)
    {
        // State 2 is given by both flags being false. The notes are cleared so that a test sees
        // only the steps its own request causes.
        context.setApplicationFlags(false, state == 1, state == 3);
        context.steps.clear();
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    Registrator::test::EngineUserData userData{folder};
    Registrator::test::EngineGround ground;
    StepContext context{folder.root(), &ground.phones, &ground.communicator};
    qor::auto_ptr<Implementation> root;
};

// A request from 1 to 3 passes through 2 and so takes two steps. A request for 0 acts like one for
// 1, so 2 to 0 ends in state 1. The values 4, 5 and -1 change nothing.
TEST(SoftphoneImplementationState, ARequestTakesTheStepsFromTheCurrentState)
{
    const struct
    {
        int32_t current;
        int32_t requested;
        Journal steps;
        int32_t after;
    } cases[] = {
        {1, 3, {"willEnterForeground", "didBecomeActive"}, 3},
        {1, 2, {"willEnterForeground"}, 2},
        {1, 1, {}, 1},
        {1, 0, {}, 1},
        {2, 3, {"didBecomeActive"}, 3},
        {2, 1, {"didEnterBackground"}, 1},
        {2, 0, {"didEnterBackground"}, 1},
        {2, 2, {}, 2},
        {3, 1, {"willResignActive", "didEnterBackground"}, 1},
        {3, 0, {"willResignActive", "didEnterBackground"}, 1},
        {3, 2, {"willResignActive"}, 2},
        {3, 3, {}, 3},
        {3, 5, {}, 3},
        {1, 4, {}, 1},
        {2, -1, {}, 2},
    };
    StateEngine engine;
    Softphone::Instance::State& state = *engine.root->state;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " to " + std::to_string(c.requested));
        engine.enter(c.current);
        EXPECT_EQ(state.get(), c.current);
        state.set(c.requested);
        EXPECT_EQ(engine.context.steps, c.steps);
        EXPECT_EQ(state.get(), c.after);
    }

    // The second of two equal requests finds the state reached.
    engine.enter(3);
    state.set(2);
    // The first request has already changed the state when it returns, with no run of the loop
    // between. Otherwise the step would be noted twice.
    state.set(2);
    EXPECT_EQ(engine.context.steps, Journal{"willResignActive"});
    // The background wins over the active flag.
    engine.context.setApplicationFlags(false, true, true);
    EXPECT_EQ(state.get(), 1);
}

// The manual clock makes the grace period exact without real waiting. Termination is kept apart
// from the application's state, which stays 3 throughout, and no life-cycle step is taken.
TEST(SoftphoneImplementationState, TheTerminationEndsOrQuitsPastItsGracePeriod)
{
    StateEngine engine;
    Softphone::Instance::State& state = *engine.root->state;
    engine.enter(3);
    EXPECT_FALSE(state.isTerminating());
    EXPECT_FALSE(state.canQuit()) << "nothing began";

    engine.context.liveCall = true;
    state.terminate(5);
    EXPECT_TRUE(state.isTerminating());
    EXPECT_EQ(state.get(), 3);
    // The application asks every 200 ms; the live call holds the quit within the grace period.
    engine.clock.advance(std::chrono::milliseconds(4800));
    EXPECT_FALSE(state.canQuit());
    // The two advances add up to 5200 ms, past the 5 s given to `terminate`, so the live call no
    // longer holds the quit. At 4800 ms it still did.
    engine.clock.advance(std::chrono::milliseconds(400));
    EXPECT_TRUE(state.canQuit());

    state.respawn();
    EXPECT_FALSE(state.isTerminating());
    // The grace period has run out by now, yet quitting is refused again, because `respawn`
    // withdraws the termination itself.
    EXPECT_FALSE(state.canQuit());
    EXPECT_EQ(state.get(), 3);
    EXPECT_TRUE(engine.context.steps.empty());
    // Nothing holds a new termination.
    engine.context.liveCall = false;
    // The clock isn't advanced after this, so the period is an upper limit for live calls and not
    // a fixed wait: without a call, quitting is allowed at once.
    state.terminate(3600);
    EXPECT_TRUE(state.canQuit());
}

// Each root changes something that the other then reads, once the state and once the termination,
// so neither root may keep its own copy. `second` is declared after `engine` and so ends before
// the context it uses.
TEST(SoftphoneImplementationState, TwoRootsOverOneContextShareItsState)
{
    StateEngine engine;
    const qor::auto_ptr<Implementation> second(new Implementation(
        qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));
    engine.enter(1);
    engine.root->state->set(3);
    EXPECT_EQ(second->state->get(), 3);
    second->state->terminate(5);
    EXPECT_TRUE(engine.root->state->isTerminating());
}
} // namespace
