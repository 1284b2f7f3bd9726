// A web-service agent for the downloading contact sources' tests: it records each request it is given and holds
// its completion until the test answers with a scripted response.
#pragma once

#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "WebService/WebService_Response.h"
#include "WebService/WebService_UrlTemplate.h"

#include <gtest/gtest.h>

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
        Request request;
        int32_t ifModifiedSince;
        // The URL and the headers as the agent expands them for the wire.
        std::string url;
        std::string headers;
    };
    std::vector<Sent> sent;
    Softphone::WebService::AgentContextFree::Completion pending;
    bool refuse = false;
    // As the real agent between its client's end and the posted report: no longer running, the report still due.
    bool idleBeforeTheReport = false;
    int32_t agentsMade = 0;

    // The running download ends with the response.
    void finish(Response response)
    {
        ASSERT_TRUE(pending) << "no download runs";
        const Softphone::WebService::AgentContextFree::Completion completion = std::move(pending);
        pending = {};
        completion(response);
    }
};

class ScriptedAgent : public Softphone::WebService::Agent
{
public:
    ScriptedAgent(Script& script, qor::network::communicator2& network, const Request& request,
                  qor::array_const_ref<char> accountId)
        : Agent(network, request, accountId), mScript(script)
    {
    }
    ~ScriptedAgent() override { mScript.pending = {}; }

    using Agent::doStart;
    bool isRunning() const override { return bool(mScript.pending) && !mScript.idleBeforeTheReport; }
    bool doStart(Completion completion, const Softphone::WebService::Parameters* params,
                 qor::network::http::cookie_jar*, const Softphone::WebService::Files*) override
    {
        if (mScript.refuse || mScript.pending)
            return false;
        const auto expanded = [params](const qor::string& text) {
            const qor::string out = Softphone::WebService::replaceUrlParameters(
                text, true, Softphone::WebService::Encoding::Url, qor::xml::tree(), params);
            return std::string(out.data(), size_t(out.size()));
        };
        mScript.sent.push_back(
            {request(), mIfModifiedSince, expanded(request().url), expanded(request().customHeaders)});
        mScript.pending = std::move(completion);
        return true;
    }

private:
    Script& mScript;
};

// A finished exchange with the status, the body and the headers.
inline Response answer(const std::string& status, const std::string& body,
                       std::vector<std::pair<std::string, std::string>> headers = {
                           {"Content-Type", "application/json"}})
{
    qor::array<Response::Header> fields;
    for (const auto& [name, value] : headers)
        fields.push_back({qor::string(name.c_str()), qor::string(value.c_str())});
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    return Response("HTTP/1.1", qor::string(status.c_str()), "Reason", std::move(fields),
                    qor::array<unsigned char>(qor::array_const_ref<unsigned char>(bytes, int32_t(body.size()))));
}

} // namespace Softphone::Contacts::test
