// An agent of the agents' test engine that holds only the feature parts a test names: it never registers or
// calls, and each feature accessor answers its part, or null where the agent lacks it.
#pragma once

#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_AgentBase.h"

#include <type_traits>

namespace Registrator::test
{
// Each part is a direct base built from a reference to this agent's own AgentBase. AgentBase must
// stay first in the base list, because bases are constructed in that order and the parts receive
// it already constructed. Naming the same part twice does not compile.
template <typename... Parts>
class FeatureAgent : public AgentBase, public Parts...
{
public:
    // A regular account's agent unless the kind says otherwise.
    FeatureAgent(Engine& engine, const Account& account, const char* kind = kindRegular)
        : AgentBase(kind, account.id, engine.context, &engine.controller, account),
          Parts(static_cast<AgentBase&>(*this))...
    {
    }
    // Runs in the destructor body, while AgentBase and the parts are still whole; the bases are
    // destroyed only afterwards.
    ~FeatureAgent() override { cancelPosted(); }

    qor::auto_ptr<Call::Base> makeCall(CallEventPointer, const Call::DesiredMedia&) override { return {}; }
    qor::auto_ptr<Call::Base> readIncomingCall() override { return {}; }
    // A constant, so waiting for this agent to become Registered can only time out.
    AgentState getCurrentState() const override { return AgentState::NotRegistered; }
    bool isReadyForIncomingCalls() const override { return false; }
    bool isReadyForOutgoingCalls() const override { return false; }

    // FeatureAgent<AgentWithGsmFunctions> answers itself here and null from the other feature
    // accessors.
    AgentWithGsmFunctions* getAgentWithGsmFunctions() override { return part<AgentWithGsmFunctions>(); }
    const AgentWithGsmFunctions* getAgentWithGsmFunctions() const override { return part<AgentWithGsmFunctions>(); }
    AgentWithSmartContacts* getAgentWithSmartContacts() override { return part<AgentWithSmartContacts>(); }
    const AgentWithSmartContacts* getAgentWithSmartContacts() const override { return part<AgentWithSmartContacts>(); }
    AgentWithPushTokenReporter* getAgentWithPushTokenReporter() override { return part<AgentWithPushTokenReporter>(); }
    const AgentWithPushTokenReporter* getAgentWithPushTokenReporter() const override
    {
        return part<AgentWithPushTokenReporter>();
    }
    AgentWithPushNotificationReporter* getAgentWithPushNotificationReporter() override
    {
        return part<AgentWithPushNotificationReporter>();
    }
    const AgentWithPushNotificationReporter* getAgentWithPushNotificationReporter() const override
    {
        return part<AgentWithPushNotificationReporter>();
    }
    AgentWithRemovalReporter* getAgentWithRemovalReporter() override { return part<AgentWithRemovalReporter>(); }
    const AgentWithRemovalReporter* getAgentWithRemovalReporter() const override
    {
        return part<AgentWithRemovalReporter>();
    }

private:
    template <typename Part>
    Part* part()
    {
        // The match is by exact type, so a listed class derived from Part does not count. With no
        // parts the fold is false and the answer is null. The test has to be if constexpr:
        // returning this as a Part* would not compile where Part is not a base.
        if constexpr ((std::is_same_v<Part, Parts> || ...))
            return this;
        else
            return nullptr;
    }
    template <typename Part>
    const Part* part() const
    {
        // Keep this condition the same as in the non-const overload, or const and non-const
        // accessors would disagree about a feature.
        if constexpr ((std::is_same_v<Part, Parts> || ...))
            return this;
        else
            return nullptr;
    }
};
} // namespace Registrator::test
