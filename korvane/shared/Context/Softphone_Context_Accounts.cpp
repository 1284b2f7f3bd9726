// The engine context's account preparation and saving: an account document brought to this build's keys and codecs,
// then stored, with the platform's limit, the active account and the parts that follow it.
#include "Context/Softphone_Context.h"

#include "Account/Account_Upgrades.h"
#include "Account/Registrator_Account.h"
#include "Contacts/Contacts_Storage.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Tracking.h"
#include "core/qor_incident.h"
#include "core/qor_str_utils.h"

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;

// The codec list without AMR-WB, which only its add-on brings.
qor::string withoutAmrWb(view codecs)
{
    qor::string out;
    for (const qor::string& piece : qor::split(codecs, ",", -1, true)) {
        if (piece.empty() || piece == "107")
            continue;
        if (!out.empty())
            out.append(",");
        out.append(piece);
    }
    return out;
}

// The first account in the settings' order, other than the one kept, that has no type; -1 when none has.
int32_t firstRemovable(PreferenceKeys::Settings& settings, view kept)
{
    for (int32_t i = 0; i < settings.getAccountCount(); ++i) {
        const qor::xml::tree& account = *settings.getAccount(i);
        if (account.attributes.get("id").value != kept && account.attributes.get("type").value.empty())
            return i;
    }
    return -1;
}

// The agent's next application of the account reports its changed message and incoming-call switches as
// account-level tracking entries, once. A key of its own for each update, so that a second save before the agent
// applies the first keeps both.
void trackAgentAccountChange(Context& context, Registrator::AgentBase& agent, view id)
{
    const qor::shared_ptr<int> key = qor::make_shared<int>(0);
    agent.setAccountChangedListener(key.get(), [&context, key,
                                                id = qor::string(id)](const Registrator::Account* previous,
                                                                      const Registrator::Account& next, bool) {
        if (previous && previous->allowMessage != next.allowMessage)
            context.trackPreferenceChange("allowMessage", onOffText(next.allowMessage), true);
        if (previous && previous->incomingCallsMode != next.incomingCallsMode)
            context.trackPreferenceChange("icm", Softphone::IncomingCallsMode::toString(next.incomingCallsMode), true);
        // Not from inside the agent's walk of its listeners; owned by the context, so it goes with it.
        qor::message_loop::post_callback(
            [&context, key, id] {
                Registrator::Agents* agents = context.getAgents();
                if (Registrator::AgentBase* owner = agents ? agents->findAgent(id) : nullptr)
                    owner->removeAccountChangedListener(key.get());
            },
            &context, nullptr);
    });
}
} // namespace

void Context::applyCodecOrder(Account::Xml& account)
{
    qor::string allCodecs(mPreferenceKeys->allCodecs.getString());
    if (!mSettings->isAddonEnabled("addon.amrwb"))
        allCodecs = withoutAmrWb(allCodecs);
    const qor::stable_string allVideoCodecs = mPreferenceKeys->allVideoCodecs.getString();
    const qor::string tag = deviceTag();
    Account::UpgradeContext upgrade{getAccountFactory(), allCodecs, allVideoCodecs, canPlaceCellularCalls(), tag};
    upgrade.zrtpAddon = mSettings->isAddonEnabled("addon.zrtp");
    Account::applyUpgrades(account, upgrade);
}

bool Context::trackAccountUpdate(Account::Xml& account)
{
    if (!mSettings)
        return false;
    const qor::stable_string givenId = account.attributes.get("id").value;
    const bool existing = !givenId.empty() && mSettings->indexOfAccount(givenId) >= 0;
    if (!existing) {
        applyAddonsToAccount(account);
        createActivationAgent();
    } else if (Registrator::AgentBase* agent = mAgents ? mAgents->findAgent(givenId) : nullptr) {
        trackAgentAccountChange(*this, *agent, givenId);
    }
    // An account without id gets one here.
    if (!mSettings->addOrReplaceAccount(account))
        return false;
    const qor::stable_string id = account.attributes.get("id").value;
    if (!existing)
        trackAccountCreation(account, false);
    // No more accounts than the platform allows: the first plain SIP account besides this one goes.
    while (int64_t(mSettings->getAccountCount()) > int64_t(maxAccounts())) {
        const int32_t index = firstRemovable(*mSettings, id);
        if (index < 0)
            break;
        mSettings->removeAccount(qor::string(mSettings->getAccount(index)->attributes.get("id").value));
    }
    if (!existing || !mSettings->hasActiveAccount())
        mSettings->setActiveAccount(id);
    if (mContactsStorage)
        mContactsStorage->settingsChanged();
    updateSsoAgent();
    mSettings->save();
    if (mSettings->getActiveAccountId() == id)
        followActiveAgent();
    return true;
}

void Context::trackAccountCreation(const Account::Xml& account, bool storedBefore)
{
    const qor::stable_string id = account.attributes.get("id").value;
    if (id.empty() || storedBefore || !mSettings)
        return;
    qor::incident::hidden::log log =
        qor::incident::log_debug(QOR_LOCATION, {}, Tracking::Incident::code(Tracking::Incident::Event));
    if (log.entry)
        log.attribute("event", "accountCreated")
            .attribute_formatted("username", "%{}@%{}", account.children.get("username").text,
                                 account.children.get("host").text)
            .attribute("accountsCount", mSettings->getAccountCount());
}
} // namespace Softphone
