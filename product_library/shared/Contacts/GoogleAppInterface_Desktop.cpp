#include "Contacts/GoogleAppInterface_Desktop.h"

#include "OAuth/OAuth_AccountManagers.h"

namespace Softphone::Contacts::Source
{
void GoogleAppInterface_Desktop::setAuthorizationCode(qor::array_const_ref<char> code)
{
    setManagerKey("googleAuthorizationCode", code);
}

QString GoogleAppInterface_Desktop::displayName() const
{
    return QStringLiteral("Google");
}

qor::string GoogleAppInterface_Desktop::sourceId() const
{
    return qor::string("google");
}

OAuth::AccountManager* GoogleAppInterface_Desktop::engineAccountManager() const
{
    OAuth::AccountManagers* managers = OAuth::AccountManagers::current();
    return managers ? managers->google() : nullptr;
}
} // namespace Softphone::Contacts::Source
