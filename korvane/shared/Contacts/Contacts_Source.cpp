/*
 * Holds a source's state and reports changes to its owner, at once or through messages posted with
 * the source's own sender.
 */
#include "Contacts/Contacts_Source.h"

#include "core/qor_location.h"

#include <utility>

namespace Softphone::Contacts::Source
{
Base::Base(const qor::string& name) : mName(name) {}

Base::~Base() = default;

State Base::setState(State state)
{
    // The state is stored before the notice is posted, so the callback sees the state at its own
    // turn: going idle, fetching, done within one turn posts two calls that both read done.
    const State previous = mState;
    mState = state;
    if (state != previous && mStateChanged)
        post([this] {
            // The owner may have set an empty callback since the post, so it is tested again.
            if (mStateChanged)
                mStateChanged(this);
        });
    return previous;
}

bool Base::notifyContactsChanged(bool synchronous)
{
    if (!mContactsChanged)
        return false;
    if (synchronous)
        mContactsChanged(this);
    else
        post([this] {
            if (mContactsChanged)
                mContactsChanged(this);
        });
    return true;
}

void Base::setOwnerCallbacks(OwnerCallback contactsChanged, OwnerCallback stateChanged, OwnerCallback loginStateChanged)
{
    mContactsChanged = std::move(contactsChanged);
    mStateChanged = std::move(stateChanged);
    mLoginStateChanged = std::move(loginStateChanged);
}

void Base::suspend()
{
    // Paused first, so that the periodic refresh does not follow the cancellations with a new
    // request.
    setActive(false);
    if (isRequestPending())
        cancelRequest();
    if (isAvatarRequestPending())
        cancelAvatarRequests();
}

void Base::notifyLoginStateChanged()
{
    if (mLoginStateChanged)
        mLoginStateChanged(this);
}

void Base::post(qor::callback<void()> work)
{
    mSender.post(qor::make_fun_message(QOR_LOCATION, std::move(work)));
}
} // namespace Softphone::Contacts::Source
