// The engine call of a pushed call: it rings before its INVITE arrives and then drives the SIP call joined to it.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_Sip.h"
#include "Call/Call_SipDelayedBase.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_string.h"

namespace Call
{
// The engine call of a pushed call: an incoming placeholder that rings, is answered, rejected or ignored before its
// INVITE arrives and performs the stored answer when the agent hands the SIP call over; the push service's verdict
// (missed, answered elsewhere) outranks every other state, also after the INVITE came. While it waits it holds as the
// delayed call does. Runs on the engine's loop thread; the push part of the account's agent keeps it until the
// repository takes it.
class SipPushed : public SipDelayedBase
{
public:
    // `initial` is what the call reports until it has a SIP call; `pushMedia` the media the push announced.
    SipPushed(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type initial,
              qor::string agentId, qor::string accountId, qor::string pushMedia);
    ~SipPushed() override;

    SipPushed* asSipPushed() override { return this; }
    const SipPushed* asSipPushed() const override { return this; }
    State::Type state() const override;
    // Before the INVITE, whether the push announced video.
    bool offersVideo(int32_t networkType) const override;

    // From then on the call reads IncomingMissed or IncomingAnsweredElsewhere, reported from the loop.
    virtual bool markMissed();
    virtual bool markAnsweredElsewhere();
    // True until a SIP call is joined (or the placeholder is hung up).
    bool isWaiting() const noexcept { return isPlaceholder(); }
    const qor::string& media() const noexcept { return mPushMedia; }

private:
    bool mMissed = false;
    bool mAnsweredElsewhere = false;
    qor::string mPushMedia;
};
} // namespace Call
