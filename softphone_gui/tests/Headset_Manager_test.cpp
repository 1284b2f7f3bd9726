// The headset manager over the SDK of the engine's test kit with scripted calls, groups, hold states and mute, and
// two scripted handlers (one single-call, one multi-call): the integration switch, a call's life, holds, merges and
// splits, the visible group, mute, the events and their call actions, the handlers' requests, the handler tables,
// and a report of a handler removed before the report arrives.
#include "qor_test_incidents.h"

#include "CallScreensTestSupport.h"
#include "EngineLogSink.h"
#include "Headset_TestHandlers.h"
#include "Headsets/HeadsetManager.h"
#include "Logging/Logging_Facility.h"
#include "Utils/CallManager/CallManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Softphone::Headset::CallState;
using Softphone::Headset::Event;
using Softphone::Headset::Manager;
using Lines = std::vector<std::string>;
namespace State = Call::State;

// The offscreen session, the scripted engine with account a1 and its main window, the call manager showing "g1",
// and the manager with the single-call handler "S" and the multi-call handler "M" (kind 0, active for the test
// kit's devices).
class HeadsetManagerTest : public ::testing::Test
{
protected:
    // The visible group is set before the manager and its handlers exist, so building the fixture
    // leaves the journal empty. Several tests compare the first `take()` exactly and rely on that.
    HeadsetManagerTest()
    {
        Logging::setEnabled(true);
        // The shared pointer takes over the sink; the fixture keeps the bare pointer only to read
        // what was logged and never deletes it.
        engine.sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        calls.setVisibleCallGroupId("g1");
        manager = std::make_unique<Manager>(&calls);
        manager->addHandler("single", qor::auto_ptr<Softphone::Headset::SingleCallHandler>(
                                          new softphone_test::ScriptedSingleHandler(journal, "S")));
        manager->addHandler("multi", qor::auto_ptr<Softphone::Headset::MultiCallHandler>(
                                         new softphone_test::ScriptedMultiHandler(journal, "M")));
    }
    ~HeadsetManagerTest() override
    {
        // The manager goes first: its handlers write "gone" into the journal from their
        // destructors, and whatever it logs on the way out still finds the sink in place.
        manager.reset();
        Logging::setCustomSink({});
    }

    // A call of the state in the group under the engine call ID.
    softphone_test::ScreenCall* call(const char* group, State::Type state, uint32_t id)
    {
        // The engine kit keeps the call and answers a reference, so the address stays usable for
        // the test. The caller picks the engine call ID, because several tests depend on its
        // order.
        softphone_test::ScreenCall* made = &engine.hold("sip:bob@example.com", group, state);
        made->event()->setEventId(id);
        return made;
    }
    // The call's new state, as the engine reports it.
    void report(softphone_test::ScreenCall* scripted, State::Type state)
    {
        // The call itself changes before the report, so code that asks the call and code that uses
        // the argument see the same state. The report runs directly, with no need for `deliver`.
        scripted->current = state;
        manager->stateChangedForCall(state, scripted->event());
    }
    void setPreference(const char* key, const char* value) { engine.sdk.engine.settings().setValue(key, value); }
    // Runs the queued reports.
    static void deliver() { QCoreApplication::sendPostedEvents(); }
    // The messages of the entries at the level, with the attribute's value when one is named.
    std::vector<std::string> logged(qor::incident::level level, const std::string& start,
                                    const std::string& attribute = "") const
    {
        std::vector<std::string> out;
        // `rfind(start, 0) == 0` is a prefix test that looks at position 0 only. An empty `start`
        // therefore matches every message of the level, which the redial test uses to show that
        // there was no warning.
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.level == level && entry.message.rfind(start, 0) == 0)
                out.push_back(attribute.empty() ? entry.message : entry.message + " " + entry.attribute(attribute));
        return out;
    }
    // Empties the SDK handler's journal while answering it, so each call yields only what came
    // since the one before.
    Lines handled() { return std::exchange(engine.sdk.handler->journal, {}); }

    // Members are destroyed in reverse order: the application object has to come before the main
    // window inside `engine` and outlive it.
    softphone_test::OffscreenApplication offscreen;
    softphone_test::CallScreenEngine engine;
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
    qor_test::incident_recorder incidents;
    softphone_test::HeadsetJournal journal;
    CallManager calls;
    // Declared last because it works on `calls`, and its handlers hold a reference to `journal`.
    std::unique_ptr<Manager> manager;
};

TEST_F(HeadsetManagerTest, OnlyOnAndOneSwitchTheIntegrationOnAndOffLeavesTheTablesInPlace)
{
    // Upper and lower case make no difference for "on", but "true" below is not accepted as a way
    // to switch on.
    for (const char* value : {"on", "On", "1"}) {
        setPreference("headsetIntegrationEnabled", value);
        EXPECT_TRUE(Manager::isHeadsetIntegrationEnabled()) << value;
    }
    for (const char* value : {"true", "off", ""}) {
        setPreference("headsetIntegrationEnabled", value);
        EXPECT_FALSE(Manager::isHeadsetIntegrationEnabled()) << value;
    }
    setPreference("headsetIntegrationEnabled", "on");
    softphone_test::ScreenCall* ringing = call("g1", State::IncomingRinging, 7);
    report(ringing, State::IncomingRinging);
    journal.take();
    setPreference("headsetIntegrationEnabled", "off");
    // While the integration is off, the state, mute and hold entry points must all leave both
    // handlers untold.
    report(ringing, State::Established);
    manager->onMuteChanged(true, Softphone::Microphone::Type(2));
    manager->onCallHoldStateChanged(ringing->holdState, ringing->event());
    EXPECT_EQ(journal.take(), Lines{});
    // On again: the tables are as they were, and the change made meanwhile is not replayed.
    setPreference("headsetIntegrationEnabled", "on");
    // The old state in the expected line is IncomingRinging, not Established, since the change
    // made while off never entered the table. The unchanged #0 shows that the ID table was kept as
    // well.
    report(ringing, State::Terminated);
    EXPECT_EQ(journal.take(), (Lines{"M state IncomingRinging NoCall #0", "S state NoCall"}));
}

TEST_F(HeadsetManagerTest, ACallsLifeReachesBothKindsAndTheNextCallDrawsTheNextHeadsetCallId)
{
    softphone_test::ScreenCall* first = call("g1", State::IncomingRinging, 7);
    report(first, State::IncomingRinging);
    // The first headset call ID drawn is 0. The multi-call handler is told first, with old and new
    // state; the single-call handler gets the new state alone.
    EXPECT_EQ(journal.take(), (Lines{"M state NoCall IncomingRinging #0", "S state IncomingRinging"}));
    report(first, State::Established);
    EXPECT_EQ(journal.take(), (Lines{"M state IncomingRinging ActiveCall #0", "S state ActiveCall"}));
    report(first, State::Terminated);
    EXPECT_EQ(journal.take(), (Lines{"M state ActiveCall NoCall #0", "S state NoCall"}));
    EXPECT_EQ(manager->headsetCallIdOf(7), 0) << "forgotten";

    // Outside the visible group only the multi-call handler hears of it, under the next number.
    softphone_test::ScreenCall* second = call("g2", State::IncomingRinging, 8);
    report(second, State::IncomingRinging);
    EXPECT_EQ(journal.take(), (Lines{"M state NoCall IncomingRinging #1"}));
    // The ended call's number is not handed out again: #0 went to engine call 7, so engine call 8
    // gets 1.
    EXPECT_EQ(manager->headsetCallIdOf(8), 1);
}

TEST_F(HeadsetManagerTest, ALocalHoldOfAnEstablishedCallReachesBothKindsMultiFirst)
{
    softphone_test::ScreenCall* established = call("g1", State::Established, 7);
    // The report gives the call its headset call ID, #0, which the hold lines below carry.
    report(established, State::Established);
    journal.take();
    struct Case
    {
        int32_t local;
        Lines lines;
    };
    // For 0 and 2 the handlers hear nothing at all, which differs from 5, where both are told
    // NoCall.
    const std::vector<Case> cases = {
        {3, {"M hold InactiveCall #0", "S hold InactiveCall"}},
        {1, {"M hold ActiveCall #0", "S hold ActiveCall"}},
        {0, {}},
        {2, {}},
        {5, {"M hold NoCall #0", "S hold NoCall"}},
    };
    for (const Case& row : cases) {
        // A fresh object for each row keeps the rows independent. Only the argument changes; the
        // hold state stored in the scripted call stays as it was.
        Call::HoldStates states;
        states.local = row.local;
        manager->onCallHoldStateChanged(states, established->event());
        EXPECT_EQ(journal.take(), row.lines) << row.local;
    }
    softphone_test::ScreenCall* ringing = call("g1", State::Ringing, 8);
    Call::HoldStates held;
    // The same value gave two lines for the established call above, so the call's own state must
    // be what stops it here.
    held.local = 3;
    manager->onCallHoldStateChanged(held, ringing->event());
    EXPECT_EQ(journal.take(), Lines{}) << "not established";
}

TEST_F(HeadsetManagerTest, MergedCallsShareOneFreshIdAndASplitCallDrawsItsOwn)
{
    // The engine call IDs run against the order of the reports: 3 draws #0, 1 draws #1 and 2 draws
    // #2. The order of the closing lines then tells sorting by engine call ID from sorting by
    // headset call ID.
    softphone_test::ScreenCall* a = call("g1", State::Established, 3);
    softphone_test::ScreenCall* b = call("g2", State::Established, 1);
    softphone_test::ScreenCall* c = call("g3", State::Established, 2);
    for (softphone_test::ScreenCall* each : {a, b, c})
        report(each, State::Established);
    journal.take();
    // This regroups the calls in the SDK only; the handlers hear of it when the test calls
    // `onCallRepositoryChanged`.
    for (softphone_test::ScreenCall* each : {a, b, c})
        ASSERT_TRUE(engine.sdk.calls().moveToGroup(*each->event(), "conf"));
    incidents.clear();
    manager->onCallRepositoryChanged();
    // In engine call ID order: 1 (#1), 2 (#2), 3 (#0) close, and the lowest opens under the shared #3.
    EXPECT_EQ(journal.take(), (Lines{"M state ActiveCall NoCall #1", "M state ActiveCall NoCall #2",
                                     "M state ActiveCall NoCall #0", "M state NoCall ActiveCall #3"}));
    std::vector<std::string> closing;
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.message == "Manager::onCallRepositoryChanged closing call on headset")
            closing.push_back(entry.attribute("call ID:") + " " + entry.attribute("headset call ID:"));
    // The log entries already name the shared new ID, 3, for each closed call, while the handlers'
    // lines above carry the old ID that is being closed.
    EXPECT_EQ(closing, (Lines{"1 3", "2 3", "3 3"}));
    for (uint32_t id : {1u, 2u, 3u})
        EXPECT_EQ(manager->headsetCallIdOf(int32_t(id)), 3);

    // Engine call 1 leaves while 3 and 2 stay together, so #3 remains open without a line and only
    // the departing call is opened, under the next number, 4.
    engine.sdk.calls().separate(*b->event());
    manager->onCallRepositoryChanged();
    EXPECT_EQ(journal.take(), (Lines{"M state NoCall ActiveCall #4"}));

    // Two calls leaving for different groups change the group table only.
    ASSERT_TRUE(engine.sdk.calls().moveToGroup(*a->event(), "x"));
    ASSERT_TRUE(engine.sdk.calls().moveToGroup(*c->event(), "y"));
    manager->onCallRepositoryChanged();
    EXPECT_EQ(journal.take(), Lines{});
    // A second notice without any change in between must be silent too, as the manager compares
    // with the grouping it saw last.
    manager->onCallRepositoryChanged();
    EXPECT_EQ(journal.take(), Lines{});
}

TEST_F(HeadsetManagerTest, TheVisibleGroupsRepresentativeCallReachesTheSingleCallHandlers)
{
    // Neither call is reported to the manager, so the state the handler gets must come from the
    // group's calls. Of an established and a ringing call, the ringing one stands for the group.
    call("g2", State::Established, 1);
    call("g2", State::IncomingRinging, 2);
    calls.setVisibleCallGroupId("g2");
    EXPECT_EQ(journal.take(), Lines{"S state IncomingRinging"});
    // A group without calls still produces a line, NoCall, so that a headset does not keep showing
    // the state of the group left behind.
    calls.setVisibleCallGroupId("empty");
    EXPECT_EQ(journal.take(), Lines{"S state NoCall"});
}

TEST_F(HeadsetManagerTest, OnlyTheMicrophonesMuteReachesTheHandlers)
{
    manager->onMuteChanged(true, Softphone::Microphone::Type(2));
    EXPECT_EQ(journal.take(), (Lines{"M mute 1", "S mute 1"}));
    // A "mute 0" line would appear if this type were passed on, so the empty journal shows that
    // the type is checked and not just the flag.
    manager->onMuteChanged(false, Softphone::Microphone::Type(1));
    EXPECT_EQ(journal.take(), Lines{});
}

TEST_F(HeadsetManagerTest, HandlersAreReplacedRemovedAndFoundByTheirKeyAndClass)
{
    manager->addHandler("single", qor::auto_ptr<Softphone::Headset::SingleCallHandler>(
                                      new softphone_test::ScriptedSingleHandler(journal, "T")));
    // The line comes from the old handler's destructor: adding under a key in use destroys the
    // handler that was there, and no other owner keeps it alive.
    EXPECT_EQ(journal.take(), Lines{"S gone"});
    EXPECT_TRUE(manager->getHandler<softphone_test::ScriptedSingleHandler>("single"));
    // The key exists but its handler is of another class, so the answer is empty instead of a
    // wrongly cast pointer.
    EXPECT_FALSE(manager->getHandler<softphone_test::ScriptedMultiHandler>("single"));
    EXPECT_TRUE(manager->getHandler<softphone_test::ScriptedMultiHandler>("multi"));
    EXPECT_FALSE(manager->getHandler<softphone_test::ScriptedMultiHandler>("absent"));
    manager->removeHandler("absent");
    EXPECT_EQ(sink->logged("HeadsetManager removing"), Lines{"HeadsetManager removing handler with key absent"});
    EXPECT_EQ(sink->logged("HeadsetManager handler"), Lines{"HeadsetManager handler does not exist absent"});
    manager->removeHandler("multi");
    EXPECT_EQ(journal.take(), Lines{"M gone"});
    // Only T is told, which shows that neither the replaced S nor the removed M is left in the
    // table.
    manager->onApplicationActivated();
    EXPECT_EQ(journal.take(), Lines{"T activated"});
}

TEST_F(HeadsetManagerTest, EachEventActsOnTheVisibleGroupsCallsAsItsStateAllows)
{
    // One row is one event fired by the single-call handler at a prepared set of calls, with the
    // SDK actions, the warnings and the active group expected afterwards.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, State::Type>> calls;
        const char* visible;
        // Holds this many calls from the front of `calls`, so it must not exceed their number.
        int32_t heldLocally;
        const char* activeGroup;
        Event event;
        Lines handled;
        Lines warned;
        // "-" leaves the active group unchecked, "" expects none, and a name expects that group of
        // the row.
        const char* activeAfter;
    };
    // The same event can act differently by state: Talk answers an incoming ringing call but only
    // warns when the group's one call has ended. Resume makes the group active only if it is held
    // locally, so row 10 ends with "10:g1" and row 11 is left unchecked.
    const std::vector<Case> cases = {
        {"answer two ringing",
         {{"g1", State::IncomingRinging}, {"g1", State::IncomingRinging}},
         "g1",
         0,
         "",
         Event::Answer,
         {"answer 0", "answer 0"},
         {},
         "-"},
        {"answer an outgoing ringing",
         {{"g1", State::Ringing}},
         "g1",
         0,
         "",
         Event::Answer,
         {},
         {"Couldn't answer any call"},
         "-"},
        {"reject",
         {{"g1", State::IncomingRinging}},
         "g1",
         0,
         "",
         Event::Reject,
         {"rejectHere 1 HeadsetManager S reject button pressed"},
         {},
         "-"},
        {"hang up a conference",
         {{"g1", State::Established}, {"g1", State::Ringing}},
         "g1",
         0,
         "",
         Event::HangUp,
         {"hangup HeadsetManager S hangup button pressed", "hangup HeadsetManager S hangup button pressed"},
         {},
         "-"},
        {"mute without a visible group",
         {{"g1", State::Established}},
         "",
         0,
         "",
         Event::Mute,
         {},
         {"Manager::handleHeadsetEvent call group ID is not set to handle headset event"},
         "-"},
        {"nothing",
         {{"g1", State::Established}},
         "g1",
         0,
         "",
         Event::None,
         {},
         {"Manager::handleHeadsetEvent recieved unhandled event type"},
         "-"},
        {"talk on a ringing call", {{"g1", State::IncomingRinging}}, "g1", 0, "", Event::Talk, {"answer 0"}, {}, "-"},
        {"talk without a representative call",
         {{"g1", State::Terminated}},
         "g1",
         0,
         "",
         Event::Talk,
         {},
         {"Manager::handleHeadsetEvent no call in the given call group to resolve Talk event"},
         "-"},
        {"toggle hold with an active group",
         {{"g1", State::Established}},
         "g1",
         0,
         "g1",
         Event::ToggleHold,
         {},
         {},
         ""},
        {"hold a group not held", {{"g1", State::Established}}, "g1", 0, "g1", Event::Hold, {}, {}, ""},
        {"resume a held group", {{"g1", State::Established}}, "g1", 1, "", Event::Resume, {}, {}, "g1"},
        {"resume a group not held", {{"g1", State::Established}}, "g1", 0, "", Event::Resume, {}, {}, "-"},
    };
    // Each row's calls are in groups of their own, "<row>:<group>".
    uint32_t id = 1;
    int32_t index = 0;
    for (const Case& row : cases) {
        const std::string prefix = std::to_string(index++) + ":";
        // An empty name stays empty and is not prefixed, because it means "no group"; in row 3,
        // "g1" becomes "3:g1".
        const auto group = [&prefix](const char* name) { return *name ? prefix + name : std::string(); };
        std::vector<softphone_test::ScreenCall*> made;
        // The ID counter runs on across rows, so no two calls of the test share an engine call ID.
        for (const auto& [name, state] : row.calls)
            made.push_back(call(group(name).c_str(), state, id++));
        for (int32_t held = 0; held < row.heldLocally; ++held)
            made[size_t(held)]->holdState.local = Call::HoldStates::held;
        engine.sdk.root->calls->conferences->setActiveGroup(
            *row.activeGroup ? qor::optional<qor::string>(qor::string(group(row.activeGroup).c_str()))
                             : qor::optional<qor::string>());
        calls.setVisibleCallGroupId(group(row.visible).c_str());
        // Making the group visible already tells the single-call handler a state, so all three
        // records are emptied after the setup. What is compared below then comes from the event
        // alone.
        handled();
        journal.take();
        incidents.clear();
        // Triggering only queues the report; the call action happens inside `deliver`.
        manager->getHandler<softphone_test::ScriptedSingleHandler>("single")->triggerEvent(row.event);
        deliver();
        EXPECT_EQ(handled(), row.handled) << row.name;
        Lines warned;
        // Warnings from any source are collected, so an unexpected one fails the row as well as a
        // missing one.
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.level == qor::incident::level::warning)
                warned.push_back(entry.message);
        EXPECT_EQ(warned, row.warned) << row.name;
        if (std::string(row.activeAfter) != "-") {
            const qor::optional<qor::string> active = engine.sdk.root->calls->conferences->activeGroup();
            EXPECT_EQ(active ? Softphone::test::text(*active) : std::string(), group(row.activeAfter)) << row.name;
        }
        // The calls stay with the engine kit after the row; ending them keeps them from counting
        // as live calls in later rows.
        for (softphone_test::ScreenCall* each : made)
            each->current = State::Terminated;
    }
}

TEST_F(HeadsetManagerTest, TheHandlersRequestsAreServedFromTheTablesAndTheSdk)
{
    softphone_test::ScreenCall* ringing = call("g1", State::IncomingRinging, 1);
    softphone_test::ScreenCall* other = call("g2", State::Established, 2);
    report(ringing, State::IncomingRinging);
    report(other, State::Established);
    journal.take();
    // The four requests wait in the queue until `deliver` and are served in this order. A repeated
    // state names the same value as old and new, and the absent key adds no line.
    emit manager->requestCallStateUpdate("multi");
    emit manager->requestCallStateUpdate("single");
    emit manager->requestCallStateUpdate("absent");
    emit manager->requestMuteStateUpdate("single");
    deliver();
    EXPECT_EQ(journal.take(), (Lines{"M state IncomingRinging IncomingRinging #0", "M state ActiveCall ActiveCall #1",
                                     "S state IncomingRinging", "S mute 0"}));

    // A key goes into the established calls at once and is released 50 ms later.
    const auto sent = [this] {
        // The key is the character at index 7 of a "play " line, two places after the prefix.
        // Reading also empties the list of played sounds.
        std::string keys;
        for (const std::string& line : std::exchange(engine.played(), {}))
            if (line.rfind("play ", 0) == 0)
                keys += line.substr(7, 1);
        return keys;
    };
    engine.sdk.calls().setActiveGroup("g2");
    // Drops the sounds played so far, so that the next reading holds the key tone only.
    sent();
    emit manager->requestDtmf('5');
    deliver();
    EXPECT_EQ(sent(), "5");
    EXPECT_FALSE(engine.controller->keyReleasedWithin(0.5));
    EXPECT_TRUE(softphone_test::waitFor([this] { return engine.controller->keyReleasedWithin(0.5); }, 2000));
    // With the established call gone, only the ringing one is left, and the key must not be sent
    // into it.
    other->current = State::Terminated;
    emit manager->requestDtmf('6');
    deliver();
    // Waits longer than the 50 ms until release, so a tone played late would still be caught.
    QTest::qWait(80);
    EXPECT_EQ(sent(), "") << "only a ringing call";

    emit manager->requestInitiateCall("+4930123");
    deliver();
    // Stops the test here if nothing was handed over, as the next line reads element 0.
    ASSERT_EQ(engine.sdk.handler->handed.size(), 1u);
    EXPECT_EQ(Softphone::test::text(engine.sdk.handler->handed[0]->remoteUsers[0].genericUri), "+4930123");
    EXPECT_EQ(logged(qor::incident::level::debug, "HeadsetManager::onRequestInitiateCall", "result"),
              Lines{"HeadsetManager::onRequestInitiateCall\n success"});
}

TEST_F(HeadsetManagerTest, AReportForAnUnknownHeadsetCallIdIsDroppedWithItsWarning)
{
    // No call was reported, so 41 was never drawn. The handler is a registered one, which leaves
    // the unknown ID as the only reason to drop the report; the warning shows -1, not 41.
    emit manager->headsetEventForCall(Event::Answer, 41,
                                      manager->getHandler<softphone_test::ScriptedMultiHandler>("multi").get());
    deliver();
    EXPECT_EQ(logged(qor::incident::level::warning, "Manager::onHeadsetEventForCall", "Call ID"),
              Lines{"Manager::onHeadsetEventForCall no call event for given call ID to handle headset event -1"});
}

TEST_F(HeadsetManagerTest, RedialWithAnEmptyHistoryDoesNothing)
{
    manager->getHandler<softphone_test::ScriptedSingleHandler>("single")->triggerEvent(Event::Redial);
    deliver();
    // Neither a call nor a warning: an empty history is an ordinary case.
    EXPECT_TRUE(engine.sdk.handler->handed.empty());
    EXPECT_EQ(logged(qor::incident::level::warning, ""), Lines{});
}

TEST_F(HeadsetManagerTest, SwitchingTheIntegrationOffClosesTheHeadsetNoticeBar)
{
    NotificationBarRequest notice(QStringLiteral("headset"));
    notice.setCategory(3);
    ASSERT_TRUE(engine.mainWindow.showNotificationBar(notice));
    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName("headsetIntegrationEnabled");
    ASSERT_NE(key, nullptr);
    PreferenceKeys::setKeyValue(*key, "off");
    // Showing the bar was recorded too; clearing leaves only what the settings change causes.
    engine.mainWindow.requests.clear();
    manager->onSettingsChanged();
    key->resetChanged();
    EXPECT_EQ(engine.mainWindow.requests, QStringList{QStringLiteral("closeNotificationBarOfKind 3")});
    // The entry carries the resulting switch as a boolean, "false", and not the stored text "off".
    EXPECT_EQ(logged(qor::incident::level::info, "HeadsetManager HeadsetIntegrationEnabled option changed",
                     "HeadsetIntegrationEnabled : "),
              Lines{"HeadsetManager HeadsetIntegrationEnabled option changed\n false"});
}

TEST_F(HeadsetManagerTest, AReportOfAHandlerRemovedBeforeItArrivesIsDropped)
{
    std::shared_ptr<softphone_test::ScriptedSingleHandler> keep;
    // Reporting from a second thread puts the event into the main thread's queue, where it stays
    // until `deliver`. The removal therefore always comes before the arrival.
    std::thread backEnd([this] {
        // A bare pointer is taken so that this thread owns no share in the handler and
        // `removeHandler` really destroys it.
        Softphone::Headset::Handler* handler =
            manager->getHandler<softphone_test::ScriptedSingleHandler>("single").get();
        handler->triggerEvent(Event::Mute);
        manager->removeHandler("single");
    });
    backEnd.join();
    // The handler is already gone at this point, so the manager has to recognise the late report
    // without calling into its sender.
    EXPECT_EQ(journal.take(), Lines{"S gone"});
    // Mute was chosen because its effect can be read back: the microphone's state is taken before
    // delivery and must be the same after it.
    const bool muted = engine.sdk.root->audio->isMuted(Softphone::Microphone::Type(2));
    deliver();
    EXPECT_EQ(logged(qor::incident::level::info, "HeadsetManager dropping event of removed handler"),
              Lines{"HeadsetManager dropping event of removed handler"});
    EXPECT_EQ(engine.sdk.root->audio->isMuted(Softphone::Microphone::Type(2)), muted);
}
} // namespace
