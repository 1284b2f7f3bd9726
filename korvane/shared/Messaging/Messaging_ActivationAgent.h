// The messaging activation agent: whether the provider's endpoint has messaging active for the user, with the page
// that activates it, kept in the settings and checked again after a failure and once a day.
#pragma once

#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "net/qor_net_communicator2.h"

#include <cstdint>

namespace PreferenceKeys
{
class KeysBase;
}

namespace Softphone::Messaging
{
// One exchange at a time with the activation endpoint and what its last answer said. Runs on the engine's loop
// thread, where the completion arrives; its maker owns it.
class ActivationAgentContextFree
{
public:
    enum RequestStatus : int32_t
    {
        Idle = 0,
        Requesting = 1,
        Succeeded = 2,
        Failed = 3,
    };
    enum ActivationState : int32_t
    {
        Disabled = 0,
        Inactive = 1,
        Active = 2,
        Invalid = 1000,
    };

    // After a failure the periodic check asks again once this many seconds have passed; after any completion,
    // once the day has.
    static constexpr double retryAfterFailureSeconds = 20;
    static constexpr double refreshSeconds = 86400;

    // "disabled", "inactive", "active" (letter case counts); any other text is Invalid.
    static ActivationState stateFromName(qor::array_const_ref<char> name) noexcept;
    // The names of the three states; "invalid" for any other value.
    static qor::array_const_ref<char> stateName(int32_t state) noexcept;

    // The account id fills the account placeholders of the request's templates.
    ActivationAgentContextFree(qor::network::communicator2& network, const WebService::Request& request,
                               qor::array_const_ref<char> accountId, ActivationState state);
    ActivationAgentContextFree(const ActivationAgentContextFree&) = delete;
    ActivationAgentContextFree& operator=(const ActivationAgentContextFree&) = delete;
    // A request in flight ends without a report.
    virtual ~ActivationAgentContextFree();

    // Status Requesting, then the web-service agent's start: false when no request went out.
    bool start();
    // Abandons the request in flight, which never completes; status Idle.
    void cancel();
    // The engine's periodic turn: once an exchange has completed, a failed one is retried after 20 s and any
    // one repeated after a day.
    virtual void checkRefresh();

    RequestStatus status() const noexcept { return mStatus; }
    ActivationState state() const noexcept { return mState; }
    const qor::string& activationPageUrl() const noexcept { return mActivationPageUrl; }
    const WebService::Request& request() const noexcept { return mRequest; }

    // Told of every change of status, state or page; set by the application.
    qor::callback<void()> onChanged;

protected:
    // Keeps the state and page after every successful answer; nothing here.
    virtual void saveState();

    qor::auto_ptr<WebService::Agent> mWebServiceAgent;
    RequestStatus mStatus = Idle;
    ActivationState mState;
    qor::string mActivationPageUrl;
    WebService::Request mRequest;
    // Seconds since 2001 of the last completion; 0 before the first.
    double mLastCompletionTime = 0;

private:
    void onRequestFinished(WebService::Response& response);
    void changed() const;
};

// The agent of the settings: its request from the "msgActivationEndpoint*" keys, its state from and back to
// "msgActivationState" and "msgActivationPageUrl". Runs on the engine's loop thread; the engine context owns it.
class ActivationAgent : public ActivationAgentContextFree
{
public:
    // The request of the keys as the agent sends it: the form content type when none is set, the time-out key's
    // text as a whole number (0 otherwise), GET or POST by the post data when the method names neither.
    static WebService::Request requestFromSettings(const PreferenceKeys::KeysBase& keys);

    // The request of the keys, the state of "msgActivationState"; the page starts empty. The keys outlive it.
    ActivationAgent(qor::network::communicator2& network, PreferenceKeys::KeysBase& keys,
                    qor::array_const_ref<char> accountId);

protected:
    // Writes both keys and asks their container for a settings commit.
    void saveState() override;

private:
    PreferenceKeys::KeysBase& mKeys;
};
} // namespace Softphone::Messaging
