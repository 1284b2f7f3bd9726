// External provisioning against real programs on 127.0.0.1: a BroadSoft device profile whose device list comes from
// the scripted XSI server and whose configuration file nginx serves, and a provisioning link to nginx over TLS.
#include "Provisioning/Provisioning_BsftExtProvAgent.h"
#include "Provisioning/Provisioning_Management.h"

#include "Registrator_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Softphone::Provisioning::BsftExtProvAgent;
using Type = BsftExtProvAgent::Result::Type;
using qor_test::script_server;
using Registrator::test::text;

// Builds a complete XSI answer with a single device of the agent's default type, whose URL is the
// folder the configuration file is fetched from. The length is counted from the body, so the body
// can change freely, and the connection is closed after each answer.
script_server::reply deviceList(const std::string& url)
{
    const std::string body = "<AccessDevices><accessDevice><deviceType>" +
                             std::string(BsftExtProvAgent::defaultDeviceType) + "</deviceType><deviceTypeUrl>" + url +
                             "</deviceTypeUrl></accessDevice></AccessDevices>";
    return script_server::reply{"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

TEST(ProvisioningExternalPeers, TheDeviceFileComesFromNginxAndIsAskedForAgainOnlyIfChanged)
{
    qor::test::temp_folder logs;
    // The log line holds the path, the status and the If-Modified-Since header, which nginx writes
    // as a dash when the request had none. With exact matching, nginx answers 304 only if the date
    // sent equals the file's own time, so a rounded or shifted date would show as a second 200.
    qor::test::nginx_peer nginx("    access_log " + logs.path("access.log") +
                                    " plain;\n    if_modified_since exact;\n    default_type application/xml;\n",
                                {"127.0.0.1"}, false,
                                "  log_format plain '$request_uri $status $http_if_modified_since';\n");
    // Modification time given to the served file, in Unix seconds. The agent has to keep this very
    // value, and the second log line shows it again as an HTTP date.
    const int64_t modified = 1'700'000'000;
    nginx.serve("dev/mobile-config.xml",
                "<config><protocols><sip><credentials><username>4000</username></credentials>"
                "<domain>bsft.example.com</domain><transports type='tcp'/></sip></protocols></config>",
                modified);
    QOR_START_PEER(nginx.peer());
    const std::string files = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/dev/";
    // One scripted answer for each run, because the agent asks for the device list again every
    // time it starts.
    script_server xsi({deviceList(files), deviceList(files)});

    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    Softphone::WebService::Request request;
    request.url = qor::formatted("http://127.0.0.1:%{}", xsi.port());
    request.method = Softphone::WebService::Method::Get;
    request.authUsername = "alice";
    request.valid = true;
    BsftExtProvAgent agent(communicator, request, {}, {});
    std::vector<Type> reports;
    std::vector<std::string> hosts;
    // The count is the total number of reports since the test began, not those of this run: run(2)
    // waits for the second report. It also waits until the agent is idle, so that the next start
    // does not meet a running one.
    const auto run = [&](size_t count) {
        ASSERT_TRUE(agent.start(
            [&](Type type, const qor::xml::tree& tree) {
                reports.push_back(type);
                hosts.push_back(text(tree.children.get("host").text));
            },
            qor::xml::tree(qor::stable_string::intern("account"))));
        ASSERT_TRUE(qor::test::pump_until([&] { return reports.size() >= count && !agent.isBusy(); }));
    };
    run(1);
    EXPECT_EQ(reports, std::vector<Type>({Type::Updated}));
    EXPECT_EQ(hosts.back(), "bsft.example.com");
    EXPECT_EQ(agent.lastModified, modified);
    // The same agent starts again and sends the time it kept from the first answer. The file is
    // unchanged, so the report is NotModified and the kept time stays as it was.
    run(2);
    EXPECT_EQ(reports, std::vector<Type>({Type::Updated, Type::NotModified}));
    EXPECT_EQ(agent.lastModified, modified);
    // Shows from the server's side that the first request carried no date and the second one did.
    EXPECT_EQ(qor::test::access_log_lines(logs / "access.log", 2),
              std::vector<std::string>(
                  {"/dev/mobile-config.xml 200 -", "/dev/mobile-config.xml 304 Tue, 14 Nov 2023 22:13:20 GMT"}));
}

TEST(ProvisioningExternalPeers, ALinkToATrustedServerAddsTheAccount)
{
    qor::test::nginx_peer nginx({}, {"127.0.0.1"}, true);
    qor::test::temp_folder work;
    // The server's key and certificate material has to exist before it can be signed, and the
    // signing has to be done before the peer starts.
    ASSERT_TRUE(nginx.made());
    // The link below uses the name localhost, so the certificate has to carry that name; the
    // numeric address is added beside it.
    ASSERT_TRUE(qor::test::sign_with_test_ca(nginx, work, {"localhost", "IP:127.0.0.1"}));
    nginx.serve("links/ann.xml", "<account><username>ann</username><host>sip.example.com</host></account>");
    QOR_START_PEER(nginx.peer());

    Registrator::test::Engine engine;
    engine.context.createSipinfoManagement();
    // The signing root is handed over as a preference and applied before the link starts, so the
    // download's TLS check can already use it.
    engine.setPreferences({{"trustedRootCerts", work.read("ca.pem")}});
    engine.context.applyChangedSettings();
    ProvlinkManagement::Default links;
    // Collects every call of the callback. A download that goes well is expected to make none, so
    // the list has to stay empty.
    std::vector<std::string> failures;
    links.accountProvisioned = [&](qor::array_const_ref<char> id) { failures.push_back(text(id)); };
    const std::string link = "prov://localhost:" + std::to_string(nginx.port()) + "/links/ann.xml";
    // The second argument asks for a secure address, which turns the link's own scheme into https.
    ASSERT_TRUE(links.start(Registrator::test::ref(link), true));
    // The engine is run on every turn, since the download's end is handled inside it and the wait
    // would otherwise not finish.
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return !links.isBusy();
    }));
    // The server's own output is added to a failure, because a refused handshake is explained
    // there.
    EXPECT_TRUE(failures.empty()) << nginx.peer().output();
    ASSERT_EQ(engine.settings().getAccountCount(), 1);
    EXPECT_EQ(text(engine.settings().getAccount(0)->children.get("username").text), "ann");
}
} // namespace
