#include "Account/Registrator_Account.h"
#include "CallThrough/CallThrough_Agent.h"
#include "WebService/CallThrough_BroadsoftAgent.h"
#include "WebService/CallThrough_GenericAgent.h"

namespace Softphone::CallThrough
{
namespace
{
qor::auto_ptr<Agent> makeBroadsoft(Softphone::Engine& engine, const Registrator::Account& account)
{
    if (!account.broadsoftCallthrough)
        return {};
    return qor::auto_ptr<Agent>(new Agents::BroadsoftAgent(engine, Agents::BroadsoftAgent::settingsOf(account)));
}

qor::auto_ptr<Agent> makeGeneric(Softphone::Engine& engine, const Registrator::Account& account)
{
    if (!account.callThroughEnabled || (account.callThroughDialString.empty() && !account.callThrough.valid))
        return {};
    return qor::auto_ptr<Agent>(
        new Agents::GenericAgent(engine, account.id, account.callThroughDialString, account.callThrough));
}
} // namespace

Agents::BroadsoftAgent::Settings Agents::BroadsoftAgent::settingsOf(const Registrator::Account& account)
{
    Agents::BroadsoftAgent::Settings settings;
    settings.accountId = qor::string(account.id);
    settings.url = account.broadsoftUrl;
    settings.username = account.broadsoftUsername;
    settings.password = account.broadsoftPassword;
    settings.phoneNumber = account.broadsoftPhoneNumber;
    return settings;
}

Factories& registrations()
{
    // Listed so that the heap sort by priority gives BroadSoft, the generic agent, the provider's own.
    static const Factories::Registration generic{100, nullptr, &makeGeneric};
    static const Factories::Registration provider{0, nullptr, nullptr};
    static const Factories::Registration broadsoft{110, nullptr, &makeBroadsoft};
    static Factories factories{&generic, &provider, &broadsoft};
    return factories;
}
} // namespace Softphone::CallThrough
