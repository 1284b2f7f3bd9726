// Call groups: membership, the DTMF digit and the DTMF program's steps on the manual clock.
#include "Call_TestCalls.h"

#include "Call/Call_DtmfProgram.h"
#include "Call/Call_GroupBase.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using namespace Call::test;
using namespace std::chrono_literals;

struct GroupFixture : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    TestEnvironment environment;
    Call::Group::Basic group;
};

TEST_F(GroupFixture, ACallIsAMemberOnce)
{
    // The check below compares addresses, so it holds however the two calls are laid out and
    // whichever is added first.
    TestCall first, second;
    EXPECT_TRUE(group.addCall(second));
    EXPECT_TRUE(group.addCall(first));
    EXPECT_FALSE(group.addCall(first));
    EXPECT_EQ(group.callCount(), 2);
    // Sorted by address.
    EXPECT_LT(group.members()[0], group.members()[1]);
    // A terminated call stays a member; only the live count drops, from 2 to 1.
    first.current = Call::State::Terminated;
    EXPECT_EQ(group.liveCallCount(), 1);
    group.removeCall(first);
    // Removing a call that is no longer a member changes nothing.
    group.removeCall(first);
    EXPECT_EQ(group.members(), std::vector<Call::Base*>{&second});

    // This group takes its first member and refuses the next, and a refused call must not show up
    // in members().
    TestCall::RefusingGroup refusing;
    EXPECT_TRUE(refusing.addCall(first));
    EXPECT_FALSE(refusing.addCall(second));
    EXPECT_EQ(refusing.members(), std::vector<Call::Base*>{&first});
}

TEST_F(GroupFixture, TheDigitNotifiesEstablishedAndRingingMembers)
{
    TestCall established, ringing(makeEvent(), "a", Call::State::Ringing),
        trying(makeEvent(), "a", Call::State::Trying);
    std::vector<std::string> notified;
    // Arms one callback on the call's next state change; the second half of the test arms its
    // calls anew.
    auto arm = [&notified](TestCall& call, const char* name) {
        call.armStateChange(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void()>([&notified, name] { notified.push_back(name); })));
    };
    for (TestCall* call : {&established, &ringing, &trying})
        group.addCall(*call);
    arm(established, "established");
    arm(ringing, "ringing");
    arm(trying, "trying");
    group.setDtmfDigit('5');
    EXPECT_EQ(text(group.dtmfDigit()), "5");
    // The notifications are posted to the loop, so nothing is recorded until the clock runs what
    // is ready.
    clock.run_ready();
    // Members are kept by address, so the test does not rely on the order of delivery.
    std::sort(notified.begin(), notified.end());
    EXPECT_EQ(notified, (std::vector<std::string>{"established", "ringing"}));
    notified.clear();
    arm(established, "established");
    arm(trying, "trying");
    group.clearDtmfDigit();
    clock.run_ready();
    EXPECT_TRUE(group.dtmfDigit().empty());
    // Clearing also reaches the trying call, which setting the digit skipped. The ringing call was
    // not armed again, so 2 means both armed calls heard it.
    EXPECT_EQ(notified.size(), 2u);
}

TEST_F(GroupFixture, AProgramSendsDigitsAndPausesAndStopsAtTheSemicolon)
{
    TestCall call;
    group.addCall(call);
    group.setDtmfProgram("12,3;#", environment);
    Call::Group::Base::DtmfProgram& program = *group.dtmfProgram();
    // The first digit goes out within step() itself, before the clock moves; the later ones are
    // driven by timers.
    program.step();
    EXPECT_EQ(environment.dtmf, std::vector<std::string>{"send 1"});
    // A digit already sent is overwritten with X, so the text keeps its length and shows the
    // progress.
    EXPECT_EQ(text(program.text()), "X2,3;#");
    // Without keys a digit sounds for 250 ms and is followed by a gap of 125 ms, so "2" starts at
    // 375 ms.
    clock.advance(250ms);
    EXPECT_EQ(environment.dtmf.back(), "stop");
    clock.advance(125ms);
    EXPECT_EQ(environment.dtmf.back(), "send 2");
    // The digit, its gap, then the pause of ",".
    clock.advance(250ms + 125ms + 999ms);
    EXPECT_EQ(environment.dtmf.back(), "stop");
    clock.advance(1ms);
    EXPECT_EQ(environment.dtmf.back(), "send 3");
    // Long enough for any timer left over: "3" stops and the semicolon then holds the program, so
    // "#" is not sent.
    clock.advance(10s);
    EXPECT_EQ(environment.dtmf, (std::vector<std::string>{"send 1", "stop", "send 2", "stop", "send 3", "stop"}));
    EXPECT_TRUE(program.waiting());
    EXPECT_EQ(text(program.shownText()), "#");
    // The argument false keeps the rest of the program, and "#" goes out at once without a clock
    // step.
    program.resume(false);
    EXPECT_EQ(environment.dtmf.back(), "send #");
    EXPECT_FALSE(program.waiting());
}

TEST_F(GroupFixture, TheDurationsComeFromTheKeys)
{
    environment.keys["dtmfDuration"] = "100";
    environment.keys["dtmfGap"] = "50";
    environment.keys["dtmfPause"] = "nonsense";
    TestCall call;
    group.addCall(call);
    group.setDtmfProgram("1x2", environment);
    group.dtmfProgram()->step();
    // 100 ms of tone and 50 ms of gap end here, and "x" then pauses as "," does, so "2" is due at
    // 1150 ms.
    clock.advance(150ms);
    EXPECT_EQ(environment.dtmf.back(), "stop");
    // The unreadable pause falls back to 1000 ms.
    clock.advance(999ms);
    EXPECT_EQ(environment.dtmf.back(), "stop");
    clock.advance(1ms);
    EXPECT_EQ(environment.dtmf.back(), "send 2");
}

TEST_F(GroupFixture, AProgramWaitsForAConnectedMember)
{
    TestCall call(makeEvent(), "a", Call::State::Ringing);
    group.addCall(call);
    group.setDtmfProgram("1", environment);
    Call::Group::Base::DtmfProgram& program = *group.dtmfProgram();
    // With no connected member the step marks the program as started but sends nothing and keeps
    // the digit. The test steps it again itself after each change of state.
    program.step();
    clock.advance(5s);
    EXPECT_TRUE(environment.dtmf.empty());
    EXPECT_TRUE(program.started());
    // Established but held by the peer is not connected either.
    call.current = Call::State::Established;
    call.holdState.remote = Call::HoldStates::held;
    program.step();
    EXPECT_TRUE(environment.dtmf.empty());
    call.holdState.remote = Call::HoldStates::active;
    program.step();
    EXPECT_EQ(environment.dtmf, std::vector<std::string>{"send 1"});
}

TEST_F(GroupFixture, AProgramEndingInASemicolonLeavesNoWaitingFlag)
{
    TestCall call;
    group.addCall(call);
    // Nothing follows the semicolon, so there is nothing to resume: the program ends with empty
    // text instead of waiting.
    group.setDtmfProgram("1;", environment);
    group.dtmfProgram()->step();
    clock.advance(10s);
    EXPECT_TRUE(group.dtmfProgram()->text().empty());
    EXPECT_FALSE(group.dtmfProgram()->waiting());
    EXPECT_EQ(environment.dtmf, (std::vector<std::string>{"send 1", "stop"}));
}

TEST_F(GroupFixture, ReplacingAWaitingProgramCancelsItsStep)
{
    TestCall call;
    group.addCall(call);
    // The leading comma makes the first step start a pause of 1000 ms. Replacing the program must
    // cancel that timer, or "send 1" would appear within the 10 s below.
    group.setDtmfProgram(",1", environment);
    group.dtmfProgram()->step();
    group.setDtmfProgram("", environment);
    clock.advance(10s);
    EXPECT_TRUE(environment.dtmf.empty());
    // Continuing with the rest dropped ends a program.
    group.setDtmfProgram("1,2", environment);
    group.dtmfProgram()->step();
    group.dtmfProgram()->resume(true);
    clock.advance(10s);
    EXPECT_EQ(environment.dtmf, std::vector<std::string>{"send 1"});
}
} // namespace
