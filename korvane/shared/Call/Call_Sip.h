// The engine call of a SIP account over a call of its phone user agent.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_Siphone.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_optional.h"
#include "sipua/Sip_Call.h"

namespace Siphone
{
struct Sip;
template <typename Protocol>
class Call;
} // namespace Siphone
namespace Softphone::EventHistory
{
class Storage;
}
namespace Sip
{
struct UriParts;
}
namespace Registrator
{
struct Account;
}

namespace Call
{
using CallEventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>;

// The party of a SIP address: its generic URI (scheme, user, host and port) and its display name.
Softphone::EventHistory::RemoteUser remoteUserOf(const ::Sip::UriParts& address);

// An engine call over a SIP call of the account's phone user agent, with the call's history event: the phone call
// object with what SIP adds (the Call-ID attributes, the remote-party callback, the INVITE's auto-answer request).
// Runs on the engine's loop thread; the call repository owns it once the agent has handed it over.
class Sip : public Siphone<::Siphone::Sip>
{
public:
    // A placeholder for a call the agent makes or receives later.
    Sip(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type initial, bool incoming,
        qor::string agentId, qor::string accountId);
    // An incoming call also records its Call-ID attributes.
    Sip(qor::auto_ptr<::Siphone::Call<::Siphone::Sip>> call, CallEventPointer event,
        Softphone::EventHistory::Storage* storage, bool incoming = false);
    ~Sip() override;

    Sip* asSip() noexcept override { return this; }
    const Sip* asSip() const noexcept override { return this; }
    qor::string callId() const override;
    const ::Sip::UriParts* remoteIdentity() const override;

    // The seconds after which the ringing call answers itself: the INVITE's Call-Info "answer-after" when
    // `allowHeader`, else the account's "autoAnswerTimeoutInSeconds" when "appInitiatedAutoAnswerEnabled" is on;
    // none otherwise.
    qor::optional<int32_t> answerAfter(bool allowHeader, const Registrator::Account& account) const;

    void notifyStateChanged(qor::location where) override;
    // A placeholder that its agent refuses before any request: it reports Error from now on, its event recording
    // the error code. A call that is no placeholder is left as it is.
    void failPlaceholder(qor::array_const_ref<char> errorCode);

    // Transfers and forwarding (Call_Sip_Transfer.cpp). A blind transfer goes only over a confirmed dialog without
    // a running transfer, to the party the call's agent would call for the event; an attended one needs both calls
    // established. A successful transfer marks the event ("callResult" 2048, "xfr" user@host) and hangs up with
    // "Transfer successful" unless the account's "autoHangupOnSuccessfulTransfer" is off; a failed one resumes the
    // call. Each outcome is reported once.
    bool transferTo(const CallEventPointer& target) override;
    bool transferAttended(Base& other) override;
    bool hasTransferOffer() const override { return mHasTransferOffer; }
    void clearTransferOffer() override;
    CallEventPointer transferOfferEvent() const override { return mTransferOfferEvent; }
    // The new outgoing call of the peer's offered transfer, held unless `holdState` is active; null without one.
    qor::auto_ptr<Base> acceptTransferOffer(int32_t holdState, const DesiredMedia& media) override;
    void notifyTransferOffered() override;
    // A placeholder keeps the target until its INVITE comes; a ringing call is redirected by 302 at once.
    bool forwardIncomingTo(const ForwardTarget& target) override;
    bool forwardIncoming(const CallEventPointer& target) override;
    // A parsed address as a forwarding target.
    static ForwardTarget forwardTargetOf(const ::Sip::UriParts& address);
    // The ringing call redirected by 302 to the target; false outside the ringing states.
    bool forward(const ForwardTarget& target);
    // The completion of both transfers.
    void transferCompleted(bool success);
    // The address the call's agent would call for the event; null without one.
    qor::auto_ptr<::Sip::UriParts> targetAddressFor(const Softphone::EventHistory::CallEvent& event) const;
    const ::Sip::UriParts& currentTransferTarget() const noexcept { return mTransferTarget; }

    // The received SIP headers (Call_Sip_Headers.cpp): the header of the last received message, or null; all of
    // the call's stored headers (null without a protocol call); the status line of the final INVITE response.
    const qor::xml::tree* findSipHeader(qor::array_const_ref<char> name) const;
    const qor::xml::tree* sipHeaders() const;
    ::Sip::Call::CodeAndPhrase inviteResponseStatusLine() const;
    // "X-Zunt-DialAction" as received; empty without it.
    qor::string dialAction() const override;
    // An empty location-update INFO in a confirmed dialog; while the call still rings, the ringing again.
    void sendLocationUpdate() override;
    // A new `Group::Sip`.
    qor::shared_ptr<Group::Base> createGroup() override;
    // The digit by INFO, when the dialog carries INFO and, for secured media, the signalling is encrypted.
    bool sendDtmfInfo(char digit, int32_t milliseconds) override;

protected:
    void connectProtocolCallbacks() override;

private:
    // "callId" and "pushCallId" of the event.
    void recordCallIds();

    ::Sip::UriParts mTransferTarget;
    bool mHasTransferOffer = false;
    CallEventPointer mTransferOfferEvent;
    // A forward asked for before the INVITE came.
    qor::optional<ForwardTarget> mPendingForward;
};
} // namespace Call
