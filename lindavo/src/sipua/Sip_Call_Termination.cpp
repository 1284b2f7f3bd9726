/*
 * Ends a call with or without a BYE, settles an offer caught by a change of network, and adds the
 * Call-Info entries that report hold and session persistence. Both destroy functions set the
 * dialog's close request first and then drop the call, because the dialog sends that request as it
 * is destroyed. A network change abandons or repeats the unfinished INVITE and raises a flag in
 * mOfferAnswer, which the next message given to addSessionPersistCallInfo takes up.
 */
#include "sipua/Sip_Call.h"

#include "core/qor_incident.h"
#include "sip/qor_net_sip_layer_message.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::xml::tree;

namespace
{
// The first active audio stream decides, its own direction before the session's.
bool isOnHold(const qor::sdp::session_description& offer)
{
    // A stream with port 0 is refused or switched off, so it is passed over: with audio on port 0
    // followed by audio on port 4000 marked sendonly, the second decides and the result is true.
    for (const auto& media : offer.media) {
        if (!array_const_ref<char>::equals_nocase(media->line.media, array_const_ref<char>("audio")) ||
            media->line.port == array_const_ref<char>("0"))
            continue;
        // If neither the stream nor the session states a direction, the value stays none, which
        // counts as not on hold.
        qor::sdp::direction_kind direction = media->attributes.direction;
        if (direction == qor::sdp::direction_kind::none)
            direction = offer.attributes.direction;
        return direction == qor::sdp::direction_kind::inactive || direction == qor::sdp::direction_kind::sendonly;
    }
    return false;
}

// Adds an entry beside those already there, so one message can report both hold and persistence.
// The returned reference lies inside the message, and the caller can extend the entry through it.
tree& appendCallInfo(tree& message, const char* uri)
{
    tree& info = message["Headers"]["Call-Info-List"].children.add(stable_string::intern("Call-Info"));
    info.attributes["uri"] = array_const_ref<char>(uri);
    return info;
}
} // namespace

void Call::destroyWithWarning(qor::auto_ptr<Call> call, const Warning& warning)
{
    call->enter("Sip::Call::destroyWithWarning");
    // Stored first, so it is in place when the BYE is built and when the call goes.
    call->mTerminationWarning = warning;
    if (call->mDialog)
        call->mDialog->setCloseRequest(call->createBYE());
    call.reset();
}

void Call::destroyWithoutBye(qor::auto_ptr<Call> call)
{
    call->enter("Sip::Call::destroyWithoutBye");
    // The empty request displaces the BYE that was set earlier, so the dialog closes with nothing
    // to send.
    if (call->mDialog)
        call->mDialog->setCloseRequest({});
    call.reset();
}

void Call::networkParametersChanged()
{
    enter("Sip::Call::networkParametersChanged");
    OfferAnswer& oa = mOfferAnswer;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Call::networkParametersChanged")
            .attribute("Call State", stateName(mState))
            .attribute("Invite State", inviteStateName(oa.state));
    // Raised in every state, even when no offer is open, so that a later message can report the
    // change.
    oa.sessionPersistency = true;
    const bool inviting = mState == State::Trying || mState == State::Ringing;
    // With kept2xx set, our offer travelled in a 2xx to the peer's INVITE. There is then no INVITE
    // of ours to abandon or repeat.
    if (oa.state == InviteState::Offering && !oa.kept2xx) {
        if (mState == State::Established) {
            // Our re-INVITE's answer, when it comes, is ignored.
            oa.reinviteId.reset();
            oa.retryTimer.cancel_all();
            oa.theirAnswer.reset();
            oa.state = InviteState::Idle;
            // Notified last, so that a listener finds the exchange already back at Idle with no
            // answer left over.
            oa.offerAnswered.notify();
        } else if (inviting) {
            resendOrFailInvite();
        }
    } else if (oa.state == InviteState::ForcingTheirOffer && !oa.held2xx) {
        // Same split as above: an established call drops the exchange and lives on, while a call
        // still being set up depends on its INVITE and must repeat it or fail.
        if (mState == State::Established) {
            oa.theirOffer.reset();
            oa.reinviteId.reset();
            oa.retryTimer.cancel_all();
            oa.state = InviteState::Idle;
            oa.theirOfferChanged.notify();
        } else if (inviting) {
            resendOrFailInvite();
        }
    }
}

void Call::resendOrFailInvite()
{
    // Nothing is in flight while a Retry-After wait runs; the re-send then uses the new network.
    if (!mPendingInvite)
        return;
    // Taken out of the member before anything else, so that createDialog starts with no pending
    // request and the old one is still cancelled by its own id.
    qor::auto_ptr<CreateDialogRequestId> pending = std::move(mPendingInvite);
    if (mAgent->settings().optional.enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall) {
        Reason reason;
        reason.protocol = "SIP";
        reason.cause = "200";
        reason.text = "Network parameters changed here. Will try again.";
        mAgent->cancelCreateDialog(*pending, reason, Warning());
        createDialog();
        return;
    }
    // The INVITE is cancelled too, so that a late 2xx cannot revive the failed call.
    pending.reset();
    fail(qor::error_code(qor::network::sip::error::general, qor::network::sip::error::get_domain()), QOR_LOCATION,
         "Network parameters changed in the middle of INVITE transaction.");
}

void Call::addHoldCallInfo(tree& message, const qor::sdp::session_description& offer)
{
    enter("Sip::Call::addHoldCallInfo");
    const bool hold = isOnHold(offer);
    // Only a change is reported: offers that go active, sendonly, sendonly, active add nothing,
    // hold, nothing, resume, if the call was not on hold before.
    if (mAgent->settings().optional.cisco.enableFeatureHold && hold != mOfferAnswer.hold)
        appendCallInfo(message, hold ? "urn:X-cisco-remotecc:hold" : "urn:X-cisco-remotecc:resume");
    // Kept even while the feature is off, so the next comparison is with the true last offer.
    mOfferAnswer.hold = hold;
}

void Call::addSessionPersistCallInfo(tree& message)
{
    enter("Sip::Call::addSessionPersistCallInfo");
    if (!mAgent->settings().optional.cisco.enableSessionPersistency || !mOfferAnswer.sessionPersistency)
        return;
    appendCallInfo(message, "urn:X-cisco-remotecc:callinfo")["Params"].attributes["sessionpersist"] =
        array_const_ref<char>();
    // Cleared once reported, so one network change marks one message. The early return above
    // leaves the flag raised.
    mOfferAnswer.sessionPersistency = false;
}
} // namespace Sip
