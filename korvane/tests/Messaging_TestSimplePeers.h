// SIP accounts' agents at kamailio on 127.0.0.1 as registrar and proxy of "example.com", and what a phone user agent
// takes in: the peers of the SIP MESSAGE transport's tests and benchmarks.
#pragma once

#include "Registrator_TestPeerEngine.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"

#include "Registrator/Registrator_Agent.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_TextMessage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Registrator::test
{
// kamailio's registrar and proxy of "example.com" on the port, its control socket in the folder and its answer timer
// at 2 s; bob's REGISTERs after his first are dropped, so his binding outlives his agent as a phone switched off
// leaves it. Empty when the modules are not found.
inline std::string messagingRegistrarConfig(const qor::test::temp_folder& folder, uint16_t port)
{
    const std::string modules = qor::test::kamailio_module_folder(folder, "sanity.so");
    if (modules.empty())
        return {};
    std::string config = qor::test::with_kamailio_control(qor::test::kamailio_record_route_config(modules, port),
                                                          folder, "modparam(\"tm\", \"fr_timer\", 2000)\n");
    const std::string registration = "    if (is_method(\"REGISTER\")) {";
    config.insert(config.find(registration), "    if (is_method(\"REGISTER\") && $tU == \"bob\" && "
                                             "registered(\"location\", \"sip:bob@example.com\")) { exit; }\n");
    return config;
}

// What a phone user agent takes in, each request answered 200 as it is taken. Loop thread; the test owns it and
// ends it before the user agent.
struct Inbox
{
    explicit Inbox(Siphone::UserAgent<Siphone::Sip>& userAgent) : ua(userAgent) { listen(); }
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;
    ~Inbox() { ua.setIncomingTextMessageCallback({}); }

    void listen() { ua.setIncomingTextMessageCallback(qor::callback<void()>(this, &Inbox::take)); }
    void take()
    {
        while (qor::auto_ptr<Sip::TextMessage> message = ua.takeIncomingTextMessage())
            messages.push_back(std::move(message));
        listen();
    }

    Siphone::UserAgent<Siphone::Sip>& ua;
    std::vector<qor::auto_ptr<Sip::TextMessage>> messages;
};

// The engine and the SIP agents of accounts at kamailio on its port, unregistered at the end. Loop thread; the test
// owns it.
struct MessagingPeerAgents
{
    MessagingPeerAgents() = default;
    MessagingPeerAgents(const MessagingPeerAgents&) = delete;
    MessagingPeerAgents& operator=(const MessagingPeerAgents&) = delete;
    ~MessagingPeerAgents()
    {
        for (const auto& agent : agents)
            agent->unregister();
        qor::message_loop::run_for(200);
        agents.clear();
    }

    // The user's agent at "example.com" through kamailio, once registered; null when it does not register in 10 s.
    Agent* registered(uint16_t kamailioPort, const std::string& id, const std::string& user, const Values& more = {})
    {
        Values values = {{"username", user},
                         {"host", "example.com"},
                         {"proxy", "127.0.0.1:" + std::to_string(kamailioPort)},
                         {"transport", "udp"},
                         {"icm", "keepAwake"}};
        values.insert(values.end(), more.begin(), more.end());
        const Account account(storeAccountIn(*engine.context.getSettings(), id, values, {}),
                              *engine.context.getSettings());
        agents.push_back(std::make_unique<Agent>(engine.context, ref(id), &controller, account, &presence));
        Agent* agent = agents.back().get();
        agent->refresh();
        const bool done =
            qor::message_loop::run_until([&] { return agent->getCurrentState() == AgentState::Registered; }, 10000);
        return done ? agent : nullptr;
    }

    PeerEngine engine;
    FakeController controller;
    PresenceHolder presence;
    std::vector<std::unique_ptr<Agent>> agents;
};
} // namespace Registrator::test
