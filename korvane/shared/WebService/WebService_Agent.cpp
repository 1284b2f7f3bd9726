#include "WebService/WebService_Agent.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_incident.h"
#include "core/qor_percent_encoding.h"
#include "core/qor_time.h"
#include "net/qor_http_client.h"
#include "text/qor_json.h"

#include <climits>
#include <utility>

namespace Softphone::WebService
{
namespace
{
using text = qor::array_const_ref<char>;

constexpr const char* secretMask = "*****";

void appendEncoded(qor::string& out, text value, Encoding encoding)
{
    switch (encoding) {
    case Encoding::None:
        out.append(value);
        break;
    case Encoding::Url: {
        qor::percent_encoding::options how;
        how.extra = "-_.~";
        qor::percent_encoding::append_encoded(out, value, how);
        break;
    }
    case Encoding::Xml:
        for (const char c : value) {
            switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&apos;");
                break;
            default:
                out.push_back(c);
            }
        }
        break;
    case Encoding::Json:
        qor::json::hidden::append_escaped(out, value);
        break;
    }
}

// The value of a placeholder name, or false when nothing answers to it.
bool resolve(text name, const qor::xml::tree& account, const Parameters* parameters, text& value, bool& secret)
{
    static constexpr text accountPrefix = "account[";
    if (name.size() > accountPrefix.size() + 1 && name.slice(0, accountPrefix.size()) == accountPrefix &&
        name[name.size() - 1] == ']') {
        const text key = name.slice(accountPrefix.size(), name.size() - accountPrefix.size() - 1);
        const int32_t index = account.children.find_next(key, -1);
        if (index < 0)
            return false;
        const qor::xml::tree& property = account.children[index];
        value = property.text;
        secret = text::contains_nocase(key, "password") || property.attributes.get("secure").value.view() == "1";
        return true;
    }
    if (parameters) {
        const int32_t index = parameters->find_index(name);
        if (index < parameters->size()) {
            value = parameters->at(index).value;
            secret = text::contains_nocase(name, "password");
            return true;
        }
    }
    return false;
}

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

qor::string replaceUrlParameters(qor::array_const_ref<char> source, bool secure, Encoding encoding,
                                 const qor::xml::tree& account, const Parameters* parameters)
{
    qor::string out;
    int32_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        int32_t end = i + 1;
        while (end < source.size() && source[end] != '%')
            ++end;
        if (end >= source.size()) {
            out.append(source.slice(i));
            break;
        }
        if (end == i + 1) {
            out.push_back('%');
            i = end + 1;
            continue;
        }
        text value;
        bool secret = false;
        if (!resolve(source.slice(i + 1, end - i - 1), account, parameters, value, secret)) {
            out.append(source.slice(i, end - i + 1));
        } else if (secret && !secure) {
            out.append(secretMask);
        } else {
            appendEncoded(out, value, encoding);
        }
        i = end + 1;
    }
    return out;
}

Encoding encodingOf(qor::array_const_ref<char> contentType) noexcept
{
    if (text::equals_nocase(contentType, "application/x-www-form-urlencoded"))
        return Encoding::Url;
    if (text::equals_nocase(contentType, "application/xml"))
        return Encoding::Xml;
    if (text::equals_nocase(contentType, "application/json"))
        return Encoding::Json;
    return Encoding::None;
}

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

Agent::Agent(qor::network::communicator2& agentContext, const Request& request, qor::array_const_ref<char> accountId)
    : mRequest(request),
      mAccountId(accountId),
      mAccount(qor::stable_string::intern("account")),
      mAgentContext(agentContext)
{
}

Agent::Agent(qor::network::communicator2& agentContext, const Request& request, const qor::xml::tree& account)
    : mRequest(request), mAccount(account), mAgentContext(agentContext)
{
}

Agent::~Agent()
{
    mSender.cancel_all();
    mClient.reset();
}

void Agent::setRequest(const Request& request, qor::array_const_ref<char> accountId)
{
    mRequest = request;
    mAccountId = accountId;
    mAccount = qor::xml::tree(qor::stable_string::intern("account"));
}

void Agent::setRequest(const Request& request, const qor::xml::tree& account)
{
    mRequest = request;
    mAccountId.clear();
    mAccount = account;
}

const qor::xml::tree& Agent::chosenAccount() const
{
    if (!mAccountId.empty())
        if (Softphone::Engine* context = Softphone::Engine::current())
            if (PreferenceKeys::Settings* settings = context->getSettings())
                if (const qor::xml::tree* found = settings->findAccount(mAccountId))
                    return *found;
    return mAccount;
}

bool Agent::start(Completion completion, const Parameters* parameters)
{
    const text method = methodName(mRequest.method);
    if (mRunning || !mRequest.valid || method.empty())
        return false;
    const qor::xml::tree& account = chosenAccount();
    bool secure = text::begins_with_nocase(mRequest.url, "https");
    qor::string url = replaceUrlParameters(mRequest.url, secure, Encoding::Url, account, parameters);
    // A scheme that came from a placeholder: the secrets may go in after all.
    if (!secure && text::begins_with_nocase(url, "https"))
        url = replaceUrlParameters(mRequest.url, true, Encoding::Url, account, parameters);
    secure = text::begins_with_nocase(url, "https");
    if (url.empty()) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message("WebServiceAgent:start\nFailed synchronously in commonStart.")
                .attribute("Method", method)
                .attribute("URL", mRequest.url);
        return false;
    }

    qor::network::http::client_options options;
    options.max_redirects = 5;
    options.expect_continue = false;
    if (mRequest.timeout != 0)
        options.request_options.timeout_ms = mRequest.timeout > INT32_MAX / 1000 ? INT32_MAX : mRequest.timeout * 1000;
    qor::network::http::headers& headers = options.request_options.default_headers;
    if (Softphone::Engine* context = Softphone::Engine::current())
        headers.set("User-Agent", context->makeUserAgent(account));
    else
        headers.set("User-Agent", "Tessaron Web Service Request");
    const qor::string customHeaders =
        replaceUrlParameters(mRequest.customHeaders, secure, Encoding::Url, account, parameters);
    for (int32_t start = 0; start < customHeaders.size();) {
        int32_t end = customHeaders.find('\n', start);
        // The last line may end without a line feed.
        if (end < 0 || end > customHeaders.size())
            end = customHeaders.size();
        text name;
        text value;
        if (splitHeader(text(customHeaders).slice(start, end - start).trim(), name, value))
            headers.set(name, value);
        start = end + 1;
    }
    if (!mRequest.authUsername.empty() && !mRequest.authPassword.empty()) {
        options.user_name = replaceUrlParameters(mRequest.authUsername, secure, Encoding::None, account, parameters);
        options.password = replaceUrlParameters(mRequest.authPassword, true, Encoding::None, account, parameters);
    }
    if (mIfModifiedSince != 0)
        headers.set("If-Modified-Since", qor::time::parts::from_unix_seconds(mIfModifiedSince).to_rfc1123_string());

    qor::network::http::request_body body;
    qor::network::http::headers fields;
    if (mRequest.method == Method::Post || mRequest.method == Method::Put || mRequest.method == Method::Patch) {
        const qor::string data =
            replaceUrlParameters(mRequest.postData, secure, encodingOf(mRequest.contentType), account, parameters);
        body.buffer = qor::array<unsigned char>(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
        fields.add("Content-Type", mRequest.contentType);
    }

    mSender.cancel_all();
    mClient = qor::auto_ptr<qor::network::http::client>(
        new qor::network::http::client(mAgentContext, options, "WebServiceAgent"));
    if (!mClient->start(method, url, std::move(fields), std::move(body), {},
                        qor::network::http::client::completion(
                            [this](qor::network::http::client& client) { onRequestFinished(client); }))) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message("WebServiceAgent:start\nFailed to initiate web request.").attribute("Method", method);
        mClient.reset();
        return false;
    }
    mCompletion = std::move(completion);
    mRunning = true;
    return true;
}

void Agent::reset()
{
    mSender.cancel_all();
    mClient.reset();
    mCompletion = {};
    mRunning = false;
}

void Agent::onRequestFinished(qor::network::http::client& client)
{
    Response response = client.state() == qor::network::http::client::done
                            ? Response::fromClient(client)
                            : Response(qor::error_stack(client.errors()));
    // The client is still running this completion: it goes with the delivery.
    mSender.post(qor::make_handing_message(QOR_LOCATION, qor::callback<void(Response)>(this, &Agent::deliver),
                                           std::move(response)));
}

void Agent::deliver(Response response)
{
    mClient.reset();
    mRunning = false;
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (completion)
        completion(response);
}
} // namespace Softphone::WebService
