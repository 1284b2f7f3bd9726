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

Factories& registrations()
{
    static const Factories::Registration broadsoft{110, nullptr, nullptr};
    static const Factories::Registration generic{100, nullptr, nullptr};
    static const Factories::Registration provider{0, nullptr, nullptr};
    static Factories factories{&broadsoft, &generic, &provider};
    return factories;
}
} // namespace Softphone::CallThrough
