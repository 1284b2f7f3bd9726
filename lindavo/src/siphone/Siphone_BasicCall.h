// The common base of the phone's protocol calls: call states, termination, SDP offer/answer between the media
// session and the signalling, and the media services the engine's call object uses.
#pragma once

#include "rtp/Rtp_Session.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "protocols/qor_sdp.h"

#include <cstdint>

namespace Siphone
{
class CallGroup;

namespace Private
{
// One call of the phones, SIP or XMPP: its state and termination, the SDP offer/answer between its media session and
// its signalling, and the media services the engine's call object uses. Runs on the engine's loop thread; its call
// entry in the registry keeps it, shared with the engine's call object.
class BasicCall
{
public:
    enum class State : int32_t
    {
        IncomingActive = 0,
        IncomingActiveStartingEarlySession = 1,
        IncomingActiveWithEarlySession = 2,
        IncomingRejected = 3,
        IncomingMissed = 4,
        IncomingIgnored = 5,
        IncomingForwarded = 6,
        IncomingReplacedAnotherCall = 7,
        Trying = 8,
        Ringing = 9,
        Established = 10,
        Terminated = 11,
        Unauthorized = 12,
        CalledPartyBusy = 13,
        RedirectedToAlternativeService = 14,
        Error = 15,
    };

    enum class TerminationReason : int32_t
    {
        Terminated = 0,
        Unauthorized = 1,
        CalledPartyBusy = 2,
        RedirectedToAlternativeService = 3,
        IncomingRejected = 4,
        IncomingMissed = 5,
        IncomingIgnored = 6,
        IncomingForwarded = 7,
        IncomingReplacedAnotherCall = 8,
        ReplacedByAnotherCall = 9,
        SignalingError = 10,
        LogicError = 11,
        RtpError = 12,
        BadRtpState = 13,
        RtpStartFailed = 14,
        RtpUpdateFailed = 15,
    };

    using ErrorEntry = qor::error_stack::entry;
    using ErrorList = qor::array<ErrorEntry>;
    using SignallingChannel = Rtp::HintAddresses::SignallingChannel;
    using SignallingChannelCallback = qor::callback<void(const SignallingChannel&)>;
    using SignallingChannelFilter = qor::callback<bool(const SignallingChannel&)>;
    using Description = qor::sdp::session_description;

    // "!!!" outside the tables.
    static qor::array_const_ref<char> stateName(State state) noexcept;
    static qor::array_const_ref<char> reasonText(TerminationReason reason) noexcept;
    static constexpr double defaultAudioEnergyUpdatePeriod() noexcept { return 0.25; }
    // The states in which the signalling is released and the session gone.
    static constexpr bool isFinal(State state) noexcept
    {
        return (state >= State::IncomingRejected && state <= State::IncomingReplacedAnotherCall) ||
               state >= State::Terminated;
    }
    // The smallest, over 48000, 16000 and 8000 Hz, of floor(seconds * rate) * 500 / rate.
    static int64_t roundedDuration(double seconds) noexcept;
    // Whether the offer has an acceptable stream, under the account's Wi-Fi codecs, of each audio and video kind
    // asked for; false without an offer or such a kind.
    static bool offerSupports(Rtp::Shared& rtp, const Rtp::Settings& settings, const Description* offer,
                              Rtp::MediaKinds media);

    BasicCall(const BasicCall&) = delete;
    BasicCall& operator=(const BasicCall&) = delete;

    State callState() const noexcept { return mState; }
    const ErrorList& errors() const noexcept { return mErrors; }
    Rtp::Session* session() const noexcept { return mSession.get(); }
    const qor::string& incidentContext() const noexcept { return mOrigin; }
    uint32_t sessionNumber() const noexcept { return mSessionNumber; }
    const SignallingChannel& signallingChannel() const noexcept { return mSignallingChannel; }

    // The owner's callback; replacing one cancels its pending notification, and setting it does not fire.
    void setStateCallback(qor::callback<void()> callback);
    void terminate(TerminationReason reason);
    void logEvent(qor::array_const_ref<char> name);

    // Media services.
    void setSignallingChannelFilter(SignallingChannelFilter filter) { mFilter = std::move(filter); }
    void networkParametersChanged();
    void hold();
    void unhold();
    // {Held, Active} without a session.
    Rtp::Session::HoldStates holdState() const noexcept;
    void setDesiredMedia(Rtp::MediaKinds media);
    Rtp::MediaKinds mediaInEffect() const noexcept { return mMediaInEffect; }
    void setIncomingAudioEnergyUpdatePeriod(double seconds);
    void setOutgoingAudioEnergyUpdatePeriod(double seconds);
    double incomingAudioEnergyUpdatePeriod() const noexcept { return mIncomingEnergyPeriod; }
    double outgoingAudioEnergyUpdatePeriod() const noexcept { return mOutgoingEnergyPeriod; }
    // The owner's callback runs once per report of the session and sets itself again for the next; replacing a
    // callback that waits keeps the report it waits for.
    void setIncomingAudioEnergyCallback(qor::callback<void()> callback);
    void setOutgoingAudioEnergyCallback(qor::callback<void()> callback);
    // 0 without a session.
    int32_t incomingAudioEnergy() const;
    int32_t outgoingAudioEnergy() const;
    void setMohSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource> source);
    // The owner's callbacks for the session's hold-state and media-status reports: each runs once per report, and
    // the owner sets it again for the next; replacing one cancels its pending report. A new session reports to them.
    void setHoldStateCallback(qor::callback<void()> callback);
    void setMediaStatusCallback(qor::callback<void()> callback);
    void forceOurOffer();
    bool isMediaSecured(bool withoutSession);
    // Whether the session negotiated a telephone-event payload type; false without a session.
    bool rtpTelephoneEventAvailable() const;
    // The text messages and outcomes the session delivered, oldest first; each notifier fires on arrival.
    void setIncomingTextMessageCallback(qor::callback<void()> callback);
    void setTextMessageResultCallback(qor::callback<void()> callback);
    qor::auto_ptr<Rtp::Session::TextMessage> takeIncomingTextMessage();
    qor::auto_ptr<Rtp::Session::TextMessageResult> takeTextMessageResult();

    // The session's status records; defaults without a session.
    void audioFlowStatus(Rtp::Session::MediaStatus& audio, Rtp::Session::MediaStatus& video);
    void mediaSecurityStatus(Rtp::Session::SecurityStatus& audio, Rtp::Session::SecurityStatus& video);
    Rtp::Session::NatTraversalStatus natTraversalStatus();
    // The session's figures, its counters with those of the sessions the call gave up added; without a session
    // the record as given.
    Rtp::Session::Statistics& statistics(Rtp::Session::Statistics& record);

    void joinGroup(BasicCall& other);
    void leaveGroup();
    const qor::shared_ptr<CallGroup>& group() const noexcept { return mGroup; }

protected:
    // The origin is the user agent's; the subclass's word and the call's address follow it.
    BasicCall(const qor::shared_ptr<qor::message::dispatcher>& dispatcher, qor::auto_ptr<Rtp::Session> session,
              qor::array_const_ref<char> origin, qor::array_const_ref<char> word);
    virtual ~BasicCall();

    // Null, dropping the callback: no addresses are delivered.
    virtual qor::auto_ptr<qor::handle> doSignallingChannelAddresses(SignallingChannelCallback callback);
    // The name of the signalling call's state.
    virtual qor::array_const_ref<char> state() const = 0;
    virtual void error(ErrorList& list) = 0;
    // True when the offer was sent or handed on.
    virtual bool makeOffer(const Description& offer) = 0;
    virtual void earlyAnswer(qor::auto_ptr<Description> answer) = 0;
    // Null: no answer could be made.
    virtual void answerTheirOffer(qor::auto_ptr<Description> answer) = 0;
    virtual void releaseSignalling(TerminationReason reason) = 0;
    virtual void requestPictureFastUpdate();
    // The received INVITE of an incoming call: whether it still waits for our decision, and its offer.
    virtual bool incomingPending() const { return true; }
    virtual const Description* incomingOffer() const { return nullptr; }

    void setState(State state);
    void addError(const qor::error_code& error, qor::location where, qor::array_const_ref<char> note);
    void setErrors(ErrorList errors);

    // Offer/answer steps.
    void rtpStateChanged();
    void startOutgoingOffer();
    void beginAccept();
    void startEarlySession(Rtp::HoldState hold, Rtp::MediaKinds media,
                           qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource> ringBack);
    void theirOffer(const Description* offer);
    void provisionalResponse(const Description* answer, bool early);
    void theirAnswer(const Description* answer);

    // Replaces the session; the state becomes Trying for an outgoing one, else IncomingActive.
    void setRtpSession(qor::auto_ptr<Rtp::Session> session, bool outgoing);
    // Our offer was refused: the session rolls back and our offer becomes the session's current one.
    void ourOfferFailed();
    // The continuation runs once, posted, with the addresses that arrived or those the call holds.
    void withSignallingChannelAddresses(qor::callback<void()> continuation);
    void requestSignallingChannelAddresses();
    void signallingChannelAddressesReceived(const SignallingChannel& channel);

    const qor::shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept { return mDispatcher; }
    const Description* ourOffer() const noexcept { return mOurOffer.get(); }

private:
    friend class Siphone::CallGroup;

    // A callback running the method on this call.
    qor::callback<void()> bound(void (BasicCall::*method)());

    void wireSession();
    void subscribeSessionState();
    void incomingTextMessages();
    void textMessageResults();
    void sessionWantsKeyFrame();
    void subscribeEnergyReport(bool incoming);
    // The session reports to the owner's hold-state and media-status callbacks that wait.
    void subscribeSessionReports();
    void setEnergyCallback(bool incoming, qor::callback<void()> callback);
    // The session's last figures join the call's counters, then it goes.
    void retireSession();
    void earlySessionAddressesArrived();
    void networkParametersChangedDelayed();
    void networkParametersChangedWithUpdatedHintAddresses();

    qor::shared_ptr<qor::message::dispatcher> mDispatcher;
    SignallingChannelFilter mFilter;
    uint32_t mSessionNumber = 0;
    qor::string mOrigin;
    // Datagrams and bytes received, packets and bytes sent by the sessions given up.
    uint32_t mAccumulated[4] = {};
    State mState = State::IncomingActive;
    ErrorList mErrors;
    Rtp::MediaKinds mMediaInEffect = 0;
    double mIncomingEnergyPeriod = defaultAudioEnergyUpdatePeriod();
    double mOutgoingEnergyPeriod = defaultAudioEnergyUpdatePeriod();
    qor::message::notifier mStateNotifier;
    qor::message::notifier mIncomingEnergyNotifier;
    qor::message::notifier mOutgoingEnergyNotifier;
    qor::message::notifier mHoldStateNotifier;
    qor::message::notifier mMediaStatusNotifier;
    qor::ring_queue<qor::auto_ptr<Rtp::Session::TextMessage>> mTextMessages;
    qor::message::notifier mTextMessageNotifier;
    qor::ring_queue<qor::auto_ptr<Rtp::Session::TextMessageResult>> mTextMessageResults;
    qor::message::notifier mTextMessageResultNotifier;
    qor::auto_ptr<Rtp::Session> mSession;
    qor::auto_ptr<Description> mOurOffer;
    qor::shared_ptr<CallGroup> mGroup;
    SignallingChannel mSignallingChannel;
    qor::auto_ptr<qor::handle> mAddressRequest;
    qor::message::notifier mContinuation;
    qor::message::notifier mNetworkChange;
    qor::message::sender mSender;
};

// A call over a signalling dialog, SIP or Jingle: the offer and answer steps both kinds share, over what each says
// of its incoming offer and its dialog. Runs on the engine's loop thread; owned like every phone call.
class DialogCall : public BasicCall
{
protected:
    using BasicCall::BasicCall;

    // Before the call is established our offer accepts the incoming call, or places the outgoing one; after, it
    // goes in the dialog when the dialog can take one.
    bool makeOffer(const Description& offer) final;
    // The incoming call is accepted with the answer; in an established dialog the answer goes, or a refusal.
    void answerTheirOffer(qor::auto_ptr<Description> answer) final;
    // The peer's offer in the dialog reaches an idle session; a busy one refuses it. Without an offer the peer
    // asks for ours.
    void theirDialogOffer(const Description* offer);
    // The dialog's answer to our offer, or the roll-back when none came.
    void ourOfferAnsweredBy(const Description* answer);

    // Whether an incoming call is held; `acceptIncoming` accepts it with our description and gives it up for
    // the dialog it made.
    virtual bool hasIncoming() const noexcept = 0;
    virtual void acceptIncomingWith(const Description& ours) = 0;
    // A new outgoing dialog with the offer.
    virtual void placeCall(const Description& offer) = 0;
    virtual bool dialogCanMakeOffer() const = 0;
    virtual void sendOffer(const Description& offer) = 0;
    virtual bool dialogEstablished() const = 0;
    // Null: their offer is refused.
    virtual void answerInDialog(const Description* answer) = 0;
};
} // namespace Private

// The call states and termination reasons under the names the engine uses.
using CallState = Private::BasicCall::State;
using TerminationReason = Private::BasicCall::TerminationReason;

// Calls whose media sessions are mixed together; the last member to leave dissolves it. Runs on the engine's loop
// thread; shared by its member calls.
class CallGroup
{
public:
    CallGroup() { mMembers.reserve(2); }

    void add(Private::BasicCall& call);
    void setActive(bool active);
    bool active() const noexcept { return mActive; }
    qor::array_const_ref<Private::BasicCall*> members() const noexcept { return mMembers; }

private:
    friend class Private::BasicCall;

    // The session of the last member that has one, searched from the end.
    Rtp::Session* lastSession() const noexcept;

    qor::array<Private::BasicCall*> mMembers;
    bool mActive = true;
};
} // namespace Siphone
