/*
 * Connects the engine's view of a call to the SIP call beneath it, which a placeholder does not
 * have yet. Lookups therefore check mCall and return an empty result without it. Once the protocol
 * call exists, its callbacks lead into notifyStateChanged, which either carries out a forward that
 * was waiting or passes the change to the base class and then refreshes the ids on the history
 * event. The Phone functions are thin steps on the user agent's own call object.
 */
#include "Call/Call_Sip.h"

#include "Account/Registrator_Account.h"
#include "core/qor_integer_text.h"
#include "siphone/Siphone_Call_Sip.h"

#include <utility>

namespace Call
{
Softphone::EventHistory::RemoteUser remoteUserOf(const ::Sip::UriParts& address)
{
    ::Sip::UriParts generic;
    // Only these four parts are copied, so anything else the address carries stays out of the URI.
    // The display name is kept separately.
    generic.scheme = address.scheme;
    generic.userName = address.userName;
    generic.domain = address.domain;
    generic.domainPort = address.domainPort;
    Softphone::EventHistory::RemoteUser user;
    user.transportUri = generic.toText("sip");
    user.genericUri = user.transportUri;
    user.displayName = address.userDisplayName;
    return user;
}

namespace Phone
{
State::Type missedState(const SipCall& call)
{
    return ::Sip::Reason::isCallCompletedElsewhere(call.cancelReason()) ? State::IncomingAnsweredElsewhere
                                                                        : State::IncomingMissed;
}

qor::string finalResponseCode(const SipCall& call)
{
    return call.finalStatusLine().code;
}

void accept(SipCall& call, uint32_t media, qor::xml::trees headers)
{
    call.acceptIncoming(Rtp::HoldState::Active, media, std::move(headers));
}

void reject(SipCall& call, qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
            const ::Sip::Warning& warning, const qor::xml::trees& headers)
{
    call.reject(code, phrase, warning, headers);
}

void rejectNotAcceptable(SipCall& call, const ::Sip::Warning& warning)
{
    call.rejectNotAcceptable(warning);
}

void ring(SipCall& call)
{
    call.ringing();
}

// Takes ownership of the call, and a null one is ignored. The warning must be set before
// terminate, which ends the call.
void end(qor::auto_ptr<SipCall> call, const ::Sip::Warning& warning)
{
    if (!call)
        return;
    call->setHangUpWarning(warning);
    call->terminate(::Siphone::TerminationReason::Terminated);
}
} // namespace Phone

Sip::Sip(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type initial, bool incoming,
         qor::string agentId, qor::string accountId)
    : Siphone(std::move(event), storage, initial, incoming, std::move(agentId), std::move(accountId))
{
}

Sip::Sip(qor::auto_ptr<::Siphone::Call<::Siphone::Sip>> call, CallEventPointer event,
         Softphone::EventHistory::Storage* storage, bool incoming)
    : Siphone(std::move(call), std::move(event), storage, incoming)
{
    // The base constructor cannot dispatch to this override, so the SIP callbacks have to be
    // connected here.
    Sip::connectProtocolCallbacks();
    if (incoming)
        recordCallIds();
}

Sip::~Sip() = default;

qor::string Sip::callId() const
{
    return mCall ? mCall->callId() : qor::string();
}

const ::Sip::UriParts* Sip::remoteIdentity() const
{
    return mCall ? &mCall->remoteParty() : nullptr;
}

qor::optional<int32_t> Sip::answerAfter(bool allowHeader, const Registrator::Account& account) const
{
    // The header counts only while the incoming call is unanswered in one of these states;
    // otherwise the account's setting alone decides.
    if (allowHeader && mCall &&
        (mCall->callState() == ::Siphone::CallState::IncomingActive ||
         mCall->callState() == ::Siphone::CallState::IncomingActiveStartingEarlySession ||
         mCall->callState() == ::Siphone::CallState::IncomingActiveWithEarlySession)) {
        if (const qor::xml::tree* infos = mCall->findSipHeader("Call-Info-List")) {
            for (const qor::xml::tree& info : infos->children) {
                const auto& params = info.children.get("Params").attributes;
                int32_t seconds = 0;
                // An entry without a readable number is skipped and the next one tried, so "x"
                // followed by "7" gives 7.
                if (params.find_index("answer-after") < 0 ||
                    !qor::parse_int32(seconds, params.get("answer-after").value))
                    continue;
                // A negative value ends the header search but not the method: "-1" followed by "7"
                // goes on to the account's setting. Zero is valid and is returned.
                if (seconds < 0)
                    break;
                return seconds;
            }
        }
    }
    if (Environment::isOnText(account.property("appInitiatedAutoAnswerEnabled"))) {
        int32_t seconds = 0;
        if (qor::parse_int32(seconds, account.property("autoAnswerTimeoutInSeconds")))
            return seconds;
    }
    return {};
}

void Sip::notifyStateChanged(qor::location where)
{
    // The forward a placeholder was asked for, once its INVITE is here; forwarding reports the change itself.
    if (mPendingForward.has_value() && protocolCallOffered()) {
        const ForwardTarget target = *mPendingForward;
        // The target is copied and the pending forward reset before forwarding, because forwarding
        // notifies again and would otherwise enter this branch a second time.
        mPendingForward.reset();
        forward(target);
        return;
    }
    Siphone::notifyStateChanged(where);
    // Repeated on each ordinary notification, since a placeholder has no Call-ID until its
    // protocol call arrives.
    recordCallIds();
}

void Sip::failPlaceholder(qor::array_const_ref<char> errorCode)
{
    if (!isPlaceholder())
        return;
    // The transition records the result; the code, which no response gives, is set first.
    if (const CallEventPointer& failed = event())
        failed->setCallErrorCode(errorCode);
    setPlaceholderState(State::Error);
    notifyStateChanged(QOR_LOCATION);
}

void Sip::connectProtocolCallbacks()
{
    // The base class connects its callbacks first. Without a protocol call there is nothing more
    // to connect.
    Siphone::connectProtocolCallbacks();
    if (!mCall)
        return;
    mCall->setRemotePartyChangedCallback(qor::callback<void()>([this] { notifyStateChanged(QOR_LOCATION); }));
    mCall->setTransferOfferedCallback(qor::callback<void()>([this] { notifyTransferOffered(); }));
}

void Sip::recordCallIds()
{
    const CallEventPointer& call = event();
    if (!call)
        return;
    const qor::string id = callId();
    // An empty id never overwrites one recorded earlier.
    if (!id.empty()) {
        call->attributes.setText("callId", id);
        call->markModified();
    }
    const qor::xml::tree* pushId = mCall ? mCall->findSipHeader("X-Push-ID") : nullptr;
    // The header takes precedence over the Call-ID. If it is present but empty, "pushCallId" keeps
    // its value; only a missing header lets the Call-ID stand in.
    if (pushId) {
        if (!pushId->text.empty())
            call->attributes.setText("pushCallId", pushId->text);
    } else if (!id.empty()) {
        call->attributes.setText("pushCallId", id);
    }
}
} // namespace Call
