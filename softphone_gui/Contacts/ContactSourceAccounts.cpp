/*
 * Maps a contact source id to the engine's account manager that signs it in. A replaceable lookup
 * is asked first, and the engine's own managers only while that lookup is empty.
 */
#include "OAuth/OAuth_AccountManagers.h"
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "OAuth/OAuth_Office365AccountManager.h"

#include "Contacts/ContactSourceAccounts.h"

#include <utility>

namespace ContactSourceAccounts
{
namespace
{
using view = qor::array_const_ref<char>;

Lookup& installed()
{
    static Lookup lookup;
    return lookup;
}
} // namespace

Softphone::OAuth::AccountManager* managerOf(qor::array_const_ref<char> sourceId)
{
    // An installed lookup decides alone: a null from it is returned as it is, without falling back
    // to the engine.
    if (installed())
        return installed()(sourceId);
    Softphone::OAuth::AccountManagers* managers = Softphone::OAuth::AccountManagers::current();
    if (!managers)
        return nullptr;
    if (sourceId == view("office365"))
        return managers->office365();
    if (sourceId == view("google"))
        return managers->google();
    return nullptr;
}

void setLookup(Lookup lookup)
{
    installed() = std::move(lookup);
}
} // namespace ContactSourceAccounts
