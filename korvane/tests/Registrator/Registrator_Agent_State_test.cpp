#include "Registrator_TestSipAgent.h"

#include "Call/Call_SipDelayedBase.h"
#include "Mergeable/Mergeable_Source.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using State = Sip::IRegistration::State;
using Softphone::Subscription::ResetType;

qor::error errorOf(const char* domain, int32_t code)
{
    return {qor::string(qor::array_const_ref<char>(domain)), 0, code, {}, {}};
}
const qor::error addressInUse = errorOf("QOR-SOCKET", qor::network::socket_error::address_in_use);
const qor::error forbidden = errorOf("SIP-REGISTRATION", Sip::IRegistration::Error::ForbiddenSipServer);
const qor::error moved = errorOf("SIP-REGISTRATION", Sip::IRegistration::Error::MovedPermanently);

struct AgentStateHandling : ::testing::Test, SipAgentHarness
{
    void start(const Values& values = {})
    {
        agent = make(values);
        agent->scriptDecision(true);
        subscription = agent->addExternalSubscription(
            {qor::string("presence"), qor::string("sip:bob@x"), {}, {}, {}},
            Softphone::Subscription::DataCallback([](qor::auto_ptr<qor::xml::tree>, const qor::string&) {}), {});
        ASSERT_FALSE(subscription.empty());
        agent->notifications().onRegistrationError = [this](const AgentId& id, const qor::error& error) {
            errors.push_back(text(id) + " " + text(error.domain) + " " + std::to_string(error.code) + " " +
                             text(error.message) + " / " + text(error.details));
        };
    }
    FakeRegistration& registration() { return *scripted.last; }
    // The scripted registration reports the state, with the errors as its stack.
    void report(State state, qor::array<qor::error> stack = {})
    {
        registration().errors = std::move(stack);
        registration().changeState(state);
        engine.run();
    }
    const Softphone::Subscription::Manager::Entry& external()
    {
        return *engine.context.getSubscriptionManager().entries()[0];
    }
    void redirectTo(const char* maddr)
    {
        qor::xml::tree contact(qor::stable_string::intern("Contact"));
        qor::xml::tree& uri = contact["Uri"];
        uri.attributes["host"] = qor::array_const_ref<char>("127.0.0.1");
        uri["Params"].attributes["maddr"] = qor::array_const_ref<char>(maddr);
        registration().redirection = contact;
    }
    std::string storedProxy()
    {
        const qor::xml::tree* account = engine.settings().findAccount("a1");
        return account ? text(account->children.get("proxy").text) : "<none>";
    }
    std::vector<qor_test::logged_entry> tracking() const
    {
        std::vector<qor_test::logged_entry> out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.domain == "Tracking")
                out.push_back(entry);
        return out;
    }

    ScriptedRegistrations scripted{engine};
    qor_test::incident_recorder recorder;
    std::unique_ptr<ScriptedSipAgent> agent;
    qor::string subscription;
    std::vector<std::string> errors;
};

TEST_F(AgentStateHandling, RegisteredClearsTheFailureStartsTheSubscriptionsAndReportsTheAttemptOnce)
{
    start({{"username", "bob"}, {"host", "example.com:5070"}});
    ASSERT_EQ(scripted.made, 1);
    agent->scriptFailed(true);
    report(State::Error, {errorOf("OTHER", 9)});
    ASSERT_TRUE(agent->reconnectPending());

    const double startedAt = qor::time::absolute_time::now();
    agent->scriptAttemptStart(startedAt);
    engine.advance(std::chrono::milliseconds(250));
    log.entries.clear();
    report(State::Registered);
    EXPECT_FALSE(agent->failed());
    EXPECT_FALSE(agent->reconnectPending()) << "the pending reconnect is cancelled";
    EXPECT_EQ(external().subscribeCount(), 1);
    EXPECT_EQ(log.named("state"), std::vector<std::string>({"state a1"}));
    EXPECT_TRUE(agent->reportedRegistered());
    EXPECT_EQ(agent->attemptStart(), 0);

    std::vector<qor_test::logged_entry> entries = tracking();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, 1);
    EXPECT_EQ(entries[0].attribute("event"), "accountRegistered");
    EXPECT_EQ(entries[0].attribute("username"), "bob@example.com:5070");
    EXPECT_EQ(entries[1].code, 2);
    EXPECT_EQ(entries[1].attribute("timing"), "regDuration");
    EXPECT_GE(std::stoi(entries[1].attribute("time")), 250);
    EXPECT_EQ(entries[1].attribute("success"), "1");

    // Registered again: the attempt was reported already.
    report(State::Registered);
    EXPECT_EQ(tracking().size(), 2u);
    EXPECT_EQ(external().subscribeCount(), 2);
}

TEST_F(AgentStateHandling, TheRelayHearsOfTheRegistrationOnlyWhenItIsReal)
{
    start();
    // Reported Registered while a refresh is really under way.
    registration().changeState(State::Registered);
    registration().real = State::Registering;
    engine.run();
    EXPECT_FALSE(agent->reportedRegistered());
    report(State::Registered);
    EXPECT_TRUE(agent->reportedRegistered());
}

TEST_F(AgentStateHandling, LosingOrBeingRefusedResetsSoftlyAndOnlyALossReconnectsWhileTheAccountRegisters)
{
    struct Case
    {
        State state;
        bool registers;
        bool reconnect;
        bool failed;
    };
    const std::vector<Case> cases = {
        {State::NotRegistered, true, true, false},
        {State::NotRegistered, false, false, false},
        {State::Unauthorized, true, false, true},
        {State::Unauthorized, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Sip::IRegistration::stateName(c.state).data()) + (c.registers ? " registers" : ""));
        engine.controller.registers = c.registers;
        start();
        agent->scriptAttemptStart(qor::time::absolute_time::now());
        report(c.state);
        EXPECT_EQ(agent->reconnectPending(), c.reconnect);
        EXPECT_EQ(agent->failed(), c.failed);
        ASSERT_EQ(external().resets().size(), 1);
        EXPECT_EQ(external().resets()[0], ResetType::Soft);
        EXPECT_EQ(log.named("state").size(), 1u);
        // A refusal ends the attempt as failed; a loss leaves it open.
        const std::vector<qor_test::logged_entry> entries = tracking();
        EXPECT_EQ(entries.size(), c.failed ? 1u : 0u);
        if (c.failed && !entries.empty()) {
            EXPECT_EQ(entries[0].attribute("success"), "0");
        }
        agent.reset();
        engine.run();
        log.entries.clear();
        recorder.clear();
    }
}

TEST_F(AgentStateHandling, ErrorsAreRepairedReportedOrFailedByTheirKind)
{
    struct Case
    {
        std::string name;
        Values account;
        bool registers;
        qor::array<qor::error> stack;
        // "<none>" when the account keeps its value.
        std::string listeningPort;
        bool failed;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"busy port, none configured", {}, true, {moved, addressInUse}, "0", false, {}},
        {"busy port, configured", {{"listeningPort", "5070"}}, true, {addressInUse}, "5070", true, {}},
        {"busy port while not registering", {}, false, {addressInUse}, "", true, {}},
        {"forbidden server", {}, true, {forbidden}, "", true, {"a1 SIP 3 Registration error / Forbidden SIP server"}},
        {"anything else", {}, true, {errorOf("QOR-SOCKET", 4)}, "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.controller.registers = c.registers;
        start(c.account);
        report(State::Error, c.stack);
        EXPECT_EQ(text(agent->getAccount().listeningPort), c.listeningPort);
        EXPECT_EQ(agent->failed(), c.failed);
        EXPECT_EQ(agent->reconnectPending(), c.failed && c.registers);
        EXPECT_EQ(errors, c.errors);
        // The repair applies the account without a state notification of its own.
        EXPECT_EQ(log.named("state").size(), c.failed ? 1u : 0u);
        agent.reset();
        engine.run();
        log.entries.clear();
        errors.clear();
    }
}

TEST_F(AgentStateHandling, ARedirectIsFollowedOnlyToAPlainHostAndThreeTimesInTenMinutes)
{
    struct Case
    {
        const char* maddr;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"127.0.0.2", true},
        {"proxy.example.com:5080", true},
        {"[2001:db8::1]:5060", true},
        {"127.0.0.2;x", false},
        {"a b", false},
        {"host>", false},
        {"h\r\nVia: x", false},
        {"", false},
        {"host:99999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maddr);
        start();
        redirectTo(c.maddr);
        report(State::Error, {moved});
        EXPECT_EQ(agent->failed(), !c.followed);
        EXPECT_EQ(agent->reconnectPending(), !c.followed);
        EXPECT_EQ(storedProxy(), c.followed ? c.maddr : "");
        agent.reset();
        engine.run();
    }

    // To the proxy in use: the account would not change, so it fails and reconnects.
    start({{"proxy", "127.0.0.2"}});
    redirectTo("127.0.0.2");
    report(State::Error, {moved});
    EXPECT_TRUE(agent->failed());
    EXPECT_TRUE(agent->reconnectPending());
    agent.reset();
    engine.run();

    start();
    const std::string proxies[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        redirectTo(proxies[i].c_str());
        report(State::Error, {moved});
        EXPECT_EQ(agent->failed(), i == 3);
        EXPECT_EQ(storedProxy(), proxies[i == 3 ? 2 : i]);
    }
    const qor::xml::tree* stored = engine.settings().findAccount("a1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->children.get("proxy").attributes.get("source").value), "gui");
    EXPECT_GE(recorder.count("Agent: registrar's redirect not followed"), 1);

    // Ten minutes after the first one, a redirect is followed again.
    engine.advance(std::chrono::minutes(10));
    redirectTo("127.0.0.9");
    report(State::Error, {moved});
    EXPECT_EQ(storedProxy(), "127.0.0.9");
}

TEST_F(AgentStateHandling, EveryNotificationSavesTheBindingsWithinAMinuteKeepingAnEarlierDeadline)
{
    start();
    registration().bindings.callId = qor::string("call-7");
    registration().bindings.seqNo = qor::string("12");
    engine.settings().scheduleSave(5);
    report(State::Registering);
    const qor::xml::tree* stored = engine.settings().findAccount("a1");
    ASSERT_NE(stored, nullptr);
    const qor::xml::tree& saved = stored->children.get("sipRegistrationState");
    EXPECT_EQ(text(saved.children.get("callId").text), "call-7");
    EXPECT_EQ(text(saved.children.get("seqNo").text), "12");
    EXPECT_EQ(text(saved.attributes.get("source").value), "system");
    // The earlier deadline stays: it falls due in seconds, not a minute.
    engine.advance(std::chrono::seconds(7));
    EXPECT_TRUE(engine.settings().isSaveDue());
}

TEST_F(AgentStateHandling, OnlyChangedSettingsOtherThanTheBindingsAskForAnUnregistrationAndSecretsStayHidden)
{
    start({{"password", "old-secret"}});
    registration().reported = State::Registered;
    Sip::Settings::RegistrationState other;
    other.callId = qor::string("moved-on");
    other.seqNo = qor::string("77");
    agent->saveRegistrationState(other);
    EXPECT_FALSE(agent->mustUnregisterBeforeReregistration());

    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"password", "new-secret"}})));
    recorder.clear();
    EXPECT_TRUE(agent->mustUnregisterBeforeReregistration());
    bool logged = false;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        EXPECT_EQ(entry.message.find("new-secret"), std::string::npos) << entry.message;
        if (entry.message.rfind("mustUnregisterBeforeReregistration TRUE", 0) == 0) {
            logged = true;
            EXPECT_NE(entry.message.find("<redacted>"), std::string::npos) << entry.message;
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(AgentStateHandling, TheDifferencePathHidesSecretValues)
{
    const auto tree = [](const char* key, const char* value) {
        qor::xml::tree ua(qor::stable_string::intern("ua"));
        qor::xml::tree& child = ua["Auth"];
        child.attributes["Realm"] = qor::array_const_ref<char>("r");
        child.attributes[qor::array_const_ref<char>(key)] = qor::array_const_ref<char>(value);
        return ua;
    };
    struct Case
    {
        qor::xml::tree a;
        qor::xml::tree b;
        std::string path;
    };
    const std::vector<Case> cases = {
        {tree("ProxyPassword", "a"), tree("ProxyPassword", "b"), "Auth/@ProxyPassword=<redacted>"},
        {tree("PushToken", "a"), tree("PushToken", "b"), "Auth/@PushToken=<redacted>"},
        {tree("clientSecret", "a"), tree("clientSecret", "b"), "Auth/@clientSecret=<redacted>"},
        {tree("clientCertificate", "a"), tree("clientCertificate", "b"), "Auth/@clientCertificate=<redacted>"},
        {tree("Pem", "a"), tree("Pem", "-----BEGIN PRIVATE KEY-----"), "Auth/@Pem=<redacted>"},
        {tree("Host", "a"), tree("Host", "b"), "Auth/@Host=b"},
        {tree("Host", "a"), tree("Host", "a"), ""},
        {tree("Host", "a"), qor::xml::tree(qor::stable_string::intern("ua")), "!size!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(Agent::differencePath(c.a, c.b)), c.path);
}

TEST_F(AgentStateHandling, AnUnregistrationEndsOnAnyFinalStateAndRegistersAgainWhenAsked)
{
    start();
    report(State::Registered);
    for (const State last : {State::Unauthorized, State::NotRegistered, State::Error}) {
        SCOPED_TRACE(Sip::IRegistration::stateName(last).data());
        registration().changeState(State::Registered);
        engine.run();
        log.entries.clear();
        EXPECT_TRUE(agent->doUnregister());
        const int registersBefore = registration().registers;
        report(State::Unregistering);
        EXPECT_TRUE(log.named("state").empty()) << "still waiting";
        report(last);
        EXPECT_EQ(log.named("state"), std::vector<std::string>({"state a1"}));
        EXPECT_EQ(registration().registers, registersBefore);
        EXPECT_FALSE(agent->reportedRegistered());
    }
    EXPECT_EQ(recorder.count("SIP AGENT UNREGISTERED: giving green light to NUVEL\n"), 3);
}

TEST_F(AgentStateHandling, DelayedCallsAreMadeOnceRegisteredOrEndedByTheOutcome)
{
    struct Case
    {
        State outcome;
        Call::State::Type ended;
    };
    for (const Case& c :
         {Case{State::Registered, Call::State::Trying}, Case{State::Unauthorized, Call::State::Unauthorized},
          Case{State::Error, Call::State::Error}, Case{State::NotRegistered, Call::State::Error}}) {
        SCOPED_TRACE(Sip::IRegistration::stateName(c.outcome).data());
        start({{"requiresRegistrationForOutgoingCalls", "1"}});
        connect();
        registration().changeState(State::Registering);
        engine.run();
        std::vector<qor::auto_ptr<Call::Base>> calls;
        for (const char* number : {"1001", "1002"}) {
            AgentBase::CallEventPointer event(
                Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
            event->accountId = qor::string("a1");
            event->addRemoteUser(Softphone::EventHistory::test::userAt(qor::string(number)));
            calls.push_back(agent->makeCall(event, {}));
            ASSERT_TRUE(calls.back());
            engine.context.callRepository->byEvent.emplace_back(event.get(), calls.back().get());
        }
        ASSERT_EQ(agent->delayedCallCount(), 2);
        report(c.outcome);
        EXPECT_EQ(agent->delayedCallCount(), 0);
        for (const auto& call : calls) {
            auto* delayed = dynamic_cast<Call::SipDelayed*>(call.get());
            ASSERT_NE(delayed, nullptr);
            EXPECT_EQ(delayed->protocolCall() != nullptr, c.outcome == State::Registered);
            if (c.outcome != State::Registered) {
                EXPECT_EQ(delayed->state(), c.ended);
            }
        }
        engine.context.callRepository->byEvent.clear();
        calls.clear();
        agent.reset();
        engine.run();
    }
}
} // namespace
