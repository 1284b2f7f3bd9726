// The call utilities over the SDK of the engine's test kit with scripted calls in its repository: the predicates and
// counts with no calls and with finished ones, closing the finished calls with their log lines, the status, state,
// result and transfer texts, a group's initials, the call a headset acts on, a conference's hold states, forwarding,
// hanging up everything, and the busy-lamp pickup's refusals.
#include "Interface_TestEngine.h"
#include "Registrator_TestDialogInfo.h"
#include "qor_test_dispatcher.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "core/qor_time.h"

#include "EngineLogSink.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

namespace
{
using Softphone::test::callEvent;
using Softphone::test::text;
using view = qor::array_const_ref<char>;
namespace State = Call::State;

// The offscreen session, a manual clock, the SDK over the test engine with account a1 and the engine's log lines.
class CallUtilsTest : public ::testing::Test
{
protected:
    // The sink is made as a raw pointer by its member initializer, and the shared pointer built
    // here takes ownership of it. The fixture keeps the raw pointer to read the lines back through
    // `logged`, so it must not delete it.
    CallUtilsTest()
    {
        Logging::setEnabled(true);
        sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        sdk.addAccount("a1");
    }
    // This body runs before the members are destroyed, so the custom sink is taken away while the
    // SDK and the clock still exist.
    ~CallUtilsTest() override { Logging::setCustomSink({}); }

    // A call of the state in the group, its first party named so.
    Call::test::ScriptedCall* call(const char* group, State::Type state, const char* name = "")
    {
        // The remote address is the same for all calls made here, so a test tells its calls apart
        // by pointer, group, display name or state.
        Call::CallEventPointer event = callEvent("sip:bob@example.com", group);
        event->remoteUsers[0].displayName = name;
        // The engine kit is handed the new call and gives the pointer back; tests go on using it
        // to change the hold state, the current state or the event while the call sits in the
        // repository.
        return sdk.hold(new Call::test::ScriptedCall(event, "a1", state));
    }
    std::vector<std::string> logged(const std::string& start) const { return sink->logged(start); }
    static std::string tr(const char* key, const QStringList& arguments = {})
    {
        // Expected texts go through the same translation as the code under test, so the tests
        // check which key is chosen and not its wording in some language.
        return GuiTranslate::translate(key, arguments).toStdString();
    }

    // Members are built in this order and destroyed in reverse: the clock and the offscreen
    // application are there before the SDK starts and are still there when it goes down.
    qor::test::manual_clock clock;
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
};

TEST_F(CallUtilsTest, WithoutCallsEveryPredicateIsFalseAndClosingLogsOnlyItsCount)
{
    EXPECT_FALSE(CallUtils::hasActiveCall());
    EXPECT_FALSE(CallUtils::hasActiveCallInGroup("g1"));
    EXPECT_FALSE(CallUtils::hasEstablishedCall());
    EXPECT_FALSE(CallUtils::hasIncomingRingingCall());
    EXPECT_FALSE(CallUtils::hasOutgoingRingingCall());
    EXPECT_FALSE(CallUtils::hasLiveCallInStream("single:sip:bob@example.com"));
    EXPECT_TRUE(CallUtils::activeCallGroupId().empty());
    // This event was never put into the repository, so no group is found for it and the answer is
    // an empty id, not an error.
    EXPECT_TRUE(CallUtils::callGroupIdOf(callEvent("sip:bob@example.com")).empty());
    EXPECT_EQ(CallUtils::activeCallGroupCount(), 0);
    EXPECT_FALSE(CallUtils::callToActOn("g1"));
    EXPECT_FALSE(CallUtils::firstCallOfGroup("g1"));
    EXPECT_TRUE(CallUtils::callsInGroup("g1").empty());
    // A group without calls gives 0 for both sides, which differs from the 1 and 3 that groups
    // with calls report in the hold test below.
    EXPECT_EQ(CallUtils::groupHoldStates("g1"), std::make_pair(0, 0));
    // With nothing to close there is no line for a group, so the reason given here shows up
    // nowhere in the log; the closing count is still written.
    CallUtils::closeAllTerminalCalls("MainApplicationScreen close all terminal calls");
    EXPECT_EQ(
        logged("CallUtils::closeAllTerminalCalls"),
        std::vector<std::string>{"CallUtils::closeAllTerminalCalls closed 0 calls, in repository remains 0 calls"});
}

TEST_F(CallUtilsTest, AnEndedCallIsInactiveAndClosingFinishedCallsLeavesTheLiveOnes)
{
    // A terminated call stays in the repository until it is closed. That is why its event still
    // leads to g1 below, although g1 counts no active call.
    Call::test::ScriptedCall* ended = call("g1", State::Terminated);
    Call::test::ScriptedCall* live = call("g2", State::Established);
    EXPECT_TRUE(CallUtils::hasActiveCall());
    EXPECT_FALSE(CallUtils::hasActiveCallInGroup("g1"));
    EXPECT_TRUE(CallUtils::hasActiveCallInGroup("g2"));
    EXPECT_EQ(CallUtils::activeCallGroupCount(), 1);
    EXPECT_EQ(text(CallUtils::activeCallGroupId()), "g2");
    EXPECT_EQ(text(CallUtils::callGroupIdOf(ended->event())), "g1");
    EXPECT_EQ(CallUtils::activeCallCountInGroup("g1"), 0);
    EXPECT_EQ(CallUtils::activeCallCountInGroup("g2"), 1);
    const qor::array<Call::CallEventPointer> active = CallUtils::activeCalls();
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].get(), live->event().get());
    // Neither event is stored, so both have the id 0: only the live call answers to it.
    EXPECT_EQ(CallUtils::activeCallById(int32_t(ended->event()->eventId())).get(), live->event().get());

    // One line is logged for the closed call's group, with the reason, and then the totals: of the
    // two calls one is closed and one remains.
    CallUtils::closeAllTerminalCalls("test");
    EXPECT_EQ(
        logged("CallUtils::closeAllTerminalCalls"),
        (std::vector<std::string>{"CallUtils::closeAllTerminalCalls Closing all calls for group g1 for a reason test",
                                  "CallUtils::closeAllTerminalCalls closed 1 calls, in repository remains 1 calls"}));
    EXPECT_TRUE(CallUtils::callsInGroup("g1").empty());
    EXPECT_EQ(CallUtils::callsInGroup("g2").size(), 1);
}

TEST_F(CallUtilsTest, TheStatusLineShowsProgressHoldTransferOrTheTimeSinceTheAnswer)
{
    // The time is read once, so all rows count their answer back from the same instant.
    const double now = qor::time::absolute_time::now();
    struct Case
    {
        const char* name;
        State::Type state;
        int32_t local;
        int32_t remote;
        double answeredAgo;
        std::string text;
    };
    // The state is looked at before the time: the trying row has an answer time of this very
    // instant and still reads as calling. In the established rows a hold wins over the elapsed
    // time, and 3 on the remote side alone gives a different text from 3 on both. 247 s is 4 * 60
    // + 7, so "4:07"; 3723.9 s is 3600 + 2 * 60 + 3.9, so "1:02:03" with the fraction dropped. An
    // answer 5 s ahead gives no negative time but the text of the state.
    const std::vector<Case> cases = {
        {"trying", State::Trying, 1, 1, 0, tr("calling")},
        {"incoming answered", State::IncomingAnswered, 1, 1, 0, tr("connecting")},
        {"incoming ringing", State::IncomingRinging, 1, 1, 0, tr("incoming_call")},
        {"held on both sides", State::Established, 3, 3, 10, tr("on_hold")},
        {"held remotely", State::Established, 1, 3, 10, tr("placed_on_hold")},
        {"answered 247 s ago", State::Established, 1, 1, 247, "4:07"},
        {"answered an hour ago", State::Established, 1, 1, 3723.9, "1:02:03"},
        {"answered in the future", State::Established, 1, 1, -5, tr("tessaron_call_state_established")},
        {"busy", State::Busy, 0, 0, 0, tr("tessaron_call_state_busy")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls of earlier rows stay in the repository. That does no harm, since the status is
        // asked for one event and not for a group.
        Call::test::ScriptedCall* made = call("", c.state);
        made->holdState.local = c.local;
        made->holdState.remote = c.remote;
        made->event()->remoteUsers[0].timeDelivered = now - c.answeredAgo;
        EXPECT_EQ(CallUtils::callStatusText(made->event()).toStdString(), c.text);
    }

    // The source of a transfer under way shows it; the target of a blind transfer goes on to its time.
    Call::test::ScriptedCall* source = call("", State::Established);
    Call::test::ScriptedCall* target = call("", State::Established);
    target->event()->remoteUsers[0].timeDelivered = now - 10;
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    // The redirection manager comes from a static accessor and not from this fixture, so it has to
    // be pointed at this SDK's calls before it can run a transfer between them.
    redirection.attach(&sdk.calls());
    // The source has to be set first: completing the transfer pairs the given target with it and
    // moves the state to InProgress.
    redirection.setBlindTransferSource(source->event());
    redirection.completeBlindTransfer(target->event());
    ASSERT_EQ(redirection.getState(), Call::Redirection::RedirectState::InProgress);
    EXPECT_EQ(CallUtils::callStatusText(source->event()).toStdString(), tr("transfer_in_progress"));
    EXPECT_EQ(CallUtils::callStatusText(target->event()).toStdString(), "0:10");
    // Detaching leaves the manager without a pointer to calls that end with this test's SDK.
    redirection.attach(nullptr);
}

TEST_F(CallUtilsTest, StateResultAndTransferTextsFollowTheirTables)
{
    // States 4 and 15 share one text, and 16 still has its own. 17 and -1 lie outside the table on
    // either side and give the "!!!" marker instead of reading past its ends.
    EXPECT_EQ(CallUtils::callStateText(15), CallUtils::callStateText(4));
    EXPECT_EQ(CallUtils::callStateText(4).toStdString(), tr("tessaron_call_state_incoming_answered"));
    EXPECT_EQ(CallUtils::callStateText(16).toStdString(), tr("tessaron_call_state_redirected_to_alternative_service"));
    EXPECT_EQ(CallUtils::callStateText(17), QStringLiteral("!!!"));
    EXPECT_EQ(CallUtils::callStateText(-1), QStringLiteral("!!!"));

    // The SIP code counts for the error result 128 and must match as a whole: "404" has a text of
    // its own, while "4040" merely begins like it and falls back to the general error text.
    EXPECT_EQ(CallUtils::callResultText(128, "404").toStdString(), tr("error_not_found"));
    EXPECT_EQ(CallUtils::callResultText(128, "4040").toStdString(), tr("tessaron_call_result_error"));
    EXPECT_EQ(CallUtils::callResultText(2048, "").toStdString(), tr("tessaron_call_result_transferred"));
    // Results 0 and 8 have no text, so a caller must be ready for an empty string.
    EXPECT_EQ(CallUtils::callResultText(0, ""), QString());
    EXPECT_EQ(CallUtils::callResultText(8, ""), QString());

    Call::CallEventPointer event = callEvent("sip:bob@example.com");
    EXPECT_EQ(CallUtils::transferredCallText(event), QString());
    // The result 2048 is what makes the event a transferred one. Without a target stored under
    // "xfr" the text stays general; the steps below add the target to this same event and rely on
    // the result set here.
    event->setCallResult(2048);
    EXPECT_EQ(CallUtils::transferredCallText(event).toStdString(), tr("transferred_call"));
    EXPECT_EQ(CallUtils::transferredCallText({}), QString());
    // A target without a contact is named by its user part, a number by its dialable characters.
    event->attributes.setText("xfr", "sip:bob@example.com");
    EXPECT_EQ(CallUtils::transferredCallText(event).toStdString(), tr("transferred_to_1", {"bob"}));
    // Spaces and the dash are dropped and the leading plus is kept, so "+420 123-456" becomes
    // "+420123456".
    event->attributes.setText("xfr", "+420 123-456");
    EXPECT_EQ(CallUtils::transferredCallText(event).toStdString(), tr("transferred_to_1", {"+420123456"}));
}

TEST_F(CallUtilsTest, AGroupsInitialsComeFromItsEstablishedNamesElseItsIndex)
{
    call("g1", State::Established, "Anna");
    call("g1", State::Established, "bob");
    call("g1", State::Established, "Carl");
    // Dora's call is still ringing, so her name gives no initial and is left out of the group's
    // names, which are three and not four.
    call("g1", State::Ringing, "Dora");
    const QString initials = CallUtils::callGroupInitials("g1");
    // The repository's order of the calls decides which two names give the letters.
    EXPECT_EQ(initials.size(), 2);
    // Letters keep the case they have in the name, so "bob" can give a small b but not a capital
    // one.
    EXPECT_TRUE(QStringLiteral("AbC").contains(initials.at(0)) && QStringLiteral("AbC").contains(initials.at(1)))
        << initials.toStdString();
    EXPECT_EQ(CallUtils::callGroupNames("g1").split(QStringLiteral(", ")).size(), 3);
    // A leading plus counts as an initial while a leading digit does not: "+420123" gives "+" and
    // "123" nothing, which leaves a single character.
    call("g2", State::Established, "+420123");
    call("g2", State::Established, "123");
    EXPECT_EQ(CallUtils::callGroupInitials("g2"), QStringLiteral("+"));
    // Two names of digits give no initial at all, so the text falls back to "C" and the group's
    // index. Counted from zero, the third group made here is "C2", and a group that is not found
    // gets the next number, "C3".
    call("g3", State::Established, "555");
    call("g3", State::Established, "666");
    EXPECT_EQ(CallUtils::callGroupInitials("g3"), QStringLiteral("C2"));
    EXPECT_EQ(CallUtils::callGroupInitials("unknown"), QStringLiteral("C3"));
}

TEST_F(CallUtilsTest, AHeadsetActsOnTheRingingInCallThenThePlacedOneThenTheConnectedOne)
{
    // The calls are added from the lowest rank to the highest, so each later one has to take the
    // answer over from the one before. An incoming call that is merely trying does not count as
    // ringing and loses to the established one.
    call("g1", State::IncomingTrying);
    Call::test::ScriptedCall* established = call("g1", State::Established);
    EXPECT_EQ(CallUtils::callToActOn("g1").get(), established->event().get());
    Call::test::ScriptedCall* placing = call("g1", State::Ringing);
    EXPECT_EQ(CallUtils::callToActOn("g1").get(), placing->event().get());
    Call::test::ScriptedCall* ringing = call("g1", State::IncomingRinging);
    EXPECT_EQ(CallUtils::callToActOn("g1").get(), ringing->event().get());
    EXPECT_TRUE(CallUtils::isConference("g1"));
    // Calls of any state count as members of the group, including the incoming one that never
    // rang.
    EXPECT_EQ(CallUtils::callsInGroup("g1").size(), 4);
}

TEST_F(CallUtilsTest, AConferenceIsHeldUnlessItIsTheActiveGroupAndASingleCallGivesItsOwnStates)
{
    // Two calls in g1 make it a conference. Its hold states then come from whether g1 is the
    // active group, and the calls' own hold states, left untouched here, play no part.
    call("g1", State::Established);
    call("g1", State::Established);
    Call::test::ScriptedCall* single = call("g2", State::Established);
    single->holdState.local = Call::HoldStates::held;
    ASSERT_TRUE(sdk.root->calls->conferences->setActiveGroup(qor::string("g1")));
    EXPECT_EQ(CallUtils::groupHoldStates("g1"), std::make_pair(1, 1));
    EXPECT_FALSE(CallUtils::isGroupOnHold("g1"));
    // Making g2 active turns g1 from (1, 1) into (3, 0): held on the local side, with no state for
    // the remote one.
    ASSERT_TRUE(sdk.root->calls->conferences->setActiveGroup(qor::string("g2")));
    EXPECT_EQ(CallUtils::groupHoldStates("g1"), std::make_pair(3, 0));
    EXPECT_TRUE(CallUtils::isGroupOnHold("g1"));
    // g2 is the active group here and still reports 3, because with one call the call's own local
    // hold is passed on.
    EXPECT_EQ(CallUtils::groupHoldStates("g2"), std::make_pair(3, 1));
    EXPECT_TRUE(CallUtils::isCallOnHold(single->event()));
    // A group that is not found counts as not held, so a false answer does not prove that the
    // group exists.
    EXPECT_FALSE(CallUtils::isGroupOnHold("unknown"));
}

TEST_F(CallUtilsTest, ForwardingIsTheActiveAccountsElseTheGlobalSwitchWithANumber)
{
    EXPECT_FALSE(CallUtils::isCallForwardingActive());
    PreferenceStorage().writeBool("forwardingEnabled", true);
    EXPECT_FALSE(CallUtils::isCallForwardingActive()) << "no number";
    PreferenceStorage().writeString("forwardingNumber", "123");
    EXPECT_TRUE(CallUtils::isCallForwardingActive());
    // The number stays stored, so this shows that a number without the switch is not enough
    // either.
    PreferenceStorage().writeBool("forwardingEnabled", false);
    EXPECT_FALSE(CallUtils::isCallForwardingActive());
    // Forwarding when busy, set on the account with its number, is enough by itself: the global
    // switch is off at this point.
    sdk.addAccount("a2", {{"forwardingBusyEnabled", "1"}, {"forwardingBusyNumber", "555"}});
    sdk.root->registration->setActiveAccountId(qor::optional<qor::string>(qor::string("a2")));
    EXPECT_TRUE(CallUtils::isCallForwardingActive());
    // The switch and the number are now the same pair that was enough above. Taking the active
    // account away is what makes the answer false, so the global settings do not work without one.
    sdk.root->registration->setActiveAccountId({});
    PreferenceStorage().writeBool("forwardingEnabled", true);
    EXPECT_FALSE(CallUtils::isCallForwardingActive()) << "no active account";
}

TEST_F(CallUtilsTest, HangingUpEverythingEndsOutgoingAndEstablishedCallsAndRejectsRingingInOnes)
{
    struct Case
    {
        State::Type state;
        const char* expected;
    };
    // `expected` is the start of the one journal entry a call should get, and an empty text means
    // that the call must be left alone. Incoming calls already answered or ignored are in that
    // group, as is the busy one.
    const Case cases[] = {{State::Trying, "hangup"},          {State::Ringing, "hangup"},
                          {State::Established, "hangup"},     {State::IncomingTrying, "reject"},
                          {State::IncomingRinging, "reject"}, {State::IncomingAnswered, ""},
                          {State::IncomingIgnored, ""},       {State::Busy, ""}};
    std::vector<Call::test::ScriptedCall*> made;
    // The calls are made in the order of the table, so one index below serves both lists.
    for (const Case& c : cases)
        made.push_back(call("", c.state));
    CallUtils::hangUpAllCalls("ConferencingWebView hangup sip call, entering conference");
    for (size_t index = 0; index < made.size(); ++index) {
        SCOPED_TRACE(int(cases[index].state));
        const std::vector<std::string>& journal = made[index]->journal;
        if (!*cases[index].expected) {
            // The message after `<<` is evaluated when the check fails, which means the journal
            // has an entry, so `front()` is not called on an empty one.
            EXPECT_TRUE(journal.empty()) << journal.front();
            continue;
        }
        // One entry exactly: a call must not be both rejected and hung up. The assertion also
        // guards the access to `journal[0]` below.
        ASSERT_EQ(journal.size(), 1u);
        // `rfind` with position 0 can match at the very start alone, so this is a test for a
        // prefix; the next line checks that the reason reached the call.
        EXPECT_EQ(journal[0].rfind(cases[index].expected, 0), 0u) << journal[0];
        EXPECT_NE(journal[0].find("entering conference"), std::string::npos) << journal[0];
    }
}

TEST_F(CallUtilsTest, PickingUpAtABusyLampWarnsWithoutAccountsAndDoesNothingWithoutARingingCall)
{
    // The entity has no ringing call at a1: nothing is dialled and nothing shown.
    CallUtils::pickUpBlfCall("sip:carol@example.com", nullptr);
    EXPECT_TRUE(sdk.handler->handed.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    sdk.root->registration->deleteAccount("a1");
    QString shown;
    // The warning is modal and holds up `pickUpBlfCall` until it is closed, so the answer has to
    // be queued beforehand; the timer fires inside the box's own event loop. Capturing `shown` by
    // reference works because it lives until the test ends.
    QTimer::singleShot(0, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box->windowTitle() + "|" + box->text();
        // This click lets `pickUpBlfCall` return. The texts are copied before it, while the box is
        // still open.
        box->button(QMessageBox::Ok)->click();
    });
    CallUtils::pickUpBlfCall("sip:carol@example.com", nullptr);
    EXPECT_EQ(shown.toStdString(), tr("warning") + "|" + tr("no_account_configured_to_pick_the_call"));
    EXPECT_TRUE(sdk.handler->handed.empty());
}

TEST_F(CallUtilsTest, TheIncomingCallNotificationFollowsTheDisplayMode)
{
    // The first element names the pair type, and the braced ones after it are converted to that
    // type.
    for (const auto& [mode, shows] : {std::pair{"all", true}, {"notification", true}, {"none", false}}) {
        SCOPED_TRACE(mode);
        // The mode is changed within one session, so this also shows that a new value takes effect
        // without a restart.
        PreferenceStorage().writeString("incomingCallDisplayMode", mode);
        EXPECT_EQ(CallUtils::showsIncomingCallNotification(), shows);
    }
}

TEST_F(CallUtilsTest, ADiversionShowsOnlyWhereTheAccountAllowsTheHeaderAndALiveCallMarksItsStream)
{
    sdk.addAccount("a2", {{"allowDiversionHeader", "1"}});
    // The fixture makes the call on a1, which lacks the setting. The header is the same in both
    // checks below, and switching the event's account id to a2 is what brings the text out.
    Call::test::ScriptedCall* made = call("g1", State::Established);
    made->event()->attributes.setText("Diversion", "<sip:desk@example.com>;reason=no-answer");
    EXPECT_EQ(CallUtils::diversionText(made->event()), QString()) << "a1 does not allow the header";
    made->event()->accountId = "a2";
    EXPECT_EQ(CallUtils::diversionText(made->event()), QStringLiteral("<sip:desk@example.com>;reason=no-answer"));
    made->event()->attributes.setText("Diversion", "");
    EXPECT_EQ(CallUtils::diversionText(made->event()), QString());

    made->event()->streamKey = "single:sip:bob@example.com";
    EXPECT_TRUE(CallUtils::hasLiveCallInStream("single:sip:bob@example.com"));
    EXPECT_FALSE(CallUtils::hasLiveCallInStream("single:sip:carol@example.com"));
    // An incoming call that is answered but not yet established does not count as live for its
    // stream, although the stream key is unchanged.
    made->current = State::IncomingAnswered;
    EXPECT_FALSE(CallUtils::hasLiveCallInStream("single:sip:bob@example.com"));
}

TEST_F(CallUtilsTest, ACallRingingAtABusyLampIsDialledByItsPickupAddressAndTheWindowRaised)
{
    MainApplicationScreen window;
    window.show();
    QWidget other;
    other.show();
    other.activateWindow();
    // The other window must really be active first; otherwise the wait for the main window at the
    // end could succeed without anything having raised it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The first account watches extension 123, whose line rings; its pickup prefix is "**".
    Registrator::test::DialogInfoTestAgent lamp(
        sdk.engine,
        sdk.engine.account("a1", {{"blfMonitoredListUri", "sip:blf-list@example.com"}, {"callPickupPrefix", "**"}},
                           {Registrator::test::blfList({"123"})}));
    // The list takes the address of a local object and the SDK outlives this test body, so the
    // agent has to be taken out again before `lamp` goes out of scope. It goes to the front, and
    // the last line erases that same position.
    sdk.agents.found.insert(sdk.agents.found.begin(), &lamp);
    sdk.engine.connect();
    // The content type is moved into the notification, so the second one further down needs a tree
    // of its own.
    qor::auto_ptr<qor::xml::tree> type(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
    type->attributes["type"] = qor::stable_string::intern("application/dialog-info+xml");
    // A confirmed dialog is a conversation under way, not a ringing line, so there is nothing to
    // pick up yet.
    const std::string idle =
        Registrator::test::dialogInfo("sip:123@example.com", 1, "full", {"d1 confirmed initiator"});
    lamp.onDialogNotify(std::move(type), qor::string(view(idle.data(), int32_t(idle.size()))));
    CallUtils::pickUpBlfCall("123", nullptr);
    EXPECT_TRUE(sdk.handler->handed.empty()) << "on call: nothing to pick up";
    EXPECT_TRUE(window.requests.isEmpty());

    type = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
    type->attributes["type"] = qor::stable_string::intern("application/dialog-info+xml");
    // An early dialog with the role of recipient is an incoming call that rings. The version goes
    // up from 1 to 2, since a dialog-info document with a version no higher than the last one is
    // to be discarded.
    const std::string ringing = Registrator::test::dialogInfo("sip:123@example.com", 2, "full", {"d2 early recipient"});
    lamp.onDialogNotify(std::move(type), qor::string(view(ringing.data(), int32_t(ringing.size()))));
    // The pickup address is the account's prefix followed by the extension: "**" and "123" give
    // "**123". Checking it first separates a fault in the lamp's state from one in the dialling
    // below.
    ASSERT_EQ(text(sdk.root->registration->dialogInfo("a1", "123").callPickupUri), "**123");
    CallUtils::pickUpBlfCall("123", nullptr);
    ASSERT_EQ(sdk.handler->handed.size(), 1u);
    EXPECT_EQ(text(sdk.handler->handed[0]->firstRemoteUser()->genericUri), "**123");
    EXPECT_EQ(text(sdk.handler->handed[0]->properties.get("dialAction").get_string()), "voiceCall");
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window)) << "the main window comes to the front";
    sdk.agents.found.erase(sdk.agents.found.begin());
}
} // namespace

// The fixture is declared in the unnamed namespace, whose names stay usable in the rest of the
// file, so this test belongs to the same suite although it stands outside.
TEST_F(CallUtilsTest, AConversationIsAConferencesOnlyWhileOneOfItsCallsIsInAGroupOfMoreThanOne)
{
    Call::test::ScriptedCall* single = call("g1", State::Established);
    single->event()->streamKey = "single:sip:bob@example.com";
    EXPECT_FALSE(Softphone::Gui::isConferenceStream("single:sip:bob@example.com")) << "one call is no conference";
    // The second call joins g1 under another stream key. Both conversations then count as the
    // conference's, since the size of the group decides and not the number of calls in the stream;
    // a stream that no call carries does not count.
    Call::test::ScriptedCall* second = call("g1", State::Established);
    second->event()->streamKey = "single:sip:carol@example.com";
    EXPECT_TRUE(Softphone::Gui::isConferenceStream("single:sip:bob@example.com"));
    EXPECT_TRUE(Softphone::Gui::isConferenceStream("single:sip:carol@example.com"));
    EXPECT_FALSE(Softphone::Gui::isConferenceStream("single:sip:dave@example.com"));
    EXPECT_FALSE(Softphone::Gui::isConferenceStream(""));
}
