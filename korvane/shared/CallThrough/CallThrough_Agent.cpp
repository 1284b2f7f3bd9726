#include "CallThrough/CallThrough_Agent.h"

#include <utility>

namespace Softphone::CallThrough
{
Agent::~Agent() = default;

void Agent::updateAccount(const Registrator::Account& account)
{
    mThread.check("Softphone::CallThrough::Agent::updateAccount");
    doUpdateAccount(account);
}

bool Agent::needsDataNetwork() const
{
    mThread.check("Softphone::CallThrough::Agent::needsDataNetwork");
    return doNeedsDataNetwork();
}

bool Agent::callThrough(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters)
{
    mThread.check("Softphone::CallThrough::Agent::callThrough");
    return doCallThrough(number, std::move(completion), parameters);
}

void Agent::cancel()
{
    mThread.check("Softphone::CallThrough::Agent::cancel");
    doCancel();
}

void Agent::deliver(Completion& completion, qor::array_const_ref<char> number, bool immediate)
{
    Completion taken = std::move(completion);
    completion = {};
    if (!taken)
        return;
    if (immediate)
        taken(true, qor::string(number));
    else
        mPosted.post(qor::make_fun_message(QOR_LOCATION, std::move(taken), true, qor::string(number)));
}
} // namespace Softphone::CallThrough
