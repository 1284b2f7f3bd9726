// Call-through: a call leaves through the provider's access number, by a dial string or a web request. One agent
// per account, chosen from the process's registered kinds.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "Softphone/Softphone_LoopThread.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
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

protected:
    // Hands the number to dial to the completion, which is taken: now, or from a message posted to the loop that
    // the agent's end cancels.
    void deliver(Completion& completion, qor::array_const_ref<char> number, bool immediate);

private:
    // What each kind does for the entries above, which check the thread first.
    virtual void doUpdateAccount(const Registrator::Account& account) = 0;
    virtual bool doNeedsDataNetwork() const = 0;
    virtual bool doCallThrough(qor::array_const_ref<char> number, Completion completion,
                               const qor::xml::tree& parameters) = 0;
    virtual void doCancel() = 0;

    Softphone::LoopThread mThread;
    qor::message::sender mPosted;
};

using Factories = Softphone::FactoryRegistry<Agent, Softphone::Engine&, const Registrator::Account&>;

// The process's kinds: the BroadSoft agent (priority 110), the generic one (100) and a provider's own (0), made by
// the web-service agents above this area.
Factories& registrations();
} // namespace Softphone::CallThrough
