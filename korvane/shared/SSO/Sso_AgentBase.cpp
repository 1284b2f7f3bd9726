#include "SSO/Sso_AgentBase.h"

#include "core/qor_array.h"

namespace Softphone::Sso
{
AgentBase::~AgentBase() = default;

void AgentBase::setTokenListener(const void* owner, TokenListener listener)
{
    mListeners.set(owner, listener);
}

void AgentBase::removeTokenListener(const void* owner)
{
    mListeners.erase(owner);
}

void AgentBase::setToken(qor::array_const_ref<char> token)
{
    if (qor::array_const_ref<char>(mToken) == token)
        return;
    mToken = token;
    qor::array<const void*> owners;
    for (const auto& entry : mListeners)
        owners.push_back(entry.key);
    for (const void* owner : owners)
        if (const TokenListener* listener = mListeners.find(owner)) {
            TokenListener copy(*listener);
            copy();
        }
}
} // namespace Softphone::Sso
