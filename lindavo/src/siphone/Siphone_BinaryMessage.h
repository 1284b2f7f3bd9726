// A file sent or received over an MSRP session that an INVITE set up: the SDP of the "message" media, the
// dialog, the MSRP session connected to the peer's path, the bytes through a transfer object, and one result.
#pragma once

#include "siphone/Siphone_UserAgent.h"

#include "msrp/Msrp_BinaryMessage.h"
#include "msrp/Msrp_Core.h"
#include "msrp/Msrp_FileDescription.h"
#include "sipua/Sip_Call.h"
#include "sipua/Sip_IncomingCall.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "protocols/qor_sdp.h"

#include <cstdint>

namespace Siphone
{
template <typename Protocol>
class BinaryMessage;

// An INVITE that offers a file over MSRP, waiting for the engine to accept or refuse it. Runs on the engine's loop
// thread; the phone user agent queues it until the engine takes it, and the engine's file transfer then owns it.
struct IncomingBinaryMessageOffer
{
    IncomingBinaryMessageOffer(UserAgentPrivate<Sip>& owner, qor::auto_ptr<::Sip::IncomingCall> invite);
    IncomingBinaryMessageOffer(const IncomingBinaryMessageOffer&) = delete;
    IncomingBinaryMessageOffer& operator=(const IncomingBinaryMessageOffer&) = delete;
    // A pending INVITE is dropped unanswered.
    ~IncomingBinaryMessageOffer();

    // Whether the INVITE offers a file: its first media is "message" over MSRP with a file-transfer-id.
    static bool isFileOffer(const ::Sip::IncomingCall& invite) noexcept;
    // 486 "Busy Here".
    void refuse();
    const SipUserAgentSettings& settings() const noexcept { return agent->settings(); }

    Counted<UserAgentPrivate<Sip>> agent;
    qor::auto_ptr<::Sip::IncomingCall> incoming;
    ::Sip::UriParts caller;
    Msrp::BinaryMessage::FileDescription descriptor;
    // Whether the descriptor could be read from the offer.
    bool readable = false;
};

// A file sent or received over an MSRP session that an INVITE set up. Runs on the engine's loop thread; the engine's
// file transfer owns it, and the account's phone user agent outlives it.
template <>
class BinaryMessage<Sip>
{
public:
    enum class State : int32_t
    {
        Starting = 0,
        Ringing = 1,
        Connected = 2,
        Finished = 4,
    };
    // Meaningful once Finished.
    enum class Result : int32_t
    {
        Done = 0,
        Unauthorized = 1,
        Refused = 2,
        Cancelled = 3,
        NoLongerOffered = 4,
        UnusableOfferPath = 5,
        UnusableAnswer = 6,
        MsrpFailed = 7,
        SignallingError = 8,
        UnexpectedState = 9,
    };
    // What makes the MSRP sessions; the default asks the user agent's MSRP user agent.
    using SessionMaker = qor::callback<qor::auto_ptr<Msrp::Core::Session>()>;

    static constexpr int32_t window = 16;
    static constexpr int32_t retryDelay = 2500;
    // How long a sender whose peer hung up after the last chunk left waits for the receiver's report of it, which
    // takes the longer way through a relay and may be overtaken by the BYE.
    static constexpr int32_t peerEndGrace = 2000;
    // Restarts in a row that moved no byte before the result stands.
    static constexpr int32_t fruitlessRestarts = 3;

    // Outgoing: this side sends the content (direction 1) or asks the peer for it (0).
    BinaryMessage(UserAgentPrivate<Sip>& agent, ::Sip::UriParts target, Msrp::BinaryMessage::FileDescription descriptor,
                  qor::auto_ptr<Msrp::BinaryMessage::Storage> content, SessionMaker maker = {});
    // Incoming, from the offer the engine accepted, the received bytes going into the content.
    BinaryMessage(IncomingBinaryMessageOffer& offer, qor::auto_ptr<Msrp::BinaryMessage::Storage> content,
                  SessionMaker maker = {});
    BinaryMessage(const BinaryMessage&) = delete;
    BinaryMessage& operator=(const BinaryMessage&) = delete;
    ~BinaryMessage();

    void cancel();
    // Whether `cancel` was asked while the session could not end at once.
    bool cancelRequested() const noexcept { return mCancelRequested; }
    State state() const noexcept { return mState; }
    // Whether the session reached Connected since it started or last restarted, though it may have finished since.
    bool hasConnected() const noexcept { return mConnected; }
    Result result() const noexcept { return mResult; }
    // -1 without a transfer object.
    int64_t transferSize() const noexcept;
    Msrp::BinaryMessage::Transfer* transfer() const noexcept { return mTransfer.get(); }
    const Msrp::BinaryMessage::FileDescription& descriptor() const noexcept { return mDescriptor; }
    const qor::sdp::session_description& ourSdp() const noexcept { return mOurSdp; }
    bool incoming() const noexcept { return mIncomingFlag; }
    int32_t waitingSends() const noexcept { return mWaiting.size(); }
    const SipUserAgentSettings& settings() const noexcept { return mAgent->settings(); }
    // The engine's callbacks; each replaces the one before.
    void setStateCallback(qor::callback<void()> callback);
    void setTransferCallback(qor::callback<void()> callback);

private:
    void start();
    void buildSessionPart();
    void newTransferId();
    void makeOutgoingTransfer();
    void newMsrpSession();
    void dropMsrpSession();
    void msrpStateChanged();
    void dialogStateChanged();
    void subscribeDialog();
    void established();
    void sendOffer();
    void acceptOffer();
    void theirReOffer();
    void subscribeTheirOffer();
    void answerWithClosedMedia(const qor::sdp::session_description& theirs, bool keep);
    void incomingData();
    void takeChunks();
    void takeReports();
    void pumpSends();
    void subscribeTransfer();
    void transferChanged();
    void cancellingOfferAnswered();
    void peerEnded();
    void failSending();
    void setState(State next);
    void finish(Result result);
    void restart();
    bool mayRestart();
    // Our first media description as the MSRP session's local path makes it.
    bool fillOurMedia(qor::sdp::media_description& media) const;
    void log(qor::array_const_ref<char> where) const;

    Counted<UserAgentPrivate<Sip>> mAgent;
    qor::string mOrigin;
    ::Sip::UriParts mRemoteParty;
    qor::auto_ptr<::Sip::Call> mSipCall;
    qor::auto_ptr<::Sip::IncomingCall> mIncoming;
    Msrp::BinaryMessage::FileDescription mDescriptor;
    qor::auto_ptr<Msrp::BinaryMessage::Storage> mContent;
    qor::sdp::session_description mOurSdp;
    // The offer's media that an incoming session answers.
    qor::sdp::session_description mTheirOffer;
    uint32_t mSdpVersion = 1;
    bool mCancelRequested = false;
    State mState = State::Starting;
    bool mConnected = false;
    Result mResult = Result::Done;
    qor::message::notifier mStateNotifier;
    bool mIncomingFlag = false;
    Msrp::Core::Path mRemotePath;
    SessionMaker mMaker;
    qor::auto_ptr<Msrp::Core::Session> mSession;
    qor::auto_ptr<Msrp::BinaryMessage::Receiver> mReceiver;
    qor::auto_ptr<Msrp::BinaryMessage::Sender> mSender;
    // The transactions of SENDs waiting for their outcome, oldest first.
    qor::ring_queue<qor::string> mWaiting;
    bool mLastChunkQueued = false;
    // The receiver's success report of the last chunk.
    bool mLastChunkReported = false;
    qor::auto_ptr<Msrp::BinaryMessage::Transfer> mTransfer;
    qor::shared_ptr<Msrp::BinaryMessage::OutgoingTransfer::Shared> mOutgoing;
    qor::message::notifier mTransferNotifier;
    qor::message::sender mRetrySender;
    // Armed while the peer's end waits for the report of the last chunk.
    qor::message::sender mPeerEndSender;
    bool mPeerEnded = false;
    int32_t mRestartsWithoutProgress = 0;
    int64_t mDoneAtRestart = -1;
    bool mTransferCompleted = false;
};
} // namespace Siphone
