// The conferences sub-interface over the test engine and the scripted calls: the groups' listings and ids, the active
// group, the moves into groups and out of them through the call handler, and the transfers between calls.
#include "Interface_TestEngine.h"

#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Call::CallEventPointer;
using Conferences = Softphone::Instance::Calls::Conferences;
using Softphone::test::callEvent;
using Softphone::test::SdkEngine;
using Softphone::test::text;
namespace State = Call::State;

// The comma goes in only once something has been written, so an empty set gives "" and a lone id
// stands without a separator. Ids keep the set's own iteration order, so a comparison checks order
// as well as content.
std::string joined(const qor::array_set<qor::string>& ids)
{
    std::string out;
    for (const qor::string& id : ids)
        out += (out.empty() ? "" : ",") + text(id);
    return out;
}

struct SdkConferencesFixture : ::testing::Test
{
    // An established call to the party, whose stream key is the party.
    Call::test::ScriptedCall& hold(const char* party, const char* group = "")
    {
        // The returned reference is to the very object handed to the engine, so a test can set up
        // the call or read its journal after the engine has taken it over.
        CallEventPointer event = callEvent(party, group);
        event->streamKey = party;
        return *sdk.hold(new Call::test::ScriptedCall(event, "a1", State::Established));
    }
    std::string groupOf(const Call::test::ScriptedCall& call) { return text(conferences.groupOf(call.event())); }
    // An absent group reads as "null" and an empty id as "", so the two can't be mistaken for each
    // other in a comparison.
    std::string active()
    {
        const qor::optional<qor::string> id = conferences.activeGroup();
        return id.has_value() ? text(*id) : "null";
    }

    // Must be declared before the reference below, which is bound through its root. The root has
    // to stay in place for the whole test, since the reference points into the tree beneath it.
    SdkEngine sdk;
    Conferences& conferences = *sdk.root->calls->conferences;
};

TEST(SoftphoneImplementationConferences, AGroupIdsSuffixFollowsAFifthAt)
{
    struct Row
    {
        const char* id;
        const char* suffix;
    };
    // What counts is an '@' at index 4, with the suffix starting at index 5. In "abc@x" it stands
    // at index 3 and gives nothing, while "ab@d@x" has one at index 2 that is passed over and one
    // at index 4, leaving "x".
    for (const Row& row : {Row{"abcd@confcall", "confcall"}, Row{"abcd@x", "x"}, Row{"abcd@", ""}, Row{"abc@x", ""},
                           Row{"abcdex", ""}, Row{"", ""}, Row{"ab@d@x", "x"}}) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(text(Softphone::Implementation::Calls::Conferences::suffixOf(row.id)), row.suffix);
    }
}

TEST_F(SdkConferencesFixture, GroupsAreListedByIdAndSuffixWithTheirCallsOnceInOrder)
{
    EXPECT_EQ(active(), "null") << "no group, and not an empty id";
    EXPECT_EQ(conferences.groupCount(), 0);
    const qor::string made = conferences.makeGroupId("x");
    // Four leading characters, the '@' and the one-character suffix make 6. The leading four have
    // to differ between two ids made for the same suffix.
    ASSERT_EQ(made.size(), 6);
    EXPECT_EQ(made[4], '@');
    EXPECT_EQ(text(Softphone::Implementation::Calls::Conferences::suffixOf(made)), "x");
    EXPECT_NE(conferences.makeGroupId("x"), made);

    auto& a = hold("sip:a@example.com", "abcd@conf");
    auto& b = hold("sip:b@example.com", "abcd@conf");
    auto& c = hold("sip:c@example.com", "short");
    auto& d = hold("sip:d@example.com", "wxyz@conf");
    // Four calls make three groups, because the first two share an id and a group is counted once
    // however many calls it has.
    EXPECT_EQ(conferences.groupCount(), 3);
    EXPECT_EQ(joined(conferences.groups()), "abcd@conf,short,wxyz@conf");
    EXPECT_EQ(joined(conferences.groupsWith("conf")), "abcd@conf,wxyz@conf");
    EXPECT_EQ(joined(conferences.groupsWith("")), "short") << "five characters or fewer: no suffix";
    EXPECT_EQ(joined(conferences.groupsWith("other")), "");
    EXPECT_EQ(groupOf(a), "abcd@conf");
    EXPECT_EQ(groupOf(c), "short");
    EXPECT_EQ(text(conferences.groupOf({})), "");

    const qor::array<CallEventPointer> members = conferences.calls("abcd@conf");
    ASSERT_EQ(members.size(), 2);
    // Members come in ascending order of the event's address, not of creation, so either call may
    // be first and the next check accepts both orders. The strict comparison also rules out the
    // same event listed twice.
    EXPECT_LT(members[0].get(), members[1].get());
    EXPECT_TRUE((members[0] == a.event() && members[1] == b.event()) ||
                (members[0] == b.event() && members[1] == a.event()));
    EXPECT_EQ(conferences.calls("nobody").size(), 0);
    EXPECT_EQ(conferences.callCount("abcd@conf"), 2);
    EXPECT_EQ(conferences.callCount("nobody"), 0);

    EXPECT_TRUE(conferences.setActiveGroup(qor::string("short")));
    EXPECT_EQ(active(), "short");
    // An id that no call carries is refused and the earlier choice stays. Only the empty optional,
    // used below, clears it.
    EXPECT_FALSE(conferences.setActiveGroup(qor::string("nobody")));
    EXPECT_EQ(active(), "short");
    EXPECT_TRUE(conferences.setActiveGroup({}));
    EXPECT_EQ(active(), "null");

    // A held call's event comes back as itself, while an event that no call in the engine owns
    // gives a null pointer.
    EXPECT_EQ(conferences.currentEvent(d.event()), d.event());
    EXPECT_EQ(conferences.currentEvent(callEvent("sip:e@example.com")), CallEventPointer());
}

TEST_F(SdkConferencesFixture, AMovedCallsGroupBecomesActiveWithTheCallResumedAndAFailedMoveChangesNothing)
{
    auto& a = hold("sip:a@example.com", "g1");
    auto& b = hold("sip:b@example.com", "g2");
    // Puts the call on local hold beforehand, so that the active state checked below shows that
    // the move resumed it.
    b.holdState.local = Call::HoldStates::held;
    EXPECT_TRUE(conferences.move(b.event(), "g1"));
    // The join comes first and the resume second. The call already in the group gets no journal
    // entry at all.
    EXPECT_EQ(sdk.handler->journal, (std::vector<std::string>{"join g1", "hold 0"}));
    EXPECT_EQ(groupOf(b), "g1");
    EXPECT_EQ(active(), "g1");
    EXPECT_EQ(b.holdState.local, Call::HoldStates::active);
    EXPECT_EQ(conferences.callCount("g1"), 2);
    EXPECT_TRUE(a.journal.empty());

    // A group that takes its founder only refuses the call, which gets a group of its own.
    Call::CallEventPointer founder = callEvent("sip:r@example.com", "refusing");
    auto* refusing = new Call::test::ScriptedCall(founder, "a1", State::Established);
    refusing->refusingGroups = true;
    sdk.hold(refusing);
    // Both journals are emptied, so that the entries of the successful move above can't hide or
    // imitate those of the refused one.
    sdk.handler->journal.clear();
    b.journal.clear();
    EXPECT_FALSE(conferences.move(b.event(), "refusing"));
    // The refused move stops at the join attempt. No "hold 0" follows, and the group that was
    // active before stays active.
    EXPECT_EQ(sdk.handler->journal, std::vector<std::string>{"join refusing"});
    EXPECT_EQ(active(), "g1");
    EXPECT_TRUE(b.journal.empty()) << "neither held nor resumed";
}

TEST_F(SdkConferencesFixture, ASplitCallIsHeldOrItsNewGroupActivated)
{
    auto& a = hold("sip:a@example.com", "abcd@confcall");
    auto& b = hold("sip:b@example.com", "abcd@confcall");
    // This third call is never split off, so the original group still exists after both splits and
    // can be counted at the end.
    hold("sip:c@example.com", "abcd@confcall");
    ASSERT_TRUE(conferences.setActiveGroup(qor::string("abcd@confcall")));

    conferences.split(a.event(), false);
    // With false the call leaves its group and is then put on hold, while the active group stays.
    // With true, further down, there is no hold entry and the new group becomes the active one.
    EXPECT_EQ(sdk.handler->journal, (std::vector<std::string>{"split", "hold 1"}));
    // The first four characters of a made group id vary, so the comparison starts at index 4, with
    // the '@' and the call's party as the suffix.
    EXPECT_EQ(groupOf(a).substr(4), "@sip:a@example.com");
    EXPECT_EQ(a.holdState.local, Call::HoldStates::held);
    EXPECT_EQ(active(), "abcd@confcall");

    sdk.handler->journal.clear();
    conferences.split(b.event(), true);
    EXPECT_EQ(sdk.handler->journal, std::vector<std::string>{"split"});
    EXPECT_EQ(groupOf(b).substr(4), "@sip:b@example.com");
    EXPECT_EQ(active(), groupOf(b));
    EXPECT_EQ(b.holdState.local, Call::HoldStates::active);
    EXPECT_EQ(conferences.callCount("abcd@confcall"), 1);
}

TEST_F(SdkConferencesFixture, TransfersAndRedirectsGoToTheCallsThatExist)
{
    // Gives the calls under "a1" an agent, which an attended transfer needs. The call made below
    // under "zz" has none and is refused for that reason alone.
    sdk.addAccount("a1");
    auto& a = hold("sip:a@example.com");
    auto& b = hold("sip:b@example.com");
    const CallEventPointer unknown = callEvent("sip:u@example.com");

    conferences.transferTo(a.event(), b.event());
    conferences.transferTo(unknown, b.event());
    // One entry for two requests: the one whose first call is unknown leaves no trace on this
    // call.
    EXPECT_EQ(a.journal, std::vector<std::string>{"transfer"});

    EXPECT_FALSE(conferences.attendedTransfer(a.event(), unknown)) << "no second call";
    EXPECT_FALSE(conferences.attendedTransfer(unknown, b.event())) << "no first call";
    auto& stranger = *sdk.hold(new Call::test::ScriptedCall(callEvent("sip:s@example.com"), "zz", State::Established));
    EXPECT_FALSE(conferences.attendedTransfer(stranger.event(), b.event())) << "no account";
    EXPECT_TRUE(conferences.attendedTransfer(a.event(), b.event()));

    // The call of an account whose agent is not a regular one is left alone.
    sdk.agentList.push_back(std::make_unique<Call::test::CallingAgent>(sdk.engine, sdk.engine.account("x1", {}),
                                                                       Registrator::AgentBase::kindXmpp));
    // The lookup list holds a plain pointer while agentList owns the agent, so the agent has to
    // remain in agentList for as long as it can be found.
    sdk.agents.found.push_back(sdk.agentList.back().get());
    auto& xmpp = *sdk.hold(new Call::test::ScriptedCall(callEvent("sip:x@example.com"), "x1", State::Established));
    conferences.redirectTo(xmpp.event(), "sip:y@example.com");
    conferences.redirectTo(unknown, "sip:y@example.com");
    EXPECT_TRUE(xmpp.journal.empty());
}

TEST_F(SdkConferencesFixture, AReplacedCallsEventIsReturnedInItsGroup)
{
    auto& a = hold("sip:a@example.com", "g1");
    hold("sip:b@example.com", "g1");
    ASSERT_TRUE(conferences.setActiveGroup(qor::string("g1")));
    EXPECT_EQ(conferences.replaceCall(a.event(), {}), CallEventPointer()) << "the call made no replacement";
    EXPECT_EQ(conferences.replaceCall({}, {}), CallEventPointer());

    // Made without a group of its own, so finding it in "g1" afterwards shows that replaceCall put
    // it there.
    const CallEventPointer next = callEvent("sip:a@example.com");
    a.successor = qor::auto_ptr<Call::Base>(new Call::test::TestCall(next, "a1", State::Established));
    EXPECT_EQ(conferences.replaceCall(a.event(), Call::DesiredMedia{true, false, true, false}), next);
    // Two entries for three requests: the first attempt reached the call although it yielded
    // nothing, and the one with a null event reached no call.
    EXPECT_EQ(a.journal, (std::vector<std::string>{"replace 1", "replace 5"}));
    EXPECT_EQ(text(conferences.groupOf(next)), "g1");
    // Still 2, not 3: the successor takes the place of the replaced call instead of joining beside
    // it.
    EXPECT_EQ(conferences.callCount("g1"), 2);
    EXPECT_EQ(active(), "g1");
}
} // namespace
