/*
 * Keeps one document published at a SIP server with PUBLISH requests. The document exists in three
 * copies: the current one, the one last sent with a body, and the one the server last accepted.
 * Comparing them tells whether the next request is a bodiless refresh or a modification, and
 * whether the document changed while a request was in flight. mRequestId marks the request in
 * flight. Its answer, a refresh timer or a transport error from the listener drives the next step.
 * setState cancels the timer on leaving the publishing states, so timers are posted after the
 * state change.
 */
#include "sipua/Sip_Publication.h"

#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "net/qor_net_socket_error.h"
#include "sip/qor_net_sip_layer_message.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::string;
using qor::xml::tree;

namespace
{
// In seconds, the unit of SIP's Expires header. Handed to the agent at construction and again in
// privateReset.
constexpr uint32_t defaultExpires = 300;

bool transportDisconnected(const qor::error_stack& error) noexcept
{
    return holdsError(error, qor::network::sip::error::get_domain(), qor::network::sip::error::transport_disconnected);
}

bool cannotConnect(const qor::error_stack& error) noexcept
{
    return holdsError(error, qor::network::socket_error::domain(), qor::network::socket_error::cannot_connect);
}

string errorText(const qor::error_stack* error)
{
    string text;
    if (error)
        error->format(text);
    return text;
}
} // namespace

array_const_ref<char> Publication::stateName(State state) noexcept
{
    switch (state) {
    case State::NotPublished:
        return "NotPublished";
    case State::Publishing:
        return "Publishing";
    case State::Published:
        return "Published";
    case State::Unpublishing:
        return "Unpublishing";
    case State::Unauthorized:
        return "Unauthorized";
    case State::Error:
        return "Error";
    }
    return "!!!";
}

// The request must not be null, since the body dereferences it at once. The callback given to the
// listener captures this, which is why the class can be neither copied nor moved.
Publication::Publication(Shared& agent, qor::auto_ptr<PublicationRequest> request)
    : mShared(&agent),
      mCorrelationId(agent.correlationId()),
      mRequest(std::move(request)),
      mStateChanged(agent.dispatcher()),
      mExpires(agent.preferredRegistrationExpires(defaultExpires)),
      mTimer(agent.dispatcher()),
      mListener(agent)
{
    qor::append_name_and_address(mCorrelationId, "SipPublication", this);
    mListener.onTransportError = [this](qor::shared_ptr<const qor::error_stack> error) {
        onTransportError(std::move(error));
    };
    if (mRequest->callId.empty())
        mRequest->callId = agent.newCallId();
    // A usable number continues an earlier sequence: "42" makes 42 the next CSeq. Text that does
    // not parse, or lies outside 1 to 4294967295, is replaced by "1", the initial mNextSeq. An
    // empty text stays empty until the first number is drawn.
    if (!mRequest->seqNo.empty()) {
        uint64_t number = 0;
        if (qor::parse_unsigned(number, 1, 0xFFFFFFFFu, 10, mRequest->seqNo))
            mNextSeq = uint32_t(number);
        else
            mRequest->seqNo = qor::to_string(mNextSeq);
    }
}

Publication::~Publication()
{
    // The request's callbacks capture this. Members are destroyed in reverse order of declaration,
    // so without this line the request handle would outlive the timer, the listener and the
    // documents declared after it.
    mRequestId.reset();
}

// Returns the number to use now and stores the following one in seqNo, which names the next
// PUBLISH. With mNextSeq at 7 it returns 7 and leaves seqNo at "8".
uint32_t Publication::nextSequenceNumber()
{
    const uint32_t number = mNextSeq++;
    mRequest->seqNo = qor::to_string(mNextSeq);
    return number;
}

void Publication::log(const char* operation, array_const_ref<char> key, array_const_ref<char> value)
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); entry.entry) {
        entry.message(operation).attribute("State", stateName(mState));
        if (!key.empty())
            entry.attribute(key, value);
    }
}

// Setting the current state again does nothing: no notification, no timer cancelled, and
// mPreviousState stays as it was. kindOfNextRequest relies on the last point, because a request
// repeated within Publishing must still know which state came before it.
void Publication::setState(State next)
{
    if (next == mState)
        return;
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); entry.entry) {
        entry.message("Sip::Publication::setState")
            .attribute("Current State", stateName(mState))
            .attribute("Next State", stateName(next));
    }
    // A pending refresh or connection retry belongs to the state being left. A timer posted before
    // the state change would be lost here.
    if (mState == State::Publishing || mState == State::Published || mState == State::Unpublishing)
        mTimer.cancel_all();
    mPreviousState = mState;
    mState = next;
    mStateChanged.notify();
    // Error ends all activity: the request in flight is given up too, so a later publish() finds
    // nothing in flight and sends at once.
    if (next == State::Error) {
        mTimer.cancel_all();
        mRequestId.reset();
    }
}

void Publication::publish(array_const_ref<char> contentType, array_const_ref<char> body)
{
    mContentType = string(contentType);
    mBody = string(body);
    publish();
}

// While a PUBLISH is in flight in Publishing, nothing is sent. onPublicationAnswer compares the
// current document with the sent one and sends the newer text then. In Publishing without a
// request, the object is waiting out the pause after a connection failure, and this call cuts that
// pause short.
void Publication::publish()
{
    const bool inFlight = bool(mRequestId);
    const bool now = !(mState == State::Publishing && inFlight);
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); entry.entry) {
        entry.message("Sip::Publication::publish")
            .attribute("State", stateName(mState))
            .attribute("Request In Progress", yesNo(inFlight))
            .attribute("Publish Now", yesNo(now))
            .attribute("Content Type", mContentType)
            .attribute("Body", mBody);
    }
    if (!now)
        return;
    // Already in Publishing, setState would return early and leave the retry timer running, which
    // would send a second PUBLISH later. Hence the timer is cancelled directly.
    if (mState == State::Publishing)
        mTimer.cancel_all();
    else
        setState(State::Publishing);
    writePublishRequest();
}

// When a PUBLISH is still in flight, only the state changes to Unpublishing. Its answer brings the
// new entity tag, without which the removal could not name the publication, and
// onPublicationAnswer then calls this method again from Published.
void Publication::unpublish()
{
    const bool inFlight = bool(mRequestId);
    const bool now = mState == State::Published || !inFlight;
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); entry.entry) {
        entry.message("Sip::Publication::unpublish")
            .attribute("State", stateName(mState))
            .attribute("Request In Progress", yesNo(inFlight))
            .attribute("Unpublish Now", yesNo(now));
    }
    setState(State::Unpublishing);
    if (now)
        writePublishRequest();
}

void Publication::reset()
{
    log("Sip::Publication::reset");
    // Disarmed before privateReset, whose state change would otherwise notify the owner about a
    // reset it asked for itself.
    mStateChanged.cancel();
    privateReset();
    clearDocuments();
    mTransportRetries = 0;
}

// Returns to the start but keeps the documents and the retry count, so that onTransportError can
// publish the same document again and still count its attempts. An interval raised by a 423 answer
// falls back to the preferred one.
void Publication::privateReset()
{
    log("Sip::Publication::privateReset");
    setState(State::NotPublished);
    // Comes after setState, which has just stored the old state here. Left at Published, it could
    // turn the next PUBLISH into a refresh of a publication that is being started afresh.
    mPreviousState = State::NotPublished;
    mExpires = mShared->preferredRegistrationExpires(defaultExpires);
    mGrantedExpires = 0;
    mRequestId.reset();
}

void Publication::clearDocuments() noexcept
{
    for (string* text : {&mContentType, &mBody, &mSentContentType, &mSentBody, &mPublishedContentType, &mPublishedBody})
        text->clear();
}

// A refresh or modification needs both a Published state just before and an entity tag to refer
// to; without either, the publication starts anew. Example: the refresh timer fires in Published,
// publish() moves to Publishing, and an unchanged document yields Refresh, a changed one
// Modification.
Publication::Kind Publication::kindOfNextRequest() const
{
    if (mState == State::Unpublishing)
        return Kind::Removal;
    if (mState == State::Publishing && mPreviousState == State::Published && !mRequest->entityTag.empty()) {
        const bool same = mContentType == mPublishedContentType && mBody == mPublishedBody;
        return same ? Kind::Refresh : Kind::Modification;
    }
    return Kind::Initial;
}

void Publication::writePublishRequest()
{
    log("Sip::Publication::writePublishRequest");
    Shared& agent = *mShared;
    const Kind kind = kindOfNextRequest();
    qor::auto_ptr<tree> request = agent.newRequest("PUBLISH");
    tree uri(qor::stable_string::intern("Uri"));
    request->attributes["uri"] = agent.formatUri(mRequest->address.toUri(uri, agent.sipScheme()));
    tree& headers = (*request)["Headers"];
    mRequest->address.toNameAddr(headers["To"], agent.sipScheme());
    // An Expires of 0 is how PUBLISH asks the server to remove the state.
    headers["Expires"].text = kind == Kind::Removal ? string("0") : qor::to_string(mExpires);
    headers["Call-ID"].text = mRequest->callId;
    headers.children.erase_by_name("Contact-List");
    headers["Event"].attributes["package"] = mRequest->package;
    mSentInitial = kind == Kind::Initial;
    if (!mSentInitial)
        headers["SIP-If-Match"].text = mRequest->entityTag;
    // A refresh or removal carries no body and leaves the sent copies untouched. They still
    // describe the document the server holds, so a successful refresh can copy them to the
    // published ones again.
    if (kind == Kind::Initial || kind == Kind::Modification) {
        mSentContentType = mContentType;
        mSentBody = mBody;
        headers["Content-Type"].attributes["type"] = mSentContentType;
        (*request)["Body"].text = mSentBody;
    }
    // The tree is moved away here, so the references into it are not to be used afterwards. The
    // sequence number is drawn through a callback, which also advances seqNo.
    mRequestId = agent.writeClientRequest(
        agent.currentRouteSet(), std::move(request), Shared::SequenceSource([this] { return nextSequenceNumber(); }),
        Shared::ResponseCallback([this](qor::auto_ptr<tree> sent, qor::auto_ptr<tree> response) {
            onResponse(std::move(sent), std::move(response));
        }),
        Shared::ErrorCallback([this](qor::shared_ptr<const qor::error_stack> error) { onRequestError(error); }));
}

void Publication::onResponse(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    // Unpublishing entered from Publishing means that unpublish() was called while a PUBLISH was
    // in flight, so this answer still belongs to that PUBLISH and not to a removal.
    const bool publication =
        mState == State::Publishing || (mState == State::Unpublishing && mPreviousState == State::Publishing);
    mTransportRetries = 0;
    const array_const_ref<char> code = response->attributes.get("code").value;
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); entry.entry) {
        entry.message("Sip::Publication::onResponse")
            .attribute("State", stateName(mState))
            .attribute_formatted("Code", "%{} %{}", code, response->attributes.get("phrase").value);
    }
    // A provisional answer such as 100 leaves the request in flight, but it has already cleared
    // the retry count: the server was reached.
    if (!code.empty() && code[0] == '1')
        return;
    // Cleared before the handlers run, because they may send a new request and store its handle
    // here. Clearing it afterwards would drop that new request.
    mRequestId.reset();
    if (publication)
        onPublicationAnswer(*response, code);
    else
        onUnpublicationAnswer(code);
}

void Publication::onPublicationAnswer(const tree& response, array_const_ref<char> code)
{
    const tree& headers = response.children.get("Headers");
    if (!code.empty() && code[0] == '2') {
        mPublishedContentType = mSentContentType;
        mPublishedBody = mSentBody;
        // The server's grant as given, even below the 30 s we never ask for less than.
        mGrantedExpires = grantedExpiresFromText(headers.children.get("Expires").text, mExpires);
        mRequest->entityTag = string(headers.children.get("SIP-ETag").text);
        // The removal was waiting for this answer. Passing through Published makes unpublish()
        // send at once and records Published as the previous state, so the next answer is taken as
        // the removal's.
        if (mState == State::Unpublishing) {
            setState(State::Published);
            unpublish();
        } else if (mContentType != mSentContentType || mBody != mSentBody) {
            writePublishRequest();
        } else {
            setState(State::Published);
            // Posted after setState, which cancels timers on leaving Publishing. When it fires,
            // publish() finds the document unchanged and sends a refresh, unless a new one was
            // stored meanwhile.
            mTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { publish(); })),
                                mShared->refreshTimeoutFromGrant(Shared::expiresToMilliseconds(mGrantedExpires)));
        }
        return;
    }
    if (code == array_const_ref<char>("423")) {
        const uint32_t least = expiresFromText(headers.children.get("Min-Expires").text, mExpires);
        // Only a longer interval answers "too brief": a shorter or equal one would repeat for ever.
        if (least <= mExpires)
            return setState(State::Error);
        // With 300 asked for and a Min-Expires of 600, the same PUBLISH goes out again with 600.
        // The larger value stays in use for later refreshes until privateReset.
        mExpires = least;
        return writePublishRequest();
    }
    if (code == array_const_ref<char>("412")) {
        // 412 means that the server no longer knows the entity tag. If a removal was waiting,
        // there is nothing left to remove. Otherwise the document is sent once more as an initial
        // publication.
        mRequest->entityTag.clear();
        if (mState == State::Unpublishing) {
            clearDocuments();
            return privateReset();
        }
        // Sending the same initial PUBLISH again would only be refused again.
        if (mSentInitial)
            return setState(State::Error);
        mPreviousState = State::NotPublished;
        return writePublishRequest();
    }
    fail(code);
}

void Publication::onUnpublicationAnswer(array_const_ref<char> code)
{
    if (!code.empty() && code[0] == '2') {
        clearDocuments();
        return privateReset();
    }
    fail(code);
}

void Publication::fail(array_const_ref<char> code)
{
    setState(mShared->isUnauthorizedCode(code) ? State::Unauthorized : State::Error);
}

// A lost or refused connection is left to onTransportError, which decides whether to retry; the
// state stays as it is until then. Other failures, and a null error, end in Error.
void Publication::onRequestError(qor::shared_ptr<const qor::error_stack> error)
{
    log("Sip::Publication::onRequestError", "Error", errorText(error.get()));
    mRequestId.reset();
    if (error && (transportDisconnected(*error) || cannotConnect(*error)))
        return;
    setState(State::Error);
}

void Publication::onTransportError(qor::shared_ptr<const qor::error_stack> error)
{
    const qor::error_stack empty;
    const qor::error_stack& stack = error ? *error : empty;
    bool retry = false;
    const bool disconnected = transportDisconnected(stack);
    if (mState == State::Publishing || mState == State::Published) {
        if (disconnected) {
            // The count is checked before it is raised, so the values 0, 1 and 2 allow a retry and
            // 3 leads to Error. An answer from the server or reset() starts the count again.
            retry = mTransportRetries < maxTransportRetries;
        } else {
            // An empty route set counts as a connection-oriented one.
            const qor::xml::trees& routes = mShared->settings().routeSet;
            const bool udp = !routes.empty() && routes[0].children.get("Uri").attributes.get("transport").value ==
                                                    array_const_ref<char>("udp");
            retry = !udp && cannotConnect(stack) && mTransportRetries < maxTransportRetries;
        }
    }
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); entry.entry) {
        entry.message("Sip::Publication::onTransportError")
            .attribute("State", stateName(mState))
            .attribute("Retry", yesNo(retry))
            .attribute("Error", errorText(&stack));
    }
    if (!retry)
        return setState(State::Error);
    ++mTransportRetries;
    // Clears the previous state, so the retry goes out as an initial PUBLISH with its full body.
    // setState(Publishing) must follow, since kindOfNextRequest looks at both states.
    privateReset();
    setState(State::Publishing);
    if (disconnected)
        return writePublishRequest();
    // Unlike a dropped connection, which is retried at once, a failed connect waits 2000 ms.
    // During the wait the state is Publishing with no request in flight, which publish()
    // recognises and cuts short.
    mTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { writePublishRequest(); })),
                        connectRetryMilliseconds);
    log("Sip::Publication::onTransportError\nWaiting for next publication attempt...");
}
} // namespace Sip
