// The call handler's test kit: an application interface that journals what it is asked, an agent whose calls and
// answers the test sets, and a handler over the test engine whose platform answers and location headers are the
// test's.
#pragma once

#include "Call_TestCalls.h"
#include "Registrator_TestEngine.h"
#include "Registrator_TestFeatureAgent.h"
#include "Registrator_TestScheduling.h"

#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "Context/Call_DefaultCallHandler.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Provisioning/Provisioning_DialActionStorage.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Call::test
{
// Journals each request ("noMicrophone", "requestPermissions Microphone,Camera", ...); permissions as the test sets
// them; the completions it was handed are kept.
class JournalAppInterface : public EmptyCallHandlerAppInterface
{
public:
    void waitingForLocation(CallEventPointer, const DesiredMedia&) override { journal.push_back("waitingForLocation"); }
    void locationAlert(bool failed) override
    {
        journal.push_back(std::string("locationAlert ") + (failed ? "1" : "0"));
    }
    void locationWaitFinished() override { journal.push_back("locationWaitFinished"); }
    void offerOtherAccount(qor::array_const_ref<char> accountId, CallEventPointer, DialActionMap actions) override
    {
        journal.push_back("offerOtherAccount " + text(accountId) + " " + text(actions[qor::string()]));
    }
    void communicationNotAllowed() override { journal.push_back("communicationNotAllowed"); }
    void noMicrophone() override { journal.push_back("noMicrophone"); }
    void noNetwork(CallEventPointer) override { journal.push_back("noNetwork"); }
    void registrationRequired() override { journal.push_back("registrationRequired"); }
    void requestPermissions(qor::array<Softphone::PermissionType> missing, Completion completion) override
    {
        static const char* const names[] = {"Unknown", "Microphone", "Camera", "Location"};
        std::string line = "requestPermissions";
        for (int32_t index = 0; index < missing.size(); ++index)
            line += (index == 0 ? " " : ",") + std::string(names[int32_t(missing[index])]);
        journal.push_back(line);
        completions.push_back(std::move(completion));
    }
    void webCallbackResult(qor::array_const_ref<char> account, bool ok, qor::array_const_ref<char> why) override
    {
        journal.push_back("webCallbackResult " + text(account) + (ok ? " 1 " : " 0 ") + text(why));
    }
    void callThroughStatus(qor::array_const_ref<char> account, bool flag, qor::array_const_ref<char> why,
                           qor::array_const_ref<char> number) override
    {
        journal.push_back("callThroughStatus " + text(account) + (flag ? " 1 " : " 0 ") + text(why) + " " +
                          text(number));
    }
    void callPlaced(CallEventPointer) override { journal.push_back("callPlaced"); }
    void maxCallsReached(int32_t limit) override { journal.push_back("maxCallsReached " + std::to_string(limit)); }
    void autoCallProgress(bool running) override
    {
        journal.push_back(std::string("autoCallProgress ") + (running ? "1" : "0"));
    }
    // The options shown as "showCallOptions <id>,<id>,...".
    void showCallOptions(CallOptions options) override
    {
        std::string line = "showCallOptions";
        for (int32_t index = 0; index < options.options.size(); ++index)
            line += (index == 0 ? " " : ",") + text(options.options[index].first);
        journal.push_back(line);
        shownOptions = std::move(options);
    }
    void showMessage(qor::array_const_ref<char> message) override { journal.push_back("showMessage " + text(message)); }
    void openMessageComposer(MessageEventPointer event) override
    {
        journal.push_back("openMessageComposer " + (event ? text(event->firstTransportUri()) : std::string("-")));
    }
    bool copyNumber(qor::array_const_ref<char> number) override
    {
        journal.push_back("copyNumber " + text(number));
        return copies;
    }
    bool openUrl(qor::array_const_ref<char> url) override
    {
        journal.push_back("openUrl " + text(url));
        return true;
    }
    void specialCodeRequest() override { journal.push_back("specialCodeRequest"); }
    void confirmDeleteAllAccounts() override { journal.push_back("confirmDeleteAllAccounts"); }
    void confirmWipeAllSettings() override { journal.push_back("confirmWipeAllSettings"); }
    bool hasPermission(Softphone::PermissionType permission) override { return !denied.count(int32_t(permission)); }

    std::vector<std::string> journal;
    std::map<int32_t, bool> denied;
    std::vector<Completion> completions;
    CallOptions shownOptions;
    bool copies = true;
};

// An agent of the test engine whose calls are the test's: each call asked for is a TestCall of the account.
class CallingAgent : public Registrator::test::FeatureAgent<>
{
public:
    using FeatureAgent::FeatureAgent;

    qor::auto_ptr<Call::Base> makeCall(CallEventPointer event, const DesiredMedia& media) override
    {
        ++callsMade;
        madeMedia = media;
        madeFor.push_back(event);
        if (!answersCalls)
            return {};
        return qor::auto_ptr<Call::Base>(new TestCall(std::move(event), text(getId())));
    }
    bool isMessagingConfigured() const override { return messaging; }
    bool hasMsrpHost() const override { return msrp; }
    Registrator::AgentState getCurrentState() const override { return state; }
    bool isReadyForOutgoingCalls() const override { return ready; }

    int callsMade = 0;
    DesiredMedia madeMedia;
    // The events calls were asked for, in order.
    std::vector<CallEventPointer> madeFor;
    bool ready = true;
    bool answersCalls = true;
    bool messaging = false;
    bool msrp = false;
    Registrator::AgentState state = Registrator::AgentState::NotRegistered;
};

// A ringing incoming call of the account that journals its rejections everywhere.
class IncomingTestCall : public ScriptedCall
{
public:
    IncomingTestCall(CallEventPointer callEvent, const std::string& account)
        : ScriptedCall(std::move(callEvent), account, State::IncomingRinging)
    {
        event()->direction = Softphone::EventHistory::Direction::incoming;
    }
    bool rejectEverywhere(bool byUser, qor::array_const_ref<char> reason) override
    {
        journal.push_back(std::string("rejectEverywhere ") + (byUser ? "1 " : "0 ") + text(reason));
        current = State::IncomingRejected;
        return true;
    }
};

// Provisioned dial actions as the test lists them, with the ids some rewriting rule chooses.
class TestDialActions : public Softphone::DialAction::Storage
{
public:
    qor::array<Entry> entries() const override { return listed; }
    bool isNamedByRewritingRules(qor::array_const_ref<char> id) const override { return named.count(text(id)) != 0; }
    const NumberRewriting::Rewriter* rewriter(qor::array_const_ref<char> id) const override
    {
        const auto found = rules.find(text(id));
        return found == rules.end() ? nullptr : &found->second;
    }

    qor::array<Entry> listed;
    std::set<std::string> named;
    std::map<std::string, NumberRewriting::Rewriter> rules;
};

// The handler with the platform's answers and the location headers in the test's hands.
class TestHandler : public DefaultCallHandlerPlatform
{
public:
    using DefaultCallHandler::doCall;
    using DefaultCallHandler::locationRequiredCall;
    using DefaultCallHandler::onCallsChanged;
    using DefaultCallHandler::onCallStateChanged;
    using DefaultCallHandlerPlatform::DefaultCallHandlerPlatform;

    uint32_t audioDeviceMask() const override { return microphone ? 2u : 0u; }
    const Softphone::DialAction::Storage* dialActionStorage() const override { return &actions; }
    void setLocationHeader(qor::array_const_ref<char> accountId, const qor::string* value) override
    {
        headers[text(accountId)] = value ? text(*value) : "<removed>";
    }

    // The do-not-disturb outcome when set; a negative one throws, as a failing step would.
    int32_t doNotDisturbOutcome(const Softphone::EventHistory::CallEvent& event) override
    {
        if (!dnd)
            return DefaultCallHandlerPlatform::doNotDisturbOutcome(event);
        if (*dnd < 0)
            throw std::runtime_error("do-not-disturb failed");
        return *dnd;
    }

    std::optional<int32_t> dnd;
    bool microphone = true;
    TestDialActions actions;
    std::map<std::string, std::string> headers;
};

// The test engine with counting agents, a location engine the test drives and the handler over a journalling
// application interface.
struct HandlerEngine
{
    HandlerEngine() : agents(engine.context.useCountingAgents())
    {
        location = new Registrator::test::SchedulingLocationEngine;
        engine.context.setLocationEngine(qor::auto_ptr<Softphone::LocationEngine>(location));
        handler = std::make_unique<TestHandler>(engine.context, app);
    }
    ~HandlerEngine()
    {
        handler.reset();
        agents.found.clear();
    }

    // An account with a calling agent.
    CallingAgent& addAgent(const std::string& id, const Registrator::test::Values& values = {})
    {
        agentList.push_back(std::make_unique<CallingAgent>(engine, engine.account(id, values)));
        agents.found.push_back(agentList.back().get());
        return *agentList.back();
    }
    Call::Repository& calls() { return *engine.context.getCallRepository(); }
    // The call, held by the repository and found by its look-ups.
    template <class C>
    C* hold(C* call)
    {
        calls().add(qor::auto_ptr<Call::Base>(call));
        engine.context.callRepository->byEvent.emplace_back(call->event().get(), call);
        return call;
    }

    Registrator::test::Engine engine;
    Registrator::test::CountingAgents& agents;
    Registrator::test::SchedulingLocationEngine* location = nullptr;
    std::vector<std::unique_ptr<CallingAgent>> agentList;
    JournalAppInterface app;
    std::unique_ptr<TestHandler> handler;
};

// A new outgoing call event of the account with the location policy ("" for none).
inline CallEventPointer outgoingEvent(const std::string& account, const std::string& policy = "")
{
    CallEventPointer event = makeEvent();
    event->accountId = qor::string(chars(account));
    if (!policy.empty())
        event->attributes.setText("locationPolicy", chars(policy));
    return event;
}

// The same to the callee, as the dial pad makes it: the callee is the generic address.
inline CallEventPointer eventTo(const std::string& account, const std::string& callee, const std::string& policy = "")
{
    CallEventPointer event = outgoingEvent(account, policy);
    event->remoteUsers[0].genericUri = qor::string(chars(callee));
    return event;
}
} // namespace Call::test
