// The engine's object for one call, whatever its protocol: its state, notifications, auto-answer deadline,
// recording, hold with music and codec description, with the values its operations exchange.
#pragma once

#include "Call/Call_State.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <atomic>
#include <cstdint>
#include <utility>

class CallHandler;
namespace Sip
{
struct UriParts;
}
namespace Recorder
{
class Controller;
class Factory;
} // namespace Recorder
namespace ToneGenerator
{
class Base;
}
namespace Registrator
{
struct Account;
}
namespace Softphone::EventHistory
{
class EventProcessor;
}
namespace Rtp::HintAddresses
{
struct SignallingChannel;
}
namespace Rtp::Bridge::Zrtp
{
class ICache;
}

namespace Call
{
using CallEventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>;

class Base;
class Dummy;
class Sip;
class SipDelayed;
class SipPushed;
class Xmpp;
class Repository;
class CallWithOneWayAudio;
class CallWithRateCheck;
class CallWithSecurity;
struct NetworkView;
namespace Group
{
class Base;
}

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

// The local and remote side of a call's hold: 0 no media session, 1 active, 3 held.
struct HoldStates
{
    static constexpr int32_t none = 0;
    static constexpr int32_t active = 1;
    static constexpr int32_t held = 3;

    int32_t local = none;
    int32_t remote = none;
};

// 0 not recording, 1 recording, 2 paused; the seconds written so far.
struct RecordingState
{
    int32_t state = 0;
    double duration = 0;
};

// The codecs a call's media use, audio and video.
struct CodecInfo
{
    struct Half
    {
        bool sending = false;
        bool receiving = false;
        qor::string codecs[2];
        // "?" for a codec the media layer does not know.
        qor::string displayNames[2];
    };
    Half audio;
    Half video;
};

// The network the call's media leave by: the interface of the selected local candidate, by its system name and by
// its label (the one to show when it is not empty), and whether a NAT, and a symmetric one, was found on the way.
// A value, copied from what the media session last reported.
struct NetworkInfo
{
    qor::string interfaceName;
    qor::string interfaceLabel;
    bool natDetected = false;
    bool symmetricNatDetected = false;
};

// The call's media figures: its packet counters and the media session's latest reading. The protocol calls fill
// them.
struct Statistics
{
    int64_t packetsReceived = 0;
    int64_t bytesReceived = 0;
    int64_t packetsSent = 0;
    int64_t bytesSent = 0;
    uint32_t clockRate = 0;
    // Interarrival jitter in media clock units.
    double jitterMaximum = 0;
    double jitterMean = 0;
    // Percent.
    int32_t packetLoss = 0;
    int32_t periodLoss = 0;
    // Microseconds.
    int64_t networkJitter = 0;
    int64_t audioJitter = 0;
    // Milliseconds; -1 while no round trip was measured.
    int32_t lastRoundTrip = -1;
    int32_t meanRoundTrip = -1;
};

// Where a ringing call is forwarded: an address's scheme, display name, user, host and port, and a text of the
// address's other users that forwarding ignores. A value.
struct ForwardTarget
{
    qor::string scheme;
    qor::string displayName;
    qor::string user;
    qor::string host;
    qor::string port;
    qor::string extra;
};

// What the call model reads and asks of the engine around it: preference keys, tones and the DTMF sender.
// Implemented by the engine context (and by the tests); used on the main thread.
class Environment
{
public:
    virtual ~Environment() = default;
    // The key's text; empty for an unknown key.
    virtual qor::stable_string preference(qor::array_const_ref<char> name) = 0;
    // The sound file of a named tone; empty when the tone manager knows none.
    virtual qor::string toneFile(qor::array_const_ref<char> name) = 0;
    // A tone source playing the sound file at the rate for as long as it is read; null when it cannot be made.
    virtual qor::auto_ptr<ToneGenerator::Base> fileTone(qor::array_const_ref<char> path, int32_t sampleRate) = 0;
    // Sends the digit to the group's calls, the tone played locally too.
    virtual void sendDtmf(Group::Base& group, char digit) = 0;
    virtual void stopDtmfTone() = 0;
    // The account with the id; null when the engine has none of that id.
    virtual const Registrator::Account* account(qor::array_const_ref<char>) { return nullptr; }

    // What the repository's call rules ask of the engine beyond the keys; each answers neutrally here, and the rules
    // then act on the repository and its calls themselves.
    // The engine's call handler, through which the rules hang up, answer, hold, place and activate groups.
    virtual CallHandler* callHandler() { return nullptr; }
    virtual void setPreference(qor::array_const_ref<char> /*name*/, qor::array_const_ref<char> /*text*/) {}
    // Whether the application is in the foreground.
    virtual bool isApplicationActive() { return false; }
    // Whether a new incoming call may ring: 0 it may, 1 the user is busy, 2 incoming calls are off; the reason is
    // what the caller is told.
    virtual int32_t admitIncomingCall(const Base& /*call*/, qor::string& /*reason*/) { return 0; }
    // False for an unknown account; else the property's text (empty when unset).
    virtual bool accountProperty(qor::array_const_ref<char> /*accountId*/, qor::array_const_ref<char> /*name*/,
                                 qor::string& /*out*/)
    {
        return false;
    }
    // The audio device the account's paging calls are answered on, and the route of the call audio.
    virtual qor::string pagingAudioDevice(qor::array_const_ref<char> /*accountId*/) { return {}; }
    virtual void setAudioRoute(qor::array_const_ref<char> /*device*/) {}
    // The media bridge and the agents hear that the call's state or media changed.
    virtual void callChanged(Base& /*call*/) {}
    // The cache the phones' ZRTP keeps its identity and retained secrets in, which the calls' trust operations edit;
    // null: none is kept.
    virtual Rtp::Bridge::Zrtp::ICache* zrtpCache() { return nullptr; }
    // The agent of the account updates its registration.
    virtual void updateAgent(qor::array_const_ref<char> /*accountId*/) {}
    // Null while the engine records nothing.
    virtual Recorder::Factory* recorderFactory() { return nullptr; }
    virtual void reportError(qor::array_const_ref<char> /*title*/, qor::array_const_ref<char> /*text*/) {}
    // The event history forgets the call's event.
    virtual void deleteEvent(const CallEventPointer& /*event*/) {}
    // What writes the call events' results and acts on them: the engine's processor; here one of the call model's
    // own, for an engine that has none.
    virtual Softphone::EventHistory::EventProcessor& eventProcessor();
    // The media bridge plays the digit and sends it in-band or as a telephone event, as the flags say.
    virtual void playDtmf(int32_t /*flags*/, char /*digit*/, qor::array_const_ref<char> /*groupId*/) {}
    // The push processor learns which event the pushed call of the id became.
    virtual void pushCallIdentified(qor::array_const_ref<char> /*pushCallId*/, const CallEventPointer& /*event*/) {}
    // What an incoming call's early session takes: the engine's network kind as the calls' video checks read it
    // (0 none, 1 cellular, else Wi-Fi), whether the account takes video on its own on the current network, and the
    // account's ring-back tone at the rate (null when none can be made).
    virtual int32_t networkType() { return 0; }
    virtual bool autoReceiveVideo(qor::array_const_ref<char> /*accountId*/) { return false; }
    virtual qor::auto_ptr<ToneGenerator::Base> ringBackTone(qor::array_const_ref<char> accountId, int32_t sampleRate);

    // What the phone calls' transfers and forwards ask of the engine.
    // The SIP address the agent of the id would call for the event's party; null for an unknown agent or party.
    virtual qor::auto_ptr<::Sip::UriParts> targetAddress(qor::array_const_ref<char> agentId,
                                                         const Softphone::EventHistory::CallEvent& target);
    // What a call's network decision reads of the engine for the account's call over the channel; false when the
    // engine cannot look at its interfaces.
    virtual bool networkView(qor::array_const_ref<char> accountId, const Rtp::HintAddresses::SignallingChannel& channel,
                             NetworkView& out);

    // "on" in any case or "1".
    bool isOn(qor::array_const_ref<char> name);
    static bool isOnText(qor::array_const_ref<char> text) noexcept;
    // The key as a whole number; the fallback when it is empty or not a number.
    int32_t integer(qor::array_const_ref<char> name, int32_t fallback);
};

// What the voice unit hands its frames to: one frame (sample rate, samples, count) of its first or second audio
// stream; 1 when a receiver took it. Called on the voice unit's audio threads.
class VoiceUnitMonitor
{
public:
    virtual ~VoiceUnitMonitor() = default;
    virtual int32_t monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count) = 0;
    virtual int32_t monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count) = 0;
};

// The engine's call, whatever its protocol; the protocol calls override what their protocol does, and every
// operation left alone answers neutrally (false, 0, empty, null). Runs on the main thread, except
// `monitorStream1`/`2`, which the voice unit's audio threads call under the repository's lock. Owned by the call
// repository once added, before that by the agent that made it.
class Base : public VoiceUnitMonitor
{
public:
    Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    ~Base() override;

    // Frames of the voice unit's streams, handed to the recorder; 0 without one.
    int32_t monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count) override;
    int32_t monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count) override;

    // Type queries: the call itself when it is of the kind, else null.
    virtual Dummy* asDummy() noexcept { return nullptr; }
    virtual const Dummy* asDummy() const noexcept { return nullptr; }
    virtual Sip* asSip() noexcept { return nullptr; }
    virtual const Sip* asSip() const noexcept { return nullptr; }
    virtual SipDelayed* asSipDelayed() noexcept { return nullptr; }
    virtual const SipDelayed* asSipDelayed() const noexcept { return nullptr; }
    virtual SipPushed* asSipPushed() { return nullptr; }
    virtual const SipPushed* asSipPushed() const { return nullptr; }
    virtual Xmpp* asXmpp() noexcept { return nullptr; }
    virtual const Xmpp* asXmpp() const noexcept { return nullptr; }

    virtual State::Type state() const = 0;
    // The account the call belongs to, for account look-ups.
    virtual const qor::string& accountId() const = 0;
    // The call's history event, its identity; null for a call that has none.
    virtual const CallEventPointer& event() const noexcept;
    // The address and display name of the peer as the protocol call now knows them; null while there is none.
    virtual const ::Sip::UriParts* remoteIdentity() const { return nullptr; }
    // The given errors with the protocol call's own appended.
    virtual qor::array<qor::error> errors(const qor::array<qor::error>& given) const { return given; }
    virtual qor::string callId() const { return {}; }
    // Bit 0 in-band, bit 1 telephone events, bit 2 SIP INFO.
    virtual int32_t dtmfMethods() const { return 0; }
    // The account's "dtmfOrder" pieces, trimmed, and its "dtmfAll"; empty and false when the account is gone.
    void dtmfMethods(qor::array<qor::string>& methods, bool& all) const;
    // Whether the call's media description carries video.
    virtual bool hasVideo() const { return false; }

    virtual bool acceptIncoming(const DesiredMedia&, const CallEventPointer& groupWith);
    virtual bool rejectHere(bool byUser, qor::array_const_ref<char> reason);
    virtual bool rejectEverywhere(bool byUser, qor::array_const_ref<char> reason);
    virtual bool ignore() { return false; }
    virtual bool silence() { return false; }
    virtual bool ring() { return false; }
    virtual bool setDesiredMedia(const DesiredMedia&) { return false; }
    virtual DesiredMedia currentMedia() const { return {}; }
    // Ends the call, the reason going to the peer as a warning; a call with nothing to end stays as it is and
    // answers false.
    virtual bool hangup(qor::array_const_ref<char> reason);
    virtual bool sendDtmfInfo(char digit, int32_t milliseconds);
    virtual Statistics statistics() const { return {}; }
    virtual bool wasEstablished() const { return false; }
    // Switched to a new remote party by the protocol call.
    virtual bool hasSwitchedParty() const { return false; }
    virtual bool canStartEarlySession() const { return false; }
    virtual CodecInfo codecInfo() const { return {}; }
    virtual NetworkInfo networkInfo() const { return {}; }
    // A new empty group of the call's kind; the base makes one that takes every call.
    virtual qor::shared_ptr<Group::Base> createGroup();
    // Whether the peer's offer carries video the account accepts on the network type (1 cellular, else Wi-Fi).
    virtual bool offersVideo(int32_t /*networkType*/) const { return false; }
    // The alternate-service target the server gave.
    virtual qor::string dialAction() const { return {}; }
    virtual void sendLocationUpdate() {}
    virtual HoldStates holdStates() const { return {}; }
    // Holds the call, playing the source (music on hold) to the peer when there is one.
    virtual bool hold(qor::auto_ptr<ToneGenerator::Base> source);
    virtual bool unhold() { return false; }
    // Redirection: a ringing incoming call forwarded to the target's party, an established one transferred blind to
    // it or, attended, to the other call; false where the protocol call cannot. The outcome of a transfer comes
    // later through `notifyTransferResult`.
    virtual bool forwardIncoming(const CallEventPointer& /*target*/) { return false; }
    virtual bool transferTo(const CallEventPointer& /*target*/) { return false; }
    virtual bool transferAttended(Base& /*other*/) { return false; }
    // The call made by accepting the peer's transfer offer with the hold state and media; null when none is made.
    virtual qor::auto_ptr<Base> acceptTransferOffer(int32_t /*holdState*/, const DesiredMedia& /*media*/) { return {}; }

    // Media and transfers of the phone calls, neutral here.
    // A new offer to the peer.
    virtual void forceOffer() {}
    // A new call object on this call's media session with the media, which this call hands over to it; null when
    // the call makes none.
    virtual qor::auto_ptr<Base> replacement(const DesiredMedia& /*media*/) { return {}; }
    // The call goes on to the address; false when the protocol call cannot.
    virtual bool updateDestination(const ::Sip::UriParts& /*target*/) { return false; }
    // Media before the answer, the source playing to the caller.
    virtual void startEarlySession(const DesiredMedia& /*media*/, qor::auto_ptr<ToneGenerator::Base> /*ringBack*/) {}
    // The audio-energy meters: their update periods in seconds, the period the media path uses for a requested one
    // (milliseconds) and the current level (0 silence, 1 full scale).
    virtual double defaultIncomingEnergyPeriod() const { return 0.25; }
    virtual double incomingEnergyPeriod() const { return 0.25; }
    virtual void setIncomingEnergyPeriod(double /*seconds*/) {}
    virtual int32_t effectiveIncomingEnergyPeriod(double /*seconds*/) const { return 0; }
    virtual double incomingEnergy() const { return 0; }
    virtual double defaultOutgoingEnergyPeriod() const { return 0.25; }
    virtual double outgoingEnergyPeriod() const { return 0.25; }
    virtual void setOutgoingEnergyPeriod(double /*seconds*/) {}
    virtual int32_t effectiveOutgoingEnergyPeriod(double /*seconds*/) const { return 0; }
    virtual double outgoingEnergy() const { return 0; }
    // Whether the account allows video on the network type (0 none, 1 cellular, else Wi-Fi).
    virtual bool isVideoAllowed(int32_t /*networkType*/) const { return false; }
    // A transfer the peer offered: whether one waits, its refusal, and the event made for its target.
    virtual bool hasTransferOffer() const { return false; }
    virtual void clearTransferOffer() {}
    virtual CallEventPointer transferOfferEvent() const { return {}; }
    // A ringing call forwarded to the address.
    virtual bool forwardIncomingTo(const ForwardTarget& /*target*/) { return false; }
    // The call's media mixed with the other's in one local conference, and taken out again.
    virtual void groupWithCall(Base& /*other*/) {}
    virtual void leaveGroup() {}

    // The call's parts, null for calls without them.
    virtual CallWithSecurity* security() noexcept { return nullptr; }
    virtual const CallWithSecurity* security() const noexcept { return nullptr; }
    virtual CallWithRateCheck* rateCheck() noexcept { return nullptr; }
    virtual const CallWithRateCheck* rateCheck() const noexcept { return nullptr; }
    virtual CallWithOneWayAudio* oneWayAudio() noexcept { return nullptr; }
    virtual const CallWithOneWayAudio* oneWayAudio() const noexcept { return nullptr; }

    // Recording with the factory's recorder: resumes a paused one, else starts it, making it first ("recordingFormat"
    // "opus" makes an "ogg" file, else "wav"; the event's "recording" names "<recordingStorage>/<name>.<ext>").
    // True, with a state-change notification, when it records.
    virtual bool startRecording(Recorder::Factory& factory, bool multichannel, Environment& environment);
    virtual bool pauseRecording();
    virtual RecordingState recordingState() const;

    // Post the armed message once (the repository re-arms it when it ran); nothing when none is armed.
    virtual void notifyStateChanged(qor::location where);
    virtual void notifyHoldStateChanged();
    virtual void notifyMediaStatusChanged();
    virtual void notifyTransferOffered();
    // Posts a message that calls the transfer-result callback with the event and the flag.
    virtual void notifyTransferResult(bool succeeded);

    // The repository's notifications; each replaces the one armed before.
    void armStateChange(qor::auto_ptr<qor::message> message) noexcept { mStateChange.set(std::move(message)); }
    void armHoldStateChange(qor::auto_ptr<qor::message> message) noexcept { mHoldChange.set(std::move(message)); }
    void armMediaStatusChange(qor::auto_ptr<qor::message> message) noexcept { mMediaChange.set(std::move(message)); }
    void armTransferOffer(qor::auto_ptr<qor::message> message) noexcept { mTransferOffer.set(std::move(message)); }
    void armTransferResult(qor::callback<void(const CallEventPointer&, bool)> callback)
    {
        mTransferResult = std::move(callback);
    }

    // Auto-answer after the seconds: at the deadline (wall-clock Unix seconds) the call notifies a state change.
    void scheduleAutoAnswer(int32_t seconds);
    void cancelAutoAnswer();
    // 0 when none.
    int64_t autoAnswerDeadline() const noexcept { return mAutoAnswerDeadline; }
    bool hasAutoAnswerTimer() const noexcept { return mAutoAnswerTimer != 0; }

    // Holds with the music of "mohTone" when "musicOnHoldEnabled" is on, else with no source.
    bool holdWithMusic(Environment& environment);

    // Set when this side ended the call, and whether the user did (a rejection by the call handler's policy is not).
    bool locallyEnded() const noexcept { return mLocallyEnded; }
    bool endedByUser() const noexcept { return mEndedByUser; }
    // The user silenced the ringing: the media bridge stops the ring tone of this call.
    bool isRingingSilenced() const noexcept { return mRingingSilenced; }

    // The repository that holds the call and the environment it reads, given when the repository takes the call;
    // null before.
    void attach(Repository* repository, Environment* environment) noexcept
    {
        mRepository = repository;
        mEnvironment = environment;
    }
    Repository* repository() const noexcept { return mRepository; }
    Environment* environment() const noexcept { return mEnvironment; }
    // The call's result (and a non-empty error text) goes into its event through the environment's event processor,
    // which may take the event out of the history; nothing without an event.
    void processCallResult(int32_t result, qor::array_const_ref<char> errorCode);

    // What was cut off the dialled target: the DTMF program the repository gives the call's group when it adds the
    // call.
    const qor::string& postDialDigits() const noexcept { return mPostDialDigits; }
    void setPostDialDigits(qor::string digits) { mPostDialDigits = std::move(digits); }

    // Linked calls: the source and target of an attended transfer, the call that offered the transfer this call
    // came from and the call made by accepting this call's offer, and the call an incoming one joins when accepted.
    CallEventPointer transferSource;
    CallEventPointer transferTarget;
    CallEventPointer offeringCall;
    CallEventPointer offeredCall;
    CallEventPointer groupWith;

protected:
    void markLocallyEnded(bool byUser) noexcept
    {
        mLocallyEnded = true;
        mEndedByUser = byUser;
    }
    // The push service ended the call, not this side.
    void clearLocallyEnded() noexcept { mLocallyEnded = false; }
    void markRingingSilenced() noexcept { mRingingSilenced = true; }

private:
    void onAutoAnswerTimer();
    void cancelAutoAnswerTimer();
    void postAutoAnswerTimer(int64_t seconds);

    // Owned; written once on the main thread while audio threads may read it.
    std::atomic<Recorder::Controller*> mRecorder{nullptr};
    qor::message::notifier mStateChange;
    qor::message::notifier mHoldChange;
    qor::message::notifier mTransferOffer;
    qor::message::notifier mMediaChange;
    qor::callback<void(const CallEventPointer&, bool)> mTransferResult;
    int64_t mAutoAnswerDeadline = 0;
    uint32_t mAutoAnswerTimer = 0;
    qor::string mPostDialDigits;
    bool mLocallyEnded = false;
    bool mEndedByUser = false;
    bool mRingingSilenced = false;
    Repository* mRepository = nullptr;
    Environment* mEnvironment = nullptr;
    // Cancelled with the call.
    qor::message::sender mAutoAnswerSender;
    qor::message::sender mSender;
};

// The call's remote identity changed: its event's party follows it (nothing while the call has no identity).
void updateRemoteParty(const Base& call);
} // namespace Call
