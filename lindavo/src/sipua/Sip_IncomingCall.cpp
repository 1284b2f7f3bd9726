/*
 * Takes an incoming INVITE from its arrival to a single final outcome: rejected, redirected,
 * ignored, cancelled or accepted. The constructor reads the SDP offer and either refuses it at
 * once or starts watching the dialog and the ringing time. Responses to the INVITE go through
 * respond, where mInviteAnswered stops anything after the final one. accept moves the dialog and
 * the offer into a new Call, whose constructor stands at the end, and from then on this object has
 * no dialog to act on.
 */
#include "sipua/Sip_IncomingCall.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
// The headers given replace those of the response with their names, in any case.
void applyHeaders(tree& response, const qor::xml::trees& extra)
{
    // Removal and adding are separate passes because the given list may repeat a name: in one
    // pass, the second of two equal headers would remove the first.
    qor::xml::trees& headers = response["Headers"].children;
    for (const tree& header : extra) {
        // Runs backwards so that an extraction does not shift the entries still to be visited.
        for (int32_t i = headers.size(); i-- > 0;) {
            if (array_const_ref<char>::equals_nocase(headers[i].name, header.name))
                headers.extract(i);
        }
    }
    for (const tree& header : extra)
        headers.add(header);
}

// In SIP a CANCEL repeats the top Via of the INVITE it cancels, which is what cancelledBy rests
// on.
const tree& topVia(const tree& message)
{
    return message.children.get("Headers").children.get("Via-List").children.get("Via");
}
} // namespace

// Takes ownership of the dialog and the INVITE, and neither may be null, as the body uses both.
// The registry may be null.
IncomingCall::IncomingCall(Shared& agent, Registry registry, qor::auto_ptr<Dialog> dialog, int32_t inviteId,
                           qor::auto_ptr<tree> invite)
    : mAgent(&agent),
      mRegistry(std::move(registry)),
      mStateChanged(agent.dispatcher()),
      mTalk(agent.dispatcher()),
      mRingingTimer(agent.dispatcher()),
      mDialog(std::move(dialog)),
      mInviteId(inviteId),
      mInvite(std::move(invite)),
      mSelf(qor::make_shared<IncomingCall*>(this))
{
    mOrigin = agent.correlationId();
    qor::append_name_and_address(mOrigin, "SipIncomingCall", this);
    StirVerification::fromRequest(agent, mCallerVerification, *mInvite);
    const tree& contentType = mInvite->children.get("Headers").children.get("Content-Type");
    const array_const_ref<char> body = mInvite->children.get("Body").text;
    bool tooManyLines = false;
    // An INVITE without SDP is valid and leaves mOffer null. The Call made by accept then treats
    // the SDP in our 2xx as the offer.
    if (contentType.attributes.get("type").value == array_const_ref<char>("application/sdp") && !body.empty()) {
        qor::auto_ptr<SdpBody> offer(new SdpBody);
        // Counted before parsing, so a body with too many media lines is refused without being
        // parsed.
        tooManyLines = hasTooManySdpMediaLines(body);
        if (!tooManyLines && qor::sdp::parse(offer->description, body)) {
            offer->contentType = contentType;
            // Keys that crossed an unencrypted channel are not used.
            disableSdesIfNecessary(agent, mOrigin, offer->description);
            mOffer = std::move(offer);
        } else {
            // Written directly rather than through setState, since nobody can have set a callback
            // during construction.
            mState = State::OfferUnreadable;
        }
    }
    mCallId = agent.dialogCallId(*mDialog);
    if (mState == State::OfferUnreadable) {
        // This final response also sets mInviteAnswered, so a later accept returns null. Such a
        // call needs neither the dialog watch nor the ringing timer.
        qor::auto_ptr<tree> response = createServerResponse("488", "Not Acceptable Here", *mInvite);
        Warning(tooManyLines ? tooManyMediaLinesWarning : unreadableOfferWarning).addTo(*response);
        respond(std::move(response));
    } else {
        watchDialog();
        // Nobody decides for ever: the peer's INVITE gets its final answer even when the caller never gives up.
        mRingingTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                             // The timer is not stopped by a decision, so this
                                                             // test makes a late firing harmless. Sending 180 or
                                                             // 183 leaves the state Undecided and does not extend
                                                             // the time.
                                                             if (mState == State::Undecided)
                                                                 rejectTemporarilyUnavailable(Warning());
                                                         })),
                                   ringingTimeoutMilliseconds);
    }
    if (mRegistry)
        mRegistry->push_back(Moniker{this});
}

IncomingCall::~IncomingCall()
{
    *mSelf = nullptr;
    if (!mRegistry)
        return;
    // The registry holds plain pointers, and one left behind would lead to a destroyed object.
    for (int32_t i = mRegistry->size(); i-- > 0;) {
        if ((*mRegistry)[i].call == this)
            mRegistry->erase(i);
    }
}

void IncomingCall::setState(State state)
{
    // Repeating a state causes no second notification.
    if (state == mState)
        return;
    mState = state;
    mStateChanged.notify();
}

qor::auto_ptr<tree> IncomingCall::createServerResponse(array_const_ref<char> code, array_const_ref<char> phrase,
                                                       const tree& request)
{
    qor::auto_ptr<tree> response = mAgent->createServerResponse(code, phrase, request);
    // Only provisional responses offer the two events: a 180 or 183 lists talk and hold, a 200 or
    // 486 does not.
    if (!code.empty() && code[0] == '1' && mAgent->settings().optional.enableBroadsoftRemoteControl) {
        tree& events = (*response)["Headers"]["Allow-Events-List"];
        events.children.add(stable_string::intern("talk"));
        events.children.add(stable_string::intern("hold"));
    }
    return response;
}

void IncomingCall::respond(qor::auto_ptr<tree> response)
{
    // The INVITE's transaction takes no answer after its final one.
    if (!mDialog || mInviteAnswered)
        return;
    // This text lies inside the response, so it must be evaluated before the response is moved
    // away below.
    const array_const_ref<char> code = response->attributes.get("code").value;
    // A code starting with 1 keeps the INVITE open, anything else closes it, an empty code
    // included. After 180 a 486 can still go out; after 486 a 200 is dropped.
    mInviteAnswered = code.empty() || code[0] != '1';
    mDialog->writeServerResponse(mInviteId, std::move(response));
}

void IncomingCall::watchDialog()
{
    // The callback holds the shared cell instead of this. The destructor sets the cell to null, so
    // a notification that runs after the object is gone does nothing.
    qor::shared_ptr<IncomingCall*> self = mSelf;
    mDialog->notifyServerRequest(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self] {
                                                           if (*self)
                                                               (*self)->serverRequestHandler();
                                                       })));
}

void IncomingCall::notifyStateChanged(qor::callback<void()> callback)
{
    mStateChanged.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

// Silences both callbacks without deciding the call: the state is still tracked and the INVITE can
// still be answered.
void IncomingCall::cancelNotifications()
{
    mStateChanged.cancel();
    mTalk.cancel();
}

void IncomingCall::notifyTalk(qor::callback<void()> callback)
{
    mTalk.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

// Leaves the state alone and may be repeated until the final response is out.
void IncomingCall::ringing()
{
    respond(createServerResponse("180", "Ringing", *mInvite));
}

void IncomingCall::sessionProgress(const qor::sdp::session_description& description)
{
    // Works on a copy because keys may be taken out of the description, and the caller's own must
    // stay as it is.
    qor::sdp::session_description copy = description;
    disableSdesIfNecessary(*mAgent, mOrigin, copy);
    qor::auto_ptr<tree> response = createServerResponse("183", "Session Progress", *mInvite);
    (*response)["Headers"]["Content-Type"].attributes["type"] = array_const_ref<char>("application/sdp");
    (*response)["Body"].text = copy.to_string();
    respond(std::move(response));
}

void IncomingCall::reject(array_const_ref<char> code, array_const_ref<char> phrase, const Warning& warning,
                          const qor::xml::trees& headers)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::IncomingCall::reject")
            .attribute("Code", code)
            .attribute("Phrase", phrase)
            .attribute("Warning Code", warning.text())
            .attribute("Warning Phrase", warning.phrase());
    setState(State::Rejected);
    qor::auto_ptr<tree> response = createServerResponse(code, phrase, *mInvite);
    // The given headers go in before the warning, so their replacing by name cannot remove it.
    applyHeaders(*response, headers);
    warning.addTo(*response);
    respond(std::move(response));
}

void IncomingCall::rejectBusy(const Warning& warning, const qor::xml::trees& headers)
{
    reject("486", "Busy Here", warning, headers);
}

void IncomingCall::rejectNotAcceptable(const Warning& warning)
{
    reject("488", "Not Acceptable Here", warning, {});
}

void IncomingCall::rejectTemporarilyUnavailable(const Warning& warning)
{
    reject("480", "Temporarily Unavailable", warning, {});
}

void IncomingCall::redirect(const UriParts& target)
{
    setState(State::Redirected);
    UriParts contact = target;
    // Gaps in the target are filled from our own account. A target with just the user 200 goes to
    // the configured domain and port, while one that names its domain keeps its own port, even an
    // unset one.
    if (contact.scheme.empty())
        contact.scheme = mAgent->sipScheme();
    if (contact.domain.empty()) {
        contact.domain = mAgent->settings().domain;
        contact.domainPort = mAgent->settings().optional.domainPort;
    }
    qor::auto_ptr<tree> response = createServerResponse("302", "Moved Temporarily", *mInvite);
    tree& list = (*response)["Headers"]["Contact-List"];
    // Whatever contact the response came with is removed, as the caller must be sent to the target
    // alone.
    list.children.clear();
    contact.toNameAddr(list["Contact"], mAgent->sipScheme());
    respond(std::move(response));
}

void IncomingCall::ignore()
{
    // Ends the server transaction without any response, so the caller hears nothing from here.
    if (mDialog && !mInviteAnswered)
        mDialog->cancelServerRequest(mInviteId);
    // Marked as answered although nothing was sent, which blocks a later response and makes accept
    // return null.
    mInviteAnswered = true;
    setState(State::Ignored);
}

// Answers the INVITE with 200 and returns the Call that carries on, owned by the caller. The
// result is null if the INVITE was already settled, so it must be checked.
qor::auto_ptr<Call> IncomingCall::accept(const qor::sdp::session_description& description, array_const_ref<char> prefix,
                                         const qor::xml::trees& headers)
{
    // Decided already: the INVITE has its final answer, or an earlier acceptance took the dialog.
    if (!mDialog || mInviteAnswered)
        return {};
    qor::sdp::session_description copy = description;
    disableSdesIfNecessary(*mAgent, mOrigin, copy);
    qor::auto_ptr<tree> response = createServerResponse("200", "OK", *mInvite);
    // Applied before the content type and body are set, so a given Content-Type cannot mislabel
    // the SDP.
    applyHeaders(*response, headers);
    (*response)["Headers"]["Content-Type"].attributes["type"] = array_const_ref<char>("application/sdp");
    (*response)["Body"].text = copy.to_string();
    setState(State::Accepted);
    // A copy is sent because the Call needs the same 2xx for retransmission.
    respond(qor::auto_ptr<tree>(new tree(*response)));
    // Moving the dialog and offer out leaves both members null here. The INVITE stays with this
    // object and is only read by the new Call.
    return qor::auto_ptr<Call>(
        new Call(*mAgent, std::move(mDialog), std::move(mOffer), *mInvite, std::move(response), prefix));
}

// Branch, host and port must all agree, because a branch is unique only together with its sender.
// The same branch from port 5062 instead of 5060 does not match.
bool IncomingCall::cancelledBy(const tree& request) const
{
    const tree& ours = topVia(*mInvite);
    const tree& theirs = topVia(request);
    return theirs.children.get("Params").attributes.get("branch").value ==
               ours.children.get("Params").attributes.get("branch").value &&
           theirs.attributes.get("host").value == ours.attributes.get("host").value &&
           theirs.attributes.get("port").value == ours.attributes.get("port").value;
}

void IncomingCall::cancel(const tree& request)
{
    // A CANCEL that arrives after the decision changes nothing, since the final answer stands.
    if (mState != State::Undecided)
        return;
    // Stored before the state changes, so that a listener told of Cancelled can already read the
    // reason.
    mReason = Reason::fromMessage(request);
    setState(State::Cancelled);
    // This answers the INVITE. The CANCEL is a transaction of its own, and its response is not
    // sent here.
    respond(createServerResponse("487", "Request Terminated", *mInvite));
}

UriParts IncomingCall::remoteContact()
{
    UriParts contact;
    return mAgent->getRemoteContactForIncomingCall(contact, *mInvite);
}

const tree& IncomingCall::sipHeaders()
{
    return (*mInvite)["Headers"];
}

// Gives the first header of that name, or null. The pointer leads into the stored INVITE and is
// valid no longer than this object.
const tree* IncomingCall::findSipHeader(array_const_ref<char> name)
{
    const tree& headers = sipHeaders();
    const int32_t at = headers.children.find_next(name, -1);
    return at < 0 ? nullptr : &headers.children[at];
}

bool IncomingCall::isGoogleVoice() const
{
    const tree& headers = mInvite->children.get("Headers");
    const int32_t at = headers.children.find_next("X-GoogleVoice", -1);
    return at >= 0 && headers.children[at].text == array_const_ref<char>("true");
}

// Builds the id of the dialog that this INVITE asks to replace. The result is empty if the header
// or one of its three parts is missing, and replacesMatch turns an empty key down.
string IncomingCall::replacesKey() const
{
    const tree& headers = mInvite->children.get("Headers");
    const int32_t at = headers.children.find_next("Replaces", -1);
    if (at < 0)
        return {};
    const tree& replaces = headers.children[at];
    const tree& params = replaces.children.get("Params");
    if (!hasAttribute(replaces, "call-id") || !hasAttribute(params, "to-tag") || !hasAttribute(params, "from-tag"))
        return {};
    // The to-tag comes first because in a Replaces header it is the tag of the receiving side,
    // ours.
    return Shared::dialogId(replaces.attributes.get("call-id").value, params.attributes.get("to-tag").value,
                            params.attributes.get("from-tag").value);
}

bool IncomingCall::replacesMatch(array_const_ref<char> key) const
{
    // Only the key is lowered, so the match relies on dialog ids being in lower case. After accept
    // there is no dialog here and nothing matches.
    return mDialog && !key.empty() && asciiLowered(key) == mDialog->id();
}

void IncomingCall::serverRequestHandler()
{
    // accept may have moved the dialog into a Call while a notification was still on its way.
    if (!mDialog)
        return;
    // Read before arming again: the new notification then fires at once only if further requests
    // wait, and each run handles one request.
    Dialog::ServerRequest entry = mDialog->readServerRequest();
    watchDialog();
    if (!entry.request)
        return;
    const tree& request = *entry.request;
    const array_const_ref<char> method = request.attributes.get("method").value;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::IncomingCall::serverRequestHandler")
            .attribute("Request Id", entry.id)
            .attribute("Method", method);
    if (method == array_const_ref<char>("BYE")) {
        // A BYE before the decision ends the call as a CANCEL would, and the INVITE gets its 487.
        // The BYE itself is answered with 200 in either case.
        if (mState == State::Undecided) {
            mReason = Reason::fromMessage(request);
            setState(State::Cancelled);
            respond(createServerResponse("487", "Request Terminated", *mInvite));
        }
        mDialog->writeServerResponse(entry.id, createServerResponse("200", "OK", request));
    } else if (method == array_const_ref<char>("INVITE")) {
        // A second INVITE cannot be handled while the first is open, so the peer is told to try
        // again after a random wait.
        mDialog->writeServerResponse(entry.id, createServerResponse500WithRandomRetryAfter(*mAgent, request));
    } else if (method == array_const_ref<char>("NOTIFY")) {
        const array_const_ref<char> package =
            request.children.get("Headers").children.get("Event").attributes.get("package").value;
        // The package name matches in any case. With the setting off, talk is refused with 489
        // like any unknown package.
        if (array_const_ref<char>::equals_nocase(package, "talk") &&
            mAgent->settings().optional.enableBroadsoftRemoteControl) {
            mDialog->writeServerResponse(entry.id, createServerResponse("200", "OK", request));
            // The request is confirmed even after a decision, but only an undecided call passes it
            // on.
            if (mState == State::Undecided)
                mTalk.notify();
        } else {
            mDialog->writeServerResponse(entry.id, createServerResponse("489", "Bad Event", request));
        }
    } else {
        mDialog->writeServerResponse(entry.id, createServerResponse("501", "Not Implemented", request));
    }
}

// Continues an accepted incoming call, whose 2xx has already been handed to the dialog.
Call::Call(Shared& agent, qor::auto_ptr<Dialog> dialog, qor::auto_ptr<SdpBody> theirOffer, const tree& invite,
           qor::auto_ptr<tree> accepting2xx, array_const_ref<char> prefix)
    : Call(agent, prefix)
{
    OfferAnswer& oa = mOfferAnswer;
    // With an offer from the peer, our 2xx was the answer and the call stands. Without one, the
    // 2xx carried our offer, so the call stays in Trying with that offer open. Both tests must
    // come before theirOffer is moved below.
    mState = theirOffer ? State::Established : State::Trying;
    oa.state = theirOffer ? InviteState::BeingOffered : InviteState::Offering;
    oa.kept2xx = std::move(accepting2xx);
    oa.theirOffer = std::move(theirOffer);
    // Must come before the close request is set, which goes through mDialog.
    keepDialog(std::move(dialog));
    if (oa.theirOffer)
        disableSdesIfNecessary(oa.theirOffer->description);
    agent.getRemoteContactForIncomingCall(mRemoteContact, invite);
    saveHeaders(invite.children.get("Headers"));
    // From here on, destroying the call sends this BYE unless destroyWithoutBye clears it.
    mDialog->setCloseRequest(createBYE());
    // Started last, when the kept 2xx and the dialog are in place. SIP has the accepting side
    // repeat its 2xx until the ACK arrives.
    respStartRetransmission();
}
} // namespace Sip
