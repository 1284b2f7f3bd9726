// The call repository's rules: the call limit on answering, paging auto-answer, conference hold, attended-transfer
// links and results, incoming calls' admission and the redirect to an alternative service.
#include "Call_TestCalls.h"
#include "Call_TestNeutralHandler.h"

#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Call::test;
using namespace std::chrono_literals;

// Journals what the rules ask of it ("hangup <reason>", "active <group>", "accept <choice>", "place <action>
// <redirects>") and acts on the repository as the engine's handler does for hang-up and activation.
class JournalHandler : public NeutralCallHandler
{
public:
    explicit JournalHandler(Call::Repository& calls) : repository(calls) {}

    bool callWithDialActions(Call::CallEventPointer event, DialActionMap actions) override
    {
        const qor::string* found = actions.find(qor::string());
        journal.push_back("place " + (found ? text(*found) : std::string("-")) + " " +
                          text(event->attributes.text("alternativeSourceRedirects")));
        placed.push_back(std::move(event));
        return true;
    }
    bool acceptIncomingWithVideoChoice(Call::CallEventPointer event, int32_t choice) override
    {
        journal.push_back("accept " + std::to_string(choice));
        return repository.acceptIncoming(event, {});
    }
    bool acceptIncoming(Call::CallEventPointer event, const Call::DesiredMedia& media) override
    {
        return repository.acceptIncoming(event, media);
    }
    void setCallHeld(Call::CallEventPointer event, bool held) override
    {
        journal.push_back(held ? "hold" : "resume");
        if (held)
            repository.holdCall(*event);
        else
            repository.unholdCall(*event);
    }
    bool hangupCall(Call::CallEventPointer event, qor::array_const_ref<char> reason) override
    {
        journal.push_back("hangup " + text(reason));
        Call::Base& found = repository.findOrDummy(*event);
        found.hangup(reason);
        return found.asDummy() == nullptr;
    }
    bool setActiveGroup(qor::array_const_ref<char> groupId) override
    {
        journal.push_back("active " + text(groupId));
        return repository.setActiveGroup(groupId);
    }

    Call::Repository& repository;
    std::vector<std::string> journal;
    std::vector<Call::CallEventPointer> placed;
};

struct PoliciesFixture : ::testing::Test
{
    PoliciesFixture() { environment.handler = &handler; }

    // A new scripted call of the stream in the state, added to the group ("" for one of its own).
    ScriptedCall& add(const std::string& stream, Call::State::Type state, const std::string& groupId = "")
    {
        Call::CallEventPointer event = makeEvent(stream);
        event->accountId = qor::string("a");
        if (!groupId.empty())
            event->properties["callGroupId"] = groupId.c_str();
        auto* call = new ScriptedCall(event, "a", state);
        repository.add(qor::auto_ptr<Call::Base>(call));
        return *call;
    }
    // The state changes, as the protocol call reports it, and the loop runs.
    void changeState(ScriptedCall& call, Call::State::Type state)
    {
        call.current = state;
        call.notifyStateChanged(QOR_LOCATION);
        clock.run_ready();
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor_test::incident_recorder incidents;
    TestEnvironment environment;
    Call::Repository repository{environment};
    JournalHandler handler{repository};
};

TEST_F(PoliciesFixture, AnsweringUnderTheLimitHangsUpTheFirstEstablishedCall)
{
    const struct
    {
        const char* name;
        const char* limit;
        const char* business;
        bool hungUp;
    } cases[] = {
        {"0 without business counts as 1", "", "", true},
        {"0 with business is no limit", "0", "on", false},
        {"2 lets a second call in", "2", "", false},
        {"1 with business", "1", "on", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        Call::Repository calls(env);
        env.keys = {{"maxNumberOfConcurrentCalls", c.limit}, {"isBusiness", c.business}};
        auto* first = new ScriptedCall(makeEvent("s1"), "a", Call::State::Established);
        auto* second = new ScriptedCall(makeEvent("s2"), "a", Call::State::IncomingRinging);
        calls.add(qor::auto_ptr<Call::Base>(first));
        const Call::CallEventPointer incoming = calls.add(qor::auto_ptr<Call::Base>(second));
        EXPECT_TRUE(calls.acceptIncoming(incoming, {}));
        EXPECT_EQ(first->journal, c.hungUp ? std::vector<std::string>{"hangup Hangup due to max call limit reached"}
                                           : std::vector<std::string>{});
        EXPECT_EQ(second->journal, std::vector<std::string>{"accept"});
        EXPECT_EQ(text(calls.activeGroup()), text(calls.groupIdOf(*incoming))) << "the answered call's group";
    }
}

TEST_F(PoliciesFixture, ARefusedAnswerChangesNothing)
{
    ScriptedCall& ringing = add("s1", Call::State::IncomingRinging);
    ringing.accepts = false;
    EXPECT_FALSE(repository.acceptIncoming(ringing.event(), {}));
    EXPECT_FALSE(repository.acceptIncoming(makeEvent("unknown"), {}));
    EXPECT_TRUE(repository.activeGroup().empty());
}

TEST_F(PoliciesFixture, PagingIsAnsweredAtItsDeadlineAsPgModeAllows)
{
    const struct
    {
        const char* mode;
        bool active;
        bool answered;
    } cases[] = {
        {"always", true, true}, {"", true, true}, {"idle", true, false}, {"idle", false, true}, {"off", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.active ? " active" : " in the background"));
        environment.keys["pgMode"] = c.mode;
        environment.active = c.active;
        environment.pagingDevice = "speaker";
        environment.journal.clear();
        handler.journal.clear();
        ScriptedCall& call = add("paging", Call::State::IncomingRinging);
        call.scheduleAutoAnswer(3);
        clock.advance(2s);
        EXPECT_TRUE(call.journal.empty()) << "not before the deadline";
        clock.advance(1s);
        EXPECT_EQ(call.journal, c.answered ? std::vector<std::string>{"accept"} : std::vector<std::string>{});
        EXPECT_EQ(handler.journal.empty() ? "" : handler.journal.front(), c.answered ? "accept 0" : "");
        const bool routed = std::find(environment.journal.begin(), environment.journal.end(), "route speaker") !=
                            environment.journal.end();
        EXPECT_EQ(routed, c.answered);
        changeState(call, Call::State::Terminated);
        repository.remove(*call.event());
        clock.run_ready();
    }
}

TEST_F(PoliciesFixture, TheLastLiveCallOfAnInactiveConferenceIsHeldWithMusic)
{
    environment.keys = {{"musicOnHoldEnabled", "on"}, {"mohTone", "jazz"}};
    environment.tones["jazz"] = "/moh.wav";
    ScriptedCall& a = add("s1", Call::State::Established, "conf");
    ScriptedCall& b = add("s2", Call::State::Established, "conf");
    ScriptedCall& other = add("s3", Call::State::Established, "talk");
    repository.setActiveGroup("talk");
    changeState(a, Call::State::Terminated);
    EXPECT_EQ(b.journal, std::vector<std::string>{"hold /moh.wav"});
    EXPECT_TRUE(other.journal.empty());
    EXPECT_EQ(incidents.count("putting last remaining call in inactive conference on hold\n"), 1);

    // The active group's only call ending leaves no group active.
    changeState(other, Call::State::Terminated);
    EXPECT_TRUE(repository.activeGroup().empty());
    EXPECT_EQ(incidents.count("putting last remaining call in inactive conference on hold\n"), 1);
}

TEST_F(PoliciesFixture, AttendedTransferLinksTheCallsAndItsResultHangsUpTheTarget)
{
    environment.accounts["a"]["attTransferReferDirection"] = "source";
    for (const bool succeeded : {true, false}) {
        SCOPED_TRACE(succeeded ? "success" : "failure");
        handler.journal.clear();
        ScriptedCall& source = add("source", Call::State::Established);
        ScriptedCall& target = add("target", Call::State::Established);
        source.id = "src-id";
        target.id = "dst-id";
        ASSERT_TRUE(repository.transferAttended(source.event(), target.event()));
        EXPECT_EQ(source.journal, std::vector<std::string>{"attended"});
        EXPECT_EQ(target.transferSource, source.event());
        EXPECT_EQ(source.transferTarget, target.event());
        source.notifyTransferResult(succeeded);
        clock.run_ready();
        EXPECT_EQ(target.journal, succeeded ? std::vector<std::string>{"hangup Disconnecting target of successful att "
                                                                       "transfer"}
                                            : std::vector<std::string>{});
        EXPECT_FALSE(source.transferTarget);
        EXPECT_FALSE(target.transferSource);
        for (ScriptedCall* call : {&source, &target}) {
            call->current = Call::State::Terminated;
            repository.remove(*call->event());
        }
        clock.run_ready();
    }
}

TEST_F(PoliciesFixture, AttendedTransferTheTargetSideOrWithoutAccount)
{
    ScriptedCall& source = add("source", Call::State::Established);
    ScriptedCall& target = add("target", Call::State::Established);
    EXPECT_FALSE(repository.transferAttended(source.event(), target.event())) << "no account";
    EXPECT_EQ(target.transferSource, source.event()) << "the links stay";
    environment.accounts["a"]["attTransferReferDirection"] = "target";
    target.attends = false;
    EXPECT_FALSE(repository.transferAttended(source.event(), target.event()));
    EXPECT_EQ(target.journal, std::vector<std::string>{"attended"});
    EXPECT_TRUE(source.journal.empty());
    EXPECT_FALSE(repository.transferAttended(source.event(), makeEvent("gone")));
    // An ended call's links are cleared on both sides.
    changeState(target, Call::State::Terminated);
    EXPECT_FALSE(source.transferTarget);
    EXPECT_FALSE(target.transferSource);
}

TEST_F(PoliciesFixture, ARedirectChainStopsAfterFiveRedirects)
{
    const struct
    {
        const char* counter;
        const char* placed;
    } cases[] = {{"", "place sip:alt 1"}, {"x", "place sip:alt 1"}, {"4", "place sip:alt 5"}, {"5", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("counter ") + c.counter);
        handler.journal.clear();
        environment.journal.clear();
        ScriptedCall& call = add("redirected", Call::State::Established);
        call.alternative = "sip:alt";
        call.event()->setEventId(40);
        if (*c.counter)
            call.event()->attributes.setText("alternativeSourceRedirects", chars(c.counter));
        const Call::CallEventPointer event = call.event();
        changeState(call, Call::State::RedirectedToAlternativeService);
        std::vector<std::string> expected = {"hangup Call redirected to alternate service"};
        if (*c.placed)
            expected.push_back(c.placed);
        EXPECT_EQ(handler.journal, expected);
        EXPECT_EQ(environment.journal, (std::vector<std::string>{"delete 40", "changed"}))
            << "the old event goes from the history before the copy is placed";
        EXPECT_EQ(repository.findIncludingMorgue(*event), nullptr) << "removed and buried";
        clock.run_ready();
    }
}

TEST_F(PoliciesFixture, AFailedCallReportsItsFirstZrtpError)
{
    const auto error = [](const char* domain, const char* message) {
        qor::error made;
        made.domain = qor::string(domain);
        made.code = 6;
        made.message = qor::string(message);
        return made;
    };
    const struct
    {
        const char* name;
        std::vector<qor::error> errors;
        Call::State::Type state;
        const char* alert;
    } cases[] = {
        {"the first of two",
         {error("SIP", "Busy"), error("ZRTP", "Hello components mismatch"), error("ZRTP", "x")},
         Call::State::Error,
         "alert ZRTP Error: Hello components mismatch"},
        {"one without a message shows its code", {error("ZRTP", "")}, Call::State::Error, "alert ZRTP Error: ZRTP:6"},
        {"none of the domain", {error("SIP", "Busy")}, Call::State::Error, ""},
        {"only a failed call", {error("ZRTP", "mismatch")}, Call::State::Terminated, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        environment.journal.clear();
        ScriptedCall& call = add(c.name, Call::State::Established);
        call.protocolErrors = c.errors;
        changeState(call, c.state);
        std::vector<std::string> alerts;
        for (const std::string& line : environment.journal)
            if (line.rfind("alert ", 0) == 0)
                alerts.push_back(line);
        EXPECT_EQ(alerts, *c.alert ? std::vector<std::string>{c.alert} : std::vector<std::string>{});
    }
}

TEST_F(PoliciesFixture, AnEndedEstablishedCallCountsItsTalkTime)
{
    ScriptedCall& call = add("s1", Call::State::Established);
    call.established = true;
    call.event()->setCallDuration(61.7);
    environment.keys["totalCallCount"] = "4";
    changeState(call, Call::State::Terminated);
    EXPECT_EQ(environment.keys["thisMonthTalkTimeInSeconds"], "61");
    EXPECT_EQ(environment.keys["totalTalkTimeInSeconds"], "61");
    EXPECT_EQ(environment.keys["thisMonthCallCount"], "1");
    EXPECT_EQ(environment.keys["totalCallCount"], "5");
    EXPECT_NE(std::find(environment.journal.begin(), environment.journal.end(), "agent a"), environment.journal.end());
}

TEST_F(PoliciesFixture, AnIncomingCallRingsOrIsRefusedAsAdmitted)
{
    const struct
    {
        const char* name;
        int32_t decision;
        int32_t callResult;
        const char* journal;
        bool added;
    } cases[] = {
        {"admitted", 0, 0, "ring", true},
        {"busy", 1, 0, "reject 0 limit", true},
        {"incoming calls off", 2, 0, "reject 1 limit", true},
        {"already rejected", 0, 4, "reject 1 earlier", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        environment.admission = c.decision;
        environment.admissionReason = "limit";
        environment.journal.clear();
        Call::CallEventPointer event = makeEvent(std::string("in-") + c.name);
        event->attributes.setText("pushCallId", "p1");
        event->attributes.setText("rejectReason", "earlier");
        if (c.callResult)
            event->setCallResult(c.callResult);
        auto* call = new ScriptedCall(event, "a", Call::State::IncomingRinging);
        const Call::CallEventPointer taken = repository.takeIncomingCall("agent", qor::auto_ptr<Call::Base>(call));
        if (c.added) {
            EXPECT_EQ(taken, event);
            EXPECT_EQ(call->journal, std::vector<std::string>{c.journal});
            EXPECT_NE(std::find(environment.journal.begin(), environment.journal.end(), "push p1"),
                      environment.journal.end());
        } else {
            EXPECT_FALSE(taken);
            EXPECT_EQ(repository.find(*event), nullptr);
        }
    }
}
} // namespace

namespace
{
TEST(RepositoryIncoming, AnAdmittedCallAloneStartsItsEarlySessionWithTheAccountsRingBack)
{
    const struct
    {
        const char* name;
        bool early;
        bool otherLive;
        bool autoVideo;
        int32_t videoNetwork;
        int32_t decision;
        const char* journal;
    } cases[] = {
        {"alone, audio only", true, false, false, 2, 0, "early 1 ringback a"},
        {"video taken on its own", true, false, true, 2, 0, "early 3 ringback a"},
        {"video not allowed on this network", true, false, true, 1, 0, "early 1 ringback a"},
        {"another call live", true, true, false, 2, 0, "ring"},
        {"no early session possible", false, false, false, 2, 0, "ring"},
        {"refused", true, false, false, 2, 1, "reject 0 busy"},
    };
    qor::test::manual_clock clock;
    qor::message_loop loop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment environment;
        Call::Repository calls(environment);
        JournalHandler handler(calls);
        environment.handler = &handler;
        environment.currentNetwork = 2;
        environment.admission = c.decision;
        environment.admissionReason = "busy";
        if (c.autoVideo)
            environment.autoReceiving.insert("a");
        if (c.otherLive)
            calls.add(qor::auto_ptr<Call::Base>(new ScriptedCall("a", Call::State::Established)));
        auto* call = new ScriptedCall("a", Call::State::IncomingRinging);
        call->earlySession = c.early;
        call->videoNetworks = {c.videoNetwork};
        const Call::CallEventPointer taken = calls.takeIncomingCall("agent", qor::auto_ptr<Call::Base>(call));
        ASSERT_TRUE(taken);
        EXPECT_EQ(call->journal, std::vector<std::string>{c.journal});
        const bool started = std::string(c.journal).rfind("early", 0) == 0;
        const std::vector<std::string> activated = {"active " + text(calls.groupIdOf(*taken))};
        EXPECT_EQ(handler.journal, started ? activated : std::vector<std::string>{});
        EXPECT_EQ(std::count(environment.journal.begin(), environment.journal.end(), "ringback a 8000"),
                  started ? 1 : 0);
        EXPECT_EQ(calls.activeGroup() == calls.groupIdOf(*taken), started);
    }
}
} // namespace
