#include "Registrator/Registrator_AgentWithPushTokenReporter.h"

#include "Account/Registrator_Account.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"

#include <utility>

namespace Registrator
{
namespace
{
using Softphone::PushToken::TokenSet;

bool samePair(const TokenSet& a, const TokenSet& b) noexcept
{
    return a.incomingCall.token == b.incomingCall.token && a.other.token == b.other.token;
}
} // namespace

AgentWithPushTokenReporter::AgentWithPushTokenReporter(AgentBase& agent) : mAgent(agent)
{
    mAgent.setAccountChangedListener(
        this, AgentBase::AccountChangedListener(this, &AgentWithPushTokenReporter::onAccountChanged));
}

AgentWithPushTokenReporter::~AgentWithPushTokenReporter()
{
    mAgent.removeAccountChangedListener(this);
    if (mDelayedReportTimer != 0)
        qor::message_loop::cancel(mDelayedReportTimer);
    qor::message_loop::cancel_all_for(this);
    mReporter.reset();
}

void AgentWithPushTokenReporter::onAccountChanged(const Account* previous, const Account& next, bool)
{
    mDescriptionChanged = !previous || !(previous->pushTokenReporter == next.pushTokenReporter);
}

void AgentWithPushTokenReporter::update()
{
    // A running report keeps its reporter; the next report makes the new one, its request having changed.
    if (mDescriptionChanged && !mInFlight)
        makeReporter();
    mDescriptionChanged = false;
}

void AgentWithPushTokenReporter::makeReporter()
{
    mReporter.reset();
    mReporter = Softphone::PushTokenReporter::registrations().create(mAgent.getContext(), mAgent.getAccount());
}

bool AgentWithPushTokenReporter::reportPushTokenSet(const TokenSet& tokens, bool force)
{
    mPendingTokens = tokens;
    if (force || (!tokens.incomingCall.token.empty() && !tokens.other.token.empty())) {
        if (mDelayedReportTimer != 0) {
            qor::message_loop::cancel(mDelayedReportTimer);
            mDelayedReportTimer = 0;
        }
        return doReportPushTokenSet(tokens, force);
    }
    if (mDelayedReportTimer != 0)
        return false;
    mDelayedReportTimer = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &AgentWithPushTokenReporter::onDelayedReport)),
        delayedReportMilliseconds, qor::message::dispatcher::once, nullptr, nullptr);
    return false;
}

void AgentWithPushTokenReporter::onDelayedReport()
{
    mDelayedReportTimer = 0;
    doReportPushTokenSet(TokenSet(mPendingTokens), false);
}

bool AgentWithPushTokenReporter::doReportPushTokenSet(const TokenSet& tokens, bool force)
{
    if (mInFlight) {
        mInFlightTokens = tokens;
        mInFlightForce = force;
        mJoined = true;
        return true;
    }
    const Softphone::WebService::Request& current = mAgent.getAccount().pushTokenReporter;
    const bool same = current == mDescription;
    if (!force && same && samePair(tokens, mReportedTokens))
        return false;
    if (!mReporter || !same)
        makeReporter();
    if (!mReporter)
        return false;
    mDescription = current;
    mInFlightTokens = tokens;
    mInFlightForce = force;
    mInFlight = true;
    mJoined = false;
    const bool started =
        mReporter->report(tokens, Softphone::PushTokenReporter::Agent::Completion(
                                      [this, tokens](bool success) { onReportDone(tokens, success); }));
    if (!started) {
        mInFlight = false;
        mInFlightTokens = {};
        mInFlightForce = false;
    }
    return started;
}

void AgentWithPushTokenReporter::onReportDone(const TokenSet& tokens, bool success)
{
    if (success) {
        mReportedTokens = tokens;
        // Only a request that came while the report ran: the report's own force must not send it again.
        if (mJoined && (mInFlightForce || !samePair(mInFlightTokens, mReportedTokens))) {
            // Sent from the loop: the reporter is still inside its completion. A forced request stays forced, or
            // it would be dropped as the pair just reported.
            qor::message_loop::post_callback(
                qor::callback<void()>(
                    [this, next = mInFlightTokens, force = mInFlightForce] { reportPushTokenSet(next, force); }),
                this, nullptr);
        }
    }
    // A failed report is not tried again: the next set asked for is.
    mInFlight = false;
    mJoined = false;
    mInFlightTokens = {};
    mInFlightForce = false;
}
} // namespace Registrator
