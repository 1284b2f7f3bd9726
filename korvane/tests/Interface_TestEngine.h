// The engine under the SDK root in the tests of its sub-interfaces: the agents' test engine with its history
// database in its own folder and its calls' recordings beside it, accounts whose agents answer as the test sets, a
// call handler that journals what it is handed, and the root over them with a recording observer.
#pragma once

#include "Call_TestCalls.h"
#include "Call_TestHandler.h"
#include "Call_TestNeutralHandler.h"
#include "Interface_TestObserver.h"
#include "Registrator_TestEngine.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_current_instance.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Softphone::test
{
// The map as "key=value" pairs joined by ",", in key order.
inline std::string actionsText(const DialActionMap& actions)
{
    std::string out;
    for (const auto& entry : actions)
        out += (out.empty() ? "" : ",") + text(entry.key) + "=" + text(entry.value);
    return out;
}

// A new call event of account a1 to the party, in the group when one is named.
inline Call::CallEventPointer callEvent(const char* party, const char* group = "")
{
    EventHistory::RemoteUser user;
    user.genericUri = party;
    user.transportUri = party;
    Call::CallEventPointer made(EventHistory::Event::create(EventHistory::EventType::call, std::move(user)));
    made->accountId = "a1";
    if (*group)
        made->properties["callGroupId"] = group;
    return made;
}

// Journals what it is handed as "<operation> <arguments>" and keeps the events; placing and sending answer
// `answer`, the incoming-call decision is `decision` (kept for the test to give when unset), and the requests on a
// call go to the call as the engine's handler sends them. Main thread; owned by the test engine's context.
class JournalCallHandler final : public Call::test::NeutralCallHandler
{
public:
    explicit JournalCallHandler(Call::Repository& calls) : mCalls(calls) {}

    bool callWithDialActions(Call::CallEventPointer event, DialActionMap actions) override
    {
        return handOver("call " + actionsText(actions), EventHistory::EventPointer<EventHistory::Event>(event));
    }
    bool sendMessageAction(MessageEventPointer event, DialActionMap actions, Completion) override
    {
        return handOver("message " + actionsText(actions), EventHistory::EventPointer<EventHistory::Event>(event));
    }
    void onIncomingCall(Call::CallEventPointer event, Completion completion) override
    {
        journal.push_back("incoming " + eventText(event));
        if (decision)
            completion(*decision);
        else
            pending = std::move(completion);
    }
    bool acceptIncomingWithVideoChoice(Call::CallEventPointer event, int32_t videoChoice) override
    {
        journal.push_back("answer " + std::to_string(videoChoice));
        return accept(event, {});
    }
    bool acceptIncoming(Call::CallEventPointer event, const Call::DesiredMedia& media) override
    {
        journal.push_back("accept " + std::to_string(media.mask()));
        return accept(event, media);
    }
    bool rejectIncomingEverywhere(Call::CallEventPointer event, bool byUser, qor::array_const_ref<char> reason) override
    {
        journal.push_back("rejectEverywhere " + std::to_string(byUser) + " " + text(reason));
        return event && mCalls.findOrDummy(*event).rejectEverywhere(byUser, reason);
    }
    bool rejectIncomingHere(Call::CallEventPointer event, bool byUser, qor::array_const_ref<char> reason) override
    {
        journal.push_back("rejectHere " + std::to_string(byUser) + " " + text(reason));
        return event && mCalls.findOrDummy(*event).rejectHere(byUser, reason);
    }
    bool rejectIncomingWithStatus(Call::CallEventPointer, bool byUser, qor::array_const_ref<char> status,
                                  qor::array_const_ref<char> phrase, qor::array_const_ref<char> warning) override
    {
        journal.push_back("rejectWithStatus " + std::to_string(byUser) + " " + text(status) + " " + text(phrase) + " " +
                          text(warning));
        return false;
    }
    void setCallHeld(Call::CallEventPointer event, bool held) override
    {
        journal.push_back("hold " + std::to_string(held));
        if (event && held)
            mCalls.holdCall(*event);
        else if (event)
            mCalls.unholdCall(*event);
    }
    bool hangupCall(Call::CallEventPointer event, qor::array_const_ref<char> reason) override
    {
        journal.push_back("hangup " + text(reason));
        if (!event)
            return false;
        Call::Base& call = mCalls.findOrDummy(*event);
        call.hangup(reason);
        return call.asDummy() == nullptr;
    }
    bool setActiveGroup(qor::array_const_ref<char> groupId) override { return mCalls.setActiveGroup(groupId); }
    // The repository's move, its answer to the completion; the split always succeeds.
    bool joinCallToGroup(Call::CallEventPointer event, qor::array_const_ref<char> groupId,
                         Completion completion) override
    {
        journal.push_back("join " + text(groupId));
        const bool joined = event && mCalls.moveToGroup(*event, groupId);
        completion(joined);
        return joined;
    }
    void splitCall(Call::CallEventPointer event, Completion completion) override
    {
        journal.push_back("split");
        if (event)
            mCalls.separate(*event);
        completion(true);
    }
    // The identifiers of `offered`, in order, for an account id that is not empty, as the engine's handler offers
    // nothing without an account; each request is kept as "<account> <party> <gsm> <free number>".
    CallOptions getCallOptions(qor::array_const_ref<char> accountId, const EventHistory::RemoteUser& user, bool gsm,
                               bool freeNumber) override
    {
        optionRequests.push_back(text(accountId) + " " + text(user.genericUri) + " " + std::to_string(gsm) + " " +
                                 std::to_string(freeNumber));
        CallOptions options;
        if (!accountId.empty())
            for (const std::string& id : offered)
                options.options.push_back({qor::string(qor::array_const_ref<char>(id.c_str())), qor::string()});
        return options;
    }
    // To the media bridge controller, when the engine has one.
    bool setMicrophoneMuted(int32_t deviceKind, bool muted) override
    {
        journal.push_back("mute " + std::to_string(deviceKind) + " " + std::to_string(muted));
        return controller && controller->setMicrophone(uint32_t(deviceKind), muted);
    }
    Rtp::Bridge::ControllerBase* controller = nullptr;

    // The dial actions `getCallOptions` offers, and the requests it was asked.
    std::vector<std::string> offered;
    std::vector<std::string> optionRequests;
    std::vector<std::string> journal;
    // The events placed or sent, in order.
    std::vector<EventHistory::EventPointer<EventHistory::Event>> handed;
    bool answer = true;
    std::optional<bool> decision = true;
    Completion pending;

private:
    bool handOver(std::string line, EventHistory::EventPointer<EventHistory::Event> event)
    {
        journal.push_back(std::move(line));
        handed.push_back(std::move(event));
        return answer;
    }
    bool accept(const Call::CallEventPointer& event, const Call::DesiredMedia& media)
    {
        return event && mCalls.acceptIncoming(event, media);
    }

    Call::Repository& mCalls;
};

// The test engine with its history database (calls kept in "legacy:calls" or not), the recordings folder, counting
// agents, the journalling handler, and the root with its observer registered. Main thread.
struct SdkEngine
{
    explicit SdkEngine(bool legacyStream = true)
        : engine([legacyStream](const std::filesystem::path& folder) {
              return qor::auto_ptr<EventHistory::Storage>(new EventHistory::SqlStorage(
                  PreferenceKeys::test::pathOf(folder / "eventHistory.db"), legacyStream, true, {}));
          }),
          agents(engine.context.useCountingAgents())
    {
        // The test kit's recording history, made after the database and dropped for it, left the engine's storage
        // slot empty: the database is the engine's storage.
        qor::current_instance<EventHistory::Storage>::take(engine.context.getEventHistoryStorage());
        engine.context.useRecorderStorage(engine.folder.root() / "recordings");
        handler = new JournalCallHandler(calls());
        engine.context.setCallHandler(qor::auto_ptr<CallHandler>(handler));
        remakeRoot();
    }
    // The root (the one before gone first) over the engine as it is now, with a new recording observer.
    void remakeRoot()
    {
        root = {};
        root = qor::auto_ptr<Implementation>(
            new Implementation(qor::auto_ptr<Context::Instance>(new Context::Instance(engine.context)), {}));
        observer = new RecordingObserver(journal);
        root->setObserver(observer);
    }
    ~SdkEngine()
    {
        root = {};
        agents.found.clear();
    }

    // An account of the settings, the agents finding its agent; the first one is the active account.
    Call::test::CallingAgent& addAccount(const std::string& id, const Registrator::test::Values& values = {})
    {
        agentList.push_back(std::make_unique<Call::test::CallingAgent>(engine, engine.account(id, values)));
        agents.found.push_back(agentList.back().get());
        if (agentList.size() == 1)
            engine.settings().setActiveAccount(Registrator::test::ref(id));
        return *agentList.back();
    }
    Call::test::TestRepository& calls() { return *engine.context.callRepository; }
    // The call, held by the repository and found by its look-ups.
    template <class C>
    C* hold(C* call)
    {
        calls().add(qor::auto_ptr<Call::Base>(call));
        calls().byEvent.emplace_back(call->event().get(), call);
        return call;
    }

    Registrator::test::Engine engine;
    Registrator::test::CountingAgents& agents;
    std::vector<std::unique_ptr<Call::test::CallingAgent>> agentList;
    JournalCallHandler* handler = nullptr;
    Journal journal;
    RecordingObserver* observer = nullptr;
    qor::auto_ptr<Implementation> root;
};
} // namespace Softphone::test
