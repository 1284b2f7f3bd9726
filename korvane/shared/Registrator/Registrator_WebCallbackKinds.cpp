#include "Account/Registrator_Account.h"
#include "Softphone/Softphone_BetamaxHosts.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebCallback_Agent.h"

// The web callback kinds read the account, so their table lives with the account's agents.
namespace Softphone::WebCallback
{
namespace
{
bool hasCallbackNumber(const Registrator::Account& account)
{
    return !account.property("callbackNumber").empty();
}

bool genericServes(const Registrator::Account& account)
{
    return account.webCallback.valid;
}

// The host part of the account's "host" setting, without a port, as the messaging transports read it.
bool betamaxServes(const Registrator::Account& account)
{
    return isBetamaxHost(account.host.host_text());
}

bool pennytelServes(const Registrator::Account& account)
{
    return isPennytelHost(account.host.host_text());
}

qor::auto_ptr<Agent> makeGeneric(Softphone::Engine& engine, const Registrator::Account& account)
{
    if (!genericServes(account))
        return {};
    return qor::auto_ptr<Agent>(new Agents::GenericAgent(engine.getAgentContext(), account.webCallback, account.id));
}

qor::auto_ptr<Agent> makeBetamax(Softphone::Engine& engine, const Registrator::Account& account)
{
    if (!betamaxServes(account) || !hasCallbackNumber(account))
        return {};
    return qor::auto_ptr<Agent>(new Agents::Betamax(engine, account.id));
}

qor::auto_ptr<Agent> makePennytel(Softphone::Engine& engine, const Registrator::Account& account)
{
    if (!pennytelServes(account) || !hasCallbackNumber(account))
        return {};
    return qor::auto_ptr<Agent>(new Agents::Pennytel(engine, account.id));
}

} // namespace

Factories& registrations()
{
    // Listed so that the heap sort by priority gives the generic agent, the callback page, the SOAP service.
    static const Factories::Registration generic{100, &genericServes, &makeGeneric};
    static const Factories::Registration pennytel{0, &pennytelServes, &makePennytel};
    static const Factories::Registration betamax{0, &betamaxServes, &makeBetamax};
    static Factories factories{&generic, &pennytel, &betamax};
    return factories;
}

bool isAvailable(const Registrator::Account& account)
{
    return registrations().supports(account);
}

} // namespace Softphone::WebCallback
