/*
 * Checks how a group of SIP calls keeps hold states in step with its membership. One member alone
 * is held or active by itself, without a protocol group; the second member brings a protocol group
 * that both calls point to, and removing one dissolves it again. The results are read from the
 * calls' local hold states, their group handles and the number of music tones the environment was
 * asked for. A hold or resume sends a re-INVITE, so settle() answers it before the hold state is
 * read.
 */
#include "Call/Call_GroupSiphone.h"
#include "Call/Call_Sip.h"
#include "Call_TestCalls.h"
#include "Call_TestPhoneCalls.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Call::test::Calls;

// Two established SIP calls outside any repository, holding with the environment's music.
struct TwoCalls : Calls
{
    TwoCalls()
    {
        // The keys form a chain: "mohTone" names the entry in tones, and that entry names the
        // file.
        environment.keys["musicOnHoldEnabled"] = "1";
        environment.keys["mohTone"] = "moh";
        environment.tones["moh"] = "moh.wav";
        a.attach(nullptr, &environment);
        b.attach(nullptr, &environment);
    }
    // The re-INVITE of a hold or resume, answered.
    void settle() { p.answer("INVITE", "200", Sip::Test::offerSdp); }
    // A running total, not a playing state: hold, resume and hold again reads 2.
    size_t musicPlayed() const { return environment.toneRates.size(); }

    Call::Sip a{p.established(), Call::test::makeEvent("a", 1000), nullptr, false};
    Call::Sip b{p.established(), Call::test::makeEvent("b", 1000), nullptr, false};
    // Declared after the calls, so it is destroyed before the members it points to.
    Call::Group::Sip group;
};

TEST(CallGroupSiphone, ASecondCallJoinsTheProtocolGroupAndResumesTheFirst)
{
    TwoCalls f;
    EXPECT_FALSE(f.group.isActive()) << "an empty group";
    ASSERT_TRUE(f.group.addCall(f.a));
    EXPECT_EQ(f.musicPlayed(), 1u) << "the founder waits with music";
    f.settle();
    EXPECT_EQ(f.a.holdStates().local, Call::HoldStates::held);
    EXPECT_FALSE(f.group.isActive());
    EXPECT_FALSE(f.group.protocolGroup());

    ASSERT_TRUE(f.group.addCall(f.b));
    ASSERT_TRUE(f.group.protocolGroup());
    EXPECT_EQ(f.a.callGroupHandle(), f.group.protocolGroup());
    EXPECT_EQ(f.b.callGroupHandle(), f.group.protocolGroup());
    EXPECT_FALSE(f.group.isActive()) << "the protocol group takes the group's state";
    f.settle();
    EXPECT_EQ(f.a.holdStates().local, Call::HoldStates::active);
    f.group.setActive(true);
    EXPECT_TRUE(f.group.protocolGroup()->active());
    EXPECT_TRUE(f.group.isActive());
}

TEST(CallGroupSiphone, TheCallLeftAloneIsHeldOnlyInAnInactiveGroup)
{
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        TwoCalls f;
        ASSERT_TRUE(f.group.addCall(f.a));
        f.settle();
        ASSERT_TRUE(f.group.addCall(f.b));
        f.settle();
        f.group.setActive(active);
        // Read after both calls have settled, so the difference shows the removal alone: one more
        // tone in an inactive group, none in an active one.
        const size_t played = f.musicPlayed();
        f.group.removeCall(f.b);
        EXPECT_FALSE(f.group.protocolGroup());
        EXPECT_FALSE(f.b.callGroupHandle());
        EXPECT_FALSE(f.a.callGroupHandle()) << "a protocol group of one dissolves";
        EXPECT_EQ(f.musicPlayed(), active ? played : played + 1);
        if (!active) {
            f.settle();
            EXPECT_EQ(f.a.holdStates().local, Call::HoldStates::held);
        } else {
            EXPECT_EQ(f.a.holdStates().local, Call::HoldStates::active);
        }
    }
}

TEST(CallGroupSiphone, OneLiveCallFollowsTheGroupsActivity)
{
    TwoCalls f;
    ASSERT_TRUE(f.group.addCall(f.a));
    f.settle();
    f.group.setActive(true);
    f.settle();
    EXPECT_TRUE(f.group.isActive());
    f.group.setActive(false);
    f.settle();
    EXPECT_FALSE(f.group.isActive());
    // One for joining the empty group and one for the return to inactive; the resume between them
    // adds none.
    EXPECT_EQ(f.musicPlayed(), 2u);
}

TEST(CallGroupSiphone, CallsOfAnotherProtocolAreRefused)
{
    TwoCalls f;
    Call::test::TestCall other;
    EXPECT_FALSE(f.group.addCall(other));
    EXPECT_EQ(f.group.callCount(), 0);
    EXPECT_EQ(f.a.createGroup()->asSip() != nullptr, true);
}

TEST(CallGroupSiphone, APlaceholderRemembersTheCallItJoins)
{
    Calls f;
    Call::Sip placeholder(Call::test::makeEvent("p", 1000), nullptr, Call::State::IncomingRinging, true, "agent",
                          "account");
    Call::Sip live(f.p.established(), Call::test::makeEvent("l", 1000), nullptr, false);
    placeholder.groupWithCall(live);
    EXPECT_EQ(live.groupWith, placeholder.event());
    // Grouping from the other side gives the same result: the live call holds the placeholder's
    // event, and the placeholder holds none.
    live.groupWithCall(placeholder);
    EXPECT_EQ(live.groupWith, placeholder.event());
    EXPECT_EQ(placeholder.groupWith, Call::CallEventPointer());
    live.leaveGroup();
    EXPECT_FALSE(live.groupWith);
}
} // namespace
