// The agent of the phone's own network functions: it never registers and makes no calls of its own.
#pragma once

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithGsmFunctions.h"

namespace Registrator
{
// The agent of the phone's own network functions: it never registers and makes no calls of its own. Runs on the
// engine's loop thread; the agents collection owns it.
class AgentForGsm : public AgentBase, public AgentWithGsmFunctions
{
public:
    AgentForGsm(Softphone::Engine& context, qor::array_const_ref<char> id, AgentController* controller,
                const Account& account);
    ~AgentForGsm() override;

    // Null; the event reference is released.
    qor::auto_ptr<Call::Base> makeCall(CallEventPointer event, const Call::DesiredMedia& media) override;
    qor::auto_ptr<Call::Base> readIncomingCall() override;
    AgentState getCurrentState() const override { return AgentState::NotRegistered; }
    bool isReadyForIncomingCalls() const override { return false; }
    bool isReadyForOutgoingCalls() const override { return false; }

    AgentWithGsmFunctions* getAgentWithGsmFunctions() override { return this; }
    const AgentWithGsmFunctions* getAgentWithGsmFunctions() const override { return this; }
};
} // namespace Registrator
