// A SIP account's balance against real servers on 127.0.0.1: the generic checker against nginx, and the
// registrar's "PortaBilling" header from kamailio.
#include "Registrator_TestEngine.h"
#include "Siphone_TestPhone.h"

#include "Registrator/Registrator_Agent.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

TEST(BalancePeers, TheGenericCheckerReadsNginxsAnswerAndANotModifiedWithoutAnError)
{
    // The JSON default type labels the served file, which the checker needs in order to read it as
    // JSON. The exact-match location answers 304 with no body.
    qor::test::nginx_peer nginx("    default_type application/json;\n"
                                "    location = /unchanged { return 304; }\n");
    nginx.serve("balance.json", R"({"balance":"12.3456","balanceString":"USD 12.34","currency":"USD"})");
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());

    Engine engine;
    engine.controller.registers = false;
    std::vector<std::string> heard;
    // The listener is set before refresh(), because refresh() starts the first check and its
    // answer must find somebody listening. The lambda refers to root, engine and heard, so these
    // must outlive the agents it makes.
    auto make = [&](const std::string& id, const std::string& path) {
        auto agent =
            std::make_unique<Agent>(engine.context, ref(id), &engine.controller,
                                    engine.account(id, {{"genericBalanceCheckUrl", root + path}}), &engine.presence);
        agent->setListener([&heard](const qor::string& account) { heard.push_back(text(account)); });
        agent->refresh();
        return agent;
    };

    auto agent = make("b1", "/balance.json");
    ASSERT_TRUE(agent->checker());
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return !heard.empty();
    }));
    const Balance::Record& balance = agent->getBalance();
    EXPECT_TRUE(balance.valid);
    EXPECT_EQ(text(balance.text), "USD 12.34");
    // Amount and text come from separate fields of the answer: "balance" keeps all four decimals,
    // though it arrives quoted, while "balanceString" is taken as it stands.
    EXPECT_FLOAT_EQ(balance.amount, 12.3456f);
    ASSERT_TRUE(balance.details);
    EXPECT_EQ(text(balance.details->children.get("currency").text), "USD");

    // This agent has no earlier answer for the 304 to confirm. Its balance still turns from
    // unknown to valid, and that change is the second report awaited below.
    auto unchanged = make("b2", "/unchanged");
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return heard.size() == 2;
    }));
    EXPECT_EQ(heard, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(unchanged->getBalance().valid);
}

TEST(BalancePeers, KamailiosAnswerToRegisterGivesTheBalanceOnce)
{
    // Declared before the peer, so that it is destroyed after it and the server's files outlast
    // the server.
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(folder, "registrar.so");
    std::string config = qor::test::kamailio_udp_registrar_config(modules, kamailio.port(), false);
    const std::string save = "save(\"location\");";
    // The header must be appended before save(), which itself sends the reply to REGISTER. If the
    // generated config had no such save() call, find() would give npos and insert() would throw.
    // The doubled backslashes leave \r\n for kamailio's own string parser to turn into a line end.
    config.insert(config.find(save), "append_to_reply(\"PortaBilling: available-funds:12.3456 currency:USD\\r\\n\"); ");
    folder.write("kamailio.cfg", config);
    QOR_START_PEER(kamailio);

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    Siphone::Shared phones(&communicator, dispatcher, siphone_test::Phone::platform());
    qor::test::temp_folder home;
    TestContext context(home.root(), &phones, &communicator);
    ASSERT_TRUE(context.init());
    FakeController controller;
    PresenceHolder presence;
    const Account account(storeAccountIn(*context.getSettings(), "a1",
                                         {{"username", "alice"},
                                          {"host", "127.0.0.1"},
                                          {"transport", "udp"},
                                          {"proxy", "127.0.0.1:" + std::to_string(kamailio.port())},
                                          {"icm", "off"}},
                                         {}),
                          *context.getSettings());
    // Stands outside the agent's block because the listener holds a reference to it.
    std::vector<std::string> heard;
    {
        Agent agent(context, "a1", &controller, account, &presence);
        agent.setListener([&heard](const qor::string& id) { heard.push_back(text(id)); });
        agent.refresh();
        // Both the report and the registered state are awaited, so the test does not depend on
        // which comes first. A timeout prints the server's output.
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return !heard.empty() && agent.getCurrentState() == AgentState::Registered; }, 10000))
            << kamailio.output();
        // The two decimals are cut, not rounded: rounding 12.3456 would give 12.35.
        EXPECT_EQ(text(agent.getBalance().text), "USD 12.34");
        // Asked again, the registrar answers the same: still once.
        agent.refreshBalance(true);
        // A report that must not come offers no condition to wait for, so the loop runs for a
        // fixed time.
        qor::message_loop::run_for(500);
        EXPECT_EQ(heard, std::vector<std::string>{"a1"});
        // The loop runs on while the agent still exists, so that the unregistering can go out and
        // be answered.
        agent.unregister();
        qor::message_loop::run_for(200);
    }
    // The agent is gone here, but the phones and the context it used are not: whatever it left in
    // the loop can finish before they go too.
    qor::message_loop::run_for(100);
}
} // namespace
