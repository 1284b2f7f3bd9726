// The agent's part for reporting the removal of the account to its web service.
#pragma once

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

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
