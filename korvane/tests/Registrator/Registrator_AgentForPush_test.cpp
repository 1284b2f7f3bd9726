// The push agent over a scripted tunnel: its reactions to the tunnel's states, pokes and refreshes, the time
// limits of an erroneous tunnel, the message collection's pings and counts, its own calls and its end.
#include "Registrator_TestSipAgent.h"

#include "Call/Call_SipPushed.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "qor_test_incidents.h"
#include "siphone/Siphone_Call_Sip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using TunnelState = AgentForPush::TunnelState;
using std::chrono::seconds;

// A tunnel whose state the test sets; the agent's user agent sends through the engine's recording transport.
class ScriptedTunnel final : public AgentForPush::Tunnel
{
public:
    ScriptedTunnel(qor::shared_ptr<qor::network::sip::layer::abstract_transport> sip, ScriptedTunnel*& last, int number)
        : serial(number), mSip(std::move(sip)), mLast(last)
    {
        // The fixture's pointer follows the newest tunnel, so a test reaches a replacement as soon
        // as the agent has made it.
        mLast = this;
    }
    ~ScriptedTunnel() override
    {
        // moveTo posts the observer with this tunnel as its target; an undelivered one must go
        // with the tunnel, or it would run for a destroyed object.
        qor::message_loop::cancel_all_for(this);
        // When the replacement is built before the old tunnel is destroyed, the pointer already
        // names the new one and must survive this destructor.
        if (mLast == this)
            mLast = nullptr;
    }

    TunnelState state() const override { return current; }
    void setStateObserver(qor::callback<void()> next) override
    {
        observer = std::move(next);
        ++arms;
    }
    void stopStateNotifications() override { observer = {}; }
    // The new state is set directly, not through moveTo, so asking for the call notifies nobody.
    // In states other than Initialized and Ready the request is only counted.
    void wantIncomingCall() override
    {
        if (current == TunnelState::Initialized)
            current = TunnelState::WantIncomingCall;
        else if (current == TunnelState::Ready)
            ++pings;
        ++wants;
    }
    void shutDown() override { current = TunnelState::Error; }
    const qor::string& noIncomingCallBody() const override { return body; }
    qor::shared_ptr<qor::network::sip::layer::abstract_transport> sipTransport() const override { return mSip; }

    // The state changes; the armed observer is posted once, as the relay's transport does.
    void moveTo(TunnelState next)
    {
        // Set before the post, so the observer finds the new state when the loop runs it. With no
        // observer armed the state still changes, silently.
        current = next;
        if (observer.empty())
            return;
        // Posted, not called: the agent reacts from the message loop, after moveTo has returned,
        // and may arm the next observer or replace the tunnel there.
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, std::move(observer)), 0,
                                qor::message::dispatcher::immediate, this, nullptr);
        // One arming gives one notification. Emptying the moved-from callback makes a second
        // moveTo post nothing until the agent arms it again.
        observer = {};
    }

    // Tells tunnels apart: a new one may take the address of the one it replaced.
    const int serial;
    TunnelState current = TunnelState::Initializing;
    qor::callback<void()> observer;
    qor::string body;
    int arms = 0;
    int wants = 0;
    // Counts only the requests made while Ready, whereas wants counts them all: one request in
    // Initialized gives wants 1 and pings 0.
    int pings = 0;

private:
    qor::shared_ptr<qor::network::sip::layer::abstract_transport> mSip;
    // Refers to the fixture's own pointer, so the fixture must outlive its tunnels.
    ScriptedTunnel*& mLast;
};

// Runs one push agent at a time against scripted tunnels. The agent owns its tunnel, the fixture
// owns the calls read from the agent, and the call repository sees those calls through raw
// pointers; make and drop keep the three in step.
struct PushAgent : ::testing::Test, SipAgentHarness
{
    PushAgent()
    {
        AgentForPush::tunnelFactory() = [this](const AgentForPush::Tunnel::Parameters& p) {
            // Recorded before the tunnel is built, so serials start at 1 and parameters.back()
            // belongs to the newest tunnel.
            parameters.push_back(p);
            return qor::auto_ptr<AgentForPush::Tunnel>(
                new ScriptedTunnel(engine.sip.transport, tunnel, int(parameters.size())));
        };
    }
    ~PushAgent() override
    {
        // The agent goes first, then the factory is emptied: its lambda captures this fixture and
        // would otherwise dangle into the next test.
        drop();
        AgentForPush::tunnelFactory() = {};
    }

    void make(const Values& values = {{"icm", "push"}, {"outgoingCallsThroughNuvel", "1"}},
              AgentWithPush* base = nullptr)
    {
        // Ends the previous agent before the next is constructed; assigning to the pointer alone
        // would let both exist for a moment. This also lets a test call make repeatedly.
        drop();
        const Account account = engine.account("a1", values);
        agent = std::make_unique<AgentForPush>("sel", AgentForPush::pushAgentId("sel"), engine.context,
                                               &engine.controller, account, base);
        log.attach(*agent);
        engine.run();
    }
    void drop()
    {
        // The repository's raw pointers go before the calls they point to, and the calls before
        // the agent they came from. The final run delivers whatever these ends have posted.
        engine.context.callRepository->groups.clear();
        held.clear();
        agent.reset();
        engine.run();
    }
    void moveTo(TunnelState next)
    {
        // A failed assertion here leaves only this helper; the test itself goes on with the
        // failure recorded.
        ASSERT_NE(tunnel, nullptr);
        tunnel->moveTo(next);
        // Delivers the posted observer, so on return the agent has already reacted to the state.
        engine.run();
    }
    bool collect(const std::string& id)
    {
        return agent->collectPendingCall({qor::string("sip:carol@example.com")}, "audio", "", test::ref(id));
    }
    // Takes the call out of the agent and keeps it in held, where the repository shows it as a
    // live call. The returned pointer is borrowed and ends with the next drop or make; it is null
    // when there was nothing to read.
    Call::SipPushed* read()
    {
        qor::auto_ptr<Call::Base> call = agent->readIncomingCall();
        if (!call)
            return nullptr;
        held.emplace_back(call.release());
        keepCalls();
        return held.back()->asSipPushed();
    }
    void keepCalls()
    {
        // Rebuilt from held each time, so adding a call never lists an earlier one twice.
        engine.context.callRepository->groups.assign(1, {});
        for (const auto& kept : held)
            engine.context.callRepository->groups[0].push_back(kept.get());
    }
    std::string state(const std::string& id)
    {
        const AgentWithPush::PushedCall* record = agent->pushedCalls().find(test::ref(id));
        return record ? text(AgentWithPush::pushedCallStateName(record->state)) : "<none>";
    }
    int stateNotifications() const { return int(log.named("state").size()); }

    std::unique_ptr<AgentForPush> agent;
    // Borrowed from the agent and written by the tunnels themselves: null once the current tunnel
    // is destroyed without a successor.
    ScriptedTunnel* tunnel = nullptr;
    // Grows by one for each tunnel made and is not cleared by make, so tests compare sizes or read
    // the last entry.
    std::vector<AgentForPush::Tunnel::Parameters> parameters;
    std::vector<qor::auto_ptr<Call::Base>> held;
};

TEST_F(PushAgent, EachTunnelStateHasItsReactionAndTheObserverIsArmedAgain)
{
    qor_test::incident_recorder incidents;
    const std::string withoutInitialized =
        "AgentForPush::onStateChanged, got into Ready state without Initialized, call wantIncomingCall";
    make();
    ASSERT_NE(tunnel, nullptr);
    ASSERT_NE(agent->siphone(), nullptr);
    EXPECT_EQ(text(parameters.back().selector), "sel");
    EXPECT_FALSE(parameters.back().tls);

    moveTo(TunnelState::Initialized);
    // The agent's reaction called wantIncomingCall, and the script moved on by itself without a
    // second notification.
    EXPECT_EQ(tunnel->current, TunnelState::WantIncomingCall) << "asked for the call";
    EXPECT_EQ(stateNotifications(), 1);
    moveTo(TunnelState::Ready);
    EXPECT_EQ(tunnel->wants, 1) << "Ready after Initialized asks nothing more";
    EXPECT_EQ(stateNotifications(), 2) << "the second change still arrives";
    EXPECT_EQ(incidents.count(withoutInitialized), 0);

    // A fresh tunnel that skips Initialized: handled once.
    moveTo(TunnelState::Initializing);
    moveTo(TunnelState::Ready);
    moveTo(TunnelState::Ready);
    EXPECT_EQ(incidents.count(withoutInitialized), 1);
    // This request came while the tunnel was Ready, so the script counts it as a ping; the
    // repeated Ready asks no more.
    EXPECT_EQ(tunnel->pings, 1);
    // Two from the first tunnel run and one for each of the three moves since, the repeated Ready
    // included.
    EXPECT_EQ(stateNotifications(), 5);
    EXPECT_EQ(agent->getCurrentState(), AgentState::NotRegistered);
}

TEST_F(PushAgent, PokesReplaceOnlyAnIdleOrDeadTunnel)
{
    struct Case
    {
        TunnelState state;
        bool liveCall;
        bool replaced;
    };
    // A tunnel still on its way to the relay is kept. Ready is the one state where the call
    // decides: idle it is replaced, with a live call it stays.
    const std::vector<Case> cases = {
        {TunnelState::Initializing, false, false},
        {TunnelState::Initialized, false, false},
        {TunnelState::WantIncomingCall, false, false},
        {TunnelState::Ready, false, true},
        {TunnelState::Ready, true, false},
        {TunnelState::NoIncomingCall, false, true},
        {TunnelState::TunnelLost, false, true},
        {TunnelState::Error, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(AgentForPush::tunnelStateName(c.state)) + (c.liveCall ? " with a call" : ""));
        make();
        if (c.liveCall) {
            ASSERT_TRUE(collect("live"));
            Call::SipPushed* live = read();
            ASSERT_NE(live, nullptr);
        }
        // Set without moveTo, so no observer runs and the poke alone decides about the tunnel.
        tunnel->current = c.state;
        const int before = tunnel->serial;
        // Taken after make and the live call, so the difference counts only what the second push
        // causes.
        const size_t made = parameters.size();
        ASSERT_TRUE(collect("pushed"));
        EXPECT_EQ(parameters.size() - made, c.replaced ? 1u : 0u);
        ASSERT_NE(tunnel, nullptr);
        EXPECT_EQ(tunnel->serial != before, c.replaced);
    }
}

TEST_F(PushAgent, ARefreshRenewsATunnelInitializedMoreThanTenSecondsAgo)
{
    make();
    moveTo(TunnelState::Initialized);
    const int first = tunnel->serial;
    // Exactly 10 s is not yet too old. The refresh at this point does not restart the count
    // either, since one more second is enough for the renewal.
    engine.advance(seconds(10));
    agent->refresh();
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(tunnel->serial, first);
    engine.advance(seconds(1));
    agent->refresh();
    ASSERT_NE(tunnel, nullptr);
    EXPECT_NE(tunnel->serial, first);
    EXPECT_EQ(parameters.size(), 2u);

    // Off: the tunnel closes, the agent may go; another mode later opens it again.
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"icm", "off"}})));
    EXPECT_EQ(agent->tunnel(), nullptr);
    EXPECT_EQ(agent->siphone(), nullptr);
    EXPECT_TRUE(agent->isReadyToDie());
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"icm", "push"}})));
    EXPECT_NE(agent->tunnel(), nullptr);
    EXPECT_NE(agent->siphone(), nullptr);
}

TEST_F(PushAgent, AnErroneousTunnelFailsCallsOnlyAfterItsTimeout)
{
    make();
    ASSERT_TRUE(collect("e"));
    ASSERT_NE(read(), nullptr);
    moveTo(TunnelState::Error);
    // The limit is exceeded only past 15 s: at 15 the call stays Reported and keeps the agent
    // alive, at 16 the check fails it and its placeholder ends as missed.
    engine.advance(seconds(15));
    agent->periodicCheck();
    EXPECT_EQ(state("e"), "Reported");
    EXPECT_EQ(agent->getCurrentState(), AgentState::Registered);
    EXPECT_FALSE(agent->isReadyToDie());
    engine.advance(seconds(1));
    agent->periodicCheck();
    EXPECT_EQ(state("e"), "Failed");
    EXPECT_EQ(held.back()->state(), Call::State::IncomingMissed);

    // A lost tunnel fails them at once, through the posted check.
    make();
    // This call is never read, so a call still waiting in the agent fails with the tunnel too.
    ASSERT_TRUE(collect("lost"));
    moveTo(TunnelState::TunnelLost);
    EXPECT_EQ(state("lost"), "Failed");
    EXPECT_TRUE(agent->isReadyToDie());
}

TEST_F(PushAgent, ACollectionKeepsTheAgentPingsAReadyTunnelAndKeepsItsCount)
{
    make();
    std::vector<std::string> completions;
    auto handle =
        agent->collectPendingMessages([&](AgentWithPush&, const AgentWithPush::CollectMessageCompletionInfo& info) {
            completions.push_back(std::string(info.delivered ? "true " : "false ") + std::to_string(info.count));
        });
    EXPECT_EQ(agent->getCurrentState(), AgentState::Registered) << "collecting without any call";
    EXPECT_FALSE(agent->isReadyToDie());
    moveTo(TunnelState::Initialized);
    moveTo(TunnelState::Ready);
    // At exactly 5 s the check does not ping; at 6 s it does, once.
    engine.advance(seconds(5));
    agent->periodicCheck();
    EXPECT_EQ(tunnel->pings, 0);
    engine.advance(seconds(1));
    agent->periodicCheck();
    EXPECT_EQ(tunnel->pings, 1) << "once the collection is older than 5 s";

    // Two messages had arrived when the relay says it has nothing more: their count stays.
    agent->pushedMessages().markMessagesDelivered();
    agent->pushedMessages().markMessagesDelivered();
    // A body with another root settles no calls, yet the state still completes the collection,
    // with the two messages counted.
    tunnel->body = qor::string("<Other/>");
    moveTo(TunnelState::NoIncomingCall);
    EXPECT_EQ(completions, std::vector<std::string>{"true 2"});
    engine.run();
    EXPECT_TRUE(agent->isReadyToDie());
}

TEST_F(PushAgent, NoIncomingCallBodiesSettleReportedCalls)
{
    struct Case
    {
        std::string name;
        std::string body;
        std::vector<std::string> states;
    };
    const std::string listed = "<Call CallId=\"a\" MissedReason=\"AnsweredElsewhere\"/><Call CallId=\"b\" "
                               "MissedReason=\"\"/>";
    // The expected states are those of a, b and c, and c is never listed. With a reason on one
    // listed call, c stays Reported; with none, the listed calls are missed and c counts as
    // answered elsewhere, as do all three when the list is empty. An unusable body changes
    // nothing.
    const std::vector<Case> cases = {
        {"one reason given",
         "<Body><IncomingCalls>" + listed + "</IncomingCalls></Body>",
         {"answered", "missed", "Reported"}},
        {"no reason",
         "<Body><IncomingCalls><Call CallId=\"a\"/><Call CallId=\"b\"/></IncomingCalls></Body>",
         {"missed", "missed", "answered"}},
        {"empty list", "<Body><IncomingCalls/></Body>", {"answered", "answered", "answered"}},
        {"not a body",
         "<Other><IncomingCalls>" + listed + "</IncomingCalls></Other>",
         {"Reported", "Reported", "Reported"}},
        {"not XML", "<Body>", {"Reported", "Reported", "Reported"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        std::vector<Call::SipPushed*> calls;
        for (const char* id : {"a", "b", "c"}) {
            ASSERT_TRUE(collect(id));
            calls.push_back(read());
            ASSERT_NE(calls.back(), nullptr);
        }
        // Must be in place before the move, because the agent reads it while reacting to
        // NoIncomingCall.
        tunnel->body = qor::string(test::ref(c.body));
        moveTo(TunnelState::NoIncomingCall);
        for (size_t i = 0; i < calls.size(); ++i) {
            const Call::State::Type now = calls[i]->state();
            // An ended call is judged by its placeholder, any other by its record; index 2 looks
            // up the record of "c".
            const std::string seen = now == Call::State::IncomingMissed ? "missed"
                                     : now == Call::State::IncomingAnsweredElsewhere
                                         ? "answered"
                                         : state(std::string(1, char('a' + i)));
            EXPECT_EQ(seen, c.states[i]) << i;
        }
    }
}

TEST_F(PushAgent, OutgoingCallsGoThroughTheTunnelAndCutTheirPostDialDigits)
{
    using Softphone::EventHistory::Attribute;
    make();
    AgentBase::CallEventPointer event(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    event->accountId = qor::string("a1");
    event->addRemoteUser(Softphone::EventHistory::test::userAt(qor::string("sip:bob@example.com")));
    // The dialled target is split at the comma: 5551234 is called and ",99" is left as the digits
    // to send afterwards.
    event->attributes.set(qor::array_const_ref<char>("dialActionRewrittenTransportUri"),
                          Attribute{0, qor::string("sip:5551234,99@example.com")});
    qor::auto_ptr<Call::Base> call = agent->makeCall(event, {});
    ASSERT_TRUE(call);
    EXPECT_EQ(text(call->postDialDigits()), ",99");
    const auto* mark = event->attributes.find_entry(qor::array_const_ref<char>("nuvelCall"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(text(mark->value.value), "1");
    held.push_back(std::move(call));
    // The agent counts its active calls from the repository, so the new call has to be listed
    // there before the checks.
    keepCalls();
    EXPECT_EQ(agent->activeCallCount(), 1);
    EXPECT_TRUE(agent->hasActiveCall());
    EXPECT_FALSE(agent->isReadyToDie());

    // Without the account's consent: none.
    make({{"icm", "push"}});
    EXPECT_FALSE(agent->makeCall(event, {}));
}

TEST_F(PushAgent, TheRepositoriesAreSharedWithTheSipAgentAndOutliveThePushAgent)
{
    // Qualified because the fixture's own make hides the harness's, which builds the SIP agent.
    std::unique_ptr<ScriptedSipAgent> sip = SipAgentHarness::make({{"icm", "push"}});
    make({{"icm", "push"}}, sip.get());
    EXPECT_EQ(text(agent->pushAccountId()), "a1");
    ASSERT_TRUE(collect("shared"));
    EXPECT_NE(sip->pushedCalls().find("shared"), nullptr);
    // The id was collected through the push agent, so the shared record makes the SIP agent refuse
    // it as a duplicate.
    EXPECT_FALSE(sip->collectPendingCall({qor::string("sip:carol@example.com")}, "audio", "", "shared"));

    std::vector<std::string> completions;
    auto handle =
        agent->collectPendingMessages([&](AgentWithPush&, const AgentWithPush::CollectMessageCompletionInfo& info) {
            completions.push_back(std::string(info.delivered ? "true " : "false ") + std::to_string(info.count));
        });
    agent->pushedMessages().markMessagesDelivered();
    // The push agent goes first: its request hears what it reached, and the call stays for the SIP agent.
    drop();
    EXPECT_EQ(completions, std::vector<std::string>{"true 1"});
    handle.reset();
    // Nobody read the call before the push agent ended; reading it here is what turns its record
    // to Reported.
    qor::auto_ptr<Call::Base> call = sip->readIncomingCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(sip->pushedCalls().find("shared")->state, AgentWithPush::PushedCallState::Reported);
    call.reset();
    sip.reset();
    engine.run();
}

TEST_F(PushAgent, TheSipPasswordOverPlainTcpIsWarnedOncePerTunnel)
{
    struct Case
    {
        Values values;
        std::string password;
        int warnings;
    };
    const std::vector<Case> cases = {
        {{{"icm", "push"}, {"password", "sip-secret"}}, "sip-secret", 1},
        {{{"icm", "push"}, {"password", "sip-secret"}, {"passwordForNuvel", "relay-secret"}}, "relay-secret", 0},
        {{{"icm", "push"}, {"password", "sip-secret"}, {"transport", "tls"}}, "sip-secret", 0},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, in place before make, so it holds only the warnings of
        // this case's tunnel.
        qor_test::incident_recorder incidents;
        make(c.values);
        int warnings = 0;
        for (const auto& entry : incidents.entries())
            if (entry.level == qor::incident::level::warning &&
                entry.message.find("plain TCP tunnel") != std::string::npos) {
                ++warnings;
                // Both test passwords contain "secret", so this catches either of them being
                // written into the warning's attributes.
                for (const auto& attribute : entry.attributes)
                    EXPECT_EQ(attribute.second.find("secret"), std::string::npos);
            }
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(text(parameters.back().password), c.password);
        drop();
    }
}
} // namespace
