// The agent's part for the register and unregister decision, the pre-registration actions and the reconnect delays.
#pragma once

#include "Softphone/Softphone_Network.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_optional.h"

#include <cstdint>

namespace Registrator
{
struct Account;
class AgentBase;
namespace PreRegAction
{
class Agent;
class AgentCollection;
} // namespace PreRegAction

// The agent's part for the register and unregister decision, the pre-registration actions and the reconnect delays.
// Runs on the engine's loop thread; a part of its agent.
class AgentWithRegistration
{
public:
    // Consecutive failures wait these in turn, the last one for every further failure.
    static constexpr int32_t reconnectDelays[] = {500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 20000};
    static constexpr int32_t reconnectDelayCount = 11;
    // A relay that may still hold the account is asked again after 500 ms, growing by half each time.
    static constexpr int32_t aboutToRegisterRetryCount = 8;

    explicit AgentWithRegistration(AgentBase& agent);
    AgentWithRegistration(const AgentWithRegistration&) = delete;
    AgentWithRegistration& operator=(const AgentWithRegistration&) = delete;
    virtual ~AgentWithRegistration();

    // Decides again whether the account registers, and acts when the decision or the application's state
    // changed; run by the agent's refresh before the other parts.
    virtual void refreshFeature();
    // Cancels a pending reconnect, tells the relay and unregisters; true while the unregistration is under way
    // and will report later. The agent's destructor calls it first.
    bool unregister();
    // After a lost or failed registration: the next delay of the table. False when a reconnect is pending
    // already; the table moves on either way.
    bool scheduleReconnect();
    // Once registered: the table starts over; true when a pending reconnect was cancelled.
    bool cancelReconnect();
    // The relay's registration state changed, or its about-to-register answer came.
    void onNuvelRegStateChanged();
    // The last registration decision; false until the first one.
    bool shouldRegister() const noexcept { return mShouldRegister; }
    // The application's state at that decision: 0 none yet, 1 foreground, 2 background.
    int32_t lastAppState() const noexcept { return mLastAppState; }

    // What the agent class answers: the expiry the registrar granted, and the protocol's own steps.
    virtual int32_t getActualExpires() const { return 0; }
    // True while an unregistration is under way and will report later.
    virtual bool doUnregister() { return false; }
    virtual void doRegister() {}

protected:
    // A new attempt: the pre-registration actions, the relay's announcement, then the REGISTER.
    void reregister();
    // Sends the REGISTER unless the actions still run or the push handshake holds it back.
    void attemptRegister();

    AgentBase& mAgent;
    // The application's state at the last decision: 0 none yet, 1 foreground, 2 background.
    int32_t mLastAppState = 0;
    bool mShouldRegister = false;
    qor::auto_ptr<PreRegAction::AgentCollection> mPreRegActions;
    bool mPreRegActionFailed = false;
    int32_t mReconnectIndex = 0;
    int32_t mAboutToRegisterRetryIndex = 0;
    uint32_t mReconnectTimer = 0;
    // Absolute time of the last attempt that went ahead; the agent's state handling reads and clears it.
    double mLastReregisterTime = 0;
    // The account changed since the last decision.
    bool mDecisionStale = false;

private:
    void onPreRegActionComplete(PreRegAction::Agent* action, bool succeeded);
    void onLocationUpdate(const qor::optional<Softphone::Location>& location);
    void accountChanged(const Account* previous, const Account& next, bool unchanged);
    void onReconnectTimer();
    void aboutToRegisterAgain();
    void postStateChanged();
    void notifyStateChanged();
    void cancelReconnectTimer();
    bool isKeepAwake() const;
};
} // namespace Registrator
