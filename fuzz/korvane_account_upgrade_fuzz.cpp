// Fuzzes the account upgrades: the input is a stored account element as XML text, upgraded twice with the
// built-in templates; the second run must find nothing left to change.
#include "qor_fuzz_support.h"

#include "Account/Account_Factory_Linux.h"
#include "Account/Account_Upgrades.h"
#include "Softphone/Softphone_Folders.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor::xml::tree parsed;
    if (!parsed.parse(qor_fuzz::as_text(data, size)))
        return 0;
    // No installation folder: the built-in templates serve.
    static const bool noBundle = [] {
        qor::filesystem2::path missing;
        missing.parse_utf8("/nonexistent/account-upgrade-fuzz");
        Softphone::Folders::overrideBundle(missing);
        return true;
    }();
    static_cast<void>(noBundle);
    static Softphone::Account::Factory_Linux factory(qor::stable_string::intern("fuzz.app"));
    const Softphone::Account::UpgradeContext context{factory, "0,8,9,3,102,18,103,109", "99,108", true, "0123ABCD"};
    Softphone::Account::Xml account(parsed);
    Softphone::Account::applyUpgrades(account, context);
    const Softphone::Account::Xml once = account;
    Softphone::Account::applyUpgrades(account, context);
    QOR_FUZZ_CHECK(account == once);
    return 0;
}
