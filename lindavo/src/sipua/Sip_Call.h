// One SIP INVITE dialog of an account: the INVITE and its answers, the call's states, and SDP offer/answer.
#pragma once

#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Settings.h"
#include "sipua/Sip_Shared.h"
#include "sipua/Sip_TraceRing.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "protocols/qor_sdp.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// "SIP-CALL": code 0 "Our Offer Rejected".
extern const qor::table_error_domain callErrorDomain;

// A parsed SDP body with a copy of its message's Content-Type. A value, kept by the call or handed to its owner.
struct SdpBody
{
    qor::xml::tree contentType;
    qor::sdp::session_description description;
};

// Switches off the streams with SDES keys unless the channel is encrypted or the settings allow them in the
// clear; logged with the origin.
void disableSdesIfNecessary(Shared& agent, qor::array_const_ref<char> origin,
                            qor::sdp::session_description& description);

// The media lines a description may carry: many more than a session uses (one audio, one video and one text
// stream, with the lines that renegotiations disabled). A body with more is refused unread, with 488.
constexpr int32_t maxSdpMediaLines = 32;
constexpr const char* tooManyMediaLinesWarning = "Too many media lines.";
// Counted on the text, where lines start after a CR or an LF, before anything is built for them.
bool hasTooManySdpMediaLines(qor::array_const_ref<char> sdp) noexcept;

// The 500 to a request that crosses an unfinished exchange, with a Retry-After of 1 to 9 s.
qor::auto_ptr<qor::xml::tree> createServerResponse500WithRandomRetryAfter(Shared& agent, const qor::xml::tree& request);

// One INVITE dialog of an account: its INVITE and answers, its states and SDP offer/answer. Runs on the engine's loop
// thread; the phone call that made or accepted it owns it, and the account's agent outlives it.
class Call
{
public:
    enum class State : int32_t
    {
        Trying = 0,
        Ringing = 1,
        Established = 2,
        Terminated = 3,
        Unauthorized = 4,
        CalledPartyBusy = 5,
        RedirectedToAlternativeService = 6,
        Error = 7,
    };
    // The offer/answer exchange in progress.
    enum class InviteState : int32_t
    {
        Idle = 0,
        Offering = 1,
        ForcingTheirOffer = 2,
        BeingOffered = 3,
        BeingForcedToOffer = 4,
    };
    // "!!!" for a value outside the enumeration.
    static qor::array_const_ref<char> stateName(State state) noexcept;
    static qor::array_const_ref<char> inviteStateName(InviteState state) noexcept;

    // What a call is made from. A value, handed to the call user agent.
    struct Parameters
    {
        UriParts target;
        // Each goes into the INVITE unless it has a header of that name already.
        qor::xml::trees extraHeaders;
        // None: the peer must offer in its answer.
        qor::auto_ptr<qor::sdp::session_description> offer;
    };

    // Cleared when its call goes, so that holders see it is gone. Shared by the call and those that refer to it, on its
    // thread.
    struct Handle
    {
        Call* call = nullptr;
    };

    // What a call made for an accepted transfer carries; a plain call's has no handle. A value, part of the call.
    struct Referral
    {
        qor::shared_ptr<Handle> referringCall;
        UriParts referredBy;
        qor::xml::tree replaces;

        // The referring call, when it still exists, moves from "Established" to "Terminated".
        void terminateReferringCall() const;
    };

    // The peer's transfer of this call (one at a time), and our own transfer in progress. Part of the call.
    struct TransferOffer
    {
        explicit TransferOffer(const qor::shared_ptr<qor::message::dispatcher>& dispatcher);

        // Non-null while the peer's REFER waits for our decision.
        qor::auto_ptr<qor::xml::tree> heldRefer;
        int32_t heldReferId = 0;
        UriParts target;
        // Empty when the REFER had no Referred-By.
        UriParts referredBy;
        // A "Replaces" header with the value carried in the Refer-To URI; an empty tree without one.
        qor::xml::tree replaces;
        qor::message::notifier transferOffered;
        // Non-empty while our transfer is in progress.
        qor::callback<void(bool)> completion;
        qor::string referStatusCode;
        qor::string notifyStatusCode;
        qor::auto_ptr<Shared::ClientRequestId> referId;
        qor::message::sender transferTimer;
    };

    // A final answer's status code and reason phrase. A value.
    struct CodeAndPhrase
    {
        qor::string code;
        qor::string phrase;
    };

    // Re-sends after "500" with Retry-After, per call and per re-INVITE exchange.
    static constexpr int32_t maxRetryAfterResends = 3;
    static constexpr int32_t redirectionLimit = 3;
    static constexpr int32_t ackTimeoutMilliseconds = 32000;
    // Our transfer fails when its final NOTIFY has not come this long after the REFER's 2xx.
    static constexpr int32_t transferTimeoutMilliseconds = 30000;

    // Sends the INVITE before returning.
    Call(Shared& agent, qor::auto_ptr<Parameters> parameters, qor::array_const_ref<char> prefix,
         const Referral& referral);
    // An incoming call accepted with the 2xx just sent, which goes again until the ACK.
    Call(Shared& agent, qor::auto_ptr<Dialog> dialog, qor::auto_ptr<SdpBody> theirOffer, const qor::xml::tree& invite,
         qor::auto_ptr<qor::xml::tree> accepting2xx, qor::array_const_ref<char> prefix);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // CANCEL while the INVITE is pending; the dialog's close request (its BYE) once there is one.
    ~Call();

    State state() const noexcept { return mState; }
    InviteState inviteState() const noexcept { return mOfferAnswer.state; }
    qor::error_stack error() const { return mErrors; }
    const qor::string& callId() const noexcept { return mCallId; }
    const CodeAndPhrase& inviteResponseStatusLine() const noexcept { return mInviteStatus; }
    const CodeAndPhrase& reinviteResponseStatusLine() const noexcept { return mReinviteStatus; }
    const UriParts& remoteContact() const noexcept { return mRemoteContact; }
    const qor::xml::tree& sipHeaders() const noexcept { return mSavedHeaders; }
    const qor::xml::tree* findSipHeader(qor::array_const_ref<char> name) const;
    bool usesEncryptedChannel();
    const qor::string& incidentOrigin() const noexcept { return mOrigin; }
    const TraceRing& traceRing() const noexcept { return mTrace; }

    // Our offer in a re-INVITE, or in the 2xx to the peer's offer-less re-INVITE; the callback runs once the
    // answer (or none) is known. Only while `canMakeOffer()`.
    bool canMakeOffer() const noexcept;
    void makeOffer(const qor::sdp::session_description& offer, qor::callback<void()> callback);
    // Answers the peer's waiting offer, held in a request or in the ACK of its 2xx.
    void acceptTheirOffer(const qor::sdp::session_description& answer);
    void rejectTheirOffer(qor::array_const_ref<char> code = "488",
                          qor::array_const_ref<char> phrase = "Not Acceptable Here");
    const qor::sdp::session_description* theirOffer() const noexcept;
    const qor::sdp::session_description* theirAnswer() const noexcept;

    // One-shot observers: each is posted once on its next event and must be registered again.
    void notifyStateChanged(qor::callback<void()> callback);
    void notifyTheirOfferChanged(qor::callback<void()> callback);
    void notifyRemoteContactChanged(qor::callback<void()> callback);

    // From "Established" to "Terminated", which sends the BYE.
    void terminate();

    // The warning rides on the CANCEL or BYE that the destruction sends.
    static void destroyWithWarning(qor::auto_ptr<Call> call, const Warning& warning);
    // The dialog continues elsewhere: no BYE, though a pending INVITE is still cancelled.
    static void destroyWithoutBye(qor::auto_ptr<Call> call);

    void notifyRemoteControlHoldRequest(qor::callback<void()> callback);
    void notifyRemoteControlUnholdRequest(qor::callback<void()> callback);

    // In-dialog INFO; with an empty content type it has no body.
    void writeINFO(qor::array_const_ref<char> contentType, qor::array_const_ref<char> body);
    // Every INFO the peer sends is posted to the observer, which stays registered.
    void notifyINFO(qor::callback<void(qor::auto_ptr<qor::xml::tree>)> callback);

    bool canTransferTo() const noexcept;
    // Blind with an empty Replaces value; the completion is posted once with the outcome.
    void transferTo(const UriParts& target, qor::array_const_ref<char> replaces, qor::callback<void(bool)> completion);
    // Attended: the target replaces the other call's dialog.
    void transferTo(const UriParts& target, const Call& otherCall, qor::callback<void(bool)> completion);
    void notifyTransferOffered(qor::callback<void()> callback);
    const TransferOffer& transferOffer() const noexcept { return mTransferOffer; }
    // Answers the held REFER 202; the new call made from the referral reports back here.
    Referral acceptTransferOffer();
    void rejectTransferOffer();
    // Each answer to the INVITE of a call made from our referral, told to the transferor in a NOTIFY.
    void notifyInviteResponse(const qor::xml::tree& response);
    // Case-insensitive: the dialog's id, or before a dialog the Call-ID and tags of the last message seen.
    bool replacesMatch(qor::array_const_ref<char> key) const;

private:
    // What both constructors share: the members bound to the agent, the origin and the call counter.
    Call(Shared& agent, qor::array_const_ref<char> prefix);

    struct OfferAnswer
    {
        explicit OfferAnswer(const qor::shared_ptr<qor::message::dispatcher>& dispatcher);

        InviteState state = InviteState::Idle;
        qor::auto_ptr<qor::xml::tree> heldRequest;
        int32_t heldRequestId = 0;
        // No notification has told of the held request yet.
        bool heldUnreported = false;
        qor::auto_ptr<qor::xml::tree> kept2xx;
        qor::message::sender ackTimer;
        qor::message::sender retransmissionTimer;
        int32_t retransmissionInterval = 0;
        qor::auto_ptr<qor::xml::tree> held2xx;
        qor::auto_ptr<qor::xml::tree> heldAck;
        qor::auto_ptr<qor::xml::tree> deferredReinvite;
        qor::auto_ptr<SdpBody> theirOffer;
        qor::auto_ptr<SdpBody> theirAnswer;
        qor::message::notifier theirOfferChanged;
        qor::message::notifier offerAnswered;
        qor::message::sender retryTimer;
        // The re-sends of the current re-INVITE exchange after "500" with Retry-After.
        int32_t retryAfterResends = 0;
        qor::auto_ptr<Shared::ClientRequestId> reinviteId;
        // The last offer we sent was on hold, as Cisco's remote call control sees it.
        bool hold = false;
        // The next offer we send marks the session for persistence after a network change.
        bool sessionPersistency = false;
    };

    // One INFO or NOTIFY of ours in flight; free while its id is null.
    struct RequestSlot
    {
        qor::auto_ptr<Shared::ClientRequestId> id;
    };
    using RequestSlots = qor::array<qor::auto_ptr<RequestSlot>>;

    void enter(const char* name) noexcept { mTrace.enter(name); }
    void setState(State state);
    void enteredState();
    void fail(const qor::error_code& error, qor::location where, qor::array_const_ref<char> note);
    void fail(const qor::error_stack& errors);
    void saveHeaders(const qor::xml::tree& headers);
    qor::auto_ptr<qor::xml::tree> newRequest(qor::array_const_ref<char> method);
    qor::auto_ptr<qor::xml::tree> createServerResponse(qor::array_const_ref<char> code,
                                                       qor::array_const_ref<char> phrase,
                                                       const qor::xml::tree& request);
    qor::auto_ptr<qor::xml::tree> createBYE();
    void createDialog();
    qor::auto_ptr<qor::xml::tree> createINVITE(const qor::xml::tree& target);
    void sendINVITE(qor::auto_ptr<qor::xml::tree> invite);
    void dialogResponseHandler(qor::auto_ptr<Dialog> dialog, qor::auto_ptr<qor::xml::tree> request,
                               qor::auto_ptr<qor::xml::tree> response);
    void dialogResponseHandlerForEarlySessionUpdates(qor::auto_ptr<Dialog> dialog,
                                                     qor::auto_ptr<qor::xml::tree> request,
                                                     qor::auto_ptr<qor::xml::tree> response);
    void dialogErrorHandler(qor::shared_ptr<const qor::error_stack> errors);
    // The parts both response handlers share.
    void takeResponse(const qor::xml::tree& response);
    void keepDialog(qor::auto_ptr<Dialog> dialog);
    void answered2xx(const qor::xml::tree& request, qor::auto_ptr<qor::xml::tree> response, bool establishes);
    void finalFailure(const qor::xml::tree& response);
    void failBadAnswer(const qor::xml::tree& message, int32_t code);
    void ringing(qor::array_const_ref<char> code, bool answerKnown);

    // Offer/answer.
    bool parseSdp(const qor::xml::tree& message, qor::auto_ptr<SdpBody>& target);
    void disableSdesIfNecessary(qor::sdp::session_description& description);
    void writeSdp(qor::xml::tree& message, const qor::sdp::session_description& description);
    void sendReinvite(qor::auto_ptr<qor::xml::tree> request);
    void serverRequestHandler();
    void serverRequestBYE(int32_t id, const qor::xml::tree& request);
    void serverRequestINVITE(int32_t id, qor::auto_ptr<qor::xml::tree> request);
    void serverRequestUPDATE(int32_t id, qor::auto_ptr<qor::xml::tree> request);
    void serverRequestACK(const qor::xml::tree& request);
    void answerInDialog(int32_t id, qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
                        const qor::xml::tree& request);
    void answerUnsupportedMediaType(int32_t id, const qor::xml::tree& request);
    // 491 while our offer is out, else 500 with a Retry-After of 1 to 9 s.
    void answerUnfinishedExchange(int32_t id, const qor::xml::tree& request);
    // Posts the their-offer-changed observer when one is registered, so the held request counts as told.
    void reportTheirOffer();
    void hold(int32_t id, qor::auto_ptr<qor::xml::tree> request, InviteState state);
    void reinviteResponseHandler(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
    void reinviteErrorHandler(qor::shared_ptr<const qor::error_stack> errors);
    void respStartRetransmission();
    void respRetransmit();
    void respAckTimeout();
    void logIncident(qor::array_const_ref<char> text, qor::array_const_ref<char> reason = {});

    // In-dialog requests and transfer.
    void serverRequestINFO(int32_t id, qor::auto_ptr<qor::xml::tree> request);
    void serverRequestREFER(int32_t id, qor::auto_ptr<qor::xml::tree> request);
    void serverRequestNOTIFY(int32_t id, const qor::xml::tree& request);
    // A free slot of the list, or a new one.
    RequestSlot& freeSlot(RequestSlots& slots);
    void infoResponseHandler(RequestSlot& slot, const qor::xml::tree& response);
    void infoErrorHandler(RequestSlot& slot, const qor::shared_ptr<const qor::error_stack>& errors);
    void notifyResponseHandler(RequestSlot& slot, const qor::xml::tree& response);
    void referResponseHandler(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
    void referErrorHandler(qor::shared_ptr<const qor::error_stack> errors);
    // The status code of a final sipfrag in a "refer" NOTIFY.
    void referNotified(const qor::xml::tree& request);
    void transferToTimeout();
    void finishTransferTo();
    const qor::shared_ptr<Handle>& handle();

    // Termination, network change and Cisco remote-control headers.
    void networkParametersChanged();
    void resendOrFailInvite();
    void addHoldCallInfo(qor::xml::tree& message, const qor::sdp::session_description& offer);
    void addSessionPersistCallInfo(qor::xml::tree& message);

    Shared::Reference mAgent;
    Shared::Listener mListener;
    qor::string mOrigin;
    State mState = State::Trying;
    qor::error_stack mErrors;
    Warning mTerminationWarning;
    int32_t mRedirectionCount = 0;
    // The INVITE's re-sends after "500" with Retry-After.
    int32_t mRetryAfterResends = 0;
    qor::message::notifier mStateChanged;
    qor::message::notifier mRemoteContactChanged;
    qor::auto_ptr<Parameters> mParameters;
    CodeAndPhrase mInviteStatus;
    CodeAndPhrase mReinviteStatus;
    Referral mReferral;
    OfferAnswer mOfferAnswer;
    qor::auto_ptr<Dialog> mDialog;
    qor::auto_ptr<CreateDialogRequestId> mPendingInvite;
    UriParts mRemoteContact;
    qor::xml::tree mSavedHeaders;
    qor::string mCallId;
    qor::message::sender mRetrySender;
    qor::shared_ptr<Handle> mHandle;
    qor::message::notifier mRemoteControlHold;
    qor::message::notifier mRemoteControlUnhold;
    TransferOffer mTransferOffer;
    qor::callback<void(qor::auto_ptr<qor::xml::tree>)> mInfoObserver;
    // Owns the posted INFO deliveries.
    qor::message::sender mInfoSender;
    RequestSlots mInfoSlots;
    RequestSlots mNotifySlots;
    TraceRing mTrace;
};
} // namespace Sip
