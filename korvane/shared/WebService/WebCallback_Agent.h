// A provider's web callback: its web service calls the user's phone and then the callee. One agent per
// account, chosen from the process's registered kinds.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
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

namespace Softphone::WebCallback
{
// A provider's web callback: its web service calls the user's phone and then the callee. Runs on the engine's loop
// thread; the phone-network part of the account's agent owns it.
class Agent
{
public:
    // Success, and the provider's text.
    using Completion = qor::callback<void(bool ok, const qor::string& text)>;

    virtual ~Agent();

    // False, with the completion dropped, when nothing started; otherwise the completion runs once, later, from
    // the loop, unless the callback is cancelled first.
    virtual bool start(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters) = 0;
    // Gives the running callback up; its completion does not run.
    virtual void cancel() = 0;
};

using Factories = Registrator::FactoryList<Agent, Softphone::Engine&, const Registrator::Account&>;

// The process's kinds: the generic web-service agent (order 100) and two providers' own (order 0). Their
// agents are not part of this build yet, so each entry makes none.
Factories& registrations();
} // namespace Softphone::WebCallback
