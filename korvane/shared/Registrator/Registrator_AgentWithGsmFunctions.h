// The agent's part for calls that leave through the phone network instead of the account's own signalling: by
// web callback, by call-through, or as a plain phone call that the application places.
#pragma once

#include "CallThrough/CallThrough_Agent.h"
#include "EventHistory/EventHistory_Event.h"
#include "WebService/WebCallback_Agent.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

#include <cstdint>

namespace NumberRewriting
{
class Rewriter;
}

namespace Registrator
{
class AgentBase;
struct Account;

// The agent's part for calls that leave through the phone network. Runs on the engine's loop thread; a part of its
// agent. At most one web callback and one call-through run at a time; each closes its call event's record with a
// "callResult": 512 success, 128 failure, 64 cancelled.
class AgentWithGsmFunctions
{
public:
    using CallEventRef = Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>;
    using WebCallbackDone = qor::callback<void(const qor::string& agentId, bool ok, const qor::string& text)>;
    using CallThroughDone = qor::callback<bool(CallEventRef event, bool ok, const qor::string& text)>;
    using Dialer = qor::callback<bool(CallEventRef event, const qor::string& number)>;

    static constexpr int32_t callResultSuccess = 512;
    static constexpr int32_t callResultFailure = 128;
    static constexpr int32_t callResultCancelled = 64;

    explicit AgentWithGsmFunctions(AgentBase& agent);
    AgentWithGsmFunctions(const AgentWithGsmFunctions&) = delete;
    AgentWithGsmFunctions& operator=(const AgentWithGsmFunctions&) = delete;
    // Stores the held events that changed, and drops the completions uncalled.
    virtual ~AgentWithGsmFunctions();

    // Chooses the provider agents anew where the account asked for it; run by the agent's refresh.
    virtual void refreshFeature() { refreshAgents(); }

    virtual bool hasWebCallback() const { return bool(mWebCallbackAgent); }
    // False, with the event released and the completion dropped, while one runs, without a provider agent or when
    // the agent refuses.
    virtual bool startWebCallback(CallEventRef event, const NumberRewriting::Rewriter& rewriter, WebCallbackDone done);
    // Records 64 and drops the completion; nothing while no web callback runs.
    virtual void cancelWebCallback();
    virtual bool canCallThrough(bool dataNetworkUp) const;
    virtual bool startCallThrough(CallEventRef event, const NumberRewriting::Rewriter& rewriter, CallThroughDone done);
    virtual void cancelCallThrough();
    // Hands the number to the dialer at once and records its answer.
    virtual bool callViaGsm(CallEventRef event, const NumberRewriting::Rewriter& rewriter, Dialer dialer);

    // The agents chosen last; null when no registered kind makes one for the account.
    const Softphone::WebCallback::Agent* webCallbackAgent() const noexcept { return mWebCallbackAgent.get(); }
    const Softphone::CallThrough::Agent* callThroughAgent() const noexcept { return mCallThroughAgent.get(); }
    bool isWebCallbackRunning() const noexcept { return mWebCallbackRunning; }
    bool isCallThroughRunning() const noexcept { return mCallThroughRunning; }

    // "dialActionRewrittenTransportUri" when set, else the first remote party's address in its dialable form.
    static qor::string getDialTarget(const Softphone::EventHistory::CallEvent& event);
    // The dial target when the event carries "dialActionRewrittenTransportUri" at all, else the remote party's
    // "fullTransportUri" when it has one, else the dial target.
    static qor::string getWebCallbackTarget(const Softphone::EventHistory::CallEvent& event);

protected:
    void refreshAgents();
    void onAccountChanged(const Account* previous, const Account& next, bool unchanged);
    void onWebCallbackDone(bool ok, const qor::string& text);
    void onCallThroughDone(bool ok, const qor::string& text);

    AgentBase& mAgent;

private:
    qor::string numberToDial(qor::array_const_ref<char> target, const NumberRewriting::Rewriter& rewriter) const;
    // Later completions of the run are dropped from then on.
    void endRun(bool& running, uint32_t& run, bool stale);
    // Writes the result, stores the event and lets it go.
    void closeEvent(CallEventRef& event, int32_t result);

    qor::auto_ptr<Softphone::WebCallback::Agent> mWebCallbackAgent;
    qor::auto_ptr<Softphone::CallThrough::Agent> mCallThroughAgent;
    WebCallbackDone mWebCallbackDone;
    CallThroughDone mCallThroughDone;
    CallEventRef mWebCallbackEvent;
    CallEventRef mCallThroughEvent;
    bool mCallThroughStale = true;
    bool mWebCallbackStale = true;
    bool mWebCallbackRunning = false;
    bool mCallThroughRunning = false;
    // Tells a provider's completion of an earlier run, or of a cancelled one, from that of the running one.
    uint32_t mWebCallbackRun = 0;
    uint32_t mCallThroughRun = 0;
};
} // namespace Registrator
