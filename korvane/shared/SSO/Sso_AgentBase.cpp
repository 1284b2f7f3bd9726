/*
 * Holds the sign-on state, token and expiry, and tells registered owners about changes through
 * posted messages. A setter stores the new value first and then posts one message per owner; the
 * message carries the owner's address and finds the listener when it runs.
 */
#include "SSO/Sso_AgentBase.h"

#include "core/qor_array.h"
#include "core/qor_time.h"

#include <cmath>

namespace Softphone::Sso
{
AgentBase::~AgentBase()
{
    // Queued messages hold bare pointers to the listener maps, which die with this object.
    mNotifications.cancel_all();
}

int64_t AgentBase::getTokenExpiry() const noexcept
{
    // Past what a Unix second holds, the expiry is as far as it goes.
    const double seconds = std::floor(mExpiry) + double(qor::time::unix_seconds_at_absolute_epoch);
    // Written as a negation so that NaN also ends here.
    if (!(seconds > 0))
        return 0;
    // Converting a double beyond the int64_t range is undefined, so the value is capped below that
    // limit.
    return seconds >= 9.0e18 ? int64_t(9000000000000000000) : int64_t(seconds);
}

void AgentBase::addStateListener(const void* owner, Listener listener)
{
    mStateListeners.set(owner, listener);
}

void AgentBase::removeStateListener(const void* owner)
{
    mStateListeners.erase(owner);
}

void AgentBase::setTokenListener(const void* owner, Listener listener)
{
    mTokenListeners.set(owner, listener);
}

void AgentBase::removeTokenListener(const void* owner)
{
    mTokenListeners.erase(owner);
}

void AgentBase::setState(State state)
{
    if (state == mState)
        return;
    mState = state;
    notify(mStateListeners);
}

void AgentBase::setToken(qor::array_const_ref<char> token, double expiry)
{
    // Stored before the comparison: the same token with a later expiry updates the expiry without
    // notifying anyone.
    mExpiry = expiry;
    if (qor::array_const_ref<char>(mToken) == token)
        return;
    mToken = token;
    notify(mTokenListeners);
}

void AgentBase::notify(qor::owner_callback_map<void()>& listeners)
{
    qor::owner_callback_map<void()>* map = &listeners;
    for (const auto& entry : listeners) {
        // Two quick changes post two messages, and both listener calls then read the latest
        // values.
        const void* owner = entry.key;
        mNotifications.post(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void()>([map, owner] { AgentBase::runListener(map, owner); })));
    }
}

void AgentBase::runListener(qor::owner_callback_map<void()>* listeners, const void* owner)
{
    // Looked up when it runs: an owner that has gone since the change must not be called.
    if (const Listener* listener = listeners->find(owner)) {
        // The listener may remove or replace itself while running, which would destroy the
        // callable in the map.
        Listener copy(*listener);
        copy();
    }
}
} // namespace Softphone::Sso
