// The account factory of this platform: templates from the installation folder, else the built-in ones.
#pragma once

#include "Account/Account_Factory.h"
#include "core/qor_stable_string.h"

namespace Softphone::Account
{
// The account factory of this platform, which reads its templates from the installation folder. Runs on the engine's
// loop thread; the engine context makes and owns it.
class Factory_Linux final : public Factory
{
public:
    explicit Factory_Linux(qor::stable_string applicationId);
    bool readTemplate(qor::array_const_ref<char> fileName, qor::string& text) override;

private:
    qor::stable_string mApplicationId;
};
} // namespace Softphone::Account
