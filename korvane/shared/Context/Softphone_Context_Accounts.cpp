// The engine context's account preparation and saving: an account document brought to this build's keys and codecs,
// then stored, with the platform's limit, the active account and the parts that follow it.
#include "Context/Softphone_Context.h"

#include "Account/Account_Upgrades.h"
#include "Contacts/Contacts_Storage.h"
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
