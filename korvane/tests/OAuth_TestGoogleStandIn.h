// A Google stand-in on 127.0.0.1 behind nginx over https, its certificate signed by a CA of the test, for the Google
// account manager's, the authenticator's and the Google source's peer tests: the People API with a scripted token
// endpoint (data/contacts/google_people.py) or the OAuth provider (data/oauth/oauth_provider.py); its script, the
// requests it recorded, and a manager pointed at it.
#pragma once

#include "Contacts_TestScriptedAgent.h"
#include "Context/Softphone_SettingsProviders.h"
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator_TestPeerEngine.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_tls.h"
#include "text/qor_json.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Softphone::OAuth::test
{
// Runs the loop until the condition holds or the seconds pass.
inline bool await(const std::function<bool()>& done, int32_t seconds = 20)
{
    return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), seconds * 1000);
}

// The stand-in and an engine whose Google manager's hosts are the stand-in's. Owned by the test, on its thread.
struct GoogleStandIn
{
    enum class Serving
    {
        PeopleApi,
        Provider
    };

    explicit GoogleStandIn(Serving serving = Serving::PeopleApi)
        : service{{.command = {"python3",
                               std::string(qor::test::repository_root()) +
                                   (serving == Serving::Provider ? "/korvane/tests/data/oauth/oauth_provider.py"
                                                                 : "/korvane/tests/data/contacts/google_people.py"),
                               "{port}", scripts.root().string()},
                   .package = "python3"}}
    {
        engine.context.createSettingsProviders();
        const auto q = [this](const std::string& path) { return qor::string(url(path).c_str()); };
        endpoints = {q("/auth"), q("/token"), q("/v1/people/me/connections"), q("/userinfo"), "contacts email"};
        manager = std::make_unique<GoogleAccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->googleSettings(); }, nullptr,
            endpoints);
    }

    // Starts the stand-in and its https front, which the engine then trusts. A fatal failure or a skip tells the
    // caller to stop.
    void startPeers()
    {
        ASSERT_TRUE(front.made());
        ASSERT_TRUE(qor::test::sign_with_test_ca(front, authority, {"localhost", "IP:127.0.0.1"}));
        engine.side.communicator.set_certificate_store(qor::test::store_trusting(authority.read("ca.pem")));
        QOR_START_PEER(service);
        QOR_START_PEER(front.peer());
    }
    std::string url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(front.port()) + path;
    }
    PreferenceKeys::GoogleKeys& keys() { return engine.context.getPreferenceKeys()->google; }
    // A token response valid for two hours, past the default refresh period.
    void storeToken(const char* tokenResponse)
    {
        keys().googleAccessToken.set(qor::string(tokenResponse));
        keys().googleAccessTokenExpiry.set(qor::time::absolute_time::now() + 7200);
    }
    void script(const std::string& json) { scripts.write("script.json", json); }
    // What the user's browser ends at: the code of the redirect address the consent page sends it to.
    std::string followConsentPage(const std::string& page)
    {
        Softphone::WebService::Request request;
        request.url =
            Softphone::WebService::literalTemplate(qor::array_const_ref<char>(page.data(), int32_t(page.size())));
        request.method = Softphone::WebService::Method::Get;
        request.complete();
        Softphone::WebService::Agent browser(engine.context.getAgentContext(), request);
        std::string redirect;
        EXPECT_TRUE(browser.start([&redirect](Softphone::WebService::Response& response) {
            redirect = Registrator::test::text(response.getBody());
        }));
        EXPECT_TRUE(await([&] { return !redirect.empty(); }));
        const std::string prefix = "example.apps.123-abc:/oauth2/callback?code=";
        EXPECT_EQ(redirect.rfind(prefix, 0), 0u) << redirect;
        const size_t end = redirect.find("&state=CODERQ");
        return end == std::string::npos ? std::string() : redirect.substr(prefix.size(), end - prefix.size());
    }
    std::vector<qor::json::dict> requests() const
    {
        return Softphone::Contacts::test::jsonLines(scripts.read("requests.jsonl"));
    }

    qor::test::temp_folder scripts;
    qor::test::peer service;
    qor::test::temp_folder authority;
    // The stand-in's own answers, a body cut short or a stall included, pass through as they come.
    qor::test::nginx_peer front{"    location / { proxy_pass http://127.0.0.1:" + std::to_string(service.port()) +
                                    "; proxy_buffering off; }\n",
                                {"127.0.0.1"},
                                true};
    Registrator::test::PeerEngine engine;
    GoogleEndpoints endpoints;
    std::unique_ptr<GoogleAccountManager> manager;
};
} // namespace Softphone::OAuth::test
