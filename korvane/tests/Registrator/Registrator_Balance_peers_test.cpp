// The generic balance checker of a SIP account's agent against nginx on 127.0.0.1.
#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_Agent.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// Two agents each fetch a balance over HTTP from a local nginx, one getting a JSON body and the
// other a bare 304. Their listeners append the account id to one shared list, which the test polls
// while it runs the engine.
TEST(BalancePeers, TheGenericCheckerReadsNginxsAnswerAndANotModifiedWithoutAnError)
{
    // The exact-match location answers 304 to any request for that path, so the second agent gets
    // a reply without a body.
    qor::test::nginx_peer nginx("    default_type application/json;\n"
                                "    location = /unchanged { return 304; }\n");
    nginx.serve("balance.json", R"({"balance":"12.3456","balanceString":"USD 12.34","currency":"USD"})");
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());

    Engine engine;
    engine.controller.registers = false;
    std::vector<std::string> heard;
    auto make = [&](const std::string& id, const std::string& path) {
        auto agent =
            std::make_unique<Agent>(engine.context, ref(id), &engine.controller,
                                    engine.account(id, {{"genericBalanceCheckUrl", root + path}}), &engine.presence);
        // The listener is set before the refresh so that no notification can be missed; it holds a
        // reference to `heard`, which outlives both agents.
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
    // The text matches `balanceString`, while the amount keeps the four decimals of `balance`.
    EXPECT_EQ(text(balance.text), "USD 12.34");
    EXPECT_FLOAT_EQ(balance.amount, 12.3456f);
    ASSERT_TRUE(balance.details);
    EXPECT_EQ(text(balance.details->children.get("currency").text), "USD");

    auto unchanged = make("b2", "/unchanged");
    // b1's entry is still in the list, so b2's notification makes two.
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return heard.size() == 2;
    }));
    EXPECT_EQ(heard, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(unchanged->getBalance().valid);
}
} // namespace
