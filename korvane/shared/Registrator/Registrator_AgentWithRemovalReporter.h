// The agent's part for reporting the removal of the account to its web service.
#pragma once

#include "PushToken/PushToken_TokenSet.h"

namespace Registrator
{
class AgentBase;

class AgentWithRemovalReporter
{
public:
    explicit AgentWithRemovalReporter(AgentBase& agent);
    AgentWithRemovalReporter(const AgentWithRemovalReporter&) = delete;
    AgentWithRemovalReporter& operator=(const AgentWithRemovalReporter&) = delete;
    virtual ~AgentWithRemovalReporter();

    // Reports that the account was removed.
    virtual void reportRemoval() {}
    // The tokens the removal report will carry.
    virtual void setPushTokens(const Softphone::PushToken::TokenSet&) {}
    // Whether a removal report is still running.
    virtual bool isReporting() const { return false; }

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
