// A call that waits for its account's registration: what it shows while it waits, how the agent settles it, its
// hold while waiting, and the word its end leaves for the agent.
#include "Call/Call_SipDelayedBase.h"
#include "Call_TestPhoneCalls.h"
#include "EventHistory_TestStorage.h"
#include "Registrator/Registrator_AgentBase.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;
using Call::HoldStates;

struct DelayedCalls : ::testing::Test, Call::test::Calls
{
    // A waiting call in the repository, its first report run; `ended` counts the word its end leaves.
    Call::SipDelayed& waiting()
    {
        Call::CallEventPointer event = Call::test::makeEvent("", 1000);
        event->accountId = qor::string("a1");
        auto* call = new Call::SipDelayed(event, &storage, qor::callback<void()>([this] { ++ended; }), this);
        repository.add(qor::auto_ptr<Call::Base>(call));
        p.agent.run();
        return *call;
    }
    qor::auto_ptr<siphone_test::SipCall> placed()
    {
        qor::auto_ptr<siphone_test::SipCall> call =
            p.ua->makeCall(siphone_test::Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        p.agent.run();
        return call;
    }
    static std::string holds(const Call::Base& call)
    {
        const HoldStates states = call.holdStates();
        return std::to_string(states.local) + "," + std::to_string(states.remote);
    }

    Softphone::EventHistory::test::TestStorage storage;
    int ended = 0;
};

TEST_F(DelayedCalls, AWaitingCallShowsTryingAndIsPlacedWhenHandedItsCall)
{
    Call::SipDelayed& call = waiting();
    EXPECT_EQ(call.state(), State::Trying);
    EXPECT_EQ(call.asSipDelayed(), &call);
    EXPECT_EQ(call.accountId(), qor::string("a1"));
    EXPECT_TRUE(call.isPlaceholder());
    EXPECT_TRUE(p.agent.sentWith("INVITE").empty());

    EXPECT_TRUE(call.setCall(placed()));
    EXPECT_FALSE(call.isPlaceholder());
    EXPECT_EQ(p.agent.sentWith("INVITE").size(), 1u);
    p.answer("INVITE", "180");
    EXPECT_EQ(call.state(), State::Ringing);
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    EXPECT_EQ(call.state(), State::Established);
    EXPECT_EQ(call.event()->getCallResult(), 16);
    // The agent's word comes too late for a placed call.
    call.setPlaceholderState(State::Error);
    EXPECT_EQ(call.state(), State::Established);
}

TEST_F(DelayedCalls, TheAgentsOutcomeEndsTheWaitAndIsRecorded)
{
    struct Case
    {
        State::Type set;
        int32_t result;
    };
    for (const Case& c : {Case{State::Unauthorized, 128}, Case{State::Error, 128}}) {
        SCOPED_TRACE(Call::test::text(State::name(c.set)));
        Call::SipDelayed& call = waiting();
        call.setPlaceholderState(c.set);
        EXPECT_EQ(call.state(), c.set);
        EXPECT_TRUE(State::isTerminal(call.state()));
        EXPECT_EQ(call.event()->getCallResult(), c.result) << "reported at once";
        EXPECT_TRUE(p.agent.sentWith("INVITE").empty());
    }
}

TEST_F(DelayedCalls, HoldWhileWaitingIsShownButNotCarriedToThePlacedCall)
{
    Call::SipDelayed& call = waiting();
    EXPECT_EQ(holds(call), "3,3");
    EXPECT_TRUE(call.unhold());
    EXPECT_EQ(holds(call), "1,3");
    EXPECT_TRUE(call.hold(qor::auto_ptr<ToneGenerator::Base>(new Call::test::FileTone("moh.wav"))));
    EXPECT_EQ(holds(call), "3,3");
    EXPECT_FALSE(call.hasPendingHold());

    EXPECT_TRUE(call.setCall(placed()));
    p.answer("INVITE", "200", Sip::Test::offerSdp);
    ASSERT_EQ(call.state(), State::Established);
    EXPECT_EQ(holds(call), "1,1");
    EXPECT_EQ(p.agent.sentWith("INVITE").size(), 1u) << "no re-INVITE to hold";
    // Gone again, the call shows the states it had last.
    EXPECT_TRUE(call.hangup(""));
    EXPECT_EQ(holds(call), "1,1");
}

TEST_F(DelayedCalls, HangingUpWhileWaitingEndsTheCallAndTheAgentsWordChangesNothing)
{
    Call::SipDelayed& call = waiting();
    EXPECT_TRUE(call.hangup(""));
    EXPECT_EQ(call.state(), State::Terminated);
    EXPECT_EQ(call.event()->getCallResult(), 64);
    call.setPlaceholderState(State::Error);
    EXPECT_EQ(call.state(), State::Terminated);
}

TEST_F(DelayedCalls, ItsEndLeavesOneWordForTheAgentFromTheLoopUnlessTheOwnerWentFirst)
{
    {
        qor::auto_ptr<Call::Base> call(
            new Call::SipDelayed(Call::test::makeEvent(), nullptr, qor::callback<void()>([this] { ++ended; }), this));
        p.agent.run();
    }
    EXPECT_EQ(ended, 0) << "posted";
    p.agent.run();
    EXPECT_EQ(ended, 1);

    int orphaned = 0;
    const int owner = 0;
    {
        qor::auto_ptr<Call::Base> call(
            new Call::SipDelayed(Call::test::makeEvent(), nullptr, qor::callback<void()>([&] { ++orphaned; }), &owner));
    }
    qor::message_loop::cancel_all_for(&owner);
    p.agent.run();
    EXPECT_EQ(orphaned, 0);
}

// The agents collection the waiting calls tell; the repository's calls may outlive it.
struct CountingController : Registrator::AgentController
{
    bool canRegister(const Registrator::Account&) override { return true; }
    bool isCommunicationAllowed(const Registrator::Account&) override { return true; }
    void delayedCallFinished(const Registrator::AgentId& id) override { told.push_back(Call::test::text(id)); }
    std::vector<std::string> told;
};

TEST_F(DelayedCalls, ItsEndReachesTheAgentsOnlyWhileTheyLive)
{
    auto controller = std::make_unique<CountingController>();
    {
        qor::auto_ptr<Call::Base> call(new Call::SipDelayed(Call::test::makeEvent(), nullptr,
                                                            controller->delayedCallFinishedNotice(qor::string("a1")),
                                                            controller.get()));
    }
    p.agent.run();
    EXPECT_EQ(controller->told, std::vector<std::string>{"a1"});

    // As at shutdown: the agents go first, the call after them, and its word is posted once they are gone.
    qor::auto_ptr<Call::Base> call(new Call::SipDelayed(
        Call::test::makeEvent(), nullptr, controller->delayedCallFinishedNotice(qor::string("a2")), controller.get()));
    controller.reset();
    call = {};
    p.agent.run();
}
} // namespace
