// A web-service agent that sends nothing: what a downloading contact source asked of it is recorded, and the test
// answers the running request when it likes.
#pragma once

#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_UrlTemplate.h"
#include "net/qor_http_client.h"
#include "qor_test_incidents.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Softphone::Contacts::test
{
using Softphone::WebService::Request;
using Softphone::WebService::Response;

// What the scripted agent saw and what it waits to answer. Outlives the sources.
struct Script
{
    struct Sent
    {
        WebService::Request request;
        int32_t ifModifiedSince;
        // The URL expanded for the wire as the agent's URL hook left it, the redirects the options hook allows, and
        // the headers expanded.
        std::string url;
        int32_t maxRedirects;
        std::string headers;
    };
    std::vector<Sent> sent;
    WebService::AgentContextFree::Completion pending;
    bool refuse = false;
    int32_t agentsMade = 0;

    // The running download ends with the response.
    void finish(WebService::Response response)
    {
        ASSERT_TRUE(pending) << "no download runs";
        const WebService::AgentContextFree::Completion completion = std::move(pending);
        pending = {};
        completion(response);
    }
};

// Running from its start until the test has answered it, as the engine's agent until its completion has run.
class ScriptedAgent : public WebService::Agent
{
public:
    ScriptedAgent(Script& script, qor::network::communicator2& network, const WebService::Request& request,
                  qor::array_const_ref<char> accountId)
        : Agent(network, request, accountId), mScript(script)
    {
    }
    ~ScriptedAgent() override { mScript.pending = {}; }

    using Agent::doStart;
    bool isRunning() const override { return bool(mScript.pending); }
    bool doStart(Completion completion, const WebService::Parameters* params, qor::network::http::cookie_jar*,
                 const WebService::Files*) override
    {
        if (mScript.refuse || mScript.pending)
            return false;
        const auto expanded = [params](const qor::string& text) {
            return WebService::replaceUrlParameters(text, true, WebService::Encoding::Url, qor::xml::tree(), params);
        };
        qor::string url = expanded(request().url);
        const qor::string headers = expanded(request().customHeaders);
        if (mUrlObserver)
            mUrlObserver(url);
        qor::network::http::client_options options;
        options.max_redirects = 5;
        if (mOptionsHook)
            mOptionsHook(options);
        mScript.sent.push_back({request(), mIfModifiedSince, std::string(url.data(), size_t(url.size())),
                                options.max_redirects, std::string(headers.data(), size_t(headers.size()))});
        mScript.pending = std::move(completion);
        return true;
    }

private:
    Script& mScript;
};

// The recorded log lines run together.
inline std::string loggedText(const qor_test::incident_recorder& recorder)
{
    std::string out;
    for (const qor_test::logged_entry& entry : recorder.entries())
        out += entry.message;
    return out;
}

// The records of a stand-in's JSON-lines file, one per line that parses.
inline std::vector<qor::json::dict> jsonLines(const std::string& all)
{
    std::vector<qor::json::dict> out;
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\n', start);
        const std::string line = all.substr(start, end - start);
        qor::json::dict entry;
        if (entry.parse(qor::array_const_ref<char>(line.data(), int32_t(line.size()))))
            out.push_back(std::move(entry));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return out;
}

// A received answer of the status, body and headers.
inline WebService::Response answer(const std::string& status, const std::string& body,
                                   std::vector<std::pair<std::string, std::string>> headers = {
                                       {"Content-Type", "application/json"}})
{
    qor::array<WebService::Response::Header> fields;
    for (const auto& [name, value] : headers)
        fields.push_back({qor::string(name.c_str()), qor::string(value.c_str())});
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    return WebService::Response(
        "HTTP/1.1", qor::string(status.c_str()), "Reason", std::move(fields),
        qor::array<unsigned char>(qor::array_const_ref<unsigned char>(bytes, int32_t(body.size()))));
}
} // namespace Softphone::Contacts::test
