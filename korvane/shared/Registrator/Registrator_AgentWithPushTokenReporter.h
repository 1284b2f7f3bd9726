// The agent's part for reporting the device's push tokens to the account's web service, through a reporter made
// from the registered kinds and made again when the account's "pushTokenReporter" request changes.
#pragma once

#include "PushNotificationProcessor/PushTokenReporter_Agent.h"
#include "PushToken/PushToken_TokenSet.h"
#include "WebService/WebService_Request.h"
#include "core/qor_auto_ptr.h"

#include <cstdint>

namespace Registrator
{
class AgentBase;
struct Account;

// The agent's part for reporting the device's push tokens. Runs on the engine's loop thread; a part of its agent, which
// owns the reporter. What a report carries is compared by its token pair: the incoming-call token and the other token.
class AgentWithPushTokenReporter
{
public:
    // A set with a token missing waits this long for it.
    static constexpr int32_t delayedReportMilliseconds = 500;

    explicit AgentWithPushTokenReporter(AgentBase& agent);
    AgentWithPushTokenReporter(const AgentWithPushTokenReporter&) = delete;
    AgentWithPushTokenReporter& operator=(const AgentWithPushTokenReporter&) = delete;
    virtual ~AgentWithPushTokenReporter();

    // Makes the reporter anew after the account's request changed; run by the agent's refresh.
    virtual void refreshFeature() { update(); }
    // At once when forced or when both tokens are set; otherwise the newest set 500 ms later. True when a
    // report started or joined the running one.
    virtual bool reportPushTokenSet(const Softphone::PushToken::TokenSet& tokens, bool force);

    bool isReportRunning() const noexcept { return mInFlight; }
    bool isReportDelayed() const noexcept { return mDelayedReportTimer != 0; }
    const Softphone::PushTokenReporter::Agent* reporter() const noexcept { return mReporter.get(); }

protected:
    void update();

    AgentBase& mAgent;

private:
    bool doReportPushTokenSet(const Softphone::PushToken::TokenSet& tokens, bool force);
    void onAccountChanged(const Account* previous, const Account& next, bool unchanged);
    void onDelayedReport();
    void onReportDone(const Softphone::PushToken::TokenSet& tokens, bool success);
    void makeReporter();

    qor::auto_ptr<Softphone::PushTokenReporter::Agent> mReporter;
    // The request the reporter was made for.
    Softphone::WebService::Request mDescription;
    Softphone::PushToken::TokenSet mReportedTokens;
    bool mDescriptionChanged = false;
    // The running report's set, replaced by the newest one asked for while it runs.
    Softphone::PushToken::TokenSet mInFlightTokens;
    bool mInFlightForce = false;
    bool mInFlight = false;
    // Whether a request came while the report ran.
    bool mJoined = false;
    uint32_t mDelayedReportTimer = 0;
    Softphone::PushToken::TokenSet mPendingTokens;
};
} // namespace Registrator
