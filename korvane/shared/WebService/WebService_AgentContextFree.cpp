#include "WebService/WebService_AgentContextFree.h"

#include "WebService/WebService_RequestLog.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time.h"
#include "crypto/qor_mime_multipart_boundary.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_mime_multipart.h"
#include "text/qor_secrets.h"

#include <climits>
#include <utility>

namespace Softphone::WebService
{
namespace
{
using text = qor::array_const_ref<char>;

// A header line "Name: value"; false for one without a colon or with a break or NUL in it.
bool splitHeader(text line, text& name, text& value) noexcept
{
    int32_t colon = -1;
    for (int32_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' || line[i] == '\0')
            return false;
        if (colon < 0 && line[i] == ':')
            colon = i;
    }
    if (colon <= 0)
        return false;
    name = line.slice(0, colon).trim();
    value = line.slice(colon + 1).trim();
    return !name.empty();
}
} // namespace

qor::array_const_ref<char> methodName(Method method) noexcept
{
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Head:
        return "HEAD";
    case Method::Delete:
        return "DELETE";
    case Method::Patch:
        return "PATCH";
    case Method::Invalid:
        break;
    }
    return {};
}

namespace
{
constexpr text multipartType = "multipart/form-data";

bool hasBody(Method method) noexcept
{
    return method == Method::Post || method == Method::Put || method == Method::Patch;
}

qor::array<unsigned char> bytesOf(text value)
{
    return qor::array<unsigned char>(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(value.data()), value.size()));
}

// The pieces of the text between the separators, each trimmed.
template <typename F>
void forEachPiece(text all, char separator, F&& visit)
{
    int32_t start = 0;
    for (int32_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != separator)
            continue;
        visit(all.slice(start, i - start).trim());
        start = i + 1;
    }
}

qor::auto_ptr<qor::mime::header> headerOf(text name, text value)
{
    qor::auto_ptr<qor::mime::header> out(new qor::mime::header);
    out->name = qor::stable_string::intern(name);
    out->value = qor::stable_string::intern(value);
    return out;
}
} // namespace

struct AgentContextFree::Prepared
{
    qor::string url;
    qor::string body;
    qor::string loggedUrl;
    qor::string loggedBody;
    qor::string loggedHeaders;
    qor::string contentType;
    qor::network::http::request_body source;
};

AgentContextFree::AgentContextFree(qor::network::communicator2& agentContext, const Request& request)
    : mRequest(request), mAccount(qor::stable_string::intern("account")), mAgentContext(agentContext)
{
    mLogTag = qor::formatted("WebServiceAgent[%{X}]", uint64_t(reinterpret_cast<uintptr_t>(this)));
}

AgentContextFree::AgentContextFree(qor::network::communicator2& agentContext, const Request& request,
                                   qor::array_const_ref<char> accountId)
    : AgentContextFree(agentContext, request)
{
    mAccountId = accountId;
}

AgentContextFree::AgentContextFree(qor::network::communicator2& agentContext, const Request& request,
                                   const qor::xml::tree& account)
    : AgentContextFree(agentContext, request)
{
    mAccount = account;
}

AgentContextFree::~AgentContextFree()
{
    mResultSender.cancel_all();
    mResetSender.cancel_all();
    mDropSender.cancel_all();
    log("Destructed");
    mResponseCallback = {};
    mClientCallback = {};
    mClient.reset();
}

void AgentContextFree::setRequest(const Request& request, qor::array_const_ref<char> accountId)
{
    mRequest = request;
    mAccountId = accountId;
    mAccount = qor::xml::tree(qor::stable_string::intern("account"));
}

void AgentContextFree::setRequest(const Request& request, const qor::xml::tree& account)
{
    mRequest = request;
    mAccountId.clear();
    mAccount = account;
}

bool AgentContextFree::clientBusy() const
{
    return mClient && (mAwaitingClient || mClient->state() == qor::network::http::client::busy);
}

bool AgentContextFree::isRunning() const
{
    return mAwaitingDelivery || clientBusy();
}

void AgentContextFree::log(qor::array_const_ref<char> message) const
{
    if (mRequest.logging == LogLevel::Debug)
        return;
    if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
        line.message(qor::formatted("%{}: %{}", mLogTag, message));
}

void AgentContextFree::failed(qor::array_const_ref<char> what) const
{
    if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
        line.message(qor::formatted("%{}:start\n%{}", mLogTag, what))
            .attribute("Method", methodText(mRequest.method))
            .attribute("URL", mRequest.url);
}

void AgentContextFree::addDefaultHeaders(qor::network::http::headers& headers, const qor::xml::tree&)
{
    headers.set("User-Agent", "Tessaron Web Service Request");
}

const qor::xml::tree* AgentContextFree::findAccount(qor::array_const_ref<char>)
{
    return nullptr;
}

const qor::xml::tree& AgentContextFree::chosenAccount()
{
    if (!mAccountId.empty())
        if (const qor::xml::tree* found = findAccount(mAccountId))
            return *found;
    return mAccount;
}

bool AgentContextFree::commonStart(Prepared& prepared, const Parameters* params,
                                   qor::network::http::cookie_jar* cookies, const Files* files)
{
    if (mAutoResetTimer != 0) {
        log("Cancelling autoreset because of a new request");
        mResetSender.cancel_all();
        mAutoResetTimer = 0;
    }
    mDropSender.cancel_all();
    const qor::xml::tree& account = chosenAccount();
    if (mRequest.valid && account.children.empty()) {
        for (const qor::string* source : {&mRequest.url, &mRequest.postData, &mRequest.customHeaders,
                                          &mRequest.authUsername, &mRequest.authPassword})
            if (source->find(text("%account[")) != qor::npos)
                return false;
    }

    bool secure = text::begins_with_nocase(mRequest.url, "https");
    prepared.url = mRequest.url;
    replaceParameters(secure, Encoding::Url, prepared.url, account, params);
    if (prepared.url.empty())
        return false;
    // A scheme that came from a placeholder: the secrets may go in after all.
    if (!secure && text::begins_with_nocase(prepared.url, "https")) {
        prepared.url = mRequest.url;
        replaceParameters(true, Encoding::Url, prepared.url, account, params);
    }
    secure = text::begins_with_nocase(prepared.url, "https");
    // The log copies: secrets masked, and token values too.
    Parameters masked;
    if (params)
        for (const qor::small_string_map_entry& entry : *params)
            masked.set(entry.key,
                       qor::stable_string::intern(qor::secrets::is_secret(entry.key, entry.value) ? text(secretMask)
                                                                                                  : text(entry.value)));
    prepared.loggedUrl = mRequest.url;
    replaceParameters(false, Encoding::Url, prepared.loggedUrl, account, params ? &masked : nullptr);
    prepared.loggedUrl = maskSecretFields(prepared.loggedUrl);

    qor::string customHeaders = mRequest.customHeaders;
    replaceParameters(secure, Encoding::Url, customHeaders, account, params);
    qor::string userName = mRequest.authUsername;
    if (!userName.empty())
        replaceParameters(secure, Encoding::None, userName, account, params);
    qor::string password = mRequest.authPassword;
    if (!password.empty())
        replaceParameters(true, Encoding::None, password, account, params);

    if (!mClient || mClient->state() == qor::network::http::client::error) {
        if (mClient)
            log("Resetting http_client because of previous error");
        mClient.reset();
        mClient = qor::auto_ptr<qor::network::http::client>(new qor::network::http::client(
            mAgentContext, cookies, qor::network::http::client_options(), "WebServiceAgent"));
    }
    qor::network::http::client_options options;
    qor::network::http::headers& headers = options.request_options.default_headers;
    addDefaultHeaders(headers, account);
    forEachPiece(customHeaders, '\n', [&headers](text line) {
        text name;
        text value;
        if (splitHeader(line, name, value))
            headers.set(name, value);
    });
    if (!userName.empty() && !password.empty()) {
        options.user_name = userName;
        options.password = password;
    }
    if (mIfModifiedSince != 0)
        headers.set("If-Modified-Since", qor::time::parts::from_unix_seconds(mIfModifiedSince).to_rfc1123_string());
    if (!mIfNoneMatch.empty())
        headers.set("If-None-Match", mIfNoneMatch);
    // Read as unsigned: a time-out past the client's range is its longest one.
    const uint32_t seconds = uint32_t(mRequest.timeout);
    if (seconds != 0)
        options.request_options.timeout_ms = seconds > INT32_MAX / 1000 ? INT32_MAX : int32_t(seconds * 1000);
    options.max_redirects = 5;
    options.expect_continue = false;
    options.max_body_size = mMaxBodySize;
    if (mProgressCallback) {
        qor::callback<void(int64_t, int64_t)> forward = mProgressCallback;
        options.request_options.callbacks.download_progress = forward;
        options.request_options.callbacks.upload_progress = std::move(forward);
    }
    if (mOptionsHook)
        mOptionsHook(options);
    mClient->reconfigure(options);
    if (mRequest.logging == LogLevel::Full) {
        // The headers as sent, the provisioned ones filled as the log shows templates.
        qor::network::http::headers shown = headers;
        qor::string loggedHeaders = mRequest.customHeaders;
        replaceParameters(false, Encoding::Url, loggedHeaders, account, params ? &masked : nullptr);
        forEachPiece(loggedHeaders, '\n', [&shown](text line) {
            text name;
            text value;
            if (splitHeader(line, name, value))
                shown.set(name, value);
        });
        shown.write_for_log(prepared.loggedHeaders, "\n");
    }

    if (hasBody(mRequest.method)) {
        if (text(mRequest.contentType).slice(0, multipartType.size()) == multipartType) {
            qor::mime::multipart body;
            forEachPiece(mRequest.postData, '&', [&](text piece) {
                int32_t equals = 0;
                while (equals < piece.size() && piece[equals] != '=')
                    ++equals;
                const text name = piece.slice(0, equals);
                const text value = equals < piece.size() ? piece.slice(equals + 1) : text();
                qor::auto_ptr<qor::mime::multipart::part> part(new qor::mime::multipart::part);
                qor::mime::content_disposition disposition;
                disposition.type = "form-data";
                if (!piece.empty())
                    disposition.parameters.set("name", qor::stable_string::intern(name));
                const FileInfo* file = nullptr;
                if (files && value.size() >= 2 && value[0] == '%' && value[value.size() - 1] == '%')
                    if (const Files::entry* found = files->find_entry(value.slice(1, value.size() - 2)))
                        file = &found->value;
                if (file) {
                    if (file->contentType.is_valid()) {
                        qor::string type;
                        part->headers.push_back(headerOf("Content-Type", file->contentType.format(type)));
                    }
                    if (!file->fileName.empty())
                        disposition.parameters.set("filename", qor::stable_string::intern(file->fileName));
                    part->source = qor::auto_ptr<qor::mime::multipart::body_source_factory>(
                        new qor::mime::multipart::file_body_source(file->path));
                } else {
                    qor::string expanded = value;
                    replaceParameters(secure, Encoding::None, expanded, account, params);
                    part->body = bytesOf(expanded);
                }
                part->headers.insert(0, headerOf("Content-Disposition", disposition.to_string()));
                body.parts.push_back(std::move(part));
            });
            const qor::string boundary = qor::mime::generate_boundary(body);
            qor::mime::content_type type;
            if (!type.parse(mRequest.contentType))
                type.parse(multipartType);
            type.parameters.set("boundary", qor::stable_string::intern(boundary));
            type.format(prepared.contentType);
            // A part's file that cannot be opened, or a file name that cannot stand in a header, fails the start.
            try {
                prepared.source.source = body.format_and_stream(boundary);
            } catch (const qor::exception&) {
                return false;
            }
            prepared.source.source_length = prepared.source.source->remaining();
        } else if (files && files->size() == 1 && mRequest.postData.empty()) {
            const FileInfo& file = files->at(0).value;
            file.contentType.format(prepared.contentType);
            prepared.source.source = qor::mime::multipart::file_body_source(file.path).do_create();
            // An unreadable file must not go out as an empty upload.
            if (!prepared.source.source)
                return false;
            prepared.source.source_length = prepared.source.source->remaining();
        } else {
            const Encoding encoding = postDataKind(mRequest.contentType);
            prepared.body = mRequest.postData;
            replaceParameters(secure, encoding, prepared.body, account, params);
            prepared.loggedBody = mRequest.postData;
            replaceParameters(false, encoding, prepared.loggedBody, account, params ? &masked : nullptr);
            prepared.loggedBody = maskSecretFields(prepared.loggedBody);
        }
        if (mBodyObserver)
            mBodyObserver(prepared.body);
    }
    if (mUrlObserver)
        mUrlObserver(prepared.url);
    return true;
}

bool AgentContextFree::startPrepared(Prepared& prepared, bool clientForm, qor::auto_ptr<qor::serializer> sink)
{
    const text method = methodName(mRequest.method);
    const qor::string& loggedUrl = prepared.loggedUrl;
    bool started = false;
    qor::network::http::response_body response;
    response.sink = std::move(sink);
    const qor::network::http::client::completion done(
        [this](qor::network::http::client& client) { onRequestFinished(client); });
    if (mRequest.logging == LogLevel::Full)
        log(qor::formatted("Request headers:\n%{}", prepared.loggedHeaders));
    if (mRequest.method == Method::Get ||
        (!clientForm && (mRequest.method == Method::Head || mRequest.method == Method::Delete))) {
        log(qor::formatted("Doing %{}\nurl=%{}", method, loggedUrl));
        started = mClient->start(method, prepared.url, {}, {}, std::move(response), done);
    } else if (hasBody(mRequest.method)) {
        const qor::string& type = prepared.contentType.empty() ? mRequest.contentType : prepared.contentType;
        log(qor::formatted("Doing %{}\nurl=%{}\ndata=%{}\ncontent-type=%{}", method, loggedUrl, prepared.loggedBody,
                           type));
        qor::network::http::headers fields;
        fields.add("Content-Type", type);
        if (!prepared.source.source)
            prepared.source.buffer = bytesOf(prepared.body);
        started = mClient->start(method, prepared.url, std::move(fields), std::move(prepared.source),
                                 std::move(response), done);
    }
    log(qor::formatted(clientForm ? "Returning success %{}" : "Returned success %{}", started ? 1 : 0));
    mAwaitingClient = started;
    if (!started) {
        failed("Failed to initiate web request.");
        mClient.reset();
    }
    return started;
}

bool AgentContextFree::prepare(Prepared& prepared, const Parameters* params, qor::network::http::cookie_jar* cookies,
                               const Files* files)
{
    // A start while busy would end the running request without its report.
    if (isRunning())
        return false;
    if (!commonStart(prepared, params, cookies, files)) {
        failed("Failed synchronously in commonStart.");
        return false;
    }
    return true;
}

bool AgentContextFree::doStart(Completion completion, const Parameters* params, qor::network::http::cookie_jar* cookies,
                               const Files* files)
{
    Prepared prepared;
    if (!prepare(prepared, params, cookies, files))
        return false;
    mResponseCallback = std::move(completion);
    mClientCallback = {};
    return startPrepared(prepared, false, {});
}

bool AgentContextFree::doStart(ClientCompletion completion, qor::auto_ptr<qor::serializer> sink,
                               const Parameters* params, qor::network::http::cookie_jar* cookies, const Files* files)
{
    Prepared prepared;
    if (!prepare(prepared, params, cookies, files))
        return false;
    mClientCallback = std::move(completion);
    mResponseCallback = {};
    return startPrepared(prepared, true, std::move(sink));
}

void AgentContextFree::processResponse(qor::network::http::client& client, bool&)
{
    log("RequestFinished");
    if (mResponseCallback) {
        Response response(qor::error_stack{});
        if (client.state() == qor::network::http::client::done) {
            const text status = client.status_code();
            log(qor::formatted("Request response %{} %{}", status, client.response_head().reason));
            const text body(reinterpret_cast<const char*>(client.response_body().data()),
                            client.response_body().size());
            if (status.empty() || status[0] != '2' || mRequest.logging == LogLevel::IncludeResponse ||
                mRequest.logging == LogLevel::Full)
                log(qor::formatted("Request response body: %{}", maskSecretFields(body)));
            response = Response::fromClient(client);
        } else {
            qor::error_stack errors;
            client.append_error(errors);
            qor::string described;
            errors.format(described);
            log(qor::formatted("Request failed: %{}", described));
            response = Response(std::move(errors));
        }
        // The report belongs to this request's completion, even when a newer start has replaced it by then.
        Completion completion = mResponseCallback;
        mAwaitingDelivery = true;
        mResultSender.post(qor::make_handing_message(
            QOR_LOCATION, qor::callback<void(Completion, Response)>(this, &AgentContextFree::deliver),
            std::move(completion), std::move(response)));
    } else if (mClientCallback) {
        mClientCallback(&client);
    }
}

void AgentContextFree::deliver(Completion completion, Response response)
{
    // Cleared first: the completion may start the next request.
    mAwaitingDelivery = false;
    completion(response);
}

void AgentContextFree::onRequestFinished(qor::network::http::client& client)
{
    mAwaitingClient = false;
    bool resetClient = mResetClientAfterRequest;
    processResponse(client, resetClient);
    if (!resetClient || clientBusy())
        return;
    if (mAutoResetTimeout == 0) {
        if (mAutoResetTimer != 0) {
            log("Cancelling autoreset because of manual reset");
            mResetSender.cancel_all();
            mAutoResetTimer = 0;
        }
        // The client is still running this completion: it goes from a message after it returns.
        mDropSender.post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &AgentContextFree::dropFinishedClient)));
        return;
    }
    mResetSender.cancel_all();
    const int64_t delay = int64_t(mAutoResetTimeout) * 1000;
    mAutoResetTimer = mResetSender.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &AgentContextFree::onAutoReset)),
        delay > INT32_MAX ? INT32_MAX : int32_t(delay));
    log(qor::formatted("Armed autoreset %{}", mAutoResetTimer));
}

void AgentContextFree::dropFinishedClient()
{
    if (!clientBusy())
        mClient.reset();
}

void AgentContextFree::onAutoReset()
{
    mAutoResetTimer = 0;
    log("Autoresetting http_client because of a timeout");
    dropFinishedClient();
}

void AgentContextFree::reset()
{
    if (mAutoResetTimer != 0) {
        log("Cancelling autoreset because of manual reset");
        mResetSender.cancel_all();
        mAutoResetTimer = 0;
    }
    mDropSender.cancel_all();
    mResultSender.cancel_all();
    mAwaitingDelivery = false;
    mClient.reset();
}

void AgentContextFree::resetClient()
{
    mDropSender.cancel_all();
    mClient.reset();
}
} // namespace Softphone::WebService
