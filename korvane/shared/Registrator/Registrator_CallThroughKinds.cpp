/*
 * Chooses how an account's call-through is carried out by offering a list of factories, one for
 * each kind of agent. Each registration joins a priority, an optional test of the account and a
 * function that makes the agent. The make functions check the account themselves and return an
 * empty pointer when their kind does not apply, so a caller must expect no agent.
 */
#include "Account/Registrator_Account.h"
#include "CallThrough/CallThrough_Agent.h"
#include "Softphone/Softphone_BetamaxHosts.h"
#include "WebService/CallThrough_BroadsoftAgent.h"
#include "WebService/CallThrough_GenericAgent.h"
#include "WebService/CallThrough_PlacetelAgent.h"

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
    // Being enabled is not enough: a dial string or a valid callThrough must be there as well, and
    // either one will do.
    if (!account.callThroughEnabled || (account.callThroughDialString.empty() && !account.callThrough.valid))
        return {};
    return qor::auto_ptr<Agent>(
        new Agents::GenericAgent(engine, account.id, account.callThroughDialString, account.callThrough));
}

// The web call-through provider's account: its host under one of the provider's domains, "placetel_cth_enabled" not
// "0", and both the address and the dial string set.
bool isProviderAccount(const Registrator::Account& account)
{
    // The enabling property is compared with "0" alone, so an empty value counts as enabled. The
    // address and the dial string must both have text.
    return Softphone::isPlacetelHost(account.host.host_text()) &&
           account.property("placetel_cth_enabled").view() != qor::array_const_ref<char>("0") &&
           !account.property("placetel_cth_ws_url").empty() && !account.property("placetel_cth_dialString").empty();
}

qor::auto_ptr<Agent> makeProvider(Softphone::Engine& engine, const Registrator::Account& account)
{
    // The same test is also registered beside this function; repeating it keeps the result right
    // for a direct call.
    if (!isProviderAccount(account))
        return {};
    return qor::auto_ptr<Agent>(new Agents::PlacetelAgent(
        engine, account.id, account.property("placetel_cth_dialString"), account.property("placetel_cth_ws_url")));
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
    static const Factories::Registration provider{0, &isProviderAccount, &makeProvider};
    static const Factories::Registration broadsoft{110, nullptr, &makeBroadsoft};
    // The list holds pointers to the registrations, so these are static too and live as long as it
    // does. All are built once, on the first call, and later calls return the same list.
    static Factories factories{&generic, &provider, &broadsoft};
    return factories;
}
} // namespace Softphone::CallThrough
