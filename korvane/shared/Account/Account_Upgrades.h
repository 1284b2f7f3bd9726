// Brings stored and provisioned account elements to the current keys and value forms, and sets a new account's
// first values.
#pragma once

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"

namespace Softphone::Account
{
// What the upgrade sequence takes from the engine. A value that the engine context fills for each run.
struct UpgradeContext
{
    Factory& factory;
    // The read-only preferences "allCodecs" and "allVideoCodecs".
    qor::array_const_ref<char> allCodecs;
    qor::array_const_ref<char> allVideoCodecs;
    bool canPlaceCellularCalls = true;
    // The device's tag that follows the selector.
    qor::array_const_ref<char> deviceTag;
    // Without the ZRTP add-on no call offers ZRTP.
    bool zrtpAddon = true;
};

// The whole sequence, in its one order.
void applyUpgrades(Xml& account, const UpgradeContext& context);

void upgradeIncomingCallMode(Xml& account, const qor::xml::tree& defaults);
void upgradeOpusCodec(Xml& account, qor::array_const_ref<char> optionsKey, qor::array_const_ref<char> codecKey);
// Keeps the codec numbers of the key that the allowed list names, in their order.
void restrictCodecs(Xml& account, qor::array_const_ref<char> allowed, qor::array_const_ref<char> key);
void upgradeDoNotDisturb(Xml& account);
void upgradeGenericSms(Xml& account);
void upgradeForwarding(Xml& account);
void upgradeRegistrationFlags(Xml& account);
void removeTemplate(Xml& account, bool disable);
void updateSelector(Xml& account, qor::array_const_ref<char> deviceTag);

// For a new account: the preferred codec first; false when it has no codec lists.
bool initPreferredCodec(Xml& account);
void initZrtp(Xml& account);
// The AMR-WB codec ("107") at the end of "codecOrder" and "codecOrder3G", where the account has the key and the
// codec is not in it yet.
void enableAmrWb(Xml& account);
} // namespace Softphone::Account
