// The Graph communicator's contacts form for the tests: the test's agents, a receiver that records the results'
// ids, and the agent wiring in between.
#pragma once

#include "Communication/Communication_Office365Communicator.h"
#include "Contacts_TestScriptedAgent.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "Registrator_TestEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Softphone::Communication::test
{
using Registrator::test::text;
using Softphone::Contacts::test::answer;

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
        for (Sent& s : sent)
            if (s.url == url && s.completion) {
                const auto done = std::move(s.completion);
                s.completion = {};
                Softphone::WebService::Response response = answer(status, body);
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

} // namespace Softphone::Communication::test
