// The desktop's part in a Google contact source's sign-in.
#pragma once

#include "Contacts/ProviderAppInterface_Desktop.h"
#include "OAuth/OAuth_GoogleAccountManager.h"

namespace Softphone::Contacts::Source
{
// The Google account's sign-in prompts, over the engine's Google account manager. Main thread; the engine context
// makes it as its Google application interface and owns it.
class GoogleAppInterface_Desktop final : public ProviderAppInterface_Desktop<GoogleAppInterface>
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
