// The agent's part for reporting the removal of the account to its web service.
#pragma once

#include "PushToken/PushToken_TokenSet.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_auto_ptr.h"

namespace Registrator
{
class AgentBase;

// The agent's part for reporting the removal of the account. Runs on the engine's loop thread; a part of its agent,
// which stays a busy dead agent until the report is answered.
class AgentWithRemovalReporter
{
public:
    explicit AgentWithRemovalReporter(AgentBase& agent);
    AgentWithRemovalReporter(const AgentWithRemovalReporter&) = delete;
    AgentWithRemovalReporter& operator=(const AgentWithRemovalReporter&) = delete;
    // Drops a running report.
    virtual ~AgentWithRemovalReporter();

    // Sends the account's "reportAccountRemoval" request, when it has a URL, with "selector", "pushToken" and
    // "pushTokenOther" (both the other token) and "pushTokenIncomingCall"; the answer is not looked at.
    virtual void reportRemoval();
    // The tokens the removal report will carry.
    virtual void setPushTokens(const Softphone::PushToken::TokenSet& tokens);
    // Whether a removal report is still running.
    virtual bool isReporting() const;

protected:
    AgentBase& mAgent;

private:
    qor::auto_ptr<Softphone::WebService::Agent> mWebServiceAgent;
    Softphone::PushToken::TokenSet mPushTokens;
};
} // namespace Registrator
