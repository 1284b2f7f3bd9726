// The call windows' shared logic over a recording window and the SDK root of the engine's test kit with scripted
// calls: configuring for a group, the events that refresh it, holding and resuming, recording, joining calls into a
// conference, the mute bar and the delegate registrations' life.
#include "Interface_TestEngine.h"

#include "Call/Call_Repository.h"
#include "Context/Softphone_GuiTranslations.h"
#include "EngineBridge/DelegateRegistry.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "Interface/Softphone_Implementation.h"

#include "CallScreens/CallProgressBase.h"
#include "Utils/GuiTranslate.h"

#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Call::CallEventPointer;
using Softphone::test::callEvent;
using Softphone::test::SdkEngine;
using Softphone::test::text;
namespace State = Call::State;

// Notes each of the window's own operations.
class RecordingWindow final : public CallProgressBase
{
public:
    using CallProgressBase::CallProgressBase;

    // Notes the call and keeps the event, so a test can tell which of the two configure operations
    // the base class picked for a group.
    void configureForSingleCall(CallEventPointer call) override
    {
        journal.push_back("single");
        single = std::move(call);
    }
    void configureForConference() override { journal.push_back("conference"); }
    // The entry is written before the callback runs, so it stands whatever the callback does. An
    // empty callback has to be skipped, because calling an empty std::function throws.
    void refreshTimerTicked() override
    {
        journal.push_back("refresh");
        if (onRefresh)
            onRefresh();
    }
    // Not journalled, so mute changes never appear in the expected journals.
    void setMuted(bool) override {}
    void updateAudioDeviceWarning() override { journal.push_back("warning"); }

    // Holds the operations in the order of their calls; the tests compare it as a whole, so a
    // changed order fails as well as a lacking call.
    std::vector<std::string> journal;
    CallEventPointer single;
    // Lets a test run code from inside a refresh, for instance to destroy another window while an
    // event is still being delivered.
    std::function<void()> onRefresh;
};

// A scripted call with a recording state of the test's, journalling "start" and "pause".
class RecordingCall final : public Call::test::ScriptedCall
{
public:
    using ScriptedCall::ScriptedCall;

    // Reports success without recording anything and without touching the recording state, which
    // changes only when a test sets it.
    bool startRecording(Recorder::Factory&, bool, Call::Environment&) override
    {
        journal.push_back("start");
        return true;
    }
    bool pauseRecording() override
    {
        journal.push_back("pause");
        return true;
    }
    Call::RecordingState recordingState() const override { return {recording, 0}; }

    // Set by the tests: 1 makes the window ask for a pause, while 0 and 2 make it ask for a start.
    int32_t recording = 0;
};

// Keeps the application, the engine, the main window and the timer in this order, so the
// application is made first and destroyed last. Windows are locals of the tests and therefore go
// before the timer they were given.
class CallProgressBaseTest : public ::testing::Test
{
protected:
    // Puts an Established call into the engine unless told otherwise. The party also serves as the
    // stream key, which keeps calls to different parties apart.
    RecordingCall& hold(const char* party, const char* group, State::Type state = State::Established)
    {
        CallEventPointer event = callEvent(party, group);
        event->streamKey = party;
        return *sdk.hold(new RecordingCall(event, "a1", state));
    }
    // Turns the absence of an active group into the word "null", so that the tables can name it
    // like any group.
    std::string active()
    {
        const qor::optional<qor::string> id = conferences().activeGroup();
        return id.has_value() ? text(*id) : "null";
    }
    Softphone::Instance::Calls::Conferences& conferences() { return *sdk.root->calls->conferences; }

    softphone_test::OffscreenApplication offscreen;
    SdkEngine sdk;
    MainApplicationScreen mainWindow;
    // Handed to every window but owned here. Tests emit its timeout by hand instead of letting it
    // run.
    QTimer timer;
};

// One call in the group makes a single call, two make a conference. For an unknown group the
// window must keep the id but configure, refresh and warn about nothing.
TEST_F(CallProgressBaseTest, AGroupOfOneCallIsASingleCallAndOfMoreAConferenceWhileAnUnknownGroupOnlyKeepsItsId)
{
    hold("sip:a@example.com", "g1");
    // An ended call still counts towards the size of its group: together with the live one it
    // makes g2 a conference.
    hold("sip:b@example.com", "g2", State::Terminated);
    hold("sip:c@example.com", "g2");
    struct Row
    {
        const char* group;
        std::vector<std::string> journal;
    };
    for (const Row& row : {Row{"g1", {"single", "refresh", "warning"}}, Row{"g2", {"conference", "refresh", "warning"}},
                           Row{"gone", {}}}) {
        SCOPED_TRACE(row.group);
        RecordingWindow window(&timer);
        window.configureForCallGroup(row.group);
        EXPECT_EQ(window.journal, row.journal);
        EXPECT_EQ(text(window.callGroupId()), row.group);
        // There is an active call event exactly where the group was found, which the row shows by
        // a journal that is not empty.
        EXPECT_EQ(bool(window.activeCallEvent()), row.journal.size() != 0);
    }

    // The timer refreshes, the owner's period.
    RecordingWindow window(&timer);
    // No group has been configured yet, and the tick must still reach the window's refresh.
    QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(window.journal, std::vector<std::string>{"refresh"});
}

// Call and hold events carry their call, so a window can drop those of other groups. A redirect
// change names no call and therefore has to refresh every window.
TEST_F(CallProgressBaseTest, OnlyEventsOfTheShownGroupsCallsRefreshButEveryRedirectChangeDoes)
{
    RecordingCall& mine = hold("sip:a@example.com", "g1");
    RecordingCall& other = hold("sip:b@example.com", "g2");
    RecordingWindow window(&timer);
    window.configureForCallGroup("g1");
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
    struct Row
    {
        const char* name;
        std::function<void()> event;
        std::vector<std::string> journal;
    };
    const std::vector<Row> rows = {
        {"another group's state", [&] { bridge.onCallStateChanged(other.event(), State::Terminated); }, {}},
        {"another group's hold", [&] { bridge.onCallHoldStateChanged(other.event(), {}); }, {}},
        {"its state", [&] { bridge.onCallStateChanged(mine.event(), State::Established); }, {"refresh"}},
        {"its hold", [&] { bridge.onCallHoldStateChanged(mine.event(), {}); }, {"refresh"}},
        {"a redirect",
         [&] {
             bridge.onRedirectStateChanged(Call::Redirection::RedirectType::None,
                                           Call::Redirection::RedirectState::Inactive);
         },
         {"refresh"}},
        {"the devices", [&] { bridge.onAudioDevicesChanged({}); }, {"warning"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the entries left by configuring and by the previous row, so each row sees only its
        // own event.
        window.journal.clear();
        row.event();
        EXPECT_EQ(window.journal, row.journal);
    }
}

// A single call is held or resumed by a request to the engine, a conference only by changing which
// group is active. The result is true exactly where the group's first call was held before.
TEST_F(CallProgressBaseTest, HoldingResumesOrHoldsASingleCallAndMovesTheActiveGroupOfAConference)
{
    struct Row
    {
        const char* name;
        const char* group;
        bool firstHeld;
        const char* activeBefore;
        bool result;
        std::vector<std::string> handler;
        const char* activeAfter;
    };
    // Resuming a single call also makes its group active, while holding one leaves the active
    // group as it was. Toggling the active conference leaves no group active; toggling one that is
    // not active makes it active, although the result is false when its first call was not held.
    const std::vector<Row> rows = {
        {"a held single call", "single", true, "other", true, {"hold 0"}, "single"},
        {"a single call", "single", false, "other", false, {"hold 1"}, "other"},
        {"the active conference", "conference", false, "conference", false, {}, "null"},
        {"another conference", "conference", false, "other", false, {}, "conference"},
        {"a held conference", "conference", true, "null", true, {}, "conference"},
        {"a vanished group", "gone", false, "other", false, {}, "other"},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Groups of this row's own.
        const std::string suffix = std::to_string(++round);
        const auto named = [&suffix](const char* group) {
            // "null" stands for no group at all and must not get a number.
            return std::string(group) == "null" ? std::string("null") : group + suffix;
        };
        RecordingCall& single = hold(("sip:a" + suffix + "@example.com").c_str(), named("single").c_str());
        RecordingCall& first = hold(("sip:b" + suffix + "@example.com").c_str(), named("conference").c_str());
        RecordingCall& second = hold(("sip:c" + suffix + "@example.com").c_str(), named("conference").c_str());
        // Held only so that "other" is an existing group which a row can name as the active one.
        hold(("sip:d" + suffix + "@example.com").c_str(), named("other").c_str());
        // The conference's first call is the one of the lower event address.
        RecordingCall& conferenceFirst = first.event().get() < second.event().get() ? first : second;
        (std::string(row.group) == "single" ? single : conferenceFirst).holdState.local =
            row.firstHeld ? Call::HoldStates::held : Call::HoldStates::active;
        const std::string before = named(row.activeBefore);
        // Set after all calls are in the engine, so that each row starts from the active group it
        // names.
        conferences().setActiveGroup(before == "null" ? qor::optional<qor::string>()
                                                      : qor::optional<qor::string>(qor::string(before.c_str())));
        // Emptied last, so the journal holds just what the window asks for from here on.
        sdk.handler->journal.clear();
        RecordingWindow window(&timer);
        window.configureForCallGroup(named(row.group).c_str());
        EXPECT_EQ(window.toggleHold(), row.result);
        EXPECT_EQ(sdk.handler->journal, row.handler);
        EXPECT_EQ(active(), named(row.activeAfter));
    }
}

// Any state other than 1 leads to a start, so the toggle does not simply alternate between two
// values.
TEST_F(CallProgressBaseTest, RecordingStopsARecordingGroupAndStartsAnyOther)
{
    RecordingCall& call = hold("sip:a@example.com", "g1");
    RecordingWindow window(&timer);
    struct Row
    {
        int32_t state;
        const char* request;
    };
    window.configureForCallGroup("g1");
    for (const Row& row : {Row{1, "pause"}, Row{0, "start"}, Row{2, "start"}}) {
        SCOPED_TRACE(row.state);
        call.recording = row.state;
        call.journal.clear();
        EXPECT_TRUE(window.toggleRecording());
        EXPECT_EQ(call.journal, std::vector<std::string>{row.request});
    }
    // The window showed g1 before, so this also proves that it lets go of the earlier group's
    // call: toggling must return false and send that call nothing.
    window.configureForCallGroup("gone");
    call.journal.clear();
    EXPECT_FALSE(window.toggleRecording());
    EXPECT_TRUE(call.journal.empty());
}

// Follows one window through no group, one group, two live groups and a third joining later. The
// first two cases return an empty id and change nothing worth joining.
TEST_F(CallProgressBaseTest, JoiningMovesEveryLiveCallIntoTheFirstConferenceOrANewOne)
{
    RecordingWindow window(&timer);
    EXPECT_EQ(text(window.joinCallsIntoConference()), "") << "no group";
    RecordingCall& a = hold("sip:a@example.com", "g1");
    EXPECT_EQ(text(window.joinCallsIntoConference()), "") << "one group";

    RecordingCall& b = hold("sip:b@example.com", "g2");
    RecordingCall& ended = hold("sip:e@example.com", "g3", State::Terminated);
    const qor::string made = window.joinCallsIntoConference();
    // The new id is made of four characters, "@confcall" and ten more, 23 in all. The changing
    // characters are not known beforehand, so only the shape is checked.
    EXPECT_TRUE(QRegularExpression("^.{4}@confcall.{10}$").match(QString::fromStdString(text(made))).hasMatch())
        << text(made);
    EXPECT_EQ(conferences().groupOf(a.event()), made);
    EXPECT_EQ(conferences().groupOf(b.event()), made);
    EXPECT_EQ(text(conferences().groupOf(ended.event())), "g3") << "final calls stay";

    RecordingCall& c = hold("sip:c@example.com", "g4");
    // Must return the id of the conference made before, not a second one; the count of 3 below
    // then stands for a, b and c.
    EXPECT_EQ(window.joinCallsIntoConference(), made) << "the existing conference";
    EXPECT_EQ(conferences().groupOf(c.event()), made);
    EXPECT_EQ(conferences().callCount(made), 3);
}

TEST_F(CallProgressBaseTest, EveryMuteChangeShowsTheBarWhateverTheMicrophone)
{
    // The screens' built-in texts, as the application hands them to the translation service.
    Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    // Created after the texts were handed over, so that the bar finds the English wording when the
    // reports arrive.
    RecordingWindow window(&timer);
    struct Row
    {
        bool muted;
        Softphone::Microphone::Type microphone;
        const char* key;
        const char* english;
    };
    for (const Row& row : {Row{true, Softphone::Microphone::Type(2), "mic_muted", "Mic muted"},
                           Row{false, Softphone::Microphone::Type(0), "mic_unmuted", "Mic unmuted"}}) {
        SCOPED_TRACE(row.key);
        SoftphoneDelegate::instance().onMuteChanged(row.microphone, row.muted);
        // Stops the test if no bar has appeared, since the next line takes a reference into it. In
        // the second row the text must have changed from the first one's.
        ASSERT_TRUE(mainWindow.notificationBar());
        const NotificationBar::Request& bar = mainWindow.notificationBar()->request();
        EXPECT_EQ(bar.text, GuiTranslate::translate(row.key));
        EXPECT_EQ(bar.text, QString(row.english)) << "the English text, not the key";
        EXPECT_EQ(bar.group, 1);
        EXPECT_EQ(bar.timeout, 3000);
        EXPECT_EQ(bar.atBottom, false);
        EXPECT_EQ(bar.besideSidePanel, 1);
        EXPECT_EQ(bar.showDuringCall, true);
    }
}

// Two windows react to the same event and each destroys the other, so one goes while the registry
// is still delivering. The window that is gone must not be called any more.
TEST_F(CallProgressBaseTest, AWindowLeavesEveryRegistryWhenItGoesEvenFromInsideAnotherWindowsReaction)
{
    RecordingCall& call = hold("sip:a@example.com", "g1");
    auto first = std::make_unique<RecordingWindow>(&timer);
    auto second = std::make_unique<RecordingWindow>(&timer);
    // Registered by construction alone, before any group is configured.
    EXPECT_TRUE(DelegateRegistry::isRegistered<CallsDelegate>(*first));
    EXPECT_TRUE(DelegateRegistry::isRegistered<AudioRouteDelegate>(*first));
    EXPECT_TRUE(DelegateRegistry::isRegistered<MuteDelegate>(*first));
    first->configureForCallGroup("g1");
    second->configureForCallGroup("g1");
    // Whichever hears the change first destroys the other.
    first->onRefresh = [&] { second.reset(); };
    second->onRefresh = [&] { first.reset(); };
    SoftphoneDelegate::instance().onCallStateChanged(call.event(), State::Established);
    EXPECT_NE(bool(first), bool(second)) << "one window left";
    RecordingWindow* survivor = first ? first.get() : second.get();
    survivor->onRefresh = {};
    // Taken while one window is left. Comparing against these sizes minus one keeps other
    // registered delegates from mattering.
    const int32_t calls = DelegateRegistry::of<CallsDelegate>().size();
    const int32_t routes = DelegateRegistry::of<AudioRouteDelegate>().size();
    const int32_t mutes = DelegateRegistry::of<MuteDelegate>().size();
    // One of the two pointers is already empty, and resetting an empty unique_ptr does nothing, so
    // the test need not know which window survived.
    first.reset();
    second.reset();
    EXPECT_EQ(DelegateRegistry::of<CallsDelegate>().size(), calls - 1);
    EXPECT_EQ(DelegateRegistry::of<AudioRouteDelegate>().size(), routes - 1);
    EXPECT_EQ(DelegateRegistry::of<MuteDelegate>().size(), mutes - 1);
    // Events after both went reach neither.
    SoftphoneDelegate::instance().onCallStateChanged(call.event(), State::Established);
    // Nothing is compared afterwards: a delegate left behind in a registry would be called here
    // after its destruction.
    SoftphoneDelegate::instance().onMuteChanged(Softphone::Microphone::Type(2), true);
}
} // namespace
