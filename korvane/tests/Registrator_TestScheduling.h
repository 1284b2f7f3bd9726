// The registration scheduling's surroundings for its tests: a location source the test drives, a relay part with
// a settable state, and an agent whose registration steps are scripted, all over the test engine.
#pragma once

#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithRegistration.h"
#include "Softphone/Softphone_LocationEngine.h"
#include "qor_test_incidents.h"

#include <map>
#include <string>
#include <vector>

namespace Registrator::test
{
// Keeps the subscriptions by owner and hands the test's fixes to them.
class SchedulingLocationEngine : public Softphone::LocationEngine
{
public:
    bool subscribeForLocationChanges(const void* owner, Subscription subscription) override
    {
        subscriptions[owner] = std::move(subscription);
        return true;
    }
    void unsubscribeFromLocationChanges(const void* owner) override { subscriptions.erase(owner); }
    bool isSupported() const override { return true; }
    Softphone::LocationState state() const override { return Softphone::LocationState::running; }
    qor::optional<Softphone::Location> location() const override { return last; }

    // Every subscriber in turn, as the source reports a fix or its absence; a listener may unsubscribe.
    void deliver(const qor::optional<Softphone::Location>& location)
    {
        std::vector<const void*> owners;
        for (const auto& [owner, subscription] : subscriptions)
            owners.push_back(owner);
        for (const void* owner : owners) {
            const auto found = subscriptions.find(owner);
            if (found == subscriptions.end())
                continue;
            const Listener listener = found->second.callback;
            listener(location);
        }
    }
    bool subscribed(const void* owner) const { return subscriptions.count(owner) != 0; }

    std::map<const void*, Subscription> subscriptions;
    qor::optional<Softphone::Location> last;
};

inline qor::optional<Softphone::Location> locationFix(double latitude, double longitude)
{
    Softphone::Location location;
    location.latitude = latitude;
    location.longitude = longitude;
    return location;
}

// The relay part as far as the scheduling reaches it.
class SchedulingNuvel : public AgentWithNuvel
{
public:
    using AgentWithNuvel::AgentWithNuvel;

    void aboutToRegister() override
    {
        ++aboutToRegisterCalls;
        if (passOn)
            AgentWithNuvel::aboutToRegister();
    }
    void accountWillUnregister() override
    {
        ++willUnregisterCalls;
        if (passOn)
            AgentWithNuvel::accountWillUnregister();
    }
    void setRelayState(NuvelRegState state) noexcept { mRelayState = state; }

    int aboutToRegisterCalls = 0;
    int willUnregisterCalls = 0;
    // The calls go on to the relay part itself, for the tests of that part.
    bool passOn = false;
};

// An agent with the relay part and the scheduling, whose state and registration steps the test scripts.
class SchedulingAgent final : public AgentBase, public SchedulingNuvel, public AgentWithRegistration
{
public:
    SchedulingAgent(Engine& engine, const Account& account)
        : AgentBase(kindRegular, account.id, engine.context, &engine.controller, account),
          SchedulingNuvel(static_cast<AgentBase&>(*this)),
          AgentWithRegistration(static_cast<AgentBase&>(*this))
    {
    }
    // As the account agents do, unless told to leave it to the scheduling part's own destructor.
    ~SchedulingAgent() override
    {
        mNotifications = {};
        if (unregisterWhenDestroyed)
            unregister();
        cancelPosted();
    }

    qor::auto_ptr<Call::Base> makeCall(CallEventPointer, const Call::DesiredMedia&) override { return {}; }
    qor::auto_ptr<Call::Base> readIncomingCall() override { return {}; }
    // With `handshakeWhileRelayUnsure`, as the SIP agent: a push account that should register is in the push
    // handshake until the relay answers that it does not hold the account.
    AgentState getCurrentState() const override
    {
        const bool byPush = mAccount->incomingCallsMode == Softphone::IncomingCallsMode::push ||
                            mAccount->incomingCallsMode == Softphone::IncomingCallsMode::localPush;
        if (handshakeWhileRelayUnsure && withNuvel && byPush && shouldRegister() &&
            relayState() != NuvelRegState::NuvelNotRegistered)
            return AgentState::PushHandshake;
        return state;
    }
    bool isReadyForIncomingCalls() const override { return false; }
    bool isReadyForOutgoingCalls() const override { return false; }
    void setLocation(qor::optional<Softphone::Location> next) override { location = next; }
    qor::optional<Softphone::Location> getLocation() const override { return location; }

    AgentWithNuvel* getAgentWithNuvel() override { return withNuvel ? this : nullptr; }
    const AgentWithNuvel* getAgentWithNuvel() const override { return withNuvel ? this : nullptr; }
    AgentWithRegistration* getAgentWithRegistration() override { return this; }
    const AgentWithRegistration* getAgentWithRegistration() const override { return this; }

    void doRegister() override { ++registers; }
    bool doUnregister() override
    {
        ++unregisters;
        return unregisterPending;
    }

    using AgentWithRegistration::attemptRegister;
    using AgentWithRegistration::reregister;
    int32_t reconnectIndex() const noexcept { return mReconnectIndex; }
    bool reconnectPending() const noexcept { return mReconnectTimer != 0; }
    bool preRegActionsRunning() const noexcept { return bool(mPreRegActions); }
    bool preRegActionFailed() const noexcept { return mPreRegActionFailed; }
    double lastReregisterTime() const noexcept { return mLastReregisterTime; }
    // The scheduling part's own address, the owner of its location subscription.
    const void* schedulingOwner() const noexcept { return static_cast<const AgentWithRegistration*>(this); }

    AgentState state = AgentState::NotRegistered;
    bool withNuvel = true;
    bool handshakeWhileRelayUnsure = false;
    bool unregisterPending = false;
    bool unregisterWhenDestroyed = true;
    int registers = 0;
    int unregisters = 0;
    qor::optional<Softphone::Location> location;
};

// The engine with a driven location source, the policy preferences and a log of the scheduling's lines.
struct SchedulingEngine : Engine
{
    SchedulingEngine()
    {
        locations = new SchedulingLocationEngine;
        context.setLocationEngine(qor::auto_ptr<Softphone::LocationEngine>(locations));
    }

    void setLocationPolicy(const std::string& policy) { setPreferences({{"regLocationPolicy", policy}}); }
    // The log lines with this text.
    int logged(const std::string& line) const { return recorder.count(line); }
    // The scheduling's own lines, in order.
    std::vector<std::string> schedulingLines() const
    {
        std::vector<std::string> out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message.rfind("AgentWithRegistration", 0) == 0 || entry.message.rfind("account ", 0) == 0 ||
                entry.message.rfind("Agent:", 0) == 0)
                out.push_back(entry.message);
        return out;
    }

    SchedulingLocationEngine* locations;
    qor_test::incident_recorder recorder;
};
} // namespace Registrator::test
