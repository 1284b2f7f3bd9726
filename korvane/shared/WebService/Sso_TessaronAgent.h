// The single sign-on token agent of the maker's token service: "POST" to the service host + "/tokens" with the
// user's cloud credentials, the token's lifetime taken from the answer's "Cache-Control".
#pragma once

#include "SSO/Sso_AgentBase.h"
#include "SSO/Sso_Settings.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_auto_ptr.h"
#include "net/qor_net_communicator2.h"

#include <cstdint>

namespace Softphone::Sso
{
// Fetches the token from the maker's token service. Runs on the engine's loop thread; the engine context owns it.
class TessaronAgent : public AgentBase
{
public:
    // The lifetime of a token whose answer names none.
    static constexpr int64_t defaultLifetimeSeconds = 600;

    // Valid at once with an unexpired stored token; otherwise the first request starts here.
    TessaronAgent(qor::network::communicator2& agentContext, const Settings& settings);
    // A request in flight ends silently.
    ~TessaronAgent() override;

    bool requestToken() override;
    void renewToken() override { requestToken(); }
    void updateSettings(const Settings& settings) override { setSettings(settings); }

    // Takes all of them; a new request starts when any text differs (the expiry alone starts none).
    void setSettings(const Settings& settings);
    const Settings& getSettings() const noexcept { return mSettings; }

    // The completion of the token request.
    void onPostRequestComplete(WebService::Response& response);

    // The lifetime in seconds that the answer's first "Cache-Control" of the form "max-age=N" gives when N is a
    // whole number of at least 1; the default otherwise.
    static int64_t lifetimeOf(const WebService::Response& response);

private:
    qor::network::communicator2& mAgentContext;
    Settings mSettings;
    qor::auto_ptr<WebService::Agent> mWebService;
};
} // namespace Softphone::Sso
