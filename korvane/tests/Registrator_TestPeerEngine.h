// The engine around the agents on the platform's sockets and clock, for the tests against real peers on
// 127.0.0.1; the application starts active.
#pragma once

#include "Registrator_TestEngine.h"
#include "Sip_TestPeerAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"

#include "core/qor_message_loop.h"

#include <cstdint>
#include <string>

namespace Registrator::test
{
// Kamailio's UDP registrar on the port with its control socket in the folder, for reading its bindings;
// empty when the modules are not found.
inline std::string controlledRegistrarConfig(const qor::test::temp_folder& folder, uint16_t port)
{
    const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
    if (modules.empty())
        return {};
    std::string config = qor::test::kamailio_udp_registrar_config(modules, port, false);
    const std::string anchor = "modparam(\"usrloc\", \"db_mode\", 0)\n";
    config.insert(config.find(anchor) + anchor.size(), qor::test::kamailio_control_config(folder));
    return config;
}

struct PeerEngine
{
    PeerEngine()
        : side(Sip::Test::PeerAgent::EnvironmentOnly()),
          phones(&side.communicator, side.dispatcher, siphone_test::Phone::platform()),
          context(folder.root(), &phones, &side.communicator)
    {
        EXPECT_TRUE(context.init());
        context.setApplicationFlags(false, false, true);
    }
    ~PeerEngine() { qor::message_loop::run_for(100); }

    // Alice's account at a registrar on 127.0.0.1 and the port, over UDP, with the incoming-calls mode.
    void storeRegistrarAccount(const std::string& id, uint16_t port, const std::string& icm)
    {
        storeAccountIn(*context.getSettings(), id,
                       {{"username", "alice"},
                        {"host", "127.0.0.1"},
                        {"proxy", "127.0.0.1:" + std::to_string(port)},
                        {"transport", "udp"},
                        {"icm", icm}},
                       {});
    }
    // The collection's agent for the stored account, once it has registered; null when it has no agent or has
    // not registered within 10 s.
    static AgentBase* registeredAgent(Agents& agents, const std::string& id)
    {
        agents.updateAgent(qor::string(test::ref(id)));
        AgentBase* agent = agents.findAgent(test::ref(id));
        const bool registered = agent && qor::message_loop::run_until(
                                             [&] { return agent->getCurrentState() == AgentState::Registered; }, 10000);
        return registered ? agent : nullptr;
    }

    qor::test::temp_folder folder;
    Sip::Test::PeerAgent side;
    Siphone::Shared phones;
    TestContext context;
};
} // namespace Registrator::test
