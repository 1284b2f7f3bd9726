// The agent's part for calls and messages that a push announces.
#pragma once

namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
} // namespace Siphone
namespace Softphone
{
class Context;
}

namespace Registrator
{
class AgentBase;

class AgentWithPush
{
public:
    AgentWithPush(AgentBase& agent, Softphone::Context& context);
    AgentWithPush(const AgentWithPush&) = delete;
    AgentWithPush& operator=(const AgentWithPush&) = delete;
    virtual ~AgentWithPush();

    // The agent's SIP phone user agent; null while it has none.
    virtual Siphone::UserAgent<Siphone::Sip>* siphone() { return nullptr; }

    // Follow the user agent's incoming calls and messages; run after each set-up of the user agent.
    virtual void subscribeForIncomingSipCall() {}
    virtual void subscribeForIncomingSipMessage() {}
    // Drops the pushed messages that waited too long; run by the agent's periodic check.
    virtual void purgeNuvelMessages() {}

protected:
    AgentBase& mAgent;
    Softphone::Context& mPushContext;
};
} // namespace Registrator
