// The push-relay tunnel agent as the agents collection uses it: its id, whether it carries a call, and whether
// it has nothing left to do. The tunnel, its user agent and its pushed calls and messages are its own class's.
#pragma once

#include "Registrator/Registrator_AgentBase.h"

namespace Registrator
{
class AgentForPush : public AgentBase
{
public:
    static constexpr const char* idPrefix = "@nuvel:";

    AgentForPush(qor::array_const_ref<char> id, Softphone::Context& context, AgentController* controller,
                 const Account& account)
        : AgentBase(kindForPush, id, context, controller, account)
    {
    }

    // "@nuvel:" followed by the account's selector.
    static AgentId pushAgentId(qor::array_const_ref<char> selector)
    {
        AgentId id(idPrefix);
        id.append(selector);
        return id;
    }

    // The extra headers of the account's SIP agent, for the requests through the tunnel: the same method, response
    // class, name and value.
    virtual void addExtraHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                                qor::array_const_ref<char> name, qor::array_const_ref<char> value) = 0;
    virtual void removeExtraHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                                   qor::array_const_ref<char> name) = 0;
    // Takes the pushed call through the tunnel; false when it is not collected.
    virtual bool collectPendingCall(const qor::string& payload, const qor::string& media,
                                    const qor::string& displayName, const qor::string& pushId) = 0;
    // Whether a call through the tunnel is not yet in a final state.
    virtual bool hasActiveCall() const = 0;
    // Whether nothing is left for the agent to do, so that the collection may end it.
    virtual bool isReadyToDie() = 0;
};
} // namespace Registrator
