/*
 * Carries out one XCAP request at a time over HTTP and reports through a state notifier. The owner
 * calls start while the state is Idle; the state becomes Busy and the callbacks run in order:
 * write the body, read the header, read the body, conclude. Done means the exchange can be taken:
 * it holds a complete response, or none if the request failed. The owner must then call setIdle
 * before the next start. A lost connection or an answered 401 challenge sends the same request
 * again without leaving Busy.
 */
#include "presence/ResourceLists_XcapStorage.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "text/qor_uri.h"

using qor::array_const_ref;
using qor::network::http::basic_request;

namespace ResourceLists
{
namespace
{
using view = array_const_ref<char>;

// Kinds other than Put and Delete are sent as GET.
view methodText(int32_t kind) noexcept
{
    switch (kind) {
    case Storage::XcapRequest::Put:
        return "PUT";
    case Storage::XcapRequest::Delete:
        return "DELETE";
    default:
        return "GET";
    }
}

qor::network::http::request_options requestOptions()
{
    qor::network::http::request_options options;
    // An unreachable proxy is bypassed rather than retried every 10 s.
    options.proxy_fallback = true;
    return options;
}

qor::network::http::auth::credentials credentialsOf(const Storage::XcapSettings& settings)
{
    return qor::network::http::auth::credentials({}, settings.userName, settings.password);
}

// The callbacks test this first, because they are also called when the connection has failed or
// closed.
bool active(basic_request& request) noexcept
{
    return request.state() == basic_request::connected;
}
} // namespace

view Storage::XcapStorage::stateText(int32_t state) noexcept
{
    switch (state) {
    case Idle:
        return "Idle";
    case Busy:
        return "Busy";
    case Done:
        return "Done";
    default:
        return "!!!";
    }
}

// Keeps pointers to the account id and settings, not copies, so both must outlive this object.
Storage::XcapStorage::XcapStorage(qor::network::communicator2& agentContext, const qor::string& accountId,
                                  const XcapSettings& settings, view logOrigin)
    : mAccountId(&accountId),
      mSettings(&settings),
      mLogOrigin(logOrigin),
      mRequest(agentContext, requestOptions(), "XCAP"),
      mAuthenticator(credentialsOf(settings))
{
    mLogOrigin.append("RlXcapStorage");
    qor::append_name_and_address(mLogOrigin, "", this);
}

Storage::XcapStorage::~XcapStorage()
{
    // Withdraws a notification not yet delivered, so the owner is not called on behalf of a client
    // that is gone.
    mStateNotifier.cancel();
}

// Called by the owner once it has seen Done. It notifies even if the state was already Idle, and
// the owner uses that to start its next request.
void Storage::XcapStorage::setIdle()
{
    mState = Idle;
    mStateNotifier.notify();
}

// Copies all it needs from the request, so the caller may drop its own while this one is in
// flight. A call in a state other than Idle is ignored.
void Storage::XcapStorage::start(const Request& request)
{
    if (mState != Idle)
        return;
    mKind = request.kind;
    mNodeSelector = request.nodeSelector;
    mContentType = request.contentType;
    mBody = request.body;
    mQuery = request.query;
    mRestarts = 0;
    mResent = false;

    // With a root ending in "/xcap", auid "resource-lists" and document name "index", the address
    // ends in "/xcap/resource-lists/users/", the encoded xui, then "/index". A slash is added to
    // the root only if it lacks one.
    mUrl = mSettings->root;
    if (mUrl.empty() || mUrl[mUrl.size() - 1] != '/')
        mUrl.append("/");
    mUrl.append(mSettings->auid).append("/users/");
    qor::uri::append_encoded(mUrl, mSettings->xui);
    mUrl.append("/").append(mSettings->documentName);
    // The selector is appended unchanged, without the encoding given to the xui, so it must arrive
    // ready for use in an address. The query is used only together with a selector.
    if (!mNodeSelector.empty()) {
        mUrl.append("/~~").append(mNodeSelector);
        if (!mQuery.empty())
            mUrl.append("?").append(mQuery);
    }
    // A request without a content type is sent without a body.
    if (mContentType.empty())
        mBody.clear();
    restart();
}

// Sends the prepared request from the beginning: the first time, after a lost connection, and
// after a 401. The address and body are those set by start; the exchange and the authorization are
// made anew.
void Storage::XcapStorage::restart()
{
    const view method = methodText(mKind);
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        qor::string decoded;
        qor::uri::append_decoded(decoded, mUrl);
        beginEntry(log, *mAccountId, "ResourceLists::Storage::XcapStorage::restart", "Starting XCAP request.");
        log.attribute("Method", method).attribute("Uri", decoded).attribute("Content Type", mContentType);
        log.details(mBody);
    }
    // A connection that is still open is used again. In other states past the unconnected one the
    // HTTP request is reset, with its options copied beforehand so that they survive.
    const basic_request::state_value now = mRequest.state();
    if (now != basic_request::not_connected && now != basic_request::connected) {
        const qor::network::http::request_options kept = mRequest.options();
        mRequest.reset(kept);
    }
    mExchange.reset(new Exchange);
    mBodySent = 0;

    const array_const_ref<unsigned char> body(reinterpret_cast<const unsigned char*>(mBody.data()), mBody.size());
    // Digest answers for the request-target as the request line carries it.
    qor::network::http::auth::digest::header::authorization_string authorization;
    // Read as the HTTP client reads the address it sends to.
    qor::uri target;
    target.assign_text(mUrl);
    qor::string wireTarget;
    // If no target can be formed, or there is nothing to answer yet, the value stays empty and no
    // Authorization field is sent; the server's 401 then brings the challenge.
    if (basic_request::make_target(wireTarget, target.path, target.query))
        mAuthenticator.write_authorization(authorization, method, wireTarget, body);

    qor::network::http::headers fields;
    if (!mSettings->userAgent.empty())
        fields.add("User-Agent", mSettings->userAgent);
    if (!authorization.value.empty())
        fields.add("Authorization", authorization.value);
    if (!mBody.empty())
        fields.add("Content-Type", mContentType);
    fields.add("Content-Length", qor::to_string(int64_t(mBody.size())));

    const bool began =
        mRequest.write_header(method, mUrl, fields, basic_request::request_callback(this, &XcapStorage::canWriteBody));
    // When the header cannot even be started, no callback will come, so the state goes straight to
    // Done without a response.
    setState(began ? Busy : Done);
}

void Storage::XcapStorage::setState(State state)
{
    if (state == mState)
        return;
    mState = state;
    mStateNotifier.notify();
    // After a failure without a response the authentication state is discarded, and the next
    // attempt begins without the earlier challenge.
    if (state == Done && !(mExchange && mExchange->response))
        mAuthenticator.reset();
}

void Storage::XcapStorage::finish()
{
    if (mState != Done)
        setState(Done);
}

// Called only before a response has been stored, so the Done that follows means that none came.
void Storage::XcapStorage::failed()
{
    // A kept connection that the server had closed says nothing about the request: send it once more.
    if (!mResent && mRequest.connection_lost()) {
        mResent = true;
        return restart();
    }
    finish();
}

// Writes as much as the connection takes. If 3000 of 5000 bytes are accepted and the next write
// returns 0, mBodySent stays at 3000 and the next callback continues from there. An empty body
// skips the loop.
void Storage::XcapStorage::canWriteBody(basic_request& request)
{
    if (!active(request))
        return failed();
    while (mBodySent < mBody.size()) {
        const int32_t n = request.write_body(array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(mBody.data()) + mBodySent, mBody.size() - mBodySent));
        if (n < 0)
            return failed();
        if (n == 0) {
            if (!request.notify_can_write(basic_request::request_callback(this, &XcapStorage::canWriteBody)))
                failed();
            return;
        }
        mBodySent += n;
    }
    if (!request.notify_soon(basic_request::request_callback(this, &XcapStorage::requestWritten)))
        failed();
}

void Storage::XcapStorage::requestWritten(basic_request& request)
{
    if (!active(request) || !request.read_header(basic_request::request_callback(this, &XcapStorage::headerRead)))
        failed();
}

void Storage::XcapStorage::headerRead(basic_request& request)
{
    if (!active(request) || !request.head_complete())
        return failed();
    const qor::network::http::response& head = request.response_head();
    // A 1xx status is interim: the final header is still to come, so reading starts again with the
    // same callback.
    if (!head.status_code.empty() && head.status_code[0] == '1') {
        if (!request.read_header(basic_request::request_callback(this, &XcapStorage::headerRead)))
            finish();
        return;
    }
    mExchange->response.reset(new Response);
    Response& response = *mExchange->response;
    response.version = head.version;
    response.status_code = head.status_code;
    response.reason = head.reason;
    response.headers = head.headers;
    // An announced body within the limit gets its room at once, so that a large document is not copied as
    // it grows; a larger one is dropped at the limit anyway.
    if (const qor::string* length = head.headers.value_of("Content-Length")) {
        const int64_t announced = qor::parse_int64_or_zero(*length);
        if (announced > 0 && announced <= maxBodyBytes)
            response.body.reserve(int32_t(announced));
    }
    if (response.status_code != view("401"))
        mAuthenticator.invoke_hook();
    // Called directly, since the response may have no body or part of it may already have arrived.
    canReadBody(request);
}

// Called again whenever more can be read, adding to the same response until the body ends, the
// connection closes or the limit is passed.
void Storage::XcapStorage::canReadBody(basic_request& request)
{
    Response& response = *mExchange->response;
    unsigned char chunk[256];
    while (active(request)) {
        const int32_t n = request.read(qor::array_ref<unsigned char>(chunk, int32_t(sizeof chunk)));
        if (n <= 0)
            break;
        // Tested before appending, so the body never grows beyond the limit; one of exactly
        // maxBodyBytes is still accepted.
        if (response.body.size() + n > maxBodyBytes) {
            mExchange->oversized = true;
            if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
                beginEntry(log, *mAccountId, "ResourceLists::Storage::XcapStorage::canReadBody",
                           "XCAP response body too large.");
                log.attribute("Limit", int64_t(maxBodyBytes));
            }
            // The local reference to the response is invalid from here on. The owner recognizes
            // this case by the oversized flag, not by the missing response.
            mExchange->response.reset();
            // The rest of the body must not be read as the next response.
            const qor::network::http::request_options kept = mRequest.options();
            mRequest.reset(kept);
            return finish();
        }
        response.body.append(array_const_ref<unsigned char>(chunk, n));
    }
    // Without a Content-Length, the closing of the connection marks the end of the body. With one
    // it does not: if 500 bytes were announced and the connection closes after 300, the response
    // counts as incomplete.
    const bool lengthKnown = response.headers.find("Content-Length") < response.headers.size();
    const bool atEnd = request.is_complete();
    if (active(request) && !atEnd) {
        if (!request.notify_can_read(basic_request::request_callback(this, &XcapStorage::canReadBody)))
            concluded(false, "ResourceLists::Storage::XcapStorage::canReadBody");
        return;
    }
    const bool closed = request.state() == basic_request::disconnected;
    concluded(atEnd || (closed && !lengthKnown), "ResourceLists::Storage::XcapStorage::canReadBody");
}

// Expects a stored response. An incomplete one is logged and then dropped, so the owner sees no
// response and tries again later instead of using half a document.
void Storage::XcapStorage::concluded(bool complete, view operation)
{
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, *mAccountId, operation, "Received XCAP response.");
        log.attribute("Body Complete", complete ? view("Yes") : view("No"));
        const Response& response = *mExchange->response;
        qor::string text;
        text.append(response.version).append(" ").append(response.status_code).append(" ").append(response.reason);
        text.append("\r\n");
        response.headers.write_for_log(text);
        text.append("\r\n");
        text.append(view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
        log.details(text);
    }
    if (!complete) {
        mExchange->response.reset();
        return finish();
    }
    // When the restarts are used up or the challenge cannot be answered, the 401 itself is left as
    // the final response.
    if (mRestarts < maxRestarts && unauthorizedTryAuthenticate(*mExchange->response)) {
        ++mRestarts;
        // The authenticated attempt may again be resent once if its connection turns out to be
        // lost.
        mResent = false;
        return restart();
    }
    finish();
}

// Returns true when the request should be sent again with an answer to the challenge. A 401
// without a WWW-Authenticate field gives false.
bool Storage::XcapStorage::unauthorizedTryAuthenticate(const Response& response)
{
    if (response.status_code != view("401"))
        return false;
    // An index equal to the number of headers means that the field was not found.
    const int32_t at = response.headers.find("WWW-Authenticate");
    bool answered = false;
    if (at < response.headers.size()) {
        const qor::network::http::auth::digest::header::authenticate_string challenge(response.headers[at].value);
        answered = mAuthenticator.handle_challenge(challenge);
    }
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
        beginEntry(log, *mAccountId, "ResourceLists::Storage::XcapStorage::unauthorizedTryAuthenticate",
                   answered ? view("Going to authenticate XCAP request.")
                            : view("XCAP request authentication failed."));
    return answered;
}
} // namespace ResourceLists
