#include "WebService/Sso_TessaronAgent.h"

#include "Logging/Logging_Facility.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_time.h"
#include "text/qor_json.h"

namespace Softphone::Sso
{
namespace
{
using text = qor::array_const_ref<char>;

constexpr text bodyHead = "{\"cid\" : \"%cloudId%\", \"username\" : \"%username%\", \"password\" : \"%password%\" , "
                          "\"host\" : \"%host%\", \"version\" : 2, \"provisioningParams\" : ";

bool sameTexts(const Settings& a, const Settings& b) noexcept
{
    return a.token == b.token && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.cloudId == b.cloudId && a.ssoHost == b.ssoHost && a.provisioningParams == b.provisioningParams;
}

WebService::Request tokenRequest(const Settings& settings)
{
    WebService::Request request;
    if (settings.ssoHost.empty() || settings.username.empty())
        return request;
    request.url = settings.ssoHost;
    request.url.append("/tokens");
    request.postData = bodyHead;
    // The provisioning parameters are the product's JSON as it stands: a "%" or "*" in it is text, no placeholder.
    request.postData.append(WebService::literalTemplate(settings.provisioningParams));
    request.postData.append("}");
    request.contentType = "application/json";
    request.method = WebService::Method::Post;
    request.logging = WebService::LogLevel::Debug;
    request.complete();
    return request;
}

// The answer for the log: a 201 may carry the token, so only its status goes there.
qor::string described(const WebService::Response& response)
{
    if (response.getStatusCode() == text("201"))
        return qor::string("(a 201 answer, not shown)");
    return response.dump();
}
} // namespace

TessaronAgent::TessaronAgent(qor::network::communicator2& agentContext, const Settings& settings)
    : mAgentContext(agentContext), mSettings(settings)
{
    if (mSettings.token.empty()) {
        Logging::log("SSO::TessaronAgent, no stored token\n");
        requestToken();
        return;
    }
    Logging::log("SSO::TessaronAgent, stored token exists\n");
    setToken(mSettings.token, mSettings.tokenExpiry);
    if (qor::time::absolute_time::now() <= mSettings.tokenExpiry) {
        setState(State::Valid);
        return;
    }
    Logging::log("SSO::TessaronAgent, stored token expired, requesting new one\n");
    requestToken();
}

TessaronAgent::~TessaronAgent()
{
    mWebService.reset();
}

bool TessaronAgent::requestToken()
{
    Logging::log("SSO::TessaronAgent::requestToken\n");
    if (mWebService && mWebService->isRunning())
        return false;
    const WebService::Request request = tokenRequest(mSettings);
    if (!request.valid) {
        Logging::log(qor::formatted("SSO::TessaronAgent: invalid web service!\n%{}\n", request.dump()));
        return false;
    }
    WebService::Parameters parameters;
    parameters["username"] = text(mSettings.username);
    parameters["password"] = text(mSettings.password);
    parameters["host"] = text(mSettings.host);
    parameters["cloudId"] = text(mSettings.cloudId);
    mWebService.reset();
    mWebService = qor::auto_ptr<WebService::Agent>(new WebService::Agent(mAgentContext, request));
    const bool started =
        mWebService->start(WebService::Agent::Completion(this, &TessaronAgent::onPostRequestComplete), &parameters);
    if (started) {
        Logging::log("SSO::TessaronAgent::requestToken pending\n");
        setState(State::Pending);
    } else {
        Logging::log(qor::formatted("SSO::TessaronAgent::requestToken FAILED, request url %{}\n", request.url));
        setState(State::Failed);
    }
    return started;
}

void TessaronAgent::setSettings(const Settings& settings)
{
    const bool changed = !sameTexts(mSettings, settings);
    mSettings = settings;
    if (changed)
        requestToken();
}

int64_t TessaronAgent::lifetimeOf(const WebService::Response& response)
{
    for (const WebService::Response::Header& header : response.getHeaders()) {
        if (!text::equals_nocase(header.first, "Cache-Control") || !text::begins_with_nocase(header.second, "max-age="))
            continue;
        const text value = header.second;
        int32_t end = 8;
        while (end < value.size() && value[end] != '=')
            ++end;
        const int64_t seconds = qor::parse_int64_or_zero(value.slice(8, end - 8));
        return seconds >= 1 ? seconds : defaultLifetimeSeconds;
    }
    return defaultLifetimeSeconds;
}

void TessaronAgent::onPostRequestComplete(WebService::Response& response)
{
    const qor::string& status = response.getStatusCode();
    Logging::log(qor::formatted("SSO::TessaronAgent::onPostRequestComplete:%{}\n", status));
    if (!response.isValid()) {
        Logging::log(qor::formatted("SSO::TessaronAgent::onPostRequestComplete: invalid response format: %{}\n",
                                    described(response)));
        setState(State::Failed);
        return;
    }
    if (status == text("201")) {
        const qor::json::value& token = response.toJson().get("token");
        if (token.kind() != qor::json::value_kind::string || token.get_string().empty()) {
            Logging::log(qor::formatted("SSO::TessaronAgent::onPostRequestComplete: invalid response: %{}\n",
                                        described(response)));
            setState(State::Failed);
            return;
        }
        const double expiry = qor::time::absolute_time::now() + double(lifetimeOf(response));
        mSettings.token = token.get_string();
        mSettings.tokenExpiry = expiry;
        setToken(mSettings.token, expiry);
        setState(State::Valid);
        return;
    }
    if (status == text("401")) {
        Logging::log(
            qor::formatted("SSO::TessaronAgent::onPostRequestComplete - Unauthorized: %{}\n", response.dump()));
        setState(State::Unauthorized);
        return;
    }
    Logging::log(qor::formatted("SSO::TessaronAgent::onPostRequestComplete - Error: %{}\n", response.dump()));
    setState(State::Failed);
}
} // namespace Softphone::Sso
