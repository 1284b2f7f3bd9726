// The headset handler's vocabulary over the SDK of the engine's test kit: the state mapping with its names, the
// talk button's meaning per call state, which handlers are active for the current devices, the headset call ID of
// untracked calls and the meta-types that carry reports through queued signals.
#include "qor_test_incidents.h"

#include "CallScreensTestSupport.h"
#include "Headset_TestHandlers.h"
#include "Headsets/HeadsetHandler.h"
#include "Headsets/HeadsetManager.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/CallManager/CallManager.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace
{
using Softphone::Headset::CallState;
using Softphone::Headset::Event;
namespace State = Call::State;

// Pairs the hold value of this end with that of the far end. The tests use 1 on both sides for a
// call that is not held and 3 on the side that holds it.
Call::HoldStates holds(int32_t local, int32_t remote)
{
    Call::HoldStates states;
    states.local = local;
    states.remote = remote;
    return states;
}

TEST(HeadsetHandler, EveryEngineStateMapsToItsHeadsetStateAndTheStatesHaveTheirLogNames)
{
    // The index is the engine's state number, so the order of the entries matters: 1 and 2 ring
    // out, 4 to 7 ring in, and 10 is the one active state. All of this holds for hold values of 1
    // on both sides.
    const CallState expected[17] = {CallState::NoCall,          CallState::RingingCall,     CallState::RingingCall,
                                    CallState::NoCall,          CallState::IncomingRinging, CallState::IncomingRinging,
                                    CallState::IncomingRinging, CallState::IncomingRinging, CallState::NoCall,
                                    CallState::NoCall,          CallState::ActiveCall,      CallState::NoCall,
                                    CallState::NoCall,          CallState::NoCall,          CallState::NoCall,
                                    CallState::NoCall,          CallState::NoCall};
    // The bound 16 belongs to the array's 17 entries; a state added to the engine needs a new
    // entry and a new bound together. The streamed number tells which state failed.
    for (int32_t state = 0; state <= 16; ++state)
        EXPECT_EQ(Softphone::Headset::headsetState(State::Type(state), holds(1, 1)), expected[state]) << state;
    // A 3 on either side alone is enough to turn an established call from active to inactive.
    EXPECT_EQ(Softphone::Headset::headsetState(State::Established, holds(3, 1)), CallState::InactiveCall);
    EXPECT_EQ(Softphone::Headset::headsetState(State::Established, holds(1, 3)), CallState::InactiveCall)
        << "held by the far end only";
    // A far-end value of 0 still counts as not held, so the mapping must not require a 1 there.
    EXPECT_EQ(Softphone::Headset::headsetState(State::Established, holds(1, 0)), CallState::ActiveCall);

    // The values 5 and -1 lie just past the two ends of the enum. They are cast into it to pin the
    // fallback name, so the lookup has to cope with values that are no enumerator.
    const std::vector<std::pair<int32_t, std::string>> names = {
        {0, "NoCall"},          {1, "RingingCall"}, {2, "ActiveCall"}, {3, "InactiveCall"},
        {4, "IncomingRinging"}, {5, "Unknown"},     {-1, "Unknown"}};
    for (const auto& [value, name] : names)
        EXPECT_EQ(Softphone::Headset::callStateName(CallState(value)), name) << value;
}

// The offscreen session, the SDK over the test engine with account a1 and its scripted sound devices.
class HeadsetHandlerTest : public ::testing::Test
{
protected:
    // Puts a scripted call into group g1 of the engine and sets its hold values afterwards, since
    // hold() takes only the state. The pointer leads to the object that hold() returns by
    // reference, so tests use it without deleting it.
    Call::test::ScriptedCall* call(State::Type state, int32_t local = 1, int32_t remote = 1)
    {
        Call::test::ScriptedCall* made = &engine.hold("sip:bob@example.com", "g1", state);
        made->holdState = holds(local, remote);
        return made;
    }

    // Members are built in this order and destroyed in reverse, so the offscreen application
    // exists before the engine and outlives it.
    softphone_test::OffscreenApplication offscreen;
    softphone_test::CallScreenEngine engine;
    // The scripted handlers of the tests are given this journal. As a fixture member it outlives
    // them, because they are locals of the test bodies.
    softphone_test::HeadsetJournal journal;
};

TEST_F(HeadsetHandlerTest, TheTalkButtonMeansWhatTheCallsStateAllows)
{
    struct Case
    {
        const char* name;
        State::Type state;
        int32_t local;
        int32_t remote;
        Event event;
        // The state name expected in the warning; empty means that the row must log no such
        // warning.
        std::string warnedState;
    };
    // The two held rows differ although headsetState maps both to InactiveCall: with 3 on this
    // side the button resumes the call, with 3 only on the far side it hangs up, as there is
    // nothing to resume here.
    const std::vector<Case> cases = {
        {"trying", State::Trying, 1, 1, Event::None, "Trying"},
        {"ringing out", State::Ringing, 1, 1, Event::HangUp, ""},
        {"ringing in", State::IncomingRinging, 1, 1, Event::Answer, ""},
        {"held here", State::Established, 3, 1, Event::Resume, ""},
        {"held by the far end only", State::Established, 1, 3, Event::HangUp, ""},
        {"answered, not yet connected", State::IncomingAnswered, 1, 1, Event::None, "IncomingAnswered"},
    };
    softphone_test::ScriptedSingleHandler handler(journal, "Talker");
    for (const Case& row : cases) {
        // A recorder for each row keeps the warning of one row, such as "trying", out of the count
        // of the next.
        qor_test::incident_recorder incidents;
        Call::test::ScriptedCall* scripted = call(row.state, row.local, row.remote);
        EXPECT_EQ(handler.resolveTalkEvent(scripted->event()), row.event) << row.name;
        std::vector<std::string> warned;
        // Entries with other messages are skipped, so unrelated logging does not fail the test.
        // Collecting the matches in a list also catches a warning that is logged twice.
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.message == "Handler::resolveTalkEvent call is in unhandled state to resolve Talk headset event") {
                EXPECT_EQ(entry.level, qor::incident::level::warning);
                warned.push_back(entry.attribute("Call state"));
            }
        // An empty warnedState has to become an empty list, not a list holding one empty string.
        // "ringing out" thus demands no warning, and "trying" exactly one with the state Trying.
        EXPECT_EQ(warned,
                  row.warnedState.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.warnedState})
            << row.name;
    }
}

TEST_F(HeadsetHandlerTest, AHandlerIsActiveWhileItsVendorIsOneOfTheCurrentDevices)
{
    // The first device keeps the default manufacturer and can record; the second is a Jabra and
    // can play. Each can therefore be current in one direction only.
    Softphone::AudioDeviceSnapshot snapshot;
    Softphone::AudioDevice headset;
    headset.uid = "usb.headset";
    headset.vendorId = "1234";
    headset.capability = Softphone::AudioDevice::CanRecord;
    Softphone::AudioDevice jabra;
    jabra.uid = "usb.jabra";
    jabra.vendorId = "0B0E";
    jabra.manufacturer = Softphone::Headset::VendorKind::Jabra;
    jabra.capability = Softphone::AudioDevice::CanPlay;
    snapshot.devices.push_back(headset);
    snapshot.devices.push_back(jabra);
    // Devices and preferences are in place before the manager is made, because no change is
    // announced to it before the first checks.
    engine.controller->devices = snapshot;
    PreferenceStorage().writeString("preferredInputDeviceUid", "usb.headset");
    PreferenceStorage().writeString("preferredOutputDeviceUid", "usb.jabra");

    CallManager calls;
    Softphone::Headset::Manager manager(&calls);
    // The handlers are declared after the manager, so they are destroyed before it.
    softphone_test::ScriptedSingleHandler hid(journal, "Hid", Softphone::Headset::VendorKind::Unrecognised);
    softphone_test::ScriptedSingleHandler jabraHandler(journal, "Jabra", Softphone::Headset::VendorKind::Jabra);
    softphone_test::ScriptedMultiHandler epos(journal, "Epos", Softphone::Headset::VendorKind::Epos);
    EXPECT_TRUE(hid.isActive());
    EXPECT_TRUE(jabraHandler.isActive());
    EXPECT_FALSE(epos.isActive());
    QSignalSpy reports(&manager, &Softphone::Headset::Manager::eventTriggered);
    QSignalSpy callReports(&manager, &Softphone::Headset::Manager::headsetEventForCall);
    // An inactive handler's events must reach neither signal, so both ways of triggering are
    // tried, without a call and for a call ID.
    epos.triggerEvent(Event::Answer);
    epos.triggerEventForCall(Event::Answer, 0);
    EXPECT_EQ(reports.size(), 0);
    EXPECT_EQ(callReports.size(), 0);
    // The counterpart to the zero counts above: an active handler's event does arrive, so those
    // zeros do not come from a spy that hears nothing. The count is read at once, without running
    // the event loop, so the signal has to be emitted within the call.
    jabraHandler.triggerEvent(Event::Mute);
    EXPECT_EQ(reports.size(), 1);

    // A preferred output that is unplugged is the empty device, of kind 0: only the HID handler stays active.
    PreferenceStorage().writeString("preferredInputDeviceUid", "usb.gone");
    PreferenceStorage().writeString("preferredOutputDeviceUid", "usb.gone");
    // The snapshot is the same as before and only the preferences differ. The call makes the
    // manager choose the current devices again.
    manager.onAudioDevicesChanged(snapshot);
    EXPECT_TRUE(hid.isActive());
    EXPECT_FALSE(jabraHandler.isActive());
}

TEST_F(HeadsetHandlerTest, AnUntrackedOrEmptyCallHasHeadsetCallIdZero)
{
    // The handler is made before any manager exists, so the first query covers that case; it also
    // outlives the manager declared further down.
    softphone_test::ScriptedMultiHandler handler(journal, "Multi");
    Call::test::ScriptedCall* unseen = call(State::Established);
    EXPECT_EQ(handler.headsetCallId(unseen->event()), 0) << "no manager";
    CallManager calls;
    Softphone::Headset::Manager manager(&calls);
    EXPECT_EQ(handler.headsetCallId({}), 0);
    // The call that gave 0 without a manager is asked for again now that one exists. The manager
    // has not tracked it, so the answer stays 0.
    EXPECT_EQ(handler.headsetCallId(unseen->event()), 0);
}

TEST_F(HeadsetHandlerTest, TheReportsTypesAreRegisteredUnderTheirNames)
{
    // QMetaType::fromName finds only types registered by then, so the manager is made before the
    // lookup. A queued signal cannot deliver an argument whose type is not registered.
    CallManager calls;
    Softphone::Headset::Manager manager(&calls);
    for (const char* name : {"Softphone::Headset::Event", "Softphone::Headset::Handler*", "qor::string"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
}
} // namespace
