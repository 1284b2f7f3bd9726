// The redirection types and the redirect flows of the manager over the repository's scripted calls.
#include "Call_TestCalls.h"

#include "Call/Call_Redirection.h"
#include "Call/Call_RedirectionManager.h"
#include "Call/Call_Repository.h"
#include "core/qor_exception.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Call::test;
using namespace Call::Redirection;

// Walks the values from 0 up to count - 1, so the expected lists fix the numeric order as well as
// the names; a value inserted in the middle would shift the texts after it.
template <typename Enumeration>
std::vector<std::string> texts(int32_t count)
{
    std::vector<std::string> out;
    for (int32_t value = 0; value < count; ++value)
        out.push_back(text(Enumeration::of(value).name()));
    return out;
}

TEST(RedirectionTypes, TextsClassNamesAndComparison)
{
    EXPECT_EQ(texts<RedirectType>(4),
              (std::vector<std::string>{"None", "Forward", "BlindTransfer", "AttendedTransfer"}));
    EXPECT_EQ(texts<RedirectState>(7), (std::vector<std::string>{"Inactive", "SourceAssigned", "TargetAssigned",
                                                                 "InProgress", "Succeeded", "Failed", "Cancelled"}));
    EXPECT_EQ(texts<RedirectionParticipantType>(2), (std::vector<std::string>{"Source", "Target"}));
    EXPECT_EQ(texts<AttendedTransferCapability>(4),
              (std::vector<std::string>{"NotAvailable", "Direct", "PickAnotherCall", "NewCall"}));
    EXPECT_EQ(text(RedirectState(RedirectState::Cancelled).type_name()), "RedirectState");
    EXPECT_EQ(text(AttendedTransferCapability().type_name()), "AttendedTransferCapability");

    try {
        // The four redirect types are 0 to 3, so 4 is the first value with no text.
        RedirectType::of(4).name();
        ADD_FAILURE() << "no exception";
    } catch (const qor::StringEnum::InvalidStringEnumValueException& e) {
        qor::string message;
        e.append_message(message);
        EXPECT_EQ(text(message), "Could not find string value for EnumName");
    }

    // Forward and SourceAssigned both have the value 1. The comparison must therefore look at the
    // enumeration's type too, or a type and a state would be taken for equal.
    EXPECT_FALSE(sameValue(RedirectType(RedirectType::Forward), RedirectState(RedirectState::SourceAssigned)));
    EXPECT_TRUE(sameValue(RedirectType(RedirectType::Forward), RedirectType::of(1)));
    EXPECT_FALSE(sameValue(RedirectType(RedirectType::Forward), RedirectType(RedirectType::BlindTransfer)));

    const RedirectStateHolder empty;
    EXPECT_FALSE(empty.source);
    EXPECT_TRUE(empty.type == RedirectType::None);
    EXPECT_TRUE(empty.state == RedirectState::Inactive);
    // Giving a source is enough to start in SourceAssigned; the target stays null until one is
    // chosen.
    const RedirectStateHolder assigned(makeEvent(), RedirectType::Forward);
    EXPECT_TRUE(assigned.source);
    EXPECT_FALSE(assigned.target);
    EXPECT_TRUE(assigned.state == RedirectState::SourceAssigned);
}

// Joins a manager to a repository of scripted calls and records what its three observers report.
// Each line in heard starts with the kind of report and the redirect type, followed by the state,
// the event's stream key, or "-" for a null event.
struct ManagerFixture : ::testing::Test
{
    ManagerFixture()
    {
        // The tone's name leads to its file: "jazz" is looked up among the tones and gives
        // "/moh.wav", which the calls' journals show as "hold /moh.wav".
        environment.keys = {{"musicOnHoldEnabled", "on"}, {"mohTone", "jazz"}};
        environment.tones["jazz"] = "/moh.wav";
        environment.accounts["a"]["attTransferReferDirection"] = "source";
        manager.attach(&repository);
        manager.addStateObserver(this, [this](RedirectType type, RedirectState state) {
            heard.push_back("state " + text(type.name()) + " " + text(state.name()));
        });
        manager.addSourceObserver(this, [this](RedirectType type, const Call::CallEventPointer& event) {
            heard.push_back("source " + text(type.name()) + (event ? " " + text(event->streamKey) : " -"));
        });
        manager.addTargetObserver(this, [this](RedirectType type, const Call::CallEventPointer& event) {
            heard.push_back("target " + text(type.name()) + (event ? " " + text(event->streamKey) : " -"));
        });
    }
    // Detaches while all members still exist. They are destroyed in reverse order, so heard, which
    // the observers write to, would otherwise be gone before the manager.
    ~ManagerFixture() override { manager.attach(nullptr); }

    ScriptedCall& add(const std::string& stream, Call::State::Type state,
                      Softphone::EventHistory::Direction direction = Softphone::EventHistory::Direction::outgoing)
    {
        Call::CallEventPointer event = makeEvent(stream);
        event->direction = direction;
        // The repository takes ownership through the auto_ptr, so the returned reference is good
        // only while the call stays in the repository.
        auto* call = new ScriptedCall(event, "a", state);
        repository.add(qor::auto_ptr<Call::Base>(call));
        clock.run_ready();
        return *call;
    }
    void changeState(ScriptedCall& call, Call::State::Type state)
    {
        // The state is set before the notification, so whoever handles it reads the new value.
        // Running the clock then carries out the work that is ready before the caller checks
        // anything.
        call.current = state;
        call.notifyStateChanged(QOR_LOCATION);
        clock.run_ready();
    }
    // The count covers the whole test and is not reset between steps, so later expectations
    // include earlier messages.
    int logged(const std::string& message) const { return incidents.count(message); }
    std::string flow() const { return text(manager.getType().name()) + " " + text(manager.getState().name()); }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor_test::incident_recorder incidents;
    TestEnvironment environment;
    Call::Repository repository{environment};
    Manager manager;
    std::vector<std::string> heard;
};

TEST_F(ManagerFixture, SourcesMustBeInTheStateTheirTypeNeeds)
{
    ScriptedCall& talking = add("talking", Call::State::Established);
    ScriptedCall& ringing = add("ringing", Call::State::IncomingRinging, Softphone::EventHistory::Direction::incoming);
    // Each source is wrong for its type: a forward needs a ringing incoming call, both transfers
    // an established one. All three are refused with the same message, hence the count of three.
    manager.setForwardSource(talking.event());
    manager.setBlindTransferSource(ringing.event());
    manager.setAttendedTransferSource(ringing.event());
    EXPECT_EQ(logged("Redirect source is not in valid state, ignoring redirect source."), 3);
    // An event with no call in the repository is told apart from a call in the wrong state and has
    // its own message.
    manager.setBlindTransferSource(makeEvent("elsewhere"));
    EXPECT_EQ(logged("Redirect source is not in repository, ignoring redirect source."), 1);
    manager.setForwardSource({});
    EXPECT_EQ(flow(), "None Inactive");
    EXPECT_TRUE(heard.empty());
    // The state is checked before anything is done to the call, so a refused source is never put
    // on hold.
    EXPECT_TRUE(talking.journal.empty()) << "nothing held";

    manager.setForwardSource(ringing.event());
    EXPECT_EQ(flow(), "Forward SourceAssigned");
    // One accepted source produces three reports in a fixed order: the state, the source, then the
    // target, which is null at this stage.
    EXPECT_EQ(heard,
              (std::vector<std::string>{"state Forward SourceAssigned", "source Forward ringing", "target Forward -"}));
    EXPECT_TRUE(manager.isForwardSource(ringing.event()));
    EXPECT_FALSE(manager.isBlindTransferSource(ringing.event()));
    EXPECT_TRUE(manager.isParticipant(ringing.event()));
    EXPECT_FALSE(manager.isParticipant(talking.event()));

    // Completing must match the type of the active flow. A blind transfer is asked for during a
    // forward, so the attempt is logged and the forward keeps its state.
    manager.completeBlindTransfer(talking.event());
    EXPECT_EQ(logged("Redirect flow \"BlindTransfer\" is not currently active, ignoring redirect completion attempt."),
              1);
    EXPECT_EQ(flow(), "Forward SourceAssigned");
}

TEST_F(ManagerFixture, ATransferSourceIsHeldOnceAndResumedOnCancel)
{
    ScriptedCall& held = add("held", Call::State::Established);
    // Marks the call as held on the local side already, so the manager has no reason to hold it a
    // second time.
    held.holdState.local = Call::HoldStates::held;
    manager.setAttendedTransferSource(held.event());
    EXPECT_TRUE(held.journal.empty()) << "held already";
    EXPECT_EQ(flow(), "AttendedTransfer SourceAssigned");

    ScriptedCall& talking = add("talking", Call::State::Established);
    // A flow that has only a source may be replaced: the attended transfer gives way to the blind
    // one without a cancel in between.
    manager.setBlindTransferSource(talking.event());
    EXPECT_EQ(talking.journal, std::vector<std::string>{"hold /moh.wav"});
    EXPECT_EQ(flow(), "BlindTransfer SourceAssigned");
    manager.cancel();
    EXPECT_EQ(talking.journal, (std::vector<std::string>{"hold /moh.wav", "unhold"}));
    // Cancelling changes the state but keeps the type, so observers can still tell which flow was
    // ended.
    EXPECT_EQ(flow(), "BlindTransfer Cancelled");
    EXPECT_EQ(logged("Cancelling redirect flow \"BlindTransfer\"."), 1);
}

TEST_F(ManagerFixture, AFlowInProgressCannotBeCancelledAndEndsWithItsResult)
{
    ScriptedCall& source = add("source", Call::State::Established);
    ScriptedCall& target = add("target", Call::State::Trying);
    manager.setBlindTransferSource(source.event());
    manager.completeBlindTransfer(target.event());
    // The hold placed when the source was set comes first; the transfer itself is then asked of
    // the source call, not of the target.
    EXPECT_EQ(source.journal, (std::vector<std::string>{"hold /moh.wav", "transfer"}));
    EXPECT_EQ(flow(), "BlindTransfer InProgress");
    EXPECT_FALSE(manager.canCancel());
    manager.cancel();
    EXPECT_EQ(logged("Can't cancel redirect flow \"BlindTransfer\", it is currently in progress."), 1);
    // The running flow refuses any new source, even the one it already has, and keeps its type and
    // state.
    manager.setForwardSource(source.event());
    EXPECT_EQ(logged("Redirect flow \"BlindTransfer\" is already in progress, ignoring new redirect source."), 1);
    EXPECT_EQ(flow(), "BlindTransfer InProgress");

    // The outcome of a transfer is reported by the source call. It reaches the manager once the
    // clock has run the ready work.
    source.notifyTransferResult(true);
    clock.run_ready();
    EXPECT_EQ(flow(), "BlindTransfer Succeeded");
    int tracked = 0;
    for (const qor_test::logged_entry& entry : incidents.entries())
        tracked += entry.attribute("event") == "redirect" && entry.attribute("redirect") == "BlindTransfer" &&
                   entry.attribute("redirectState") == "Succeeded";
    EXPECT_EQ(tracked, 1);

    // Both calls gone: the flow ends.
    for (ScriptedCall* call : {&source, &target}) {
        // A finished flow stays at Succeeded while its calls are in the repository. Each call is
        // ended before it is removed, and only with both gone does the flow return to None
        // Inactive.
        call->current = Call::State::Terminated;
        repository.remove(*call->event());
    }
    clock.run_ready();
    EXPECT_EQ(flow(), "None Inactive");
}

TEST_F(ManagerFixture, AForwardSucceedsOnlyWhenTheSourceEndsForwarded)
{
    // Both endings run on the same fixture, so the second round starts from what the first left
    // behind and the refused identical target is logged once, then twice.
    for (const Call::State::Type end : {Call::State::IncomingForwarded, Call::State::IncomingMissed}) {
        SCOPED_TRACE(Call::test::text(Call::State::name(end)));
        ScriptedCall& ringing =
            add("ringing", Call::State::IncomingRinging, Softphone::EventHistory::Direction::incoming);
        // This event is never added to the repository: a forward can go to a destination that has
        // no call.
        const Call::CallEventPointer destination = makeEvent("destination");
        manager.setForwardSource(ringing.event());
        manager.completeForward(ringing.event());
        EXPECT_EQ(logged("Redirect cannot have identical source and target, ignoring redirect completion attempt."),
                  end == Call::State::IncomingForwarded ? 1 : 2);
        manager.completeForward(destination);
        // No hold comes before the forward, since its source is still ringing; only transfers hold
        // their source.
        EXPECT_EQ(ringing.journal, std::vector<std::string>{"forward"});
        EXPECT_EQ(flow(), "Forward InProgress");
        // The forward is judged by how the source call ends. IncomingForwarded counts as success,
        // IncomingMissed as failure.
        changeState(ringing, end);
        EXPECT_EQ(flow(), end == Call::State::IncomingForwarded ? "Forward Succeeded" : "Forward Failed");
        // Clears the way for the next round, which adds a call under the same stream key.
        repository.remove(*ringing.event());
        clock.run_ready();
    }
}

TEST_F(ManagerFixture, AnAttendedTransferGoesThroughTheRepositoryAndItsTargetHearsAlone)
{
    ScriptedCall& source = add("source", Call::State::Established);
    ScriptedCall& first = add("first", Call::State::Established);
    ScriptedCall& second = add("second", Call::State::Established);
    // With no flow begun there is nothing to complete, so the message names the type None and the
    // state Inactive and no call is touched.
    manager.completeAttendedTransfer();
    EXPECT_EQ(logged("Redirect flow \"None\" is in state \"Inactive\", ignoring attended transfer completion attempt."),
              1);
    manager.setAttendedTransferSource(source.event());
    manager.setAttendedTransferTarget(first.event());
    EXPECT_EQ(flow(), "AttendedTransfer TargetAssigned");
    // Forgets the reports of the first target, so that what follows shows the replacement alone.
    heard.clear();
    // Replacing the target leaves type and state as they were, so the state and source observers
    // stay silent and one report is heard.
    manager.setAttendedTransferTarget(second.event());
    EXPECT_EQ(heard, std::vector<std::string>{"target AttendedTransfer second"}) << "the same type and state";
    EXPECT_TRUE(manager.isAttendedTransferTarget(second.event()));
    EXPECT_FALSE(manager.isAttendedTransferTarget(first.event()));

    manager.completeAttendedTransfer();
    EXPECT_EQ(flow(), "AttendedTransfer InProgress");
    // Looks at the last entry because the source was put on hold when it was assigned.
    EXPECT_EQ(source.journal.back(), "attended");
    source.notifyTransferResult(false);
    clock.run_ready();
    EXPECT_EQ(flow(), "AttendedTransfer Failed");
    EXPECT_TRUE(second.journal.empty()) << "a failed transfer keeps its target";
}

TEST_F(ManagerFixture, ARefusedAttendedTransferCancelsTheFlow)
{
    ScriptedCall& source = add("source", Call::State::Established);
    ScriptedCall& target = add("target", Call::State::Established);
    // Makes the scripted source refuse the attended transfer, so that both attempts below fail in
    // the same way and differ only in whether a flow exists.
    source.attends = false;
    manager.attendedTransfer(source.event(), target.event());
    EXPECT_EQ(flow(), "None Inactive") << "a flow of no type is not cancelled";
    manager.setAttendedTransferSource(source.event());
    // The flow now has a type, so the same refusal moves it to Cancelled instead of leaving it
    // Inactive.
    manager.attendedTransfer(source.event(), target.event());
    EXPECT_EQ(flow(), "AttendedTransfer Cancelled");
}

TEST_F(ManagerFixture, CapabilitiesFollowTheCallsStates)
{
    ScriptedCall& alone = add("alone", Call::State::Established);
    RedirectCapabilities only = manager.getCapabilities(alone.event());
    EXPECT_FALSE(only.canForward);
    EXPECT_TRUE(only.canBlindTransfer);
    // With no second call to join, an attended transfer must begin with a new one, and the list of
    // candidates is empty.
    EXPECT_TRUE(only.attendedTransfer == AttendedTransferCapability::NewCall);
    EXPECT_EQ(only.candidates.size(), 0);

    ScriptedCall& ringing = add("ringing", Call::State::IncomingRinging, Softphone::EventHistory::Direction::incoming);
    const RedirectCapabilities ring = manager.getCapabilities(ringing.event());
    EXPECT_TRUE(ring.canForward);
    EXPECT_FALSE(ring.canBlindTransfer);
    EXPECT_TRUE(ring.attendedTransfer == AttendedTransferCapability::NotAvailable);

    add("second", Call::State::Established);
    // One other established call makes the transfer Direct. The ringing call does not count
    // towards this choice, or the answer would already be PickAnotherCall.
    EXPECT_TRUE(manager.getCapabilities(alone.event()).attendedTransfer == AttendedTransferCapability::Direct);
    add("third", Call::State::Established);
    const RedirectCapabilities three = manager.getCapabilities(alone.event());
    // Two other established calls, second and third, leave the choice to the user. The candidates
    // still include the ringing call, so the list can be longer than the number of calls that
    // decided the capability.
    EXPECT_TRUE(three.attendedTransfer == AttendedTransferCapability::PickAnotherCall);
    std::vector<std::string> candidates;
    for (const Call::CallEventPointer& event : three.candidates)
        candidates.push_back(text(event->streamKey));
    // Sorted because the order of the candidates is not part of what is checked.
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (std::vector<std::string>{"ringing", "second", "third"}));

    // An event without a call in the repository gets an answer with everything refused, not an
    // error.
    const RedirectCapabilities unknown = manager.getCapabilities(makeEvent("gone"));
    EXPECT_FALSE(unknown.canForward || unknown.canBlindTransfer);
    EXPECT_TRUE(unknown.attendedTransfer == AttendedTransferCapability::NotAvailable);
}

TEST_F(ManagerFixture, AnOutgoingCallEstablishedBesideTheSourceBecomesTheTarget)
{
    ScriptedCall& source = add("source", Call::State::Established);
    manager.setAttendedTransferSource(source.event());
    // Added while still Trying, so the manager sees the change to Established; that change is what
    // makes it the target, with no call to setAttendedTransferTarget.
    ScriptedCall& consultation = add("consultation", Call::State::Trying);
    changeState(consultation, Call::State::Established);
    EXPECT_EQ(flow(), "AttendedTransfer TargetAssigned");
    EXPECT_EQ(manager.getTarget(), consultation.event());
    // A second report of the same state is no new establishment.
    changeState(consultation, Call::State::Established);
    EXPECT_EQ(flow(), "AttendedTransfer TargetAssigned");
    // The source ending before the transfer cancels the flow.
    changeState(source, Call::State::Terminated);
    EXPECT_EQ(flow(), "AttendedTransfer Cancelled");
}
} // namespace
