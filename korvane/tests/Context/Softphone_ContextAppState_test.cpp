#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Counts the network dispatches and can hold a call alive.
class StateContext : public Softphone::Context
{
public:
    explicit StateContext(Parts parts) : Softphone::Context(qor::stable_string::intern("test.app"), std::move(parts)) {}
    void onPeriodicTimer() override {}
    bool hasNoLiveCalls() override { return !liveCall; }
    int32_t networkType() override
    {
        ++networkLooks;
        return 0;
    }
    bool liveCall = false;
    int networkLooks = 0;
};

struct AppStateFixture : ::testing::Test
{
    qor::test::temp_folder home;
    qor::test::manual_clock clock;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    std::unique_ptr<StateContext> context;

    AppStateFixture()
    {
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
        context = std::make_unique<StateContext>(ground.parts());
        context->init();
    }
    ~AppStateFixture() override
    {
        context.reset();
        Softphone::Folders::overrideUserData({});
    }

    // The tracking entries' "event", or for timings "timing=<time>".
    static std::vector<std::string> tracked(const qor_test::incident_recorder& incidents)
    {
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.domain == "Tracking")
                out.push_back(entry.attribute("event") != "<none>"
                                  ? entry.attribute("event")
                                  : entry.attribute("timing") + "=" + entry.attribute("time"));
        return out;
    }
};

TEST_F(AppStateFixture, QuittingWaitsForTerminationThenForTheCallsOrTheDeadline)
{
    EXPECT_FALSE(context->canQuit()) << "nothing began";
    context->liveCall = true;
    const int64_t start = qor::time::unix_microseconds_now();
    context->beginTermination(20);
    EXPECT_EQ(context->getQuitDeadline(), start + 20'000'000);
    clock.advance(std::chrono::seconds(5));
    // A later call shortens the grace period from its own time.
    context->beginTermination(1);
    EXPECT_EQ(context->getQuitDeadline(), start + 6'000'000);
    // The application polls every 200 ms; the live call holds the quit until the deadline passed.
    int polls = 0;
    while (!context->canQuit()) {
        clock.advance(std::chrono::milliseconds(200));
        ++polls;
    }
    EXPECT_EQ(polls, 6);
    EXPECT_TRUE(context->isTerminating());

    context->liveCall = false;
    context->cancelTermination();
    EXPECT_FALSE(context->canQuit());
    EXPECT_EQ(context->getQuitDeadline(), start + 6'000'000) << "the deadline stays";
    // Nothing holds it: true at once, whatever the grace period.
    context->beginTermination(3600);
    EXPECT_TRUE(context->canQuit());
}

TEST_F(AppStateFixture, TerminationTracksQuitAndRespawnOnlyWhenItBegan)
{
    qor_test::incident_recorder incidents;
    context->cancelTermination();
    EXPECT_TRUE(tracked(incidents).empty());
    context->beginTermination(5);
    context->beginTermination(5);
    context->cancelTermination();
    context->cancelTermination();
    EXPECT_EQ(tracked(incidents), (std::vector<std::string>{"appQuit", "appRespawn"}));
}

TEST_F(AppStateFixture, TheBackgroundTracksTheForegroundsDuration)
{
    qor_test::incident_recorder incidents;
    EXPECT_TRUE(context->isInBackground());
    context->applicationDidEnterBackground();
    context->applicationWillEnterForeground();
    EXPECT_FALSE(context->isInBackground());
    clock.advance(std::chrono::milliseconds(1500));
    context->applicationDidEnterBackground();
    EXPECT_TRUE(context->isInBackground());
    EXPECT_EQ(tracked(incidents), (std::vector<std::string>{"bgStart", "fgDuration=1500"}));
}

TEST_F(AppStateFixture, BecomingActiveLooksAtTheNetworkFiftyMillisecondsLater)
{
    clock.run_ready();
    const int before = context->networkLooks;
    context->applicationWillResignActive();
    EXPECT_FALSE(context->isActive());
    context->applicationDidBecomeActive();
    EXPECT_TRUE(context->isActive());
    EXPECT_TRUE(context->isAttachmentCleanupPending());
    clock.advance(std::chrono::milliseconds(49));
    EXPECT_EQ(context->networkLooks, before);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(context->networkLooks, before + 1);
}
} // namespace
