// The engine's single sign-on token for the provider's cloud services: its state and expiry, and who wants to hear
// when they change.
#pragma once

#include "SSO/Sso_Settings.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Sso
{
// The engine's single sign-on token, its state and its listeners. Runs on the engine's loop thread; the engine
// context owns it.
class AgentBase : qor::noncopyable
{
public:
    enum class State : int32_t
    {
        // Nothing asked yet.
        None = 0,
        // A token request is under way.
        Pending = 1,
        // A token is held and was not expired when last examined.
        Valid = 2,
        // The service refused the credentials.
        Unauthorized = 3,
        // Any other failure.
        Failed = 4,
    };
    using Listener = qor::callback<void()>;

    // Messages still queued for the listeners die with the agent.
    virtual ~AgentBase();

    // Asks the token service for a token; false when nothing started (a request runs already, or the settings
    // cannot make one).
    virtual bool requestToken() = 0;
    // A user of the token found it refused.
    virtual void renewToken() = 0;
    // The settings changed: the agent works with these from now on.
    virtual void updateSettings(const Settings& /*settings*/) {}

    State getState() const noexcept { return mState; }
    // Empty while none is held.
    const qor::string& getToken() const noexcept { return mToken; }
    // Seconds since 2001-01-01 UTC; 0 while unknown.
    double getExpiry() const noexcept { return mExpiry; }
    // The same in Unix seconds, as the settings keep it; 0 while unknown.
    int64_t getTokenExpiry() const noexcept;

    // One listener per owner, keyed by the registering object's own address; a second registration replaces the
    // first. Listeners run later, from posted messages in owner order, and read the agent when they run; a listener
    // removed before its message runs is not called.
    void addStateListener(const void* owner, Listener listener);
    void removeStateListener(const void* owner);
    bool hasStateListener(const void* owner) const noexcept { return mStateListeners.find(owner) != nullptr; }
    void setTokenListener(const void* owner, Listener listener);
    void removeTokenListener(const void* owner);

protected:
    // Notifies the state listeners when the state differs from the current one.
    void setState(State state);
    // Notifies the token listeners when the text differs from the token held.
    void setToken(qor::array_const_ref<char> token, double expiry);

private:
    void notify(qor::owner_callback_map<void()>& listeners);
    static void runListener(qor::owner_callback_map<void()>* listeners, const void* owner);

    State mState = State::None;
    qor::string mToken;
    double mExpiry = 0;
    qor::owner_callback_map<void()> mStateListeners;
    qor::owner_callback_map<void()> mTokenListeners;
    qor::message::sender mNotifications;
};
} // namespace Softphone::Sso
