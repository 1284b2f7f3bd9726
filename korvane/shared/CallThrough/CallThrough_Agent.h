// Call-through: a call leaves through the provider's access number, by a dial string or a web request. One agent
// per account, chosen from the process's registered kinds.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "Softphone/Softphone_LoopThread.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace Softphone
{
class Engine;
}
namespace Registrator
{
struct Account;
}

namespace Softphone::CallThrough
{
// Places a call through the provider's access number. Runs on the engine's loop thread; the account's agent owns it
// through its phone-network part.
class Agent
{
public:
    // Success, and the provider's text.
    using Completion = qor::callback<void(bool ok, const qor::string& text)>;

    virtual ~Agent();

    // The account's new values, for an agent that the account change keeps.
    void updateAccount(const Registrator::Account& account);
    // Whether the call-through goes by a web request, which needs the data network.
    bool needsDataNetwork() const;
    // False, with the completion dropped, when nothing started; otherwise the completion runs once, later, from
    // the loop, unless the call-through is cancelled first.
    bool callThrough(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters);
    // Gives the running call-through up; its completion does not run.
    void cancel();

private:
    // What each kind does for the entries above, which check the thread first.
    virtual void doUpdateAccount(const Registrator::Account& account) = 0;
    virtual bool doNeedsDataNetwork() const = 0;
    virtual bool doCallThrough(qor::array_const_ref<char> number, Completion completion,
                               const qor::xml::tree& parameters) = 0;
    virtual void doCancel() = 0;

    Softphone::LoopThread mThread;
};

using Factories = Softphone::FactoryRegistry<Agent, Softphone::Engine&, const Registrator::Account&>;

// The process's kinds: the BroadSoft agent (order 110), the generic one (100) and a provider's own (0). Their
// agents are not part of this build yet, so each entry makes none.
Factories& registrations();
} // namespace Softphone::CallThrough
