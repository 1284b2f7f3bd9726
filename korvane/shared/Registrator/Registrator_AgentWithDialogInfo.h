// The agent's part for the busy-lamp (dialog-info) subscriptions of the account.
#pragma once

namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
} // namespace Siphone
namespace Broadsoft::Xsi
{
class Features;
}

namespace Registrator
{
class AgentBase;

class AgentWithDialogInfo
{
public:
    explicit AgentWithDialogInfo(AgentBase& agent);
    AgentWithDialogInfo(const AgentWithDialogInfo&) = delete;
    AgentWithDialogInfo& operator=(const AgentWithDialogInfo&) = delete;
    virtual ~AgentWithDialogInfo();

    // What the agent class has to subscribe with; null while it has none.
    virtual Siphone::UserAgent<Siphone::Sip>* findSiphone() { return nullptr; }
    virtual Broadsoft::Xsi::Features* findXsiUserClient() { return nullptr; }
    // Brings the dialog subscriptions up to date; the BroadSoft part calls it once the server's busy-lamp list
    // is in.
    virtual void subscribeForDialogEvents() {}

protected:
    AgentBase& mAgent;
};
} // namespace Registrator
