// The token-endpoint exchanges of an OAuth authorization-code sign-in, and the consent-page address.
#pragma once

#include "WebService/WebService_Request.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

namespace qor::network
{
class communicator2;
}

namespace Softphone::WebService
{
class Agent;
class Response;
} // namespace Softphone::WebService

namespace Softphone::OAuth
{
using Parameters = WebService::Parameters;

// The two requests of one provider's token endpoint.
struct TokenRequests
{
    WebService::Request refreshRequest;
    WebService::Request authCodeRequest;
};

// Both requests posted as forms to the address, valid when it is not empty.
TokenRequests makeTokenRequests(qor::array_const_ref<char> tokenUrl);

// The consent page: "authorizationUrl" (which must be present) with the client, the scope, the redirect address,
// the S256 challenge when "codeChallenge" is set, then "state=CODERQ&response_type=code", every value
// percent-encoded.
qor::string buildAuthorizationUrl(const Parameters& params);

// A fresh PKCE code verifier: 32 random bytes, base64url without padding (43 characters).
qor::string makeCodeVerifier();
// Its S256 challenge: the base64url SHA-256 of the verifier, without padding.
qor::string codeChallengeOf(qor::array_const_ref<char> verifier);

// Redeems a code or refreshes the access token at one provider's token endpoint, one exchange at a time: a new
// start abandons the one running, whose callbacks then never run. It hands the answer's JSON object on without
// reading it. Made and owned by an account manager; on the engine's main thread.
class Authenticator
{
public:
    using Succeeded = qor::callback<void(const qor::json::dict&)>;
    using Failed = qor::callback<void(qor::array_const_ref<char> code, qor::array_const_ref<char> message)>;

    // `networkAvailable` says whether a refresh may use the network now.
    Authenticator(qor::network::communicator2& agentContext, TokenRequests requests,
                  qor::callback<bool()> networkAvailable);
    Authenticator(const Authenticator&) = delete;
    Authenticator& operator=(const Authenticator&) = delete;
    virtual ~Authenticator();

    // Without network the failure "ERROR_CANNOT_CONNECT" comes before this returns, a running exchange untouched.
    virtual void refreshAccessToken(const Parameters& params, Succeeded onSuccess, Failed onFailure);
    // A non-empty "codeVerifier" is sent as "code_verifier" after the body's own fields.
    virtual void validateAuthCode(const Parameters& params, Succeeded onSuccess, Failed onFailure);

    const TokenRequests& requests() const noexcept { return mRequests; }
    bool isRunning() const noexcept;

protected:
    // The agent of one exchange; tests replace it.
    virtual qor::auto_ptr<WebService::Agent> createAgent(const WebService::Request& request);

private:
    void onAccessTokenRefreshDone(WebService::Response& response);
    void onAuthCodeValidationDone(WebService::Response& response);

    Succeeded mAuthCodeSucceeded;
    Failed mAuthCodeFailed;
    Succeeded mRefreshSucceeded;
    Failed mRefreshFailed;
    const TokenRequests mRequests;
    qor::network::communicator2& mAgentContext;
    qor::callback<bool()> mNetworkAvailable;
    qor::auto_ptr<WebService::Agent> mAgent;
};
} // namespace Softphone::OAuth
