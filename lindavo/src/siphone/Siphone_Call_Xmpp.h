// The Jingle voice call the engine drives: the peer's session-initiate or our own, the Jingle session, their
// states as call states, and offer/answer with the media session both ways.
#pragma once

#include "siphone/Siphone_BasicCall.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"

#include "xmpp/Xmpp.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>

namespace Siphone
{
// A Jingle call of the phone: the XMPP call joined to its media session. Runs on the engine's loop thread, its media on
// the media threads; the engine's call owns it, and the phone user agent outlives it.
template <>
class Call<Xmpp> final : public Private::DialogCall
{
public:
    // Outgoing: numbered from the registry; the session-initiate goes once our offer is ready.
    Call(UserAgentPrivate<Xmpp>& agent, ::Xmpp::Jid peer, Rtp::HoldState hold, Rtp::MediaKinds media);
    // Incoming, for the peer's session-initiate.
    Call(UserAgentPrivate<Xmpp>& agent, qor::auto_ptr<::Xmpp::IncomingCall> incoming, Rtp::HoldState hold,
         Rtp::MediaKinds media);
    // A pending session-initiate is refused as busy; a running session is terminated.
    ~Call() override;

    // Answers the session-initiate once our answer is ready; a call that already ended stays as it is.
    void acceptIncoming(Rtp::HoldState hold, Rtp::MediaKinds media);
    void ringing();
    // Each refusal keeps the call in its incoming state until the engine deletes it.
    void rejectBusy();
    void rejectNotAcceptable();
    // As for SIP, over the session-initiate's offer while we hold it, else the session's.
    bool theirOfferSupports(Rtp::MediaKinds media) const;

    const ::Xmpp::Jid& remoteParty() const noexcept { return mPeer; }
    const XmppUserAgentSettings& settings() const noexcept { return mAgent->settings(); }
    ::Xmpp::Call* xmppCall() const noexcept { return mXmppCall.get(); }
    ::Xmpp::IncomingCall* incomingCall() const noexcept { return mIncoming.get(); }
    UserAgentPrivate<Xmpp>& agent() const noexcept { return *mAgent; }

    // For the user agent that goes: the queued call's session-initiate is dropped unanswered.
    void ignoreIncoming();
    void incomingCallStateChanged();

private:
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

    static qor::auto_ptr<Rtp::Session> newSession(UserAgentPrivate<Xmpp>& agent, Rtp::Direction direction,
                                                  Rtp::HoldState hold, Rtp::MediaKinds media);
    void registered(qor::array_const_ref<char> direction);
    void subscribeIncoming();
    void keepXmppCall(qor::auto_ptr<::Xmpp::Call> call);
    void callStateChanged();
    void subscribeTheirOffer();
    void theirOfferChanged();
    void ourOfferAnswered();

    Counted<UserAgentPrivate<Xmpp>> mAgent;
    ::Xmpp::Jid mPeer;
    qor::auto_ptr<::Xmpp::IncomingCall> mIncoming;
    qor::auto_ptr<::Xmpp::Call> mXmppCall;
    qor::shared_ptr<Private::Shared::CallEntry> mRegistration;
};
} // namespace Siphone
