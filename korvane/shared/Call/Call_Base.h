// An engine call as the registration agents see it: its state, its account, the media it asks for and the
// digits it plays once connected.
#pragma once

#include "EventHistory/EventHistory_EventPointer.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <cstdint>
#include <utility>

namespace Registrator
{
struct Account;
}
namespace Softphone::EventHistory
{
class CallEvent;
}

namespace Call
{
namespace State
{
enum Type : int32_t
{
    Unknown = 0,
    Trying = 1,
    Ringing = 2,
    Busy = 3,
    IncomingAnswered = 4,
    IncomingTrying = 5,
    IncomingRinging = 6,
    IncomingIgnored = 7,
    IncomingRejected = 8,
    IncomingMissed = 9,
    Established = 10,
    Error = 11,
    Unauthorized = 12,
    Terminated = 13,
    IncomingForwarded = 14,
    IncomingAnsweredElsewhere = 15,
    RedirectedToAlternativeService = 16,
};

// The states after which nothing more happens to a call.
bool isTerminal(Type state) noexcept;
} // namespace State

class SipPushed;

// What a call should carry; towards the protocol stack bit 0 is the first flag up to bit 3 for the fourth. A value,
// given with the call's requests.
struct DesiredMedia
{
    bool audio = true;
    bool incomingVideo = false;
    bool outgoingVideo = false;
    bool textMessage = false;

    uint32_t mask() const noexcept
    {
        return (audio ? 1u : 0u) | (incomingVideo ? 2u : 0u) | (outgoingVideo ? 4u : 0u) | (textMessage ? 8u : 0u);
    }
};

// The part of a call that checks the rate of the number before it goes out. Runs on the engine's loop thread; a part of
// its call.
class CallWithRateCheck
{
public:
    virtual ~CallWithRateCheck();
    virtual void startRateCheck(const Registrator::Account& account) = 0;
};

// An engine call as the agents see it: its state, account, media and history event. Runs on the engine's loop thread;
// the call repository owns the calls it keeps, and an agent the calls it has made and not handed over yet.
class Base
{
public:
    Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base();

    virtual State::Type state() const = 0;
    // The account the call belongs to.
    virtual const qor::string& accountId() const = 0;
    // Null for a call without one.
    virtual CallWithRateCheck* rateCheck() { return nullptr; }
    // The call's history event; null for a call that has none.
    virtual const Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>& event() const noexcept;
    // Whether the call's media description carries video.
    virtual bool hasVideo() const { return false; }
    // The placeholder of a pushed call; null for every other kind.
    virtual SipPushed* asSipPushed() { return nullptr; }
    // Ends the call, the reason going to the peer as a warning; a call with nothing to end stays as it is.
    virtual void hangup(qor::array_const_ref<char> reason);

    // What was cut off the dialled target, played as DTMF once the call is connected.
    const qor::string& postDialDigits() const noexcept { return mPostDialDigits; }
    void setPostDialDigits(qor::string digits) { mPostDialDigits = std::move(digits); }

private:
    qor::string mPostDialDigits;
};
} // namespace Call
