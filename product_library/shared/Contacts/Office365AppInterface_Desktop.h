// The desktop's part in an Office 365 contact source's sign-in.
#pragma once

#include "Contacts/ProviderAppInterface_Desktop.h"
#include "OAuth/OAuth_Office365AccountManager.h"

namespace Softphone::Contacts::Source
{
// The Office 365 account's sign-in prompts, over the engine's Office 365 account manager. Main thread; the engine
// context makes it as its Office 365 application interface and owns it.
class Office365AppInterface_Desktop final : public ProviderAppInterface_Desktop<Office365AppInterface>
{
public:
    using ProviderAppInterface_Desktop::ProviderAppInterface_Desktop;

    void setAuthorizationCode(qor::array_const_ref<char> code) override;
    QString displayName() const override;
    qor::string sourceId() const override;

protected:
    OAuth::AccountManager* engineAccountManager() const override;
};
} // namespace Softphone::Contacts::Source
