// An INVITE that opened a new dialog and awaits our decision: it rings, sends early media, is rejected,
// redirected, ignored, cancelled by the peer or accepted into a call.
#pragma once

#include "sipua/Sip_Call.h"
#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "protocols/qor_sdp.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// An INVITE that opened a new dialog and awaits our decision. Runs on the engine's loop thread; the call user agent
// queues it until its owner takes it, and the owner then owns it until it becomes a call.
class IncomingCall
{
public:
    enum class State : uint32_t
    {
        Undecided = 0,
        Accepted = 1,
        Rejected = 2,
        Cancelled = 3,
        Ignored = 4,
        Redirected = 5,
        // The INVITE's SDP body did not parse or held more media lines than a session uses; it was answered 488
        // at once.
        OfferUnreadable = 6,
    };

    // Designates one live incoming call in the call user agent's list, which the CANCEL handler walks. Shared by the
    // call and the list, on the loop thread.
    struct Moniker
    {
        IncomingCall* call = nullptr;
    };
    using Registry = qor::shared_ptr<qor::array<Moniker>>;

    // An undecided call is answered 480 Temporarily Unavailable after this long.
    static constexpr int32_t ringingTimeoutMilliseconds = 180000;

    static constexpr const char* unreadableOfferWarning =
        "Unable to parse the body. It is either a bug in our software or the body is not RFC 4566 compliant.";

    IncomingCall(Shared& agent, Registry registry, qor::auto_ptr<Dialog> dialog, int32_t inviteId,
                 qor::auto_ptr<qor::xml::tree> invite);
    IncomingCall(const IncomingCall&) = delete;
    IncomingCall& operator=(const IncomingCall&) = delete;
    ~IncomingCall();

    void ringing();
    // Early media: 183 with the description.
    void sessionProgress(const qor::sdp::session_description& description);
    // Each header given replaces the response's headers of its name, in any case.
    void reject(qor::array_const_ref<char> code, qor::array_const_ref<char> phrase, const Warning& warning,
                const qor::xml::trees& headers);
    void rejectBusy(const Warning& warning, const qor::xml::trees& headers);
    void rejectNotAcceptable(const Warning& warning);
    void rejectTemporarilyUnavailable(const Warning& warning);
    // A target without scheme or host gets the agent's scheme and the account's domain.
    void redirect(const UriParts& target);
    // Forgets the INVITE unanswered.
    void ignore();
    // The description is our answer when the INVITE offered, else our offer; the call takes the dialog. Null
    // once the INVITE has its final answer.
    qor::auto_ptr<Call> accept(const qor::sdp::session_description& description, qor::array_const_ref<char> prefix,
                               const qor::xml::trees& headers);
    // True when the CANCEL is this call's: it names the INVITE's branch, host and port.
    bool cancelledBy(const qor::xml::tree& request) const;
    // This call's CANCEL, answered already: it ends the call with 487 only while undecided.
    void cancel(const qor::xml::tree& request);

    // One-shot observers, registered again in each callback.
    void notifyStateChanged(qor::callback<void()> callback);
    // The peer asks us to answer (remote-control "talk").
    void notifyTalk(qor::callback<void()> callback);
    // Withdraws both observers, posted or waiting.
    void cancelNotifications();

    State state() const noexcept { return mState; }
    // Null when the INVITE carried no offer.
    const SdpBody* offer() const noexcept { return mOffer.get(); }
    const StirVerification& callerVerification() const noexcept { return mCallerVerification; }
    const Reason& reason() const noexcept { return mReason; }
    const qor::string& callId() const noexcept { return mCallId; }
    const qor::string& incidentOrigin() const noexcept { return mOrigin; }
    UriParts remoteContact();
    const qor::xml::tree& sipHeaders();
    const qor::xml::tree* findSipHeader(qor::array_const_ref<char> name);
    bool isGoogleVoice() const;
    // Call-ID, to-tag and from-tag of the INVITE's Replaces; empty without all three.
    qor::string replacesKey() const;
    bool replacesMatch(qor::array_const_ref<char> key) const;

private:
    void setState(State state);
    qor::auto_ptr<qor::xml::tree> createServerResponse(qor::array_const_ref<char> code,
                                                       qor::array_const_ref<char> phrase,
                                                       const qor::xml::tree& request);
    void respond(qor::auto_ptr<qor::xml::tree> response);
    void watchDialog();
    void serverRequestHandler();

    Shared::Reference mAgent;
    qor::string mOrigin;
    Registry mRegistry;
    State mState = State::Undecided;
    qor::message::notifier mStateChanged;
    qor::message::notifier mTalk;
    qor::message::sender mRingingTimer;
    Reason mReason;
    StirVerification mCallerVerification;
    qor::auto_ptr<Dialog> mDialog;
    qor::string mCallId;
    int32_t mInviteId;
    qor::auto_ptr<qor::xml::tree> mInvite;
    qor::auto_ptr<SdpBody> mOffer;
    // A final answer went, or the INVITE was dropped: nothing more goes for it.
    bool mInviteAnswered = false;
    // Cleared at destruction: a dialog notification posted before the call went finds it gone.
    qor::shared_ptr<IncomingCall*> mSelf;
};
} // namespace Sip
