#include "Nuvel/Nuvel_Agent.h"

#include "core/qor_message_loop.h"

namespace Softphone::Nuvel
{
Agent::Agent(const Registrator::Account& account) : mAccount(account) {}

Agent::~Agent()
{
    qor::message_loop::cancel_all_for(this);
}

bool Agent::takeFirstPushedCall(CallInfo& out)
{
    checkThread("Softphone::Nuvel::Agent::takeFirstPushedCall");
    if (mPushedCalls.empty())
        return false;
    out = std::move(mPushedCalls[0]);
    mPushedCalls.erase(0);
    return true;
}

bool Agent::takeFirstMissedCall(CallInfo& out)
{
    checkThread("Softphone::Nuvel::Agent::takeFirstMissedCall");
    if (mMissedCalls.empty())
        return false;
    out = std::move(mMissedCalls[0]);
    mMissedCalls.erase(0);
    return true;
}

bool Agent::takeFirstPushedTextMessage(CallInfo& out)
{
    checkThread("Softphone::Nuvel::Agent::takeFirstPushedTextMessage");
    if (mPushedTextMessages.empty())
        return false;
    out = std::move(mPushedTextMessages[0]);
    mPushedTextMessages.erase(0);
    return true;
}

void Agent::postRelayMessage(const qor::string& text)
{
    if (!relayMessageNotice)
        return;
    relayMessageNotice->text = text;
    qor::message_loop::post(std::move(relayMessageNotice), 0, qor::message::dispatcher::immediate, this, nullptr);
}
} // namespace Softphone::Nuvel
