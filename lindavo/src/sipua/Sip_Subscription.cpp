/*
 * Keeps one event subscription alive as a state machine driven by responses, timers, server
 * requests and network changes. The first SUBSCRIBE creates a dialog; a 2xx stores it, arms the
 * handler for incoming requests and schedules a refresh, which sends the next SUBSCRIBE inside
 * that dialog and comes back to the same scheduling step. State changes after the start go through
 * setState(), which withdraws waiting refreshes and releases the dialog on Terminated or Error;
 * only clear() sets the state behind its back. NOTIFY bodies are posted to the user's callback,
 * not called directly. A body set during a transaction waits in the pending fields until that
 * transaction succeeds.
 */
#include "sipua/Sip_Subscription.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "sip/qor_net_sip_layer_message.h"

#include <algorithm>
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

// Parameters alone are enough to make a content type count as present.
bool isEmpty(const ContentType& type) noexcept
{
    return type.type.empty() && type.params.empty();
}

// "After N ms, on <the UTC time then>".
string afterText(int32_t milliseconds)
{
    // Whole seconds only: 1500 ms adds 1 second to the current time. The text goes into log
    // entries, so the lost fraction affects no timer.
    string text("After ");
    qor::append_decimal(text, milliseconds);
    text.append(" ms, on ");
    const int64_t then = qor::time::parts::now_utc().to_unix_seconds() + milliseconds / 1000;
    qor::time::parts::from_unix_seconds(then).append_iso8601w3c_full(text);
    return text;
}
} // namespace

// Only the text callback is set here, and the other constructor sets only the tree callback.
// processNotify() picks the form of delivery by checking which one is set.
Subscription::Subscription(Shared& shared, qor::auto_ptr<SubscriptionRequest> request, TextBodyCallback callback)
    : mShared(&shared),
      mStateNotifier(shared.dispatcher()),
      mRequest(std::move(request)),
      mTextBodyCallback(std::move(callback)),
      mListener(shared),
      mRefreshSender(shared.dispatcher()),
      mNotifySender(shared.dispatcher())
{
    start();
}

Subscription::Subscription(Shared& shared, qor::auto_ptr<SubscriptionRequest> request, TreeBodyCallback callback)
    : mShared(&shared),
      mStateNotifier(shared.dispatcher()),
      mRequest(std::move(request)),
      mTreeBodyCallback(std::move(callback)),
      mListener(shared),
      mRefreshSender(shared.dispatcher()),
      mNotifySender(shared.dispatcher())
{
    start();
}

// clear() destroys the dialog with its close request still in place, which is what sends the
// unsubscription. Messages still queued in the two senders refer to this object or its user, so
// they must be withdrawn before it goes.
Subscription::~Subscription()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Subscription::~Subscription");
    clear();
    mRefreshSender.cancel_all();
    mNotifySender.cancel_all();
}

// The switch has no default, so a value outside the enumeration falls through to the last return.
// The views refer to string literals and stay valid for good.
array_const_ref<char> Subscription::stateName(State state) noexcept
{
    switch (state) {
    case State::NotSubscribed:
        return "NotSubscribed";
    case State::Subscribing:
        return "Subscribing";
    case State::Subscribed:
        return "Subscribed";
    case State::Refreshing:
        return "Refreshing";
    case State::Terminated:
        return "Terminated";
    case State::Error:
        return "Error";
    }
    return "!!!";
}

// Runs at the end of both constructors, when the members it uses are initialised. With no global
// object, no factory or no handle from it, the SUBSCRIBE is sent directly, and the state is
// already Subscribing from the member's initialiser.
void Subscription::start()
{
    mOrigin = mShared->correlationId();
    qor::append_name_and_address(mOrigin, "SipSubscription", this);
    // Must come before any SUBSCRIBE is built, because sendInitialSubscribe() writes this value
    // into the Expires header.
    mExpires = mShared->preferredSubscriptionExpires(300);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry) {
        const array_const_ref<char> scheme = mShared->sipScheme();
        log.message("Sip::Subscription::Subscription")
            .attribute("Uri", mRequest->Uri.toText(scheme))
            .attribute("To", mRequest->To.toText(scheme))
            .attribute("Package", mRequest->Package)
            .attribute("State", stateName(mState))
            .attribute("Call Id", "-");
    }
    mListener.onNetworkParametersChanged = [this] { networkParametersChanged(); };
    if (Global* global = mShared->global(); global && global->registrationRefresherFactory)
        mCoordinatorHandle = global->registrationRefresherFactory->createForSubscription(*this);
    if (mCoordinatorHandle) {
        // Assigned directly, so no state message is posted. NotSubscribed is needed because
        // subscribe() would ignore a call made in Subscribing.
        mState = State::NotSubscribed;
        askCoordinator(0);
        return;
    }
    sendInitialSubscribe();
}

// The token is kept so that setState() and clear() can give up the scheduled turn when it no
// longer applies.
void Subscription::askCoordinator(uint32_t delayMilliseconds)
{
    mCoordinatorToken = mCoordinatorHandle->schedule(delayMilliseconds);
}

void Subscription::setStateMessage(qor::auto_ptr<qor::message> message)
{
    mStateNotifier.cancel();
    mStateNotifier.set(std::move(message));
}

// In Subscribing and Refreshing a request is already under way, so another call does nothing.
// Error is also ignored: the way out is clear() or reset(), followed by a new subscribe().
void Subscription::subscribe()
{
    switch (mState) {
    case State::NotSubscribed:
    case State::Terminated:
        // The state changes first, so that setState() gives up a waiting coordinator turn before
        // the request goes out.
        setState(State::Subscribing);
        sendInitialSubscribe();
        return;
    case State::Subscribed:
        refresh();
        return;
    default:
        return;
    }
}

// The new body is stored as pending first and becomes current only when no transaction runs. Set
// during Subscribing, it stays pending until the 2xx, when scheduleRefresh() takes it up and
// refreshes at once. A second call before that replaces the first body. In Error nothing is sent,
// and clear() discards the body.
void Subscription::setBody(const ContentType& contentType, string body)
{
    mPendingBodyType = contentType;
    mPendingBody = std::move(body);
    if (mState == State::NotSubscribed || mState == State::Subscribed || mState == State::Terminated) {
        std::swap(mPendingBodyType, mBodyType);
        std::swap(mPendingBody, mBody);
    }
    subscribe();
}

// The coordinator handle, the callbacks, the request and the last response code and phrase are
// kept. Nothing is started again here; the user calls subscribe() for that.
void Subscription::clear()
{
    mState = State::NotSubscribed;
    mErrors.entries.clear();
    mStateNotifier.cancel();
    mStateNotifier.set({});
    mRefreshRequest.reset();
    // The close request is left in place on purpose, unlike in dropDialog(), so that destroying an
    // established dialog unsubscribes.
    mDialog.reset();
    mInitialRequest.reset();
    mBodyType = ContentType();
    mBody.clear();
    mPendingBodyType = ContentType();
    mPendingBody.clear();
    // A 423 response may have raised the interval, so the preferred value is restored.
    mExpires = mShared->preferredSubscriptionExpires(300);
    mCoordinatorToken.reset();
    mRefreshSender.cancel_all();
    // Bodies already received but not yet delivered are dropped here.
    mNotifySender.cancel_all();
}

// The close request has to be emptied before clear(), which destroys the dialog and would
// otherwise trigger the unsubscription.
void Subscription::reset()
{
    if (mDialog)
        mDialog->setCloseRequest({});
    clear();
}

// The closing request, with Expires 0, is prepared now and handed to the dialog, which can then
// unsubscribe by itself when it is destroyed.
void Subscription::sendInitialSubscribe()
{
    qor::auto_ptr<tree> closing = createSubscribeRequest(0);
    qor::auto_ptr<tree> request = createSubscribeRequest(mExpires);
    // The previous attempt goes first, so that its callbacks cannot run for the new one.
    mInitialRequest.reset();
    mInitialRequest = mShared->createDialog(std::move(request), std::move(closing), this,
                                            &Subscription::onSubscribeResponse, &Subscription::onSubscribeError);
}

// Used for the first SUBSCRIBE, for refreshes and, with expires 0, for the unsubscription.
qor::auto_ptr<tree> Subscription::createSubscribeRequest(uint32_t expires)
{
    Shared& shared = *mShared;
    qor::auto_ptr<tree> request = shared.newRequest("SUBSCRIBE");
    const array_const_ref<char> scheme = shared.sipScheme();
    tree uri(stable_string::intern("Uri"));
    mRequest->Uri.toUri(uri, scheme);
    request->attributes["uri"] = shared.formatUri(uri);
    tree& headers = (*request)["Headers"];
    tree& to = headers["To"];
    // Replaces the element with an empty one of the same name. toNameAddr() only adds or
    // overwrites, so anything newRequest() had put into To would otherwise remain.
    to = tree(to.name);
    mRequest->To.toNameAddr(to, scheme);
    if (!mRequest->Accept.empty()) {
        // Types are joined into one header value: "a/b" and "c/d" become "a/b, c/d". An empty list
        // leaves the header alone.
        string accept;
        for (const string& type : mRequest->Accept) {
            if (!accept.empty())
                accept.append(", ");
            accept.append(type);
        }
        headers["Accept"].text = accept;
    }
    if (!mRequest->Supported.empty()) {
        tree& supported = headers["Supported-List"];
        for (const string& tag : mRequest->Supported)
            supported.children.add(stable_string::intern(tag));
    }
    headers["Event"].attributes["package"] = mRequest->Package;
    string seconds;
    qor::append_decimal(seconds, expires);
    headers["Expires"].text = seconds;
    // An unsubscription never carries the body, even when one is waiting to be sent.
    if (expires != 0 && !mBody.empty()) {
        mBodyType.toTree(headers["Content-Type"]);
        (*request)["Body"].text = mBody;
    }
    return request;
}

// Both callers skip 1xx responses first, so these fields hold the last final response. A transport
// error does not touch them.
void Subscription::keepLastResponse(const tree& response)
{
    mLastCode = response.attributes.get("code").value;
    mLastPhrase = response.attributes.get("phrase").value;
}

// Provisional responses leave the request running. A 2xx establishes the subscription, a 423 may
// lead to another attempt, and any other final response ends in Error.
void Subscription::onSubscribeResponse(qor::auto_ptr<Dialog> dialog, qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    const array_const_ref<char> code = response->attributes.get("code").value;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Subscription::onSubscribeResponse")
            .attribute("State", stateName(mState))
            .attribute("Code", code);
    if (statusClass(code) == '1')
        return;
    mInitialRequest.reset();
    keepLastResponse(*response);
    if (statusClass(code) == '2') {
        mDialog = std::move(dialog);
        armServerRequestHandler();
        // Has to precede scheduleRefresh(), which may start a refresh at once for a waiting body;
        // setting Subscribed afterwards would overwrite Refreshing.
        setState(State::Subscribed);
        scheduleRefresh(*response);
        return;
    }
    // A dialog not taken goes without its unsubscription.
    if (dialog)
        dialog->setCloseRequest({});
    if (code == array_const_ref<char>("423")) {
        const array_const_ref<char> text = headerText(*response, "Min-Expires");
        if (text.empty()) {
            fail(sipErrorCode(sip::error::protocol_violation), QOR_LOCATION,
                 "Missing Min-Expires header in \"423 Interval too brief\" response.\nMin-Expires: ");
            return;
        }
        // Only a longer interval is worth asking for: a shorter or equal one would never end.
        const uint32_t demanded = expiresFromText(text, mExpires);
        if (demanded <= mExpires) {
            string note("Invalid Min-Expires header in \"423 Interval too brief\" response.\nMin-Expires: ");
            note.append(text);
            fail(sipErrorCode(sip::error::protocol_violation), QOR_LOCATION, note);
            return;
        }
        // With 300 asked and a Min-Expires of 600, the next SUBSCRIBE asks for 600, and later
        // refreshes keep that value; a Min-Expires of 300 has already failed above. The state
        // stays Subscribing throughout, so the user sees no change.
        mExpires = demanded;
        sendInitialSubscribe();
        return;
    }
    failWithResponse(*response);
}

void Subscription::onSubscribeError(qor::shared_ptr<const qor::error_stack> errors)
{
    dropDialog();
    mInitialRequest.reset();
    fail(*errors);
}

// The whole printed response becomes the error text, so errors() shows what the server answered.
void Subscription::failWithResponse(const tree& response)
{
    fail(sipErrorCode(sip::error::general), QOR_LOCATION, mShared->printedMessage(response));
}

// Runs after each successful SUBSCRIBE. The body just sent is replaced by the pending one, so a
// later refresh does not repeat it. If there is something new to send, the refresh goes out now
// instead of waiting for the interval.
void Subscription::scheduleRefresh(const tree& response)
{
    mBodyType = std::move(mPendingBodyType);
    mBody = std::move(mPendingBody);
    mPendingBodyType = ContentType();
    mPendingBody.clear();
    if (!isEmpty(mBodyType) || !mBody.empty()) {
        refresh();
        return;
    }
    // A response without an Expires header counts as 300 seconds.
    const uint32_t expires = expiresFromText(headerText(response, "Expires"), 300);
    const int32_t ms = Shared::expiresToMilliseconds(expires);
    if (mCoordinatorHandle) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
            log.message("Sip::Subscription::scheduleRefresh\nUsing coordinator to schedule refresh.")
                .attribute("Expires", afterText(ms));
        mCoordinatorToken.reset();
        // The coordinator is given the full lifetime, while the local timer below uses the delay
        // timeoutFromExpires() derives from it.
        askCoordinator(uint32_t(ms));
        return;
    }
    const int32_t timeout = mShared->timeoutFromExpires(ms);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Subscription::scheduleRefresh\nUsing timed message to schedule refresh.")
            .attribute("Expires", afterText(ms))
            .attribute("Refresh", afterText(timeout));
    postRefresh(timeout);
}

// The message captures this object, so it must go through mRefreshSender, where setState(),
// clear() and the destructor can cancel it.
void Subscription::postRefresh(int32_t delayMilliseconds)
{
    mRefreshSender.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { refresh(); })),
                                delayMilliseconds);
}

// Without a dialog there is nothing to refresh, and the state stays as it is. Moving to Refreshing
// also cancels the timer and the coordinator turn, so a refresh started early is not followed by
// the one planned before.
void Subscription::refresh()
{
    if (!mDialog)
        return;
    setState(State::Refreshing);
    mRefreshRequest.reset();
    mRefreshRequest = mDialog->writeClientRequest(createSubscribeRequest(mExpires),
                                                  Shared::ResponseCallback(this, &Subscription::onRefreshResponse),
                                                  Shared::ErrorCallback(this, &Subscription::onRefreshError));
}

void Subscription::onRefreshResponse(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    const array_const_ref<char> code = response->attributes.get("code").value;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Subscription::onRefreshResponse")
            .attribute("State", stateName(mState))
            .attribute("Code", code);
    if (statusClass(code) == '1')
        return;
    mRefreshRequest.reset();
    keepLastResponse(*response);
    if (statusClass(code) == '2') {
        setState(State::Subscribed);
        scheduleRefresh(*response);
        return;
    }
    // After any final failure the dialog is given up without an unsubscription.
    dropDialog();
    if (code != array_const_ref<char>("481")) {
        failWithResponse(*response);
        return;
    }
    // 481 means the server no longer knows the subscription, so it is set up anew in a fresh
    // dialog instead of failing. The current body was not cleared and goes out again with the new
    // SUBSCRIBE.
    setState(State::NotSubscribed);
    if (mCoordinatorHandle)
        askCoordinator(0);
    else
        subscribe();
}

void Subscription::onRefreshError(qor::shared_ptr<const qor::error_stack> errors)
{
    mRefreshRequest.reset();
    dropDialog();
    fail(*errors);
}

// Emptying the close request first is what keeps the dialog from unsubscribing when it is
// destroyed.
void Subscription::dropDialog()
{
    if (!mDialog)
        return;
    mDialog->setCloseRequest({});
    mDialog.reset();
}

// Needs a dialog. The handler is installed anew after each request read.
void Subscription::armServerRequestHandler()
{
    mDialog->notifyServerRequest(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { serverRequestHandler(); })));
}

void Subscription::serverRequestHandler()
{
    if (!mDialog)
        return;
    Dialog::ServerRequest entry = mDialog->readServerRequest();
    // Armed again before the request is handled, because a NOTIFY that ends the subscription
    // destroys the dialog, and afterwards there would be none to arm.
    armServerRequestHandler();
    if (!entry.request)
        return;
    const array_const_ref<char> method = entry.request->attributes.get("method").value;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Subscription::serverRequestHandler")
            .attribute("Request Id", entry.id)
            .attribute("Method", method);
    // Any other method is answered with 501 and leaves the subscription as it was.
    if (method != array_const_ref<char>("NOTIFY")) {
        mDialog->writeServerResponse(entry.id, mShared->createServerResponse("501", "Not Implemented", *entry.request));
        return;
    }
    processNotify(entry.id, *entry.request);
}

// A text callback needs a non-empty media type, a tree callback only the Content-Type header. A
// body that lacks this is not delivered, yet the NOTIFY is still answered with 200.
void Subscription::processNotify(int32_t requestId, const tree& request)
{
    const array_const_ref<char> body = request.children.get("Body").text;
    const tree& headers = request.children.get("Headers");
    const int32_t typeAt = headers.children.find_next("Content-Type", -1);
    if (!body.empty()) {
        if (mTextBodyCallback) {
            const array_const_ref<char> type =
                typeAt < 0 ? array_const_ref<char>() : headers.children[typeAt].attributes.get("type").value;
            if (!type.empty())
                mNotifySender.post(qor::make_handing_message(QOR_LOCATION, TextBodyCallback(mTextBodyCallback),
                                                             string(type), string(body)));
        } else if (mTreeBodyCallback && typeAt >= 0) {
            // The header is copied, since the request is gone by the time the posted message runs.
            mNotifySender.post(qor::make_handing_message(QOR_LOCATION, TreeBodyCallback(mTreeBodyCallback),
                                                         qor::auto_ptr<tree>(new tree(headers.children[typeAt])),
                                                         string(body)));
        }
    }
    // The answer must go out before the state changes, because Terminated drops the dialog it is
    // written through. A body posted above is still delivered, as setState() cancels only
    // refreshes.
    mDialog->writeServerResponse(requestId, mShared->createServerResponse("200", "OK", request));
    const array_const_ref<char> state = headers.children.get("Subscription-State").attributes.get("state").value;
    if (array_const_ref<char>::equals_nocase(state, "terminated"))
        setState(State::Terminated);
}

void Subscription::setState(State next)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Subscription::setState")
            .attribute("State", stateName(mState))
            .attribute("Call Id", mDialog ? mShared->dialogCallId(*mDialog) : string("-"))
            .attribute("Next State", stateName(next));
    // Entering the current state again posts no message and cancels nothing.
    if (next == mState)
        return;
    // These are the two states in which a timer or a coordinator turn may be waiting; leaving them
    // makes that turn obsolete.
    if (mState == State::NotSubscribed || mState == State::Subscribed) {
        mCoordinatorToken.reset();
        mRefreshSender.cancel_all();
    }
    mState = next;
    mStateNotifier.notify();
    // Both end states release the requests and the dialog without unsubscribing. In Terminated,
    // subscribe() can then start again with a new dialog.
    if (next == State::Terminated || next == State::Error) {
        mInitialRequest.reset();
        dropDialog();
        mRefreshRequest.reset();
    }
}

// Only the first failure counts: once in Error, later ones are not recorded. The entries are added
// before the state changes, so errors() is complete when the user is notified.
void Subscription::fail(const qor::error_stack& errors)
{
    if (mState == State::Error)
        return;
    for (const qor::error_stack::entry& entry : errors.entries)
        mErrors.entries.push_back(entry);
    setState(State::Error);
}

void Subscription::fail(const qor::error_code& error, qor::location where, array_const_ref<char> text)
{
    if (mState == State::Error)
        return;
    mErrors.entries.push_back(qor::error_stack::entry{error, where, string(text)});
    setState(State::Error);
}

// With a coordinator, a change fails the subscription in whatever state it is. Without one, it
// fails only while a request is running; an established subscription is refreshed, and the other
// states ignore the change.
void Subscription::networkParametersChanged()
{
    const bool unstable = mState == State::Subscribing || mState == State::Refreshing;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOrigin); log.entry)
        log.message("Sip::Subscription::networkParametersChanged")
            .attribute("State", stateName(mState))
            .attribute("Unstable", yesNo(unstable));
    if (unstable || mCoordinatorHandle) {
        fail(sipErrorCode(sip::error::general), QOR_LOCATION, "Network parameters changed while in unstable state.");
        return;
    }
    if (mState == State::Subscribed) {
        // The planned refresh is withdrawn first, so that only the immediate one remains.
        mRefreshSender.cancel_all();
        postRefresh(0);
    }
}
} // namespace Sip
