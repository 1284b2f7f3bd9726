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

// A parsed SDP body with a copy of its message's Content-Type.
struct SdpBody
{
    qor::xml::tree contentType;
    qor::sdp::session_description description;
};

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

    struct Parameters
    {
        UriParts target;
        // Each goes into the INVITE unless it has a header of that name already.
        qor::xml::trees extraHeaders;
        // None: the peer must offer in its answer.
        qor::auto_ptr<qor::sdp::session_description> offer;
    };

    // Cleared when its call goes, so that holders see it is gone.
    struct Handle
    {
        Call* call = nullptr;
    };

    // What a call made for an accepted transfer carries; a plain call's has no handle.
    struct Referral
    {
        qor::shared_ptr<Handle> referringCall;
        UriParts referredBy;
        qor::xml::tree replaces;

        // The referring call, when it still exists, moves from "Established" to "Terminated".
        void terminateReferringCall() const;
    };

    struct CodeAndPhrase
    {
        qor::string code;
        qor::string phrase;
    };

    // Re-sends after "500" with Retry-After, per call and per re-INVITE exchange.
    static constexpr int32_t maxRetryAfterResends = 3;
    static constexpr int32_t redirectionLimit = 3;
    static constexpr int32_t ackTimeoutMilliseconds = 32000;

    // Sends the INVITE before returning.
    Call(Shared& agent, qor::auto_ptr<Parameters> parameters, qor::array_const_ref<char> prefix,
         const Referral& referral);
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

private:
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
    };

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
    TraceRing mTrace;
};
} // namespace Sip
