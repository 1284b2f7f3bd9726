// The agent's part for calls and messages that a push announces.
#pragma once

#include "core/qor_string.h"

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

    // A call that a push announced (payload, media, display name, push id) rings as a placeholder until its
    // INVITE comes; false when not collected.
    virtual bool collectPendingCall(const qor::string&, const qor::string&, const qor::string&, const qor::string&)
    {
        return false;
    }
    // The calls reported to the relay that never came are failed; run when a background window has run out.
    virtual void failReportedCalls() {}
    // By push id; false when no call of the id waits.
    virtual bool cancelCallAsAnsweredElsewhere(const qor::string&) { return false; }
    virtual bool cancelCallAsMissed(const qor::string&) { return false; }

protected:
    AgentBase& mAgent;
    Softphone::Context& mPushContext;
};
} // namespace Registrator
