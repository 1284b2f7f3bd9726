/*
 * Answers, rejects, silences and ends a call for both protocols. While mPlaceholder is set,
 * accepting, rejecting and ringing leave the protocol call alone and are only noted in members for
 * later; otherwise they go to mCall through Phone. The operations on an incoming call test state()
 * first and return false when it has moved on. Members are changed before notifyStateChanged runs,
 * so whoever it tells finds the new values in place.
 */
#include "Call/Call_Siphone.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_Call_Xmpp.h"

#include <cstdint>
#include <utility>

namespace Call
{
namespace
{
// An ignored call still counts: ignoring it does not take away the choice to accept or reject it
// later.
bool isAnswerable(State::Type state) noexcept
{
    return state == State::IncomingRinging || state == State::IncomingIgnored;
}

// States not listed, such as IncomingRejected, give false, which makes hangup leave them alone. A
// new state in which a call is alive has to be added here, or hangup will refuse it.
bool isEndable(State::Type state) noexcept
{
    switch (state) {
    case State::Trying:
    case State::Ringing:
    case State::IncomingAnswered:
    case State::IncomingTrying:
    case State::IncomingRinging:
    case State::IncomingIgnored:
    case State::Established:
        return true;
    default:
        return false;
    }
}

uint64_t identity(const void* object) noexcept
{
    return uint64_t(reinterpret_cast<uintptr_t>(object));
}

// The key's text, or the fallback without an environment or a value.
qor::string preferenceOr(Environment* environment, const char* key, const char* fallback)
{
    // An empty value counts as unset, so a preference cannot blank out a status code or phrase.
    if (environment) {
        const qor::stable_string value = environment->preference(key);
        if (!value.empty())
            return qor::string(value);
    }
    return qor::string(fallback);
}
} // namespace

// A placeholder stores the answer and its media and returns true without using mCall or partner.
// Otherwise the call is accepted at once with the custom headers of its event.
template <typename Protocol>
bool Siphone<Protocol>::acceptIncoming(const DesiredMedia& media, const CallEventPointer& partner)
{
    Logging::log(qor::formatted("Siphone::acceptIncoming, mCall=%{}, groupWith=%{}\n", identity(mCall.get()),
                                identity(partner.get())));
    if (!isAnswerable(state()))
        return false;
    if (mPlaceholder) {
        // The placeholder's own state is tested too: once it is IncomingAnswered or
        // IncomingRejected, a second accept or a late reject returns false and the first decision
        // stands.
        if (!isAnswerable(mPlaceholderState))
            return false;
        mPlaceholderState = State::IncomingAnswered;
        mAutoAnswerPending = true;
        mAutoAnswerMedia = media;
        notifyStateChanged(QOR_LOCATION);
        return true;
    }
    Phone::accept(*mCall, media.mask(), Softphone::EventHistory::CallEvent::customHeaders(mEvent));
    // Hands over the energy periods and a hold that was requested while there was only a
    // placeholder.
    applyPendingMedia();
    Logging::log(qor::formatted("Siphone::acceptIncoming, got lindavo call %{}\n", identity(mCall.get())));
    // Without a partner, a groupWith set earlier is kept rather than cleared.
    if (partner)
        groupWith = partner;
    setMediaAttributes(media);
    mAnswered = true;
    notifyStateChanged(QOR_LOCATION);
    // mCall is read again after the notification, so the result is false if the call is gone by
    // then.
    return bool(mCall);
}

// In SIP, 486 turns the call down for this device only, so other devices of the same user may go
// on ringing. Both code and phrase can be replaced by preferences.
template <typename Protocol>
bool Siphone<Protocol>::rejectHere(bool byUser, qor::array_const_ref<char> reason)
{
    return reject(byUser, reason, "rejectHereCode", "486", "rejectHerePhrase", "Busy Here");
}

// In SIP, 603 declines for the user as a whole, so a forking proxy stops the other branches as
// well.
template <typename Protocol>
bool Siphone<Protocol>::rejectEverywhere(bool byUser, qor::array_const_ref<char> reason)
{
    return reject(byUser, reason, "rejectEverywhereCode", "603", "rejectEverywherePhrase", "Decline");
}

template <typename Protocol>
bool Siphone<Protocol>::reject(bool byUser, qor::array_const_ref<char> reason, const char* codeKey,
                               const char* defaultCode, const char* phraseKey, const char* defaultPhrase)
{
    // Kept even when the call cannot be rejected any more: the call handler reads it later.
    if (mEvent) {
        mEvent->attributes.setText("rejectReason", reason);
        mEvent->markModified();
    }
    const qor::string code = preferenceOr(environment(), codeKey, defaultCode);
    const qor::string phrase = preferenceOr(environment(), phraseKey, defaultPhrase);
    // The reason travels as the warning as well as staying in the event; the state is checked only
    // inside rejectWith.
    return rejectWith(byUser, code, phrase, ::Sip::Warning(reason),
                      Softphone::EventHistory::CallEvent::customHeaders(mEvent));
}

// For callers that bring their own code and phrase: no preference is read, no custom headers are
// sent and the event gets no rejectReason.
template <typename Protocol>
bool Siphone<Protocol>::rejectIncomingWith(bool byUser, qor::array_const_ref<char> code,
                                           qor::array_const_ref<char> phrase, const ::Sip::Warning& warning)
{
    return rejectWith(byUser, code, phrase, warning, qor::xml::trees());
}

// Every rejection ends up here. A placeholder keeps only the fact and who decided; code, phrase,
// warning and headers are not stored.
template <typename Protocol>
bool Siphone<Protocol>::rejectWith(bool byUser, qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
                                   const ::Sip::Warning& warning, const qor::xml::trees& headers)
{
    if (!isAnswerable(state()))
        return false;
    if (mPlaceholder) {
        if (!isAnswerable(mPlaceholderState))
            return false;
        mPlaceholderState = State::IncomingRejected;
        mRejectPending = true;
        mRejectByUser = byUser;
    } else {
        // Only a call the protocol has offered gets a rejection sent, but the local side is marked
        // as ended either way.
        if (protocolCallOffered())
            Phone::reject(*mCall, code, phrase, warning, headers);
        markLocallyEnded(byUser);
    }
    notifyStateChanged(QOR_LOCATION);
    return true;
}

// Sends nothing to the other side. It works only from IncomingRinging, and the placeholder's state
// moves along so that it can still be accepted or rejected.
template <typename Protocol>
bool Siphone<Protocol>::ignore()
{
    if (state() != State::IncomingRinging)
        return false;
    mIgnored = true;
    if (mPlaceholder && mPlaceholderState == State::IncomingRinging)
        mPlaceholderState = State::IncomingIgnored;
    notifyStateChanged(QOR_LOCATION);
    return true;
}

template <typename Protocol>
bool Siphone<Protocol>::silence()
{
    if (state() != State::IncomingRinging)
        return false;
    markRingingSilenced();
    notifyStateChanged(QOR_LOCATION);
    return true;
}

// A placeholder notes the wish in mRingPending and returns false, because nothing has been sent
// yet.
template <typename Protocol>
bool Siphone<Protocol>::ring()
{
    if (state() != State::IncomingRinging)
        return false;
    if (mPlaceholder) {
        mRingPending = true;
        return false;
    }
    if (protocolCallOffered()) {
        Phone::ring(*mCall);
        notifyStateChanged(QOR_LOCATION);
    }
    return true;
}

// A placeholder is ended at once, whatever its state; a protocol call must be in a state that
// isEndable accepts.
template <typename Protocol>
bool Siphone<Protocol>::hangup(qor::array_const_ref<char> reason)
{
    Logging::log(qor::formatted("Siphone::hangup, reason \"%{}\"\n",
                                reason.empty() ? qor::array_const_ref<char>("unknown") : reason));
    if (mPlaceholder) {
        mPlaceholder = false;
        markLocallyEnded(endedByUser());
        notifyStateChanged(QOR_LOCATION);
        return true;
    }
    // A change the protocol call has not told yet (an answer in this pass of the loop) is taken first, so that the
    // call event records it before the end.
    if (mCall && state() != mLastState)
        notifyStateChanged(QOR_LOCATION);
    // Both conditions are evaluated after the notification above, which may have changed the call.
    if (!mCall || !isEndable(state()))
        return false;
    Logging::log("resetting call from Siphone::hangup\n");
    // The callback is removed first so that ending the call cannot report back into this object
    // while it is being ended here.
    mCall->setStateCallback({});
    // Ownership passes to Phone::end, so mCall must not be used after this line.
    Phone::end(std::move(mCall), ::Sip::Warning(reason));
    markLocallyEnded(endedByUser());
    notifyStateChanged(QOR_LOCATION);
    return true;
}

// The template bodies exist only in this source file, so other files can link just the instances
// listed here. A new method needs its own line.
#define CALL_SIPHONE_ANSWER_INSTANCES(Protocol)                                                                        \
    template bool Siphone<Protocol>::acceptIncoming(const DesiredMedia&, const CallEventPointer&);                     \
    template bool Siphone<Protocol>::rejectHere(bool, qor::array_const_ref<char>);                                     \
    template bool Siphone<Protocol>::rejectEverywhere(bool, qor::array_const_ref<char>);                               \
    template bool Siphone<Protocol>::rejectIncomingWith(bool, qor::array_const_ref<char>, qor::array_const_ref<char>,  \
                                                        const ::Sip::Warning&);                                        \
    template bool Siphone<Protocol>::reject(bool, qor::array_const_ref<char>, const char*, const char*, const char*,   \
                                            const char*);                                                              \
    template bool Siphone<Protocol>::rejectWith(bool, qor::array_const_ref<char>, qor::array_const_ref<char>,          \
                                                const ::Sip::Warning&, const qor::xml::trees&);                        \
    template bool Siphone<Protocol>::ignore();                                                                         \
    template bool Siphone<Protocol>::silence();                                                                        \
    template bool Siphone<Protocol>::ring();                                                                           \
    template bool Siphone<Protocol>::hangup(qor::array_const_ref<char>);

CALL_SIPHONE_ANSWER_INSTANCES(::Siphone::Sip)
CALL_SIPHONE_ANSWER_INSTANCES(::Siphone::Xmpp)
} // namespace Call
