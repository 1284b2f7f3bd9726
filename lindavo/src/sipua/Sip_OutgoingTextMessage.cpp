/*
 * Sends a text message as a MESSAGE request and turns the answers into a state its owner can
 * watch. Construction sends at once: start builds the request from the message's contact, and the
 * agent later calls onResponse or onError. A provisional answer changes no state, a redirection
 * builds and sends a new request, and any other answer ends in Delivered, Unauthorized or Error.
 * mRequestId is set while a request runs and is released before its outcome is handled. State
 * changes go through setState, which fires the notifier.
 */
#include "sipua/Sip_OutgoingTextMessage.h"

#include "sipua/Sip_TextMessageManager.h"

#include "core/qor_format.h"
#include "sip/qor_net_sip_layer_message.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
// The text before the first "." of a relay time goes to the first header, the whole text (when it has a
// fraction) to the second.
void writeTimestamp(tree& headers, const string& text, const char* seconds, const char* precise)
{
    if (text.empty())
        return;
    const array_const_ref<char> view = text;
    int32_t dot = 0;
    while (dot < view.size() && view[dot] != '.')
        ++dot;
    // Without a fraction there is nothing more precise to say, so the second header is left out.
    if (dot == view.size()) {
        headers[seconds].text = text;
        return;
    }
    // "1700.25" writes "1700" to the first header and "1700.25" to the second.
    headers[seconds].text = string(view.slice(0, dot));
    headers[precise].text = text;
}
} // namespace

array_const_ref<char> OutgoingTextMessage::stateName(State state) noexcept
{
    switch (state) {
    case State::Trying:
        return "Trying";
    case State::Delivered:
        return "Delivered";
    case State::Unauthorized:
        return "Unauthorized";
    case State::Error:
        return "Error";
    }
    return "!!!";
}

OutgoingTextMessage::Standard::Standard(TextMessageManager& manager, qor::auto_ptr<TextMessage> message,
                                        qor::auto_ptr<UriParts> from)
    : mShared(&manager.agent()), mMessage(std::move(message)), mFrom(std::move(from))
{
    start();
}

// mFrom stays null, and with mToTargetHost false buildRequest leaves out the comparison of the
// target's host with the account's domain.
OutgoingTextMessage::Standard::Standard(Shared& agent, qor::auto_ptr<TextMessage> message)
    : mShared(&agent), mMessage(std::move(message)), mToTargetHost(false)
{
    start();
}

void OutgoingTextMessage::Standard::start()
{
    tree target(stable_string::intern("Uri"));
    mMessage->Contact.toUri(target, mShared->sipScheme());
    send(buildRequest(target));
}

OutgoingTextMessage::Standard::~Standard()
{
    // The request's callbacks use this object through a bare `this`, so the request is released
    // before any member they touch is destroyed.
    mRequestId.reset();
}

// Called for the first request and again for each redirection followed, with the new target.
// Everything but the target comes from mMessage, mFrom and the agent, so mMessage must stay
// unchanged until the final answer.
qor::auto_ptr<tree> OutgoingTextMessage::Standard::buildRequest(const tree& target)
{
    Shared& agent = *mShared;
    qor::auto_ptr<tree> request = agent.newRequest("MESSAGE", mFrom.get());
    const Settings& settings = agent.settings();
    // Only a target outside the account's own domain changes where the request goes. The
    // comparison ignores case, so "Example.COM" counts as the domain "example.com".
    if (mToTargetHost && !array_const_ref<char>::equals_nocase(target.attributes.get("host").value, settings.domain)) {
        if (settings.optional.enableDnsNaptrForInterdomainCalls)
            request->attributes.remove("transport");
        agent.updateHostPortTransport(*request, target);
    }
    request->attributes["uri"] = agent.formatUri(target);

    tree& headers = (*request)["Headers"];
    headers["To"]["Uri"] = target;
    const tree& extra = mMessage->Headers;
    const stable_string& callId = extra.children.get("Call-ID").text;
    // A Call-ID given with the message is used again after a redirection; without one, each
    // request built gets a new one.
    headers["Call-ID"].text = callId.empty() ? stable_string(agent.newCallId()) : callId;
    writeTimestamp(headers, mMessage->Nuvel.Timestamp, "X-Nuvel-Timestamp", "X-Nuvel-Precise-Timestamp");
    writeTimestamp(headers, mMessage->Nuvel.TimestampNow, "X-Nuvel-Timestamp-Now", "X-Nuvel-Precise-Timestamp-Now");
    mMessage->ContentType.toTree(headers["Content-Type"]);

    // Headers written above win over extra ones of their name; several extra ones of a new name all go.
    const int32_t written = headers.children.size();
    // `written` is fixed before the loop, which is what lets repeated names through. With extra
    // headers To, X-A and X-A, To is found below `written` and skipped, the first X-A is not found
    // and is added, and the second finds the first at `written` or above and is added too.
    for (const tree& header : extra.children) {
        const int32_t at = headers.children.find_next(header.name, -1);
        if (at < 0 || at >= written)
            headers.children.add(header);
    }
    (*request)["Body"].text = mMessage->Body;
    return request;
}

void OutgoingTextMessage::Standard::send(qor::auto_ptr<tree> request)
{
    // The counter belongs to the message, not to the request: numbers start at 1 and go on rising
    // through redirections.
    mRequestId = mShared->writeClientRequest(
        mShared->currentRouteSet(), std::move(request), Shared::SequenceSource([this] { return mNextSeq++; }),
        Shared::ResponseCallback(
            [this](qor::auto_ptr<tree>, qor::auto_ptr<tree> response) { onResponse(std::move(response)); }),
        Shared::ErrorCallback([this](qor::shared_ptr<const qor::error_stack> errors) { onError(*errors); }));
}

void OutgoingTextMessage::Standard::onResponse(qor::auto_ptr<tree> response)
{
    const array_const_ref<char> code = response->attributes.get("code").value;
    // Recorded before the class is looked at, so a provisional answer shows here as well.
    mLastResponse.code = code;
    mLastResponse.phrase = response->attributes.get("phrase").value;
    // An empty code matches none of the classes below and, unless the agent counts it as
    // unauthorized, ends as a general error.
    const char first = code.empty() ? '\0' : code[0];
    if (first == '1')
        return;
    // Must come before the redirection branch, where send stores the new request's id in the same
    // member; a reset after that would drop the new request.
    mRequestId.reset();
    if (first == '2') {
        // The headers are in place before the state changes, so whoever is notified finds them.
        keepHeaders(*response);
        setState(State::Delivered);
        return;
    }
    if (first == '3') {
        // Counted before the comparison: the first three redirections give 1, 2 and 3 and are
        // followed, the fourth gives 4 and fails.
        ++mRedirectionCount;
        const tree& uri =
            response->children.get("Headers").children.get("Contact-List").children.get("Contact").children.get("Uri");
        // The chained lookups return an element even when a step finds nothing, so the name tells
        // whether a Uri was really there.
        const bool hasUri = uri.name == array_const_ref<char>("Uri");
        if (mRedirectionCount <= maxRedirections && hasUri) {
            qor::auto_ptr<tree> request = buildRequest(uri);
            const array_const_ref<char> port = uri.attributes.get("port").value;
            // Host and port overwrite what buildRequest chose, so the request goes to the
            // contact's host even within the account's domain or for a relay-layer unit. 5060 is
            // SIP's default port.
            request->attributes["host"] = uri.attributes.get("host").value;
            request->attributes["port"] = port.empty() ? array_const_ref<char>("5060") : port;
            send(std::move(request));
            return;
        }
        keepHeaders(*response);
        fail(qor::network::sip::error::redirection_failure,
             hasUri ? "Too many redirections." : "Missing Contact header.", QOR_LOCATION);
        return;
    }
    // Unauthorized is a state of its own, not a failure: mErrors stays empty.
    if (mShared->isUnauthorizedCode(code)) {
        keepHeaders(*response);
        setState(State::Unauthorized);
        return;
    }
    // Printed before keepHeaders, which swaps the headers out of the response; afterwards the text
    // would lack them.
    const string text = mShared->printedMessage(*response);
    keepHeaders(*response);
    fail(qor::network::sip::error::general, text, QOR_LOCATION);
}

void OutgoingTextMessage::Standard::onError(const qor::error_stack& errors)
{
    mRequestId.reset();
    // The first failure stands: a later one adds no entries and notifies nobody.
    if (mState == State::Error)
        return;
    for (const qor::error_stack::entry& entry : errors.entries)
        mErrors.push_back(errorOf(entry.error, entry.text, entry.location));
    setState(State::Error);
}

void OutgoingTextMessage::Standard::setState(State state)
{
    // Setting the same state again must not use up the armed message, which is posted only once.
    if (state == mState)
        return;
    mState = state;
    mStateChanged.notify();
}

void OutgoingTextMessage::Standard::fail(int32_t code, array_const_ref<char> text, qor::location where)
{
    if (mState == State::Error)
        return;
    mErrors.push_back(errorOf(sipErrorCode(code), text, where));
    setState(State::Error);
}

void OutgoingTextMessage::Standard::keepHeaders(tree& response)
{
    // Swapped to save a copy, as the response is discarded soon after. It is left holding the
    // headers kept before, so callers must read what they need from it first.
    mResponseHeaders.swap(response["Headers"]);
}

OutgoingTextMessage::State OutgoingTextMessage::Standard::state()
{
    return mState;
}

void OutgoingTextMessage::Standard::error(qor::array<qor::error>& errors)
{
    // The entries stay here, so a second call appends them again.
    for (const qor::error& entry : mErrors)
        errors.push_back(entry);
}

void OutgoingTextMessage::Standard::notifyStateChanged(qor::auto_ptr<qor::message> message)
{
    mStateChanged.set(std::move(message));
}

void OutgoingTextMessage::Standard::cancelStateChanged()
{
    mStateChanged.cancel();
}

const TextMessage* OutgoingTextMessage::Standard::message()
{
    return mMessage.get();
}

const OutgoingTextMessage::CodeAndPhrase& OutgoingTextMessage::Standard::lastResponseCodeAndPhrase()
{
    return mLastResponse;
}

const tree* OutgoingTextMessage::Standard::responseHeader(array_const_ref<char> name)
{
    const int32_t at = mResponseHeaders.children.find_next(name, -1);
    return at < 0 ? nullptr : &mResponseHeaders.children[at];
}

const tree& OutgoingTextMessage::Standard::responseHeaders()
{
    return mResponseHeaders;
}

void OutgoingTextMessage::Standard::toLoggingXml(tree& element)
{
    qor::xml::attribute_map& attributes = element.attributes;
    attributes["State"] = stateName(mState);
    attributes["StateChanged"] = array_const_ref<char>(mStateChanged.waiting() ? "armed" : "not armed");
    attributes["NextSeq"] = qor::formatted("%{}", mNextSeq);
    attributes["RedirectionCount"] = qor::formatted("%{}", mRedirectionCount);
    attributes["RequestInProgress"] = yesNo(bool(mRequestId));
    if (mMessage)
        mMessage->toLogTree(element["Message"]);
    else
        element.children.add(stable_string::intern("Message"), stable_string::intern("null"));
    if (mFrom)
        mFrom->toLoggingXml(element["From"]);
    else
        element.children.add(stable_string::intern("From"), stable_string::intern("null"));
    // Named explicitly, because mResponseHeaders is a default-constructed element until
    // keepHeaders fills it.
    tree& headers = element.children.add(mResponseHeaders);
    headers.name = stable_string::intern("Headers");
}
} // namespace Sip
