#include "Contacts/Office365AppInterface_Desktop.h"

#include "OAuth/OAuth_AccountManagers.h"

namespace Softphone::Contacts::Source
{
void Office365AppInterface_Desktop::setAuthorizationCode(qor::array_const_ref<char> code)
{
    setManagerKey("office365AuthorizationCode", code);
}

QString Office365AppInterface_Desktop::displayName() const
{
    return QStringLiteral("Office365");
}

qor::string Office365AppInterface_Desktop::sourceId() const
{
    return qor::string("office365");
}

OAuth::AccountManager* Office365AppInterface_Desktop::engineAccountManager() const
{
    OAuth::AccountManagers* managers = OAuth::AccountManagers::current();
    return managers ? managers->office365() : nullptr;
}
} // namespace Softphone::Contacts::Source
