#include "OAuth/OAuth_Authenticator.h"

#include "Logging/Logging_Facility.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_base64.h"
#include "core/qor_exception.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_random.h"
#include "net/qor_net_socket_error.h"
#include "text/qor_xml_tree.h"

#include <utility>

namespace Softphone::OAuth
{
namespace
{
using text = qor::array_const_ref<char>;

WebService::Request tokenRequest(text url, text body)
{
    WebService::Request request;
    request.url = url;
    request.postData = body;
    request.contentType = "application/x-www-form-urlencoded";
    request.method = WebService::Method::Post;
    request.logging = WebService::LogLevel::Debug;
    request.valid = !request.url.empty();
    return request;
}

// base64url without the padding, as PKCE wants it.
qor::string base64url(qor::array_const_ref<unsigned char> bytes)
{
    qor::string out;
    qor::base64::append_encoded(out, bytes, qor::base64::url_safe_alphabet);
    int32_t size = out.size();
    while (size > 0 && out[size - 1] == '=')
        --size;
    out.resize(size);
    return out;
}

bool succeeded(const WebService::Response& response)
{
    return response.isValid() && response.isSuccess();
}

// A token answer is a few hundred bytes; the code, the verifier and the refresh token stay with the endpoint's
// origin, so a redirect elsewhere ends the exchange with its own status.
void keepToTheEndpoint(WebService::Agent& agent)
{
    agent.mMaxBodySize = WebService::Agent::defaultMaxBodySize;
    agent.setPreRequestHook(
        [](qor::network::http::client_options& options) { options.cross_origin_redirects = false; });
}
} // namespace

TokenRequests makeTokenRequests(text tokenUrl)
{
    return {tokenRequest(tokenUrl, "grant_type=refresh_token&client_id=%clientId%&refresh_token=%refreshToken%"
                                   "&scope=%scope%"),
            tokenRequest(tokenUrl, "grant_type=authorization_code&code=%authCode%&client_id=%clientId%"
                                   "&redirect_uri=%redirectUri%")};
}

qor::string buildAuthorizationUrl(const Parameters& params)
{
    const int32_t at = params.find_index("authorizationUrl");
    if (at == params.size())
        qor::throw_general_exception("this->_tree.find(key)", QOR_LOCATION);
    // The address itself is not a template: only the query's placeholders are filled.
    qor::string query("?client_id=%clientId%&scope=%scope%&redirect_uri=%redirectUri%");
    if (!params.get("codeChallenge").value.empty())
        query.append("&code_challenge=%codeChallenge%&code_challenge_method=S256");
    query.append("&state=CODERQ&response_type=code");
    qor::string url(text(params.at(at).value));
    url.append(WebService::replaceUrlParameters(query, false, WebService::Encoding::Url, qor::xml::tree(), &params));
    return url;
}

qor::string makeCodeVerifier()
{
    unsigned char bytes[32];
    qor::random::generate(bytes);
    qor::string out = base64url(bytes);
    qor::hidden::wipe(bytes, sizeof bytes);
    return out;
}

qor::string codeChallengeOf(text verifier)
{
    const qor::array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(verifier.data()),
                                                    verifier.size());
    return base64url(qor::hash::sha256::computer_optimized().update(bytes).finish().view());
}

Authenticator::Authenticator(qor::network::communicator2& agentContext, TokenRequests requests,
                             qor::callback<bool()> networkAvailable)
    : mRequests(std::move(requests)), mAgentContext(agentContext), mNetworkAvailable(std::move(networkAvailable))
{
}

Authenticator::~Authenticator()
{
    mAgent.reset();
}

bool Authenticator::isRunning() const noexcept
{
    return mAgent && mAgent->isRunning();
}

qor::auto_ptr<WebService::Agent> Authenticator::createAgent(const WebService::Request& request)
{
    return qor::auto_ptr<WebService::Agent>(new WebService::Agent(mAgentContext, request));
}

void Authenticator::refreshAccessToken(const Parameters& params, Succeeded onSuccess, Failed onFailure)
{
    if (mNetworkAvailable && !mNetworkAvailable()) {
        onFailure("ERROR_CANNOT_CONNECT", "No available network.");
        return;
    }
    mRefreshSucceeded = std::move(onSuccess);
    mRefreshFailed = std::move(onFailure);
    mAgent.reset();
    mAgent = createAgent(mRequests.refreshRequest);
    keepToTheEndpoint(*mAgent);
    if (mAgent->start([this](WebService::Response& response) { onAccessTokenRefreshDone(response); }, &params)) {
        Logging::log("OAuth::Authenticator::refreshAccessToken, Initiated request\n");
        return;
    }
    Logging::log("OAuth::Authenticator::refreshAccessToken, ERROR making refresh token request\n");
    mAgent.reset();
    const Failed failed = mRefreshFailed;
    failed("1001", "ERROR making refresh token request");
}

void Authenticator::validateAuthCode(const Parameters& params, Succeeded onSuccess, Failed onFailure)
{
    mAuthCodeSucceeded = std::move(onSuccess);
    mAuthCodeFailed = std::move(onFailure);
    WebService::Request request = mRequests.authCodeRequest;
    // The verifier binds this exchange to the consent page that was opened with its challenge.
    if (!params.get("codeVerifier").value.empty())
        request.postData.append("&code_verifier=%codeVerifier%");
    mAgent.reset();
    mAgent = createAgent(request);
    keepToTheEndpoint(*mAgent);
    if (mAgent->start([this](WebService::Response& response) { onAuthCodeValidationDone(response); }, &params)) {
        Logging::log("OAuth::Authenticator::validateAuthCode, Initiated request\n");
        return;
    }
    Logging::log("OAuth::Authenticator::validateAuthCode, ERROR making request\n");
    mAgent.reset();
    const Failed failed = mAuthCodeFailed;
    failed("1001", "ERROR making request");
}

void Authenticator::onAccessTokenRefreshDone(WebService::Response& response)
{
    Logging::log("WebService::onAccessTokenRefreshDone\n");
    // The callback may destroy this authenticator: it runs from a copy.
    if (succeeded(response)) {
        const Succeeded done = mRefreshSucceeded;
        done(qor::json::dict(response.toJson()));
        return;
    }
    const bool unreachable =
        qor::network::holds_socket_error(response.getErrors().entries, {qor::network::socket_error::cannot_connect});
    Logging::log("OAuth::Authenticator::onAccessTokenRefreshDone, !response.isSuccessful\n");
    const Failed failed = mRefreshFailed;
    const qor::string code = unreachable ? qor::string("ERROR_CANNOT_CONNECT") : response.getStatusCode();
    const qor::string message = response.getMessage();
    failed(code, message);
}

void Authenticator::onAuthCodeValidationDone(WebService::Response& response)
{
    Logging::log("WebService::onAuthCodeValidationDone\n");
    if (succeeded(response)) {
        const Succeeded done = mAuthCodeSucceeded;
        done(qor::json::dict(response.toJson()));
        return;
    }
    Logging::log("OAuth::Authenticator::onAuthCodeValidationDone, !response.isSuccessful\n");
    const Failed failed = mAuthCodeFailed;
    const qor::string code = response.getStatusCode();
    const qor::string message = response.getMessage();
    failed(code, message);
}
} // namespace Softphone::OAuth
