// The SIP call the engine drives: the received INVITE or our own, the dialog, their states as call states,
// offer/answer with the media session, early media, Replaces, transfers, headers and in-call INFO.
#pragma once

#include "siphone/Siphone_BasicCall.h"
#include "siphone/Siphone_UserAgent.h"

#include "sipua/Sip_Call.h"
#include "sipua/Sip_IncomingCall.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Siphone
{
// A SIP call of the phone: the SIP call joined to its media session. Runs on the engine's loop thread, its media on the
// media threads; the engine's call owns it, and the phone user agent outlives it.
template <>
class Call<Sip> final : public Private::DialogCall
{
public:
    // Outgoing: numbered from the registry, the INVITE sent once the addresses and our offer are ready.
    Call(UserAgentPrivate<Sip>& agent, ::Sip::UriParts target, Rtp::HoldState hold, Rtp::MediaKinds media,
         qor::xml::trees headers, ::Sip::Call::Referral referral);
    // Incoming, for a received INVITE.
    Call(UserAgentPrivate<Sip>& agent, qor::auto_ptr<::Sip::IncomingCall> incoming, Rtp::HoldState hold,
         Rtp::MediaKinds media);
    // A pending INVITE is refused with 486 and the hang-up warning; an established dialog gets its BYE.
    ~Call() override;

    // Answers the INVITE once our answer (or, for an offerless INVITE, our offer) is ready.
    void acceptIncoming(Rtp::HoldState hold, Rtp::MediaKinds media, qor::xml::trees headers);
    // Early media: 183 with our early answer once it is ready.
    void startEarlySession(Rtp::HoldState hold, Rtp::MediaKinds media,
                           qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource> ringBack);
    void ringing();
    void reject(qor::array_const_ref<char> code, qor::array_const_ref<char> phrase, const ::Sip::Warning& warning,
                const qor::xml::trees& headers);
    void rejectBusy(const ::Sip::Warning& warning, const qor::xml::trees& headers);
    void rejectNotAcceptable(const ::Sip::Warning& warning);
    void redirect(const ::Sip::UriParts& target);

    // Blind transfer; the completion reports the outcome.
    void transferTo(const ::Sip::UriParts& target, qor::callback<void(bool)> completion);
    // Attended transfer to the other call's peer; false, posted, unless that call is established.
    void transferTo(Call<Sip>& other, qor::callback<void(bool)> completion);
    void setTransferOfferedCallback(qor::callback<void()> callback);
    // The peer's transfer target; null without a dialog.
    qor::auto_ptr<::Sip::UriParts> transferTarget() const;
    // The new outgoing leg of the peer's transfer; null without a dialog.
    qor::auto_ptr<Call<Sip>> acceptTransferOffer(Rtp::HoldState hold, Rtp::MediaKinds media);
    void rejectTransferOffer();

    void setRemotePartyChangedCallback(qor::callback<void()> callback);
    void setRemoteHoldRequestCallback(qor::callback<void()> callback);
    void setRemoteUnholdRequestCallback(qor::callback<void()> callback);
    // Given by the engine before it deletes the call.
    void setHangUpWarning(const ::Sip::Warning& warning) { mHangUpWarning = warning; }

    // The dialog's, else the INVITE's, else those saved when the signalling ended.
    const qor::xml::tree& sipHeaders() const;
    const qor::xml::tree* findSipHeader(qor::array_const_ref<char> name) const;
    qor::string callId() const;
    // Whether the peer's current offer (the INVITE's while we hold it, else the dialog's) has an acceptable
    // stream, under the account's Wi-Fi codecs, of each audio and video kind asked for; false without an offer
    // or such a kind.
    bool theirOfferSupports(Rtp::MediaKinds media) const;
    // While the INVITE waits for our answer: whether its offer has a video stream with a port that the account's
    // codecs of the network kind accept.
    bool theirOfferHasVideo(Rtp::NetworkType kind) const;
    // Whether early media may start: the call is IncomingActive, its INVITE offered and replaces no call, and the
    // account allows early sessions for incoming calls.
    bool canStartEarlySession() const;

    const ::Sip::UriParts& remoteParty() const noexcept { return mRemoteParty; }
    const ::Sip::StirVerification& callerVerification() const noexcept { return mCallerVerification; }
    const ::Sip::Reason& cancelReason() const noexcept { return mCancelReason; }
    const ::Sip::Call::CodeAndPhrase& finalStatusLine() const noexcept { return mFinalStatusLine; }
    const SipUserAgentSettings& settings() const noexcept { return mAgent->settings(); }
    ::Sip::Call* sipCall() const noexcept { return mSipCall.get(); }
    ::Sip::IncomingCall* incomingCall() const noexcept { return mIncoming.get(); }

    // DTMF by INFO: only over an encrypted channel when the media is secured.
    bool canSendDtmfInfo();
    void sendDtmfInfo(int32_t key, int32_t duration);

    // For the user agent: whether this call is the one an INVITE's Replaces names, and its take-over.
    bool matchesReplaces(qor::array_const_ref<char> key) const;
    void takeOver(qor::auto_ptr<::Sip::IncomingCall> incoming, ::Sip::UriParts caller);
    // The queued call's INVITE is dropped unanswered: the user agent is going.
    void ignoreIncoming();
    // Runs the incoming call's state once, as a fresh INVITE's handler does.
    void incomingCallStateChanged();
    qor::auto_ptr<::Sip::IncomingCall> takeIncomingCall();
    UserAgentPrivate<Sip>& agent() const noexcept { return *mAgent; }

private:
    qor::auto_ptr<qor::handle> doSignallingChannelAddresses(SignallingChannelCallback callback) override;
    qor::array_const_ref<char> state() const override;
    void error(ErrorList& list) override;
    void earlyAnswer(qor::auto_ptr<Description> answer) override;
    void releaseSignalling(TerminationReason reason) override;
    void requestPictureFastUpdate() override;
    bool incomingPending() const override;
    const Description* incomingOffer() const override;
    bool hasIncoming() const noexcept override;
    void acceptIncomingWith(const Description& ours) override;
    void placeCall(const Description& offer) override;
    bool dialogCanMakeOffer() const override;
    void sendOffer(const Description& offer) override;
    bool dialogEstablished() const override;
    void answerInDialog(const Description* answer) override;

    static qor::auto_ptr<Rtp::Session> newSession(UserAgentPrivate<Sip>& agent, uint32_t number,
                                                  Rtp::Direction direction, Rtp::HoldState hold, Rtp::MediaKinds media,
                                                  qor::array_const_ref<char> origin);
    void registered(qor::array_const_ref<char> direction);
    void start();
    void subscribeIncoming();
    void subscribeSipCall();
    void setSipCall(qor::auto_ptr<::Sip::Call> call);
    void callStateChanged();
    void theirOfferChanged();
    void subscribeTheirOffer();
    void callOurOfferAnswered();
    void retryOurOffer();
    void remoteContactChanged();
    void infoReceived(qor::auto_ptr<qor::xml::tree> request);
    // Ends a dialog: with its BYE when it is established and the peer did not end it.
    static void endDialog(qor::auto_ptr<::Sip::Call> call, const ::Sip::Warning& warning);
    void refuseIncoming(const ::Sip::Warning& warning, bool busy);

    Counted<UserAgentPrivate<Sip>> mAgent;
    ::Sip::UriParts mRemoteParty;
    qor::auto_ptr<::Sip::IncomingCall> mIncoming;
    qor::auto_ptr<::Sip::Call> mSipCall;
    qor::auto_ptr<::Sip::Call> mReplacedSipCall;
    ::Sip::StirVerification mCallerVerification;
    qor::xml::trees mExtraHeaders;
    qor::xml::tree mSavedHeaders;
    ::Sip::Call::CodeAndPhrase mFinalStatusLine;
    ::Sip::Call::Referral mReferral;
    ::Sip::Reason mCancelReason;
    ::Sip::Warning mHangUpWarning;
    qor::message::sender mFailureSender;
    qor::message::sender mRetrySender;
    qor::shared_ptr<Private::Shared::CallEntry> mRegistration;
    bool mTheirOfferPending = false;
    bool mCallIdOwner = false;
    bool mTransferCallbackSet = false;
    qor::message::notifier mTransferOffered;
    qor::message::notifier mRemotePartyChanged;
    qor::message::notifier mRemoteHoldRequest;
    qor::message::notifier mRemoteUnholdRequest;
};
} // namespace Siphone
