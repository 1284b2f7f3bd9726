/*
 * Hands out the queued calls and text messages from the front, posts the owner's relay notice
 * through the message loop, and withdraws what is still posted for the agent when it ends.
 */
#include "Nuvel/Nuvel_Agent.h"

#include "core/qor_message_loop.h"

namespace Softphone::Nuvel
{
Agent::Agent(const Registrator::Account& account) : mAccount(account) {}

Agent::~Agent()
{
    qor::message_loop::cancel_all_for(this);
}

namespace
{
bool takeFirst(qor::array<CallInfo>& queue, CallInfo& out)
{
    // `out` keeps its content when nothing waits.
    if (queue.empty())
        return false;
    out = std::move(queue[0]);
    queue.erase(0);
    return true;
}
} // namespace

bool Agent::takeFirstPushedCall(CallInfo& out)
{
    checkThread("Softphone::Nuvel::Agent::takeFirstPushedCall");
    return takeFirst(mPushedCalls, out);
}

bool Agent::takeFirstMissedCall(CallInfo& out)
{
    checkThread("Softphone::Nuvel::Agent::takeFirstMissedCall");
    return takeFirst(mMissedCalls, out);
}

bool Agent::takeFirstPushedTextMessage(CallInfo& out)
{
    checkThread("Softphone::Nuvel::Agent::takeFirstPushedTextMessage");
    return takeFirst(mPushedTextMessages, out);
}

void Agent::postRelayMessage(const qor::string& text)
{
    if (!relayMessageNotice)
        return;
    relayMessageNotice->text = text;
    // Moving the notice out leaves the member empty, so a further text is dropped above until the
    // owner installs another notice.
    qor::message_loop::post(std::move(relayMessageNotice), 0, qor::message::dispatcher::immediate, this, nullptr);
}
} // namespace Softphone::Nuvel
