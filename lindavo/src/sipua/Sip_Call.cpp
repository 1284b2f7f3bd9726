/*
 * Drives an outgoing INVITE through ringing, redirects and resends to an established call or a
 * failure, and dispatches the requests the peer sends inside the dialog. The constructor sends the
 * INVITE, and its answers return to one of two response handlers, chosen by the
 * enableEarlySessionUpdates setting. Between these callbacks the progress lives in mState,
 * mOfferAnswer, mPendingInvite and mDialog. State changes go through setState, which notifies the
 * observer and, on a final state, cancels pending work and drops the dialog. Code that still needs
 * mDialog must therefore use it, or move it out, before it fails or ends the call.
 */
#include "sipua/Sip_Call.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "sip/qor_net_sip_layer_message.h"

#include <iterator>
#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
namespace sip = qor::network::sip;

// Indexed by error code: finalFailure raises code 0 for this text, so new texts belong at the end.
constexpr const char* callErrorTexts[] = {"Our Offer Rejected"};

// RedirectedToAlternativeService is not counted here, so entering it cancels nothing and leaves
// the observers registered.
bool isFinalState(Call::State state) noexcept
{
    return state == Call::State::Terminated || state == Call::State::Unauthorized ||
           state == Call::State::CalledPartyBusy || state == Call::State::Error;
}

// Under "Headers", the list found or made gets the child unless it has one of that name.
void addListEntry(tree& message, const char* list, const char* entry)
{
    // The index operators create "Headers" and the list when they are absent, so the INVITE needs
    // neither beforehand. The search starts after index -1, which is at the first child.
    tree& children = message["Headers"][list];
    if (children.children.find_next(entry, -1) < 0)
        children.children.add(stable_string::intern(entry));
}
} // namespace

// With constinit the domain is initialised at compile time, so static initialisers elsewhere can
// use it whatever their order.
constinit const qor::table_error_domain callErrorDomain("SIP-CALL", callErrorTexts);

// setState hands the data() of this result to the trace as a plain const char*, so every name must
// stay a null-terminated literal.
array_const_ref<char> Call::stateName(State state) noexcept
{
    switch (state) {
    case State::Trying:
        return "Trying";
    case State::Ringing:
        return "Ringing";
    case State::Established:
        return "Established";
    case State::Terminated:
        return "Terminated";
    case State::Unauthorized:
        return "Unauthorized";
    case State::CalledPartyBusy:
        return "CalledPartyBusy";
    case State::RedirectedToAlternativeService:
        return "RedirectedToAlternativeService";
    case State::Error:
        return "Error";
    }
    // Reached only by a value cast from outside the enumeration. The switch has no default, so a
    // compiler can warn when a new state lacks its case.
    return "!!!";
}

void Call::Referral::terminateReferringCall() const
{
    // Two checks are needed: a plain call has no handle at all, and a handle outlives its call,
    // whose destructor sets the pointer to null.
    if (referringCall && referringCall->call)
        referringCall->call->terminate();
}

Call::OfferAnswer::OfferAnswer(const qor::shared_ptr<qor::message::dispatcher>& dispatcher)
    : ackTimer(dispatcher),
      retransmissionTimer(dispatcher),
      theirOfferChanged(dispatcher),
      offerAnswered(dispatcher),
      retryTimer(dispatcher)
{
}

// The public constructor delegates here. Once this one has finished, an exception in the other's
// body still runs the destructor, so callStarted() is matched by callEnded().
Call::Call(Shared& agent, array_const_ref<char> prefix)
    : mAgent(&agent),
      mListener(agent),
      mStateChanged(agent.dispatcher()),
      mRemoteContactChanged(agent.dispatcher()),
      mOfferAnswer(agent.dispatcher()),
      mSavedHeaders(stable_string::intern("Headers")),
      mRetrySender(agent.dispatcher()),
      mRemoteControlHold(agent.dispatcher()),
      mRemoteControlUnhold(agent.dispatcher()),
      mTransferOffer(agent.dispatcher()),
      mInfoSender(agent.dispatcher())
{
    mOrigin = prefix;
    mOrigin.append(agent.correlationId());
    qor::append_name_and_address(mOrigin, "SipCall", this);
    agent.callStarted();
    enter("Sip::Call::Call");
    mListener.onNetworkParametersChanged = [this] { networkParametersChanged(); };
}

// The parameters must not be null. They are kept for the call's life because redirects and resends
// build new INVITEs from them.
Call::Call(Shared& agent, qor::auto_ptr<Parameters> parameters, array_const_ref<char> prefix, const Referral& referral)
    : Call(agent, prefix)
{
    mParameters = std::move(parameters);
    mReferral = referral;
    // With an offer, the SDP in the answers is the peer's answer. Without one, the INVITE goes out
    // with no SDP and the 2xx must bring the peer's offer, which we answer in the ACK.
    mOfferAnswer.state = mParameters->offer ? InviteState::Offering : InviteState::ForcingTheirOffer;
    mRemoteContact = mParameters->target;
    // Must come before createDialog(), which writes this description into the INVITE.
    if (mParameters->offer)
        disableSdesIfNecessary(*mParameters->offer);
    createDialog();
}

Call::~Call()
{
    enter("Sip::Call::~Call");
    // Once a final response has arrived mPendingInvite is null, so no CANCEL goes out, even if the
    // state is still Trying while a resend waits.
    if ((mState == State::Trying || mState == State::Ringing) && mPendingInvite)
        mAgent->cancelCreateDialog(*mPendingInvite, Reason(), mTerminationWarning);
    mRetrySender.cancel_all();
    mAgent->callEnded();
    // Calls made from our referral hold this handle, and the null tells them that there is nobody
    // left to report to or terminate.
    if (mHandle)
        mHandle->call = nullptr;
}

// The pointer leads into mSavedHeaders, which saveHeaders edits with each INVITE response and
// in-dialog request. Use it before the next message is handled and don't store it.
const tree* Call::findSipHeader(array_const_ref<char> name) const
{
    const int32_t at = mSavedHeaders.children.find_next(name, -1);
    return at < 0 ? nullptr : &mSavedHeaders.children[at];
}

bool Call::usesEncryptedChannel()
{
    return mAgent->usesEncryptedChannel();
}

void Call::notifyStateChanged(qor::callback<void()> callback)
{
    enter("Sip::Call::notifyStateChanged");
    mStateChanged.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

void Call::notifyRemoteContactChanged(qor::callback<void()> callback)
{
    enter("Sip::Call::notifyRemoteContactChanged");
    mRemoteContactChanged.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
}

// Does nothing before the call is established; an unanswered call is given up by destroying it.
// The BYE follows from enteredState dropping the dialog.
void Call::terminate()
{
    enter("Sip::Call::terminate");
    if (mState == State::Established)
        setState(State::Terminated);
}

// Setting the current state again is a no-op without a notification, which is why ringing()
// notifies by itself when a call is already ringing. Which transitions make sense is left to the
// callers.
void Call::setState(State state)
{
    enter("Sip::Call::setState");
    if (state == mState)
        return;
    enter("Sip::Call::leavingState");
    enter(stateName(mState).data());
    enter(stateName(state).data());
    // Written before the notification, so that an observer reading state() finds the new value.
    mState = state;
    mStateChanged.notify();
    enteredState();
}

void Call::enteredState()
{
    enter("Sip::Call::enteredState");
    if (!isFinalState(mState))
        return;
    enter("Sip::Call::cancelTheirOfferChanged");
    // Observers of offers, INFO, remote control and transfers are dropped because those events end
    // with the dialog. mStateChanged is left alone, since its observer has yet to learn of this
    // final state.
    mOfferAnswer.theirOfferChanged.cancel();
    enter("Sip::Call::cancelINFO");
    mInfoObserver = {};
    mInfoSender.cancel_all();
    enter("Sip::Call::cancelNOTIFY");
    mRemoteControlHold.cancel();
    mRemoteControlUnhold.cancel();
    enter("Sip::Call::cancelTransferOffered");
    mTransferOffer.transferOffered.cancel();
    mOfferAnswer.ackTimer.cancel_all();
    mOfferAnswer.retransmissionTimer.cancel_all();
    mOfferAnswer.offerAnswered.cancel();
    mOfferAnswer.retryTimer.cancel_all();
    mRetrySender.cancel_all();
    // Last, after the timers and senders that work with the dialog are cancelled. A caller must
    // not touch mDialog after setting a final state: the pointer is null from here on.
    mDialog.reset();
}

// The first failure wins: once in Error, later ones are neither recorded nor notified. The entry
// is stored before the state changes, so the observer finds error() filled.
void Call::fail(const qor::error_code& error, qor::location where, array_const_ref<char> note)
{
    enter("Sip::Call::fail");
    if (mState == State::Error)
        return;
    mErrors.entries.push_back(qor::error_stack::entry{error, where, string(note)});
    setState(State::Error);
}

void Call::fail(const qor::error_stack& errors)
{
    enter("Sip::Call::fail");
    if (mState == State::Error)
        return;
    for (const qor::error_stack::entry& entry : errors.entries)
        mErrors.entries.push_back(entry);
    setState(State::Error);
}

void Call::saveHeaders(const tree& headers)
{
    enter("Sip::Call::saveHeaders");
    // The newest value of each name, in any case, replaces every older one.
    for (const tree& header : headers.children) {
        qor::xml::trees& saved = mSavedHeaders.children;
        // Runs backwards because extract() shifts the entries behind it. With Via, To, via saved
        // and a new Via, index 2 goes, 1 stays and 0 goes, which leaves To.
        for (int32_t i = saved.size(); i-- > 0;) {
            if (array_const_ref<char>::equals_nocase(saved[i].name, header.name))
                saved.extract(i);
        }
    }
    // A separate pass, so that a name repeated within one message keeps all its values. Adding
    // inside the loop above would let a second Via remove the first.
    for (const tree& header : headers.children)
        mSavedHeaders.children.add(header);
}

qor::auto_ptr<tree> Call::newRequest(array_const_ref<char> method)
{
    enter("Sip::Call::newRequest");
    return mAgent->newRequest(method);
}

qor::auto_ptr<tree> Call::createServerResponse(array_const_ref<char> code, array_const_ref<char> phrase,
                                               const tree& request)
{
    enter("Sip::Call::createServerResponse");
    qor::auto_ptr<tree> response = mAgent->createServerResponse(code, phrase, request);
    const char first = statusClass(code);
    // Only provisional and successful answers to an INVITE announce the events: a 200 lists "talk"
    // and "hold", a 488 or the 200 to a BYE does not.
    if (mAgent->settings().optional.enableBroadsoftRemoteControl &&
        request.attributes.get("method").value == array_const_ref<char>("INVITE") && (first == '1' || first == '2')) {
        tree& events = (*response)["Headers"]["Allow-Events-List"];
        events.children.add(stable_string::intern("talk"));
        events.children.add(stable_string::intern("hold"));
    }
    return response;
}

qor::auto_ptr<tree> Call::createBYE()
{
    enter("Sip::Call::createBYE");
    qor::auto_ptr<tree> bye = newRequest("BYE");
    // The warning is copied in as it stands now. sendINVITE builds its BYE along with the INVITE,
    // so a warning set later is not in that one.
    mTerminationWarning.addTo(*bye);
    return bye;
}

// Starts from the original target. The resend after a 500 comes through here too, whereas a
// redirect passes its own contact to createINVITE.
void Call::createDialog()
{
    enter("Sip::Call::createDialog");
    tree target(stable_string::intern("Uri"));
    mParameters->target.toUri(target, mAgent->sipScheme());
    qor::auto_ptr<tree> invite = createINVITE(target);
    if (mAgent->settings().optional.enableEarlySessionUpdates) {
        // UPDATE allows a new offer before the INVITE's final answer, and 100rel makes provisional
        // answers reliable, so that they can carry a binding SDP answer.
        addListEntry(*invite, "Allow-List", "UPDATE");
        addListEntry(*invite, "Supported-List", "100rel");
    }
    sendINVITE(std::move(invite));
}

void Call::sendINVITE(qor::auto_ptr<tree> invite)
{
    qor::auto_ptr<tree> bye = createBYE();
    // The setting picks the response handler for this INVITE. The two differ in when a dialog is
    // kept: the early one takes it from a provisional answer, the other only from a 2xx.
    if (mAgent->settings().optional.enableEarlySessionUpdates)
        mPendingInvite =
            mAgent->createDialog(std::move(invite), std::move(bye), this,
                                 &Call::dialogResponseHandlerForEarlySessionUpdates, &Call::dialogErrorHandler);
    else
        mPendingInvite = mAgent->createDialog(std::move(invite), std::move(bye), this, &Call::dialogResponseHandler,
                                              &Call::dialogErrorHandler);
}

qor::auto_ptr<tree> Call::createINVITE(const tree& target)
{
    enter("Sip::Call::createINVITE");
    Shared& agent = *mAgent;
    qor::auto_ptr<tree> request = newRequest("INVITE");
    const Settings& settings = agent.settings();
    // Host names compare without regard to case. A target in our own domain keeps the host, port
    // and transport that newRequest gave the message.
    if (!array_const_ref<char>::equals_nocase(target.attributes.get("host").value, settings.domain)) {
        if (settings.optional.enableDnsNaptrForInterdomainCalls)
            request->attributes.remove("transport");
        agent.updateHostPortTransport(*request, target);
    }
    request->attributes["uri"] = agent.formatUri(target);
    tree& headers = (*request)["Headers"];
    // Whatever newRequest put into To is replaced, so the header holds exactly one URI, also when
    // a redirect has changed the target.
    headers["To"].children.clear();
    headers["To"].children.add(target);
    if (mReferral.referringCall) {
        // A REFER without Referred-By leaves nobody to name.
        if (!mReferral.referredBy.domain.empty())
            mReferral.referredBy.toNameAddr(headers["Referred-By"], agent.sipScheme());
        if (mReferral.replaces.name == array_const_ref<char>("Replaces"))
            headers["Replaces"] = mReferral.replaces;
    }
    if (mParameters->offer)
        writeSdp(*request, *mParameters->offer);
    // Taken after our own headers and the SDP are written, so it separates them from the extras.
    // If it is 8, an extra "To" found at index 1 is skipped, while two extras named "X-A" both go
    // in: the second finds the first at index 8, which is not below 8.
    const int32_t written = headers.children.size();
    for (const tree& header : mParameters->extraHeaders) {
        const int32_t at = headers.children.find_next(header.name, -1);
        if (at < 0 || at >= written)
            headers.children.add(header);
    }
    return request;
}

// Runs for every response, 100 included, before the handlers look at the code, so the status line
// and saved headers are those of the latest answer even when the state doesn't change.
void Call::takeResponse(const tree& response)
{
    mAgent->getRemoteContactForOutgoingCall(mRemoteContact, response);
    saveHeaders(response.children.get("Headers"));
    mInviteStatus.code = response.attributes.get("code").value;
    mInviteStatus.phrase = response.attributes.get("phrase").value;
    // The referring call turns the answer into a NOTIFY to its transferor; it may be gone by now.
    if (mReferral.referringCall && mReferral.referringCall->call)
        mReferral.referringCall->call->notifyInviteResponse(response);
}

void Call::keepDialog(qor::auto_ptr<Dialog> dialog)
{
    mDialog = std::move(dialog);
    mCallId = mAgent->dialogCallId(*mDialog);
    // The observer is one-shot, so serverRequestHandler registers itself again on each run.
    mDialog->notifyServerRequest(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { serverRequestHandler(); })));
}

void Call::ringing(array_const_ref<char> code, bool answerKnown)
{
    // Other provisional codes count as ringing only when the peer's answer is known: a 181 alone
    // is ignored, a 181 after a reliable answer is not.
    if (code != array_const_ref<char>("180") && code != array_const_ref<char>("183") && !answerKnown)
        return;
    if (mState == State::Trying)
        setState(State::Ringing);
    else if (mState == State::Ringing)
        mStateChanged.notify();
}

void Call::failBadAnswer(const tree& message, int32_t code)
{
    // An absent body and an unreadable one give different notes; the second quotes the body for
    // diagnosis.
    const array_const_ref<char> body = message.children.get("Body").text;
    if (body.empty()) {
        fail(sipErrorCode(code), QOR_LOCATION, "Their answer is missing SDP body.");
        return;
    }
    string note("Their answer contains ill-formed SDP body:\n");
    note.append(withLineFeeds(body));
    fail(sipErrorCode(code), QOR_LOCATION, note);
}

// A good 2xx in the call's dialog: established, or the peer's offer held with the ACK until we answer.
void Call::answered2xx(const tree& request, qor::auto_ptr<tree> response, bool establishes)
{
    qor::auto_ptr<tree> ack = mDialog->createACK(request, *response);
    OfferAnswer& oa = mOfferAnswer;
    // True when we made the offer, so the ACK has nothing to carry and goes out at once. The call
    // that referred us is ended only now that its replacement stands.
    if (establishes) {
        oa.state = InviteState::Idle;
        setState(State::Established);
        mReferral.terminateReferringCall();
        mDialog->writeACK(std::move(response), std::move(ack));
        return;
    }
    // The INVITE had no offer, so the SDP parsed into theirAnswer is really the peer's offer and
    // moves over. The call stays in its present state until acceptTheirOffer supplies the answer
    // for the held ACK.
    oa.heldAck = std::move(ack);
    oa.held2xx = std::move(response);
    oa.theirOffer = std::move(oa.theirAnswer);
    oa.theirOfferChanged.notify();
}

void Call::finalFailure(const tree& response)
{
    const array_const_ref<char> code = response.attributes.get("code").value;
    // Tested before the 3xx class, which would otherwise treat it as an ordinary redirect.
    if (code == array_const_ref<char>("380")) {
        setState(State::RedirectedToAlternativeService);
        return;
    }
    if (statusClass(code) == '3') {
        ++mRedirectionCount;
        const tree* uri = response.children.find_path("Headers", "Contact-List", "Contact");
        if (uri) {
            const int32_t at = uri->children.find_next("Uri", -1);
            uri = at < 0 ? nullptr : &uri->children[at];
        }
        // Three redirects are followed; the fourth makes the count 4 and fails. With no URI in the
        // first Contact even the first redirect fails, and the note then names the missing header
        // whatever the count.
        if (mRedirectionCount > redirectionLimit || !uri) {
            fail(sipErrorCode(sip::error::redirection_failure), QOR_LOCATION,
                 uri ? "Too many redirections." : "Missing Contact header.");
            return;
        }
        sendINVITE(createINVITE(*uri));
        return;
    }
    if (code == array_const_ref<char>("500") && mRetryAfterResends < maxRetryAfterResends) {
        const qor::optional<int32_t> seconds = retryAfterSeconds(response);
        // The unsigned cast rejects negative values as well: -1 becomes 4294967295, above 30. A
        // value of 0 resends without delay and 30 waits 30000 ms. Longer waits and a fourth 500
        // fall through to the failures below.
        if (seconds && uint32_t(*seconds) <= 30) {
            ++mRetryAfterResends;
            mRetrySender.post_delayed(
                qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { createDialog(); })),
                *seconds * 1000);
            return;
        }
    }
    if (mAgent->isUnauthorizedCallCode(code)) {
        setState(State::Unauthorized);
        return;
    }
    if (mAgent->isCalledPartyBusy(code)) {
        setState(State::CalledPartyBusy);
        return;
    }
    // Any final code not handled above ends here, for instance a 488, with the printed response as
    // the note.
    fail(qor::error_code(0, callErrorDomain), QOR_LOCATION, mAgent->printedMessage(response));
}

void Call::dialogResponseHandler(qor::auto_ptr<Dialog> dialog, qor::auto_ptr<tree> request,
                                 qor::auto_ptr<tree> response)
{
    enter("Sip::Call::dialogResponseHandler");
    takeResponse(*response);
    const array_const_ref<char> code = response->attributes.get("code").value;
    const char first = statusClass(code);
    if (first == '1') {
        if (code != array_const_ref<char>("180") && code != array_const_ref<char>("183"))
            return;
        // The state stays Offering, so this SDP is a preview that a later answer may replace. A
        // body that doesn't parse doesn't fail the call here.
        if (mOfferAnswer.state == InviteState::Offering)
            parseSdp(*response, mOfferAnswer.theirAnswer);
        ringing(code, false);
        return;
    }
    // The final response settles the INVITE, so the destructor must no longer cancel it.
    // finalFailure may set a new pending INVITE afterwards, so the reset has to come first.
    mPendingInvite.reset();
    if (first != '2') {
        finalFailure(*response);
        return;
    }
    if (!dialog)
        return;
    const bool noBody = response->children.get("Body").text.empty();
    // Two cases pass: no body when an earlier provisional brought the answer, or a body that
    // parses. An empty 2xx without an earlier answer fails, and so does an unreadable body even
    // when an earlier answer exists.
    if (!(noBody && mOfferAnswer.theirAnswer) && !(!noBody && parseSdp(*response, mOfferAnswer.theirAnswer))) {
        // The dialog is still acknowledged, then closed with its BYE.
        qor::auto_ptr<tree> ack = dialog->createACK(*request, *response);
        // The dialog is still a local here, so the clean-up on entering Error can't destroy it
        // before the ACK is written.
        failBadAnswer(*response, sip::error::protocol_violation);
        dialog->writeACK(std::move(response), std::move(ack));
        return;
    }
    keepDialog(std::move(dialog));
    answered2xx(*request, std::move(response), mOfferAnswer.state == InviteState::Offering);
}

void Call::dialogResponseHandlerForEarlySessionUpdates(qor::auto_ptr<Dialog> dialog, qor::auto_ptr<tree> request,
                                                       qor::auto_ptr<tree> response)
{
    enter("Sip::Call::dialogResponseHandlerForEarlySessionUpdates");
    takeResponse(*response);
    // The dialog may come with a provisional response and is kept from then on, so that requests
    // such as UPDATE reach us before the 2xx.
    if (dialog)
        keepDialog(std::move(dialog));
    const array_const_ref<char> code = response->attributes.get("code").value;
    const char first = statusClass(code);
    OfferAnswer& oa = mOfferAnswer;
    if (first == '1') {
        if (oa.state == InviteState::Offering && !response->children.get("Body").text.empty()) {
            const bool read = parseSdp(*response, oa.theirAnswer);
            // Within a dialog the SDP is the real answer, so an unreadable one fails the call.
            // Without a dialog it is only a preview and the call goes on.
            if (mDialog && !read) {
                mDialog.reset();
                mPendingInvite.reset();
                failBadAnswer(*response, sip::error::protocol_violation);
                return;
            }
            // The exchange is complete, so bodies of later provisional responses are not parsed
            // again.
            if (mDialog)
                oa.state = InviteState::Idle;
        }
        ringing(code, bool(oa.theirAnswer));
        return;
    }
    mPendingInvite.reset();
    if (first != '2') {
        // The early dialog belongs to the refused INVITE. It goes before finalFailure, which may
        // send a new INVITE that gets a dialog of its own.
        mDialog.reset();
        finalFailure(*response);
        return;
    }
    if (!mDialog)
        return;
    const bool noBody = response->children.get("Body").text.empty();
    if (!(noBody && oa.theirAnswer) && !(!noBody && parseSdp(*response, oa.theirAnswer))) {
        qor::auto_ptr<tree> ack = mDialog->createACK(*request, *response);
        // Moved out because failBadAnswer enters Error, which resets mDialog, and the ACK still
        // has to be written through this dialog. The local then closes it on return.
        qor::auto_ptr<Dialog> closing = std::move(mDialog);
        failBadAnswer(*response, sip::error::protocol_violation);
        closing->writeACK(std::move(response), std::move(ack));
        return;
    }
    // Idle means that a provisional response already completed the exchange, Offering that this
    // 2xx did. If we are still forcing their offer, the ACK is held instead.
    answered2xx(*request, std::move(response), oa.state == InviteState::Idle || oa.state == InviteState::Offering);
}

void Call::dialogErrorHandler(qor::shared_ptr<const qor::error_stack> errors)
{
    enter("Sip::Call::dialogErrorHandler");
    mPendingInvite.reset();
    fail(*errors);
}

void Call::serverRequestHandler()
{
    enter("Sip::Call::serverRequestHandler");
    Dialog::ServerRequest entry = mDialog->readServerRequest();
    // Registered again before the dispatch, because handling a BYE drops mDialog and there would
    // be nothing left to register with.
    mDialog->notifyServerRequest(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { serverRequestHandler(); })));
    if (!entry.request)
        return;
    const array_const_ref<char> method = entry.request->attributes.get("method").value;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Call::serverRequestHandler").attribute("Request Id", entry.id).attribute("Method", method);
    // Saved before the dispatch, so the handlers and the observers they notify see this request's
    // headers.
    saveHeaders(entry.request->children.get("Headers"));
    if (method == array_const_ref<char>("BYE"))
        serverRequestBYE(entry.id, *entry.request);
    else if (method == array_const_ref<char>("ACK"))
        serverRequestACK(*entry.request);
    else if (method == array_const_ref<char>("INVITE"))
        serverRequestINVITE(entry.id, std::move(entry.request));
    else if (method == array_const_ref<char>("UPDATE"))
        serverRequestUPDATE(entry.id, std::move(entry.request));
    else if (method == array_const_ref<char>("INFO"))
        serverRequestINFO(entry.id, std::move(entry.request));
    else if (method == array_const_ref<char>("NOTIFY"))
        serverRequestNOTIFY(entry.id, *entry.request);
    else if (method == array_const_ref<char>("REFER"))
        serverRequestREFER(entry.id, std::move(entry.request));
    else
        answerInDialog(entry.id, "501", "Not Implemented", *entry.request);
}

void Call::serverRequestBYE(int32_t id, const tree& request)
{
    enter("Sip::Call::serverRequestBYE");
    // The 200 is written through mDialog, so it must precede setState, which destroys the dialog.
    answerInDialog(id, "200", "OK", request);
    // The peer ended the dialog: no BYE goes back.
    mDialog->setCloseRequest({});
    setState(State::Terminated);
}

// Needs a live dialog: mDialog is dereferenced unchecked, so no call may follow a final state.
void Call::answerInDialog(int32_t id, array_const_ref<char> code, array_const_ref<char> phrase, const tree& request)
{
    mDialog->writeServerResponse(id, createServerResponse(code, phrase, request));
}

void Call::logIncident(array_const_ref<char> text, array_const_ref<char> reason)
{
    // Without a log entry nothing is added, and an empty reason leaves the attribute out.
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry) {
        log.message(text);
        if (!reason.empty())
            log.attribute("Reason", reason);
    }
}
} // namespace Sip
