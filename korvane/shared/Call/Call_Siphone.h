// The engine call over a protocol call of the phone user agent, SIP or XMPP: placeholder mode, the hand-over of
// the protocol call, the state mapping, answering and ending, and the call event's record of each transition.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_WithSecurity.h"
#include "EventHistory/EventHistory_Event.h"
#include "Rtp/Rtp_NetworkInterfaces.h"
#include "Tones/ToneGenerator_Base.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "net/qor_net_interfaces.h"
#include "rtp/Rtp_Session.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Siphone
{
struct Sip;
struct Xmpp;
template <typename Protocol>
class Call;
class CallGroup;
namespace Private
{
class BasicCall;
}
} // namespace Siphone
namespace Softphone::EventHistory
{
class Storage;
}
namespace Sip
{
class Warning;
}
namespace qor::xml
{
class trees;
}

namespace Call
{
// What the call event records of a change of state: one row per (earlier states, new state, who ended the call).
namespace Transition
{
enum class From : int32_t
{
    // Trying, Ringing.
    outgoing,
    // IncomingAnswered, IncomingTrying, IncomingRinging, IncomingIgnored.
    incoming,
};
enum class Cause : int32_t
{
    any,
    locallyEnded,
    remotelyEnded,
};
struct Row
{
    From from;
    // Unknown stands for every new state without a row of its own.
    State::Type to;
    Cause cause;
    // The "callResult"; 0 records nothing.
    int32_t result;
};

// The rows in the order they are matched.
qor::array_const_ref<Row> table() noexcept;
// The result the table gives; 0 for a pair it does not record (also for the same state twice).
int32_t resultOf(State::Type from, State::Type to, bool locallyEnded) noexcept;
} // namespace Transition

// What a call's network decision reads of the engine: a value the environment fills for one decision.
struct NetworkView
{
    qor::network::interface_snapshot interfaces;
    // Where routes are looked up; borrowed from the engine for the decision.
    qor::network::interface_detector_base* detector = nullptr;
    // The engine's own adjustment of the ordered list; empty without one.
    Softphone::InterfaceRatingFunction rating;
    // The destination whose route names the signalling interface when the channel names no local address.
    qor::network::address reference;
};

// Whether a call using the interface `current` must renegotiate its media after a network change, under the
// strategy "always", "if_different" or "if_needed" (also for any other text) and the "wo" policy, over the view's
// interfaces ordered for its media: with none it must. Logs what it saw and decided. Main thread.
bool decideNetworkChange(qor::array_const_ref<char> strategy, qor::array_const_ref<char> policy,
                         const Rtp::HintAddresses::SignallingChannel& channel, NetworkView view,
                         const Rtp::InterfaceEntry& current);

// What differs between the protocols' calls; each protocol's engine call file defines its own.
namespace Phone
{
using SipCall = ::Siphone::Call<::Siphone::Sip>;
using XmppCall = ::Siphone::Call<::Siphone::Xmpp>;

// The engine state of the protocol call: `ignored` turns ringing into IncomingIgnored, `answered` an incoming
// Trying into IncomingAnswered.
State::Type stateOf(const SipCall& call, bool incoming, bool ignored, bool answered);
State::Type stateOf(const XmppCall& call, bool incoming, bool ignored, bool answered);
// IncomingAnsweredElsewhere when the cancellation said so, else IncomingMissed.
State::Type missedState(const SipCall& call);
State::Type missedState(const XmppCall& call);
// The status code of the final response to our INVITE; empty when there was none.
qor::string finalResponseCode(const SipCall& call);
qor::string finalResponseCode(const XmppCall& call);
void accept(SipCall& call, uint32_t media, qor::xml::trees headers);
void accept(XmppCall& call, uint32_t media, qor::xml::trees headers);
void reject(SipCall& call, qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
            const ::Sip::Warning& warning, const qor::xml::trees& headers);
void reject(XmppCall& call, qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
            const ::Sip::Warning& warning, const qor::xml::trees& headers);
void rejectNotAcceptable(SipCall& call, const ::Sip::Warning& warning);
void rejectNotAcceptable(XmppCall& call, const ::Sip::Warning& warning);
void ring(SipCall& call);
void ring(XmppCall& call);
// Ends the call, the warning going to the peer where the protocol carries one.
void end(qor::auto_ptr<SipCall> call, const ::Sip::Warning& warning);
void end(qor::auto_ptr<XmppCall> call, const ::Sip::Warning& warning);
} // namespace Phone

// An engine call over a protocol call of the phone user agent, which it owns; it exists before the protocol call (a
// placeholder that stores the user's answer until the call is handed over) and after it. Runs on the engine's loop
// thread; the call repository owns it once the agent has handed it over. The instances are `Siphone<Sip>` and
// `Siphone<Xmpp>`.
template <typename Protocol>
class Siphone : public Base
{
public:
    using ProtocolCall = ::Siphone::Call<Protocol>;

    // A placeholder: no protocol call yet, reporting `initial` until one comes.
    Siphone(CallEventPointer event, Softphone::EventHistory::Storage* storage, State::Type initial, bool incoming,
            qor::string agentId, qor::string accountId);
    Siphone(qor::auto_ptr<ProtocolCall> call, CallEventPointer event, Softphone::EventHistory::Storage* storage,
            bool incoming);
    ~Siphone() override;

    // The outgoing protocol call a placeholder waited for; any other object ends the call and returns false.
    bool setCall(qor::auto_ptr<ProtocolCall> call);
    // The incoming protocol call a placeholder waited for, given the answer stored before it came.
    bool setIncomingCall(qor::auto_ptr<ProtocolCall> call);

    State::Type state() const override;
    const qor::string& accountId() const override { return mAccountId; }
    const qor::string& agentId() const noexcept { return mAgentId; }
    const CallEventPointer& event() const noexcept override { return mEvent; }
    bool wasEstablished() const override { return mWasEstablished; }

    bool acceptIncoming(const DesiredMedia& media, const CallEventPointer& groupWith) override;
    bool rejectHere(bool byUser, qor::array_const_ref<char> reason) override;
    bool rejectEverywhere(bool byUser, qor::array_const_ref<char> reason) override;
    // The call handler's own refusals: no extra headers, no "rejectReason".
    bool rejectIncomingWith(bool byUser, qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
                            const ::Sip::Warning& warning);
    bool ignore() override;
    bool silence() override;
    bool ring() override;
    bool hangup(qor::array_const_ref<char> reason) override;

    void notifyStateChanged(qor::location where) override;

    // Media, hold and statistics (Call_Siphone_Media.cpp).
    bool hold(qor::auto_ptr<ToneGenerator::Base> source) override;
    bool unhold() override;
    HoldStates holdStates() const override;
    bool setDesiredMedia(const DesiredMedia& media) override;
    DesiredMedia currentMedia() const override;
    void forceOffer() override;
    bool canStartEarlySession() const override;
    void startEarlySession(const DesiredMedia& media, qor::auto_ptr<ToneGenerator::Base> ringBack) override;
    int32_t dtmfMethods() const override;
    double defaultIncomingEnergyPeriod() const override;
    double incomingEnergyPeriod() const override { return mIncomingEnergyPeriod; }
    void setIncomingEnergyPeriod(double seconds) override;
    int32_t effectiveIncomingEnergyPeriod(double seconds) const override;
    double incomingEnergy() const override;
    double defaultOutgoingEnergyPeriod() const override;
    double outgoingEnergyPeriod() const override { return mOutgoingEnergyPeriod; }
    void setOutgoingEnergyPeriod(double seconds) override;
    int32_t effectiveOutgoingEnergyPeriod(double seconds) const override;
    double outgoingEnergy() const override;
    // Refreshed from the media session at most once a second, logging the jitter line then.
    Statistics statistics() const override;
    CodecInfo codecInfo() const override;
    // From the traversal record of the last media-status report.
    NetworkInfo networkInfo() const override;
    bool isVideoAllowed(int32_t networkType) const override;
    bool offersVideo(int32_t networkType) const override;
    void notifyHoldStateChanged() override;
    void notifyMediaStatusChanged() override;
    // The running averages of the mean jitter and of the period's loss, and when the statistics were refreshed last
    // (absolute seconds, 0 before the first).
    double averageJitter() const noexcept { return mAverageJitter; }
    double averageLoss() const noexcept { return mAverageLoss; }
    double lastStatisticsRefresh() const noexcept { return mLastStatisticsRefresh; }
    // The media records, as refreshed by the last media-status report.
    const Rtp::Session::MediaStatus& audioStatus() const noexcept { return mAudioStatus; }
    const Rtp::Session::MediaStatus& videoStatus() const noexcept { return mVideoStatus; }
    // The security part: the media's security as the last media-status report gave it, and the trust operations
    // on the peer's entry in the engine's ZRTP cache.
    CallWithSecurity* security() noexcept override { return &mSecurity; }
    const CallWithSecurity* security() const noexcept override { return &mSecurity; }
    // Whether a hold asked for before the protocol call came waits for it.
    bool hasPendingHold() const noexcept { return mPendingHoldSource.has_value(); }

    // The protocol call's question on a network change (Call_Siphone_Network.cpp): true when it must renegotiate its
    // media, false when it keeps the interface it uses. Reads "networkChangeResetStrategy", "wo", the engine's
    // interfaces and the media session's interface.
    bool decideNetworkChange(const Rtp::HintAddresses::SignallingChannel& channel);

    // Local conferences over the protocol layer's call groups (Call_GroupSiphone.h).
    void groupWithCall(Base& other) override;
    void leaveGroup() override;
    // The protocol call's group; null without one.
    qor::shared_ptr<::Siphone::CallGroup> callGroupHandle() const;

    ProtocolCall* protocolCall() const noexcept { return mCall.get(); }
    bool isPlaceholder() const noexcept { return mPlaceholder; }
    bool isIncoming() const noexcept { return mIncoming; }
    bool isIgnored() const noexcept { return mIgnored; }
    Softphone::EventHistory::Storage* storage() const noexcept { return mStorage; }

protected:
    // Registers the protocol call's callbacks, each replacing its earlier one; the protocols add theirs.
    virtual void connectProtocolCallbacks();
    // Records the transition in the call event.
    void updateCallEventForStateTransition(State::Type from, State::Type to, qor::location where);
    // What a placeholder reports.
    void setPlaceholderState(State::Type state) noexcept
    {
        if (mPlaceholder)
            mPlaceholderState = state;
    }
    // "incomingVideo" and "outgoingVideo" of the event.
    void setMediaAttributes(const DesiredMedia& media);
    // A `notifyStateChanged` from the loop, cancelled with the call.
    void postStateChanged(qor::location where);
    // The protocol call is still waiting for our answer.
    bool protocolCallOffered() const noexcept;
    // The hold a placeholder stored, carried out on the protocol call now taken; the energy periods passed to it.
    void applyPendingMedia();

    qor::auto_ptr<ProtocolCall> mCall;

private:
    bool reject(bool byUser, qor::array_const_ref<char> reason, const char* codeKey, const char* defaultCode,
                const char* phraseKey, const char* defaultPhrase);
    bool rejectWith(bool byUser, qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
                    const ::Sip::Warning& warning, const qor::xml::trees& headers);
    void takeCall(qor::auto_ptr<ProtocolCall> call);
    void storeEvent();
    void startPostDialProgram();

    CallEventPointer mEvent;
    Softphone::EventHistory::Storage* mStorage;
    qor::string mAgentId;
    qor::string mAccountId;
    bool mIncoming;
    bool mIgnored = false;
    bool mWasEstablished = false;
    State::Type mLastState;
    bool mPlaceholder;
    State::Type mPlaceholderState;
    bool mAutoAnswerPending = false;
    DesiredMedia mAutoAnswerMedia;
    bool mAnswered = false;
    bool mRejectPending = false;
    bool mRejectByUser = false;
    bool mRingPending = false;
    // Music on hold asked for before the protocol call came; an empty optional differs from a null source.
    qor::optional<qor::auto_ptr<ToneGenerator::Base>> mPendingHoldSource;
    double mIncomingEnergyPeriod = 0.25;
    double mOutgoingEnergyPeriod = 0.25;
    // The figures, their averages and the last refresh, updated by the reading itself.
    mutable Statistics mStatistics;
    mutable double mAverageJitter = 0;
    mutable double mAverageLoss = 0;
    mutable double mLastStatisticsRefresh = 0;
    Rtp::Session::MediaStatus mAudioStatus;
    Rtp::Session::MediaStatus mVideoStatus;
    CallWithSecurity mSecurity{*this, nullptr};
    Rtp::Session::NatTraversalStatus mNatStatus;
    // Cancelled with the call.
    qor::message::sender mSender;
};

extern template class Siphone<::Siphone::Sip>;
extern template class Siphone<::Siphone::Xmpp>;
} // namespace Call
