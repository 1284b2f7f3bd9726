// The engine's single sign-on token for the provider's cloud services, and who wants to hear when it changes.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Sso
{
// What the single sign-on agent is made with: the service's host and five texts whose meaning the agent's piece
// gives. Without a host no agent is made.
struct Settings
{
    qor::string host;
    qor::string texts[5];
};

// The engine's single sign-on token and its listeners. Runs on the engine's loop thread; the engine context owns it.
class AgentBase : qor::noncopyable
{
public:
    using TokenListener = qor::callback<void()>;

    virtual ~AgentBase();

    // Empty while none is held.
    const qor::string& getToken() const noexcept { return mToken; }
    // Asks the token service for a new token; the listeners hear when it has changed.
    virtual void requestNewToken() = 0;
    // The settings changed: the agent works with these from now on.
    virtual void updateSettings(const Settings& /*settings*/) {}
    // When the token held ends, in seconds since 1970; 0 while unknown.
    virtual int64_t getTokenExpiry() const noexcept { return 0; }

    // Keyed by the registering object's own address: set and remove with the same pointer.
    void setTokenListener(const void* owner, TokenListener listener);
    void removeTokenListener(const void* owner);

protected:
    // Tells every listener, in owner order, when the token differs from the one held. A listener may remove
    // itself or another one meanwhile.
    void setToken(qor::array_const_ref<char> token);

private:
    qor::string mToken;
    qor::owner_callback_map<void()> mListeners;
};
} // namespace Softphone::Sso
