/*
 * Puts the push service's verdict in front of the state that the delayed call would report. The
 * two mark methods set a flag and post a state notice, and state() reads the flags before it asks
 * the base.
 */
#include "Call/Call_SipPushed.h"

#include "core/qor_array_ref.h"

#include <utility>

namespace Call
{
SipPushed::SipPushed(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type initial,
                     qor::string agentId, qor::string accountId, qor::string pushMedia)
    : SipDelayedBase(std::move(event), storage, initial, true, std::move(agentId), std::move(accountId)),
      mPushMedia(std::move(pushMedia))
{
}

SipPushed::~SipPushed() = default;

State::Type SipPushed::state() const
{
    // Tested first, so a later markMissed wins without clearing mAnsweredElsewhere, while
    // markAnsweredElsewhere has to clear mMissed to be seen.
    if (mMissed)
        return State::IncomingMissed;
    if (mAnsweredElsewhere)
        return State::IncomingAnsweredElsewhere;
    return SipDelayedBase::state();
}

bool SipPushed::offersVideo(int32_t networkType) const
{
    // Case does not matter, so "Audio,VIDEO" counts as video; networkType plays no part until the
    // placeholder ends.
    if (isPlaceholder())
        return qor::array_const_ref<char>::contains_nocase(mPushMedia, "video");
    return SipDelayedBase::offersVideo(networkType);
}

bool SipPushed::markMissed()
{
    mMissed = true;
    clearLocallyEnded();
    postStateChanged(QOR_LOCATION);
    return true;
}

bool SipPushed::markAnsweredElsewhere()
{
    // The service's later word holds: a call it called missed may still turn out answered elsewhere.
    mMissed = false;
    mAnsweredElsewhere = true;
    clearLocallyEnded();
    postStateChanged(QOR_LOCATION);
    return true;
}
} // namespace Call
