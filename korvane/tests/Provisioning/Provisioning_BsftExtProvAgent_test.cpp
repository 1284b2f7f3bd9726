// The BroadSoft provisioning agent against scripted XSI and file servers on 127.0.0.1, and the account read from a
// device configuration file.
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
#include <utility>
#include <vector>

namespace
{
using Softphone::Provisioning::BsftExtProvAgent;
using Type = BsftExtProvAgent::Result::Type;
using qor_test::script_server;

constexpr const char* lastModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr int32_t lastModified = 784111777;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

script_server::reply answer(const std::string& status, const std::string& body = "", const std::string& headers = "")
{
    return script_server::reply{"HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

std::string device(const std::string& type, const std::string& url, const std::string& user = "dev",
                   const std::string& password = "devpw")
{
    return "<accessDevice><deviceType>" + type + "</deviceType><deviceTypeUrl>" + url +
           "</deviceTypeUrl><deviceUserNamePassword><userName>" + user + "</userName><password>" + password +
           "</password></deviceUserNamePassword></accessDevice>";
}

script_server::reply devices(const std::vector<std::string>& list)
{
    std::string body = "<?xml version=\"1.0\"?><AccessDevices>";
    for (const std::string& entry : list)
        body += entry;
    return answer("200 OK", body + "</AccessDevices>", "Content-Type: application/xml\r\n");
}

// The XSI root of the server, asked as "alice" with the password "secret".
Softphone::WebService::Request xsi(const script_server& server)
{
    Softphone::WebService::Request request;
    request.url = qor::formatted("http://127.0.0.1:%{}", server.port());
    request.method = Softphone::WebService::Method::Get;
    request.authUsername = "alice";
    request.authPassword = "secret";
    request.valid = true;
    return request;
}

// The account entries of a tree as "name=text" in their order.
std::vector<std::string> entries(const qor::xml::tree& account)
{
    std::vector<std::string> out;
    for (const qor::xml::tree& child : account.children)
        out.push_back(text(child.name) + "=" + text(child.text));
    return out;
}

qor::xml::tree parsed(const std::string& xml)
{
    qor::xml::tree tree;
    EXPECT_TRUE(tree.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << xml;
    return tree;
}

TEST(BsftExtProvAgent, TheConfigurationFileBecomesTheAccountEntries)
{
    struct Case
    {
        const char* name;
        std::string sip;
        std::string more;
        std::vector<std::string> expected;
    };
    const std::string credentials = "<credentials><username>4000</username><password>pw</password>"
                                    "<phone-number>+4940</phone-number>";
    const std::string fallback = "<auth><auth401><default><username>au</username><password>ap</password></default>"
                                 "</auth401></auth>";
    const std::vector<Case> cases = {
        {"auth from auth401 when both credentials values are empty",
         credentials + "<auth/></credentials>" + fallback +
             "<domain>d</domain><proxy address='p' port=''/>"
             "<transports type='TLS'/>",
         "<video-conferencing enabled='true'/>",
         {"conferencingEnabled=1", "username=4000", "password=pw", "displayName=+4940", "authUsername=au",
          "authPassword=ap", "host=d", "proxy=p", "transport=udp"}},
        {"one credentials value keeps the other empty",
         credentials + "<auth><username>cu</username></auth></credentials>" + fallback +
             "<proxy address='p' port='5061'/><transports type='tls'/>",
         "<video-conferencing enabled='yes'/>",
         {"conferencingEnabled=0", "username=4000", "password=pw", "displayName=+4940", "authUsername=cu",
          "authPassword=", "host=", "proxy=p:5061", "transport=tls+sip:"}},
        {"nothing there",
         "",
         "",
         {"username=", "password=", "displayName=", "authUsername=", "authPassword=", "host=", "proxy=",
          "transport=udp"}},
        {"tcp",
         "<transports type='tcp'/>",
         "",
         {"username=", "password=", "displayName=", "authUsername=", "authPassword=", "host=", "proxy=",
          "transport=tcp"}},
    };
    for (const Case& c : cases) {
        const qor::xml::tree account = Softphone::Provisioning::readDeviceConfiguration(
            parsed("<config>" + c.more + "<protocols><sip>" + c.sip + "</sip></protocols></config>"));
        EXPECT_EQ(text(account.name), "account") << c.name;
        EXPECT_EQ(entries(account), c.expected) << c.name;
    }
}

// Runs of one agent against an XSI server; each report is kept with the tree's entries.
struct DeviceProfile : ::testing::Test
{
    // Starts a run and waits for `count` reports and the agent's rest.
    void run(BsftExtProvAgent& agent, size_t count)
    {
        ASSERT_TRUE(
            agent.start([this](Type type, const qor::xml::tree& tree) { reports.emplace_back(type, entries(tree)); },
                        qor::xml::tree(qor::stable_string::intern("account"))));
        ASSERT_TRUE(qor::test::pump_until([&] { return reports.size() >= count && !agent.isBusy(); }));
        qor::message_loop::run_for(20);
    }
    std::vector<Type> types() const
    {
        std::vector<Type> out;
        for (const auto& report : reports)
            out.push_back(report.first);
        return out;
    }
    std::string fileUrl(const script_server& files, const char* path = "/dev/") const
    {
        return "http://127.0.0.1:" + std::to_string(files.port()) + path;
    }

    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    std::vector<std::pair<Type, std::vector<std::string>>> reports;
};

const std::string configuration = "<config><protocols><sip><credentials><username>4000</username></credentials>"
                                  "<domain>bsft.example.com</domain></sip></protocols></config>";

// The first device of the type is asked for its file, with its own credentials; a new file's Last-Modified is
// kept, and the next run asks with it and hears that nothing changed.
TEST_F(DeviceProfile, TheFirstMatchingDevicesFileIsTheAccount)
{
    script_server files({answer("200 OK", configuration,
                                std::string("Content-Type: text/xml\r\nLast-Modified: ") + lastModifiedText + "\r\n"),
                         answer("304 Not Modified")});
    script_server server({devices({device("Other", fileUrl(files, "/other/")),
                                   device(BsftExtProvAgent::defaultDeviceType, fileUrl(files, "/first/")),
                                   device(BsftExtProvAgent::defaultDeviceType, fileUrl(files, "/second/"))}),
                          devices({device(BsftExtProvAgent::defaultDeviceType, fileUrl(files, "/first/"))})});
    BsftExtProvAgent agent(communicator, xsi(server), {}, {});
    run(agent, 1);
    ASSERT_EQ(types(), std::vector<Type>({Type::Updated}));
    EXPECT_EQ(reports[0].second,
              std::vector<std::string>({"username=4000", "password=", "displayName=", "authUsername=", "authPassword=",
                                        "host=bsft.example.com", "proxy=", "transport=udp",
                                        "broadsoft.url=" + text(xsi(server).url), "broadsoft.username=alice",
                                        "broadsoft.password=secret"}));
    EXPECT_EQ(agent.lastModified, lastModified);
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests()[0].line, "GET /first/mobile-config.xml HTTP/1.1");
    EXPECT_EQ(files.requests()[0].header("If-Modified-Since"), "<none>");

    run(agent, 2);
    EXPECT_EQ(types(), std::vector<Type>({Type::Updated, Type::NotModified}));
    EXPECT_TRUE(reports[1].second.empty());
    EXPECT_EQ(agent.lastModified, lastModified) << "a 304 keeps the time";
    ASSERT_EQ(files.requests().size(), 2u);
    EXPECT_EQ(files.requests()[1].header("If-Modified-Since"), lastModifiedText);
}

// A device address whose request the web agent refuses at once: it asks for a value of an account that the run has
// not got.
const std::string unstartable = "http://127.0.0.1:9/%account[username]%/";

TEST_F(DeviceProfile, WhatEndsARunWithoutAnAccount)
{
    struct Case
    {
        const char* name;
        script_server::reply xsiReply;
        std::vector<Type> expected;
    };
    const std::string missingUrl = device(BsftExtProvAgent::defaultDeviceType, unstartable);
    const std::vector<Case> cases = {
        {"a device type differing in case",
         devices({device("business communicator - mobile", "http://x/")}),
         {Type::Rejected}},
        {"no device", devices({}), {Type::Rejected}},
        {"a 401", answer("401 Unauthorized"), {Type::Rejected}},
        {"a 503", answer("503 Service Unavailable"), {Type::Rejected}},
        {"a 302", answer("302 Found"), {Type::Failed}},
        {"no answer", script_server::reply{""}, {Type::Failed}},
        {"a device whose request cannot start, and no other", devices({missingUrl}), {Type::Failed, Type::Rejected}},
    };
    for (const Case& c : cases) {
        reports.clear();
        script_server server({c.xsiReply});
        BsftExtProvAgent agent(communicator, xsi(server), {}, {});
        run(agent, c.expected.size());
        EXPECT_EQ(types(), c.expected) << c.name;
        for (const auto& report : reports)
            EXPECT_TRUE(report.second.empty()) << c.name;
    }
}

// A device whose request cannot start adds a Failed report, and the search goes on to the next.
TEST_F(DeviceProfile, ADeviceThatCannotStartIsPassedOver)
{
    script_server files({answer("200 OK", configuration, "Content-Type: text/xml\r\n"), answer("404 Not Found")});
    script_server server({devices({device(BsftExtProvAgent::defaultDeviceType, unstartable),
                                   device(BsftExtProvAgent::defaultDeviceType, fileUrl(files))}),
                          devices({device("Desk", fileUrl(files))})});
    BsftExtProvAgent agent(communicator, xsi(server), {}, {});
    run(agent, 2);
    EXPECT_EQ(types(), std::vector<Type>({Type::Failed, Type::Updated}));
    EXPECT_EQ(agent.lastModified, 0) << "no Last-Modified";

    reports.clear();
    BsftExtProvAgent desk(communicator, xsi(server), "Desk", "desk.xml");
    run(desk, 1);
    EXPECT_EQ(types(), std::vector<Type>({Type::Rejected})) << "a 404 for the file";
    EXPECT_EQ(files.requests().back().line, "GET /dev/desk.xml HTTP/1.1");
}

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

    BsftExtProvAgent agent(communicator, xsi(server), {}, {});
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
