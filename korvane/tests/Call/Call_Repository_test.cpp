// The call repository: groups from "callGroupId", moves and activation, the morgue, the merged change notification
// with its dump, look-ups, and the audio path of the active group.
#include "Call_TestCalls.h"

#include "Call/Call_DtmfProgram.h"
#include "Call/Call_Repository.h"
#include "core/qor_exception.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace Call::test;

struct RepositoryFixture : ::testing::Test
{
    RepositoryFixture()
    {
        repository.addChangeObserver(this, [this] { ++changes; });
    }

    // A new call of the stream, added; the repository owns it.
    TestCall& add(const std::string& stream, const std::string& groupId = "",
                  Call::State::Type state = Call::State::Established)
    {
        Call::CallEventPointer event = makeEvent(stream);
        if (!groupId.empty())
            event->properties["callGroupId"] = groupId.c_str();
        TestCall* call = new TestCall(event, "a", state);
        EXPECT_EQ(repository.add(qor::auto_ptr<Call::Base>(call)), event);
        return *call;
    }
    std::string groupOf(const TestCall& call) const { return text(repository.groupIdOf(*call.event())); }
    int dumps() const
    {
        int count = 0;
        for (const qor_test::logged_entry& entry : incidents.entries())
            count += entry.message.find("CALL REPOSITORY") != std::string::npos ? 1 : 0;
        return count;
    }
    // The message of what the call raises; empty when it raises nothing.
    template <typename F>
    static std::string raised(F&& call)
    {
        try {
            call();
        } catch (const qor::exception& e) {
            qor::string out;
            e.append_message(out);
            return text(out);
        }
        return "";
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor_test::incident_recorder incidents;
    TestEnvironment environment;
    Call::Repository repository{environment};
    int changes = 0;
};

TEST_F(RepositoryFixture, CallsOfOneGroupIdShareAGroupAndTheHeldOneIsResumed)
{
    TestCall& first = add("s1", "conf");
    Call::CallEventPointer event = makeEvent("s2");
    event->properties["callGroupId"] = "conf";
    TestCall* second = new TestCall(event);
    second->holdState.local = Call::HoldStates::held;
    repository.add(qor::auto_ptr<Call::Base>(second));
    EXPECT_EQ(groupOf(first), "conf");
    EXPECT_EQ(groupOf(*second), "conf");
    EXPECT_EQ(repository.groupCallCount("conf"), 2);
    EXPECT_EQ(second->journal, std::vector<std::string>{"unhold"});
    EXPECT_TRUE(first.journal.empty());
    // A third call without an id founds a group of "<four characters>@<stream key>".
    TestCall& third = add("s3");
    const std::string own = groupOf(third);
    EXPECT_EQ(own.size(), 7u);
    EXPECT_EQ(own.substr(4), "@s3");
    EXPECT_EQ(repository.groupCount(), 2);
}

TEST_F(RepositoryFixture, TheFoundingCallsDigitsBecomeItsGroupsProgram)
{
    Call::CallEventPointer event = makeEvent("s1");
    TestCall* call = new TestCall(event);
    call->setPostDialDigits(qor::string("1234#"));
    repository.add(qor::auto_ptr<Call::Base>(call));
    EXPECT_TRUE(call->postDialDigits().empty());
    ASSERT_NE(repository.groupDtmfProgramOf(*event), nullptr);
    EXPECT_EQ(text(repository.groupDtmfProgramOf(*event)->text()), "1234#");
    EXPECT_TRUE(repository.setDtmfProgram(repository.groupIdOf(*event), "9"));
    EXPECT_EQ(text(repository.groupDtmfProgramOf(*event)->text()), "9");
    EXPECT_FALSE(repository.setDtmfProgram("nowhere", "9"));
}

TEST_F(RepositoryFixture, ChangesOfOneLoopTurnGiveOneNotificationAndOneDump)
{
    TestCall& first = add("s1", "g1");
    add("s2", "g2");
    EXPECT_TRUE(repository.setActiveGroup("g1"));
    repository.moveToGroup(*first.event(), "g2");
    EXPECT_EQ(dumps(), 1);
    EXPECT_EQ(changes, 0);
    clock.run_ready();
    EXPECT_EQ(changes, 1);
    repository.remove(*first.event());
    clock.run_ready();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(dumps(), 2);
    // A removed observer hears nothing more.
    repository.removeChangeObserver(this);
    add("s3");
    clock.run_ready();
    EXPECT_EQ(changes, 2);
}

TEST_F(RepositoryFixture, RemovingTheOnlyCallOfTheActiveGroupLeavesNoneActive)
{
    TestCall& call = add("s1", "g1");
    ASSERT_TRUE(repository.setActiveGroup("g1"));
    EXPECT_TRUE(repository.groupEntry("g1").group->isActive());
    const qor::shared_ptr<Call::Group::Base> group = repository.groupEntry("g1").group;
    call.current = Call::State::Terminated;
    repository.remove(*call.event());
    EXPECT_TRUE(repository.activeGroup().empty());
    EXPECT_FALSE(group->isActive());
    EXPECT_EQ(repository.groupCount(), 0);
    EXPECT_FALSE(repository.setActiveGroup("g1"));
    // Buried on the next turn: it was terminal.
    const Call::CallEventPointer event = call.event();
    EXPECT_EQ(repository.findIncludingMorgue(*event), &call);
    clock.run_ready();
    EXPECT_EQ(repository.findIncludingMorgue(*event), nullptr);
    EXPECT_NE(text(repository.dump()).find("\tMorgue\n\t\tempty\n"), std::string::npos);
}

TEST_F(RepositoryFixture, ACallRemovedBeforeItEndedStaysInTheMorgue)
{
    TestCall& ringing = add("s1", "", Call::State::Ringing);
    const Call::CallEventPointer event = ringing.event();
    repository.remove(*event);
    clock.run_ready();
    EXPECT_EQ(repository.find(*event), nullptr);
    EXPECT_EQ(repository.findIncludingMorgue(*event), &ringing);
    const std::string body = text(repository.dump());
    const size_t morgue = body.find("\tMorgue\n");
    ASSERT_NE(morgue, std::string::npos);
    EXPECT_NE(body.find("(Ringing)\n", morgue), std::string::npos) << body;
    EXPECT_EQ(body.substr(0, 17), "\tCalls:\n\t\tempty\n\t");
    // Removing again changes nothing.
    repository.remove(*event);
    EXPECT_EQ(repository.findIncludingMorgue(*event), &ringing);
}

TEST_F(RepositoryFixture, TheBurialIsLoggedWithTheEvent)
{
    TestCall& call = add("s1");
    call.current = Call::State::Terminated;
    const Call::CallEventPointer event = call.event();
    repository.remove(*event);
    clock.run_ready();
    EXPECT_EQ(repository.findIncludingMorgue(*event), nullptr);
    const std::vector<qor_test::logged_entry> entries = incidents.entries();
    const auto burial = std::find_if(entries.begin(), entries.end(), [](const qor_test::logged_entry& entry) {
        return entry.message.rfind("Burying call @0x", 0) == 0;
    });
    ASSERT_NE(burial, entries.end());
    EXPECT_NE(burial->message.find(": {eventType: Call; mEventId: 0}"), std::string::npos) << burial->message;
}

TEST_F(RepositoryFixture, MovingTheOnlyActiveCallKeepsItsGroupActiveUnderTheNewId)
{
    TestCall& call = add("s1", "old");
    ASSERT_TRUE(repository.setActiveGroup("old"));
    const Call::Group::Base* group = repository.groupEntry("old").group.get();
    EXPECT_TRUE(repository.moveToGroup(*call.event(), "new"));
    EXPECT_EQ(repository.activeGroup(), qor::string("new"));
    EXPECT_EQ(repository.groupEntry("new").group.get(), group);
    EXPECT_EQ(repository.groupCount(), 1);
    EXPECT_TRUE(repository.moveToGroup(*call.event(), "new"));
}

TEST_F(RepositoryFixture, MovesBetweenGroupsAndARefusingTarget)
{
    TestCall& a = add("s1", "g1");
    TestCall& b = add("s2", "g1");
    TestCall& c = add("s3", "g2");
    ASSERT_TRUE(repository.setActiveGroup("g2"));
    // The last call of the active group leaves it: the group goes and none is active.
    EXPECT_TRUE(repository.moveToGroup(*c.event(), "g1"));
    EXPECT_EQ(repository.groupCallCount("g1"), 3);
    EXPECT_TRUE(repository.activeGroup().empty());
    // One of several to an id nobody has: a new group.
    EXPECT_TRUE(repository.moveToGroup(*a.event(), "solo"));
    EXPECT_EQ(repository.groupCallCount("solo"), 1);
    EXPECT_EQ(repository.groupCallCount("g1"), 2);
    // Separating a call from a group it did not found gives it its own; its own group stays.
    repository.separate(*b.event());
    EXPECT_EQ(groupOf(b).substr(4), "@s2");
    const std::string own = groupOf(b);
    repository.separate(*b.event());
    EXPECT_EQ(groupOf(b), own);

    Call::CallEventPointer event = makeEvent("s4");
    TestCall* refusing = new TestCall(event);
    refusing->refusingGroups = true;
    repository.add(qor::auto_ptr<Call::Base>(refusing));
    const qor::string refusingId = repository.groupIdOf(*event);
    EXPECT_FALSE(repository.moveToGroup(*c.event(), refusingId));
    EXPECT_EQ(groupOf(c).substr(4), "@s3");
    EXPECT_EQ(repository.groupCallCount(refusingId), 1);
}

TEST_F(RepositoryFixture, AReplacementTakesTheCallsPlaceAndGroupKeepingItActive)
{
    struct Case
    {
        const char* name;
        // A second call in the group; the group active.
        bool shared;
        bool active;
    };
    for (const Case& row : {Case{"alone active", false, true}, Case{"shared active", true, true},
                            Case{"alone inactive", false, false}, Case{"shared inactive", true, false}}) {
        SCOPED_TRACE(row.name);
        TestCall& call = add("s1", "conf");
        TestCall* other = row.shared ? &add("s2", "conf") : nullptr;
        ASSERT_TRUE(repository.setActiveGroup(row.active ? "conf" : ""));
        const Call::CallEventPointer old = call.event();
        Call::CallEventPointer event = makeEvent("s1");
        call.successor = qor::auto_ptr<Call::Base>(new TestCall(event));
        const Call::CallEventPointer made = repository.replaceCall(*old, Call::DesiredMedia{true, true, false, false});
        EXPECT_EQ(made, event);
        EXPECT_EQ(call.journal, std::vector<std::string>{"replace 3"});
        EXPECT_EQ(repository.find(*old), nullptr);
        EXPECT_EQ(repository.findIncludingMorgue(*old), &call);
        EXPECT_EQ(text(repository.groupIdOf(*event)), "conf");
        EXPECT_EQ(repository.groupCallCount("conf"), row.shared ? 2 : 1);
        EXPECT_EQ(repository.groupCount(), 1);
        EXPECT_EQ(text(repository.activeGroup()), row.active ? "conf" : "");
        // A call that makes no replacement stays as it is.
        EXPECT_EQ(repository.replaceCall(*event, {}), Call::CallEventPointer());
        EXPECT_EQ(text(repository.groupIdOf(*event)), "conf");
        EXPECT_EQ(repository.replaceCall(*makeEvent("unknown"), {}), Call::CallEventPointer());
        repository.remove(*event);
        if (other)
            repository.remove(*other->event());
        ASSERT_TRUE(repository.setActiveGroup(""));
    }
}

TEST_F(RepositoryFixture, AnUnknownGroupRaises)
{
    EXPECT_EQ(raised([this] { repository.groupEntry("ghost"); }), "this->find(key)");
    EXPECT_EQ(raised([this] { repository.groupDtmfProgramOf(*makeEvent()); }), "this->find(key)");
    EXPECT_EQ(repository.callInGroup("ghost", 0), nullptr);
    EXPECT_EQ(repository.groupCallCount("ghost"), 0);
    EXPECT_EQ(repository.groupIndexOf(*makeEvent()), -1);
}

TEST_F(RepositoryFixture, CountsAndWalks)
{
    TestCall& a = add("s1", "g1");
    TestCall& b = add("s2", "g1", Call::State::Ringing);
    TestCall& c = add("s3", "g2", Call::State::Terminated);
    EXPECT_EQ(repository.liveCallCount(), 2);
    EXPECT_EQ(repository.establishedCallCount(), 1);
    EXPECT_EQ(repository.groupLiveCallCount("g2"), 0);
    EXPECT_EQ(repository.countCallsInStates({Call::State::Ringing, Call::State::Terminated}), 2);
    EXPECT_TRUE(repository.hasLiveCallForAccount("a"));
    EXPECT_FALSE(repository.hasLiveCallForAccount("b"));
    EXPECT_TRUE(repository.groupHasEstablishedCall("g1"));
    EXPECT_FALSE(repository.groupHasActiveMedia("g1"));
    b.codecs.audio.receiving = true;
    EXPECT_TRUE(repository.groupHasActiveMedia("g1"));
    EXPECT_EQ(repository.callInGroup("g2", 0), &c);
    EXPECT_EQ(repository.groupKey(repository.groupIndexOf(a)), qor::string("g1"));
    repository.hangupAll("Application terminating");
    EXPECT_EQ(a.journal, std::vector<std::string>{"hangup Application terminating"});
    EXPECT_TRUE(c.journal.empty());
    repository.sendLocationToAll();
    EXPECT_EQ(b.journal.back(), "location");
    repository.setGroupDtmfDigit('7', "g1");
    EXPECT_EQ(text(repository.groupDtmfDigit("g1")), "7");
}

TEST_F(RepositoryFixture, ObserversAreToldEventsAndReArmed)
{
    TestCall& call = add("s1");
    std::vector<std::pair<const void*, Call::State::Type>> states;
    repository.addStateObserver(this, [&states](const Call::CallEventPointer& event, Call::State::Type state) {
        states.emplace_back(event.get(), state);
    });
    std::vector<const void*> holds, media, offers;
    std::vector<std::pair<const void*, bool>> transfers;
    repository.addHoldStateObserver(this, [&holds](const Call::CallEventPointer& e) { holds.push_back(e.get()); });
    repository.addMediaStatusObserver(this, [&media](const Call::CallEventPointer& e) { media.push_back(e.get()); });
    repository.addTransferResultObserver(
        this, [&transfers](const Call::CallEventPointer& e, bool ok) { transfers.emplace_back(e.get(), ok); });
    repository.setTransferOfferListener(this,
                                        [&offers](const Call::CallEventPointer& e) { offers.push_back(e.get()); });
    for (int round = 0; round < 2; ++round) {
        call.notifyStateChanged(QOR_LOCATION);
        call.notifyHoldStateChanged();
        call.notifyMediaStatusChanged();
        call.notifyTransferOffered();
        call.notifyTransferResult(round == 1);
        clock.run_ready();
    }
    const void* event = call.event().get();
    using StateEntry = std::pair<const void*, Call::State::Type>;
    EXPECT_EQ(states, (std::vector<StateEntry>{{event, Call::State::Established}, {event, Call::State::Established}}));
    EXPECT_EQ(holds, (std::vector<const void*>{event, event}));
    EXPECT_EQ(media, (std::vector<const void*>{event, event}));
    EXPECT_EQ(std::count(environment.journal.begin(), environment.journal.end(), "changed"), 4)
        << "the media bridge hears of each state and media change";
    EXPECT_EQ(offers, (std::vector<const void*>{event, event}));
    EXPECT_EQ(transfers, (std::vector<std::pair<const void*, bool>>{{event, false}, {event, true}}));
    // An owner's second registration replaces its first.
    int replaced = 0;
    repository.addStateObserver(this, [&replaced](const Call::CallEventPointer&, Call::State::Type) { ++replaced; });
    call.notifyStateChanged(QOR_LOCATION);
    clock.run_ready();
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(states.size(), 2u);
}

TEST_F(RepositoryFixture, TheActiveGroupGetsTheFramesAndRecordsWhileItsStateSaysSo)
{
    TestRecorderFactory factory;
    TestCall& a = add("s1", "g1");
    TestCall& b = add("s2", "g1");
    add("s3", "g2");
    std::vector<std::string> groupFrames;
    std::vector<const void*> callFrames;
    repository.setAudioTaps(
        [&groupFrames](const qor::string& id, int32_t, const int16_t*, int32_t) { groupFrames.push_back(text(id)); },
        [&callFrames](const Call::CallEventPointer& e, int32_t, const int16_t*, int32_t) {
            callFrames.push_back(e.get());
        });
    const int16_t frame[160] = {};
    EXPECT_EQ(repository.monitorStream1(8000, frame, 160), 0);
    EXPECT_TRUE(groupFrames.empty());
    ASSERT_TRUE(repository.setActiveGroup("g1"));
    EXPECT_EQ(repository.monitorStream1(8000, frame, 160), 0);
    EXPECT_EQ(repository.monitorStream2(8000, frame, 160), 0);
    EXPECT_EQ(groupFrames, std::vector<std::string>{"g1"});
    EXPECT_EQ(callFrames.size(), 2u);
    ASSERT_TRUE(repository.startGroupRecording("g1", factory, false));
    EXPECT_EQ(repository.groupEntry("g1").recordingState, 1);
    EXPECT_TRUE(repository.anyCallRecording());
    EXPECT_EQ(repository.monitorStream1(8000, frame, 160), 1);
    EXPECT_EQ(repository.monitorStream2(8000, frame, 160), 1);
    EXPECT_EQ(factory.log->first.load(), 2);
    EXPECT_EQ(factory.log->second.load(), 2);
    ASSERT_TRUE(repository.pauseGroupRecording("g1"));
    EXPECT_EQ(repository.groupEntry("g1").recordingState, 2);
    EXPECT_EQ(repository.monitorStream1(8000, frame, 160), 0);
    EXPECT_EQ(a.recordingState().state, 2);
    EXPECT_EQ(b.recordingState().state, 2);
    EXPECT_FALSE(repository.pauseGroupRecording("g1"));
}

TEST_F(RepositoryFixture, TheDumpListsCallsGroupsAndTheMorgue)
{
    TestCall& a = add("s1", "g1");
    a.holdState.local = Call::HoldStates::held;
    clock.run_ready();
    ASSERT_TRUE(repository.setActiveGroup("g1"));
    const std::string body = text(repository.dump());
    EXPECT_EQ(body.rfind("\tCalls:\n\t\t@0x", 0), 0u) << body;
    EXPECT_NE(body.find(": {eventType: Call; mEventId: 0} in group g1 (Established) (held/held)\n"), std::string::npos)
        << body;
    EXPECT_NE(body.find("\tGroups\n\t\tg1 with 1 calls (active)\n\tMorgue\n\t\tempty\n"), std::string::npos) << body;
    const std::vector<qor_test::logged_entry> entries = incidents.entries();
    const auto dump = std::find_if(entries.rbegin(), entries.rend(), [](const qor_test::logged_entry& entry) {
        return entry.message.find("CALL REPOSITORY") != std::string::npos;
    });
    ASSERT_NE(dump, entries.rend());
    EXPECT_EQ(dump->attribute("Active group"), "g1");
}

TEST_F(RepositoryFixture, TakenIncomingCallsAreAddedAndCallsWithoutEventsRefused)
{
    Call::CallEventPointer event = makeEvent("in");
    EXPECT_EQ(repository.takeIncomingCall("agent", qor::auto_ptr<Call::Base>(new TestCall(event))), event);
    EXPECT_NE(repository.find(*event), nullptr);
    EXPECT_EQ(repository.takeIncomingCall("agent", {}), nullptr);
    EXPECT_EQ(repository.add(qor::auto_ptr<Call::Base>(new TestCall(Call::CallEventPointer()))), nullptr);
    EXPECT_TRUE(repository.hasUnfinishedCall("a"));
    repository.hangUpAll("a", "Account deleted");
    EXPECT_EQ(static_cast<TestCall*>(repository.find(*event))->journal,
              std::vector<std::string>{"hangup Account deleted"});
}
} // namespace
