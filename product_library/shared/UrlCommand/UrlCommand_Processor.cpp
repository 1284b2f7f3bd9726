#include "UrlCommand/UrlCommand_Processor.h"

#include "Context/Softphone_Context.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithExternalProvisioning.h"
#include "Registrator/Registrator_Agents.h"
#include "UrlCommand/UrlCommand_ParsedCommand.h"
#include "text/qor_uri.h"

namespace UrlCommand
{
namespace
{
// The agent of the settings' active account; null without one.
Registrator::AgentBase* activeAgent(Softphone::Context& context)
{
    const PreferenceKeys::Settings* settings = context.getSettings();
    Registrator::Agents* agents = context.getAgents();
    if (!settings || !agents || !settings->hasActiveAccount())
        return nullptr;
    return agents->findAgent(settings->getActiveAccountId());
}

// A run of the active account's external provisioning when the account has a source; its handle goes at once, and
// the run goes on by itself.
void updateExternalProvisioning(Softphone::Context& context)
{
    Registrator::AgentBase* agent = activeAgent(context);
    Registrator::AgentWithExternalProvisioning* provisioning =
        agent ? agent->getAgentWithExternalProvisioning() : nullptr;
    if (provisioning && !agent->getAccount().extProv.url.empty())
        provisioning->requestExternalProvisioning({});
}
} // namespace

ProcessorAppInterface::~ProcessorAppInterface() = default;

void ProcessorAppInterfacePlatform::showTab(qor::array_const_ref<char>) {}

Processor::~Processor() = default;

bool Processor::handle(qor::array_const_ref<char> command)
{
    if (command == qor::array_const_ref<char>("balance-update")) {
        if (const Registrator::AgentBase* agent = activeAgent(mContext))
            mContext.getAgents()->refreshBalance(agent->getId());
        return true;
    }
    if (command == qor::array_const_ref<char>("provisioning-update")) {
        // The completion reaches the context, which outlives what it holds; the processor may be gone by then.
        Softphone::Context& context = mContext;
        mContext.updateProvisioningNow([&context](bool) { updateExternalProvisioning(context); });
        return true;
    }
    if (command == qor::array_const_ref<char>("extprov-update")) {
        updateExternalProvisioning(mContext);
        return true;
    }
    const qor::array_const_ref<char> showTab = "show-tab";
    if (command.slice(0, showTab.size()) != showTab)
        return false;
    const qor::string tab = parseCommand(command).parameter("tab");
    if (!tab.empty() && mAppInterface) {
        // The parse decoded the value once with "+" a space; the second decoding keeps "+".
        qor::string shown;
        qor::uri::append_decoded(shown, tab);
        mAppInterface->showTab(shown);
    }
    return true;
}
} // namespace UrlCommand
