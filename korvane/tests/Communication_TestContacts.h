// The Graph communicator's contacts form for the tests: the test's agents, a receiver that records the results'
// ids, the agent wiring in between, and nginx serving the Graph paths over https.
#pragma once

#include "Communication/Communication_Office365Communicator.h"
#include "Contacts_TestScriptedAgent.h"
#include "Context/Softphone_SettingsProviders.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator_TestEngine.h"
#include "core/qor_time.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_tls.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace Softphone::Communication::test
{
using Registrator::test::text;
using Softphone::Contacts::test::answer;

// A Graph folder list of the ids.
inline std::string folderList(const std::vector<std::string>& ids)
{
    std::string out = "{\"value\":[";
    for (size_t i = 0; i < ids.size(); ++i)
        out += (i ? "," : "") + std::string("{\"id\":\"") + ids[i] + "\"}";
    return out + "]}";
}

// The contact ids of a BSON contact list file, in order; "unreadable" when it does not load.
inline std::string storedIds(const qor::filesystem2::path& file)
{
    qor::json::value document;
    if (!qor::bson::load_file(file, document))
        return "unreadable";
    std::string out;
    for (const qor::json::value& contact : document.get_dict().get("contacts").get_array())
        out += (out.empty() ? "" : ",") + text(contact.get_dict().get("contactId").get_string());
    return out;
}

// The requests sent and not yet answered, in the order sent.
struct Wire
{
    struct Sent
    {
        std::string url;
        std::string headers;
        Softphone::WebService::AgentContextFree::Completion completion;
    };
    std::vector<Sent> sent;
    bool refuse = false;

    std::vector<std::string> urls() const
    {
        std::vector<std::string> out;
        for (const Sent& s : sent)
            if (s.completion)
                out.push_back(s.url);
        return out;
    }
    // The open request for the address answers.
    void reply(const std::string& url, const std::string& status, const std::string& body)
    {
        Softphone::WebService::Response response = answer(status, body);
        complete(url, response);
    }
    // The open request for the address ends without an answer, as a time-out ends it.
    void stall(const std::string& url)
    {
        Softphone::WebService::Response none;
        complete(url, none);
    }
    void complete(const std::string& url, Softphone::WebService::Response& response)
    {
        for (Sent& s : sent)
            if (s.url == url && s.completion) {
                const auto done = std::move(s.completion);
                s.completion = {};
                done(response);
                return;
            }
        ADD_FAILURE() << "no open request for " << url;
    }
};

class WireAgent : public Softphone::WebService::Agent
{
public:
    WireAgent(Wire& wire, qor::network::communicator2& network, const Softphone::WebService::Request& request,
              qor::array_const_ref<char> accountId)
        : Agent(network, request, accountId), mWire(wire)
    {
    }
    using Agent::doStart;
    bool isRunning() const override { return mIndex >= 0 && bool(mWire.sent[size_t(mIndex)].completion); }
    bool doStart(Completion completion, const Softphone::WebService::Parameters*, qor::network::http::cookie_jar*,
                 const Softphone::WebService::Files*) override
    {
        if (mWire.refuse)
            return false;
        mIndex = int32_t(mWire.sent.size());
        mWire.sent.push_back({text(request().url), text(request().customHeaders), std::move(completion)});
        return true;
    }
    ~WireAgent() override
    {
        if (mIndex >= 0)
            mWire.sent[size_t(mIndex)].completion = {};
    }

private:
    Wire& mWire;
    int32_t mIndex = -1;
};

// With no wire the engine's own agents run.
class Contacts : public Office365Communicator
{
public:
    Contacts(Softphone::OAuth::Office365AccountManager& manager, CallbackReceiver& receiver, Wire* wire = nullptr)
        : Office365Communicator(manager, receiver), mWire(wire)
    {
    }

protected:
    qor::string getInitialLink(qor::array_const_ref<char> nodeId) const override
    {
        return accountManager().getContactsLink(nodeId);
    }
    qor::string getNodesLink() const override { return accountManager().getContactFoldersLink(); }
    DeltaLinks getDeltaLinks() const override { return accountManager().getContactsDeltaLinks(); }
    void storeDeltaLink(qor::array_const_ref<char> nodeId, qor::array_const_ref<char> link) override
    {
        accountManager().storeContactsDeltaLink(nodeId, link);
    }
    void resetDeltaLinks() override { accountManager().resetContactsDeltaLinks(); }
    qor::string getName() const override { return "Contacts"; }
    qor::auto_ptr<Softphone::WebService::Agent> createAgent(const Softphone::WebService::Request& request,
                                                            qor::array_const_ref<char> accountId) override
    {
        if (!mWire)
            return Office365Communicator::createAgent(request, accountId);
        return qor::auto_ptr<Softphone::WebService::Agent>(
            new WireAgent(*mWire, accountManager().engine().getAgentContext(), request, accountId));
    }

private:
    Wire* mWire;
};

struct Receiver : Office365Communicator::CallbackReceiver
{
    void onRequestFailed(bool unauthorized) override { events.push_back(unauthorized ? "failed 401" : "failed"); }
    void onCloneResult(const qor::json::dict& result) override { events.push_back("clone " + ids(result)); }
    void onPullResult(const qor::json::dict& result) override { events.push_back("pull " + ids(result)); }
    static std::string ids(const qor::json::dict& result)
    {
        std::string out;
        for (const qor::json::value& item : result.get("value").get_array())
            out += (out.empty() ? "" : ",") + text(item.get_dict().get("id").get_string());
        return out;
    }
    std::vector<std::string> events;
};

// nginx over https on 127.0.0.1 with the test's CA, serving the Graph paths written into it, and the Office 365
// manager pointed at it with the token "Bearer tok". nginx refuses a request without that token or without the JSON
// "Accept" line; `locations` are further server directives.
struct GraphNginx
{
    explicit GraphNginx(const std::string& locations)
        : nginx("    default_type application/json;\n"
                "    if ($http_authorization != \"Bearer tok\") { return 401 "
                "'{\"error\":{\"code\":\"InvalidAuthenticationToken\"}}'; }\n"
                "    if ($http_accept != \"application/json\") { return 406; }\n" +
                    locations,
                {"127.0.0.1"}, true),
          host("https://127.0.0.1:" + std::to_string(nginx.port()))
    {
    }
    // Starts nginx and makes the manager; a fatal failure when nginx cannot run.
    void start(Registrator::test::Engine& engine)
    {
        ASSERT_TRUE(nginx.made());
        ASSERT_TRUE(qor::test::sign_with_test_ca(nginx, work, {"localhost", "IP:127.0.0.1"}));
        engine.sip.communicator.set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
        engine.sip.clock.set_wall_time((int64_t(std::time(nullptr)) + 60) * 1000000);
        QOR_START_PEER(nginx.peer());
        engine.context.createSettingsProviders();
        PreferenceKeys::Office365Keys& keys = engine.context.getPreferenceKeys()->office365;
        keys.office365AccessToken.set(qor::string(R"({"token_type":"Bearer","access_token":"tok"})"));
        keys.office365AccessTokenExpiry.set(qor::time::absolute_time::now() + 7200);
        auto& context = engine.context;
        manager = std::make_unique<Softphone::OAuth::Office365AccountManager>(
            context, [&context] { return context.getSettingsProviders()->office365Settings(); }, nullptr,
            Softphone::OAuth::Office365Endpoints{"https://127.0.0.1:1", qor::string(Registrator::test::ref(host))});
        manager->reloadSettings();
    }

    qor::test::temp_folder work;
    qor::test::nginx_peer nginx;
    std::string host;
    std::unique_ptr<Softphone::OAuth::Office365AccountManager> manager;
};
} // namespace Softphone::Communication::test
