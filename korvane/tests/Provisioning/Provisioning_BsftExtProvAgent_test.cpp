// The BroadSoft provisioning agent against a scripted XSI server on 127.0.0.1: a device list far beyond what a
// sound one holds.
#include "Provisioning/Provisioning_BsftExtProvAgent.h"

#include "WebService/WebService_AgentContextFree.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_allocations.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
using Softphone::Provisioning::BsftExtProvAgent;

// A 200 MB device list is refused at the agent's bound of a few MiB: the run fails without the list ever being held,
// and the heap never takes three times the bound.
TEST(BsftExtProvAgent, A200MbDeviceListIsRefusedAtTheBound)
{
    REQUIRE_ALLOCATION_HOOKS();
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    constexpr int64_t size = int64_t(200) << 20;
    const std::string start = "<?xml version=\"1.0\"?><AccessDevices>";
    qor_test::script_server::reply huge{"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                                        std::to_string(size) + "\r\nConnection: close\r\n\r\n" + start};
    huge.repeated = "<accessDevice><deviceType>Other</deviceType></accessDevice>";
    huge.repeated_bytes = size - int64_t(start.size());
    qor_test::script_server server({huge});

    Softphone::WebService::Request request;
    request.url = qor::formatted("http://127.0.0.1:%{}", server.port());
    request.method = Softphone::WebService::Method::Get;
    request.authUsername = "alice";
    request.authPassword = "secret";
    request.valid = true;
    BsftExtProvAgent agent(communicator, request, {}, {});
    int calls = 0;
    BsftExtProvAgent::Result::Type outcome = BsftExtProvAgent::Result::Type::Updated;
    qor::test::allocations::peak_meter meter;
    ASSERT_TRUE(agent.start(
        [&](BsftExtProvAgent::Result::Type type, const qor::xml::tree&) {
            ++calls;
            outcome = type;
        },
        qor::xml::tree(qor::stable_string::intern("account"))));
    ASSERT_TRUE(qor::test::pump_until([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(outcome, BsftExtProvAgent::Result::Type::Failed);
    EXPECT_LT(meter.peak(), 3 * Softphone::WebService::AgentContextFree::defaultMaxBodySize);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].line.find("GET /com.broadsoft.xsi-actions/v2.0/user/alice/profile/device"), 0u);
}
} // namespace
