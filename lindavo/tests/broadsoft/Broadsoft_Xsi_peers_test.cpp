/*
 * Runs the XSI classes end to end against a real nginx process over TLS with Basic authentication.
 * The service documents are plain files there, so a GET reads them and a PUT through the DAV
 * module replaces them. The service list is loaded first and its known entries become the filter
 * of the on/off manager, which then loads, saves one change and loads again. The result is checked
 * in the manager, in the file on disk and in the access log.
 */
#include "broadsoft/Broadsoft_Xsi_Features.h"

#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
using namespace Broadsoft::Xsi;
using OnOff = OnOffServicesManager;

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// An XSI stand-in: nginx over TLS with Basic authentication, DAV writes and an access log.
TEST(BroadsoftXsiPeers, UserServicesAndOnOffServicesAgainstNginx)
{
    qor::test::temp_folder work;
    // The shell is needed for the command substitution and the redirection. The -apr1 hash is a
    // format nginx accepts in a password file, and user and password must match the settings
    // further down.
    ASSERT_EQ(qor::test::run_program(
                  {"sh", "-c", "printf 'alice:%s\\n' \"$(openssl passwd -apr1 secret)\" > " + work.path("htpasswd")},
                  work / "passwd.out", work / "passwd.err"),
              0);
    const std::string base = "/com.broadsoft.xsi-actions/v2.0/user/alice";
    // The exact-match location answers the list path from services.xml, because the same path is
    // also the folder that holds the single service documents. Those files have no extension, so
    // default_type gives them their XML type.
    qor::test::nginx_peer nginx("    access_log " + work.path("access.log") +
                                    ";\n    auth_basic \"xsi\";\n    auth_basic_user_file " + work.path("htpasswd") +
                                    ";\n    dav_methods PUT DELETE;\n    default_type application/xml;\n"
                                    "    location = " +
                                    base + "/services { try_files /services.xml =404; }\n",
                                {"127.0.0.1"}, true);
    ASSERT_TRUE(nginx.made());
    nginx.serve("services.xml", "<Services xmlns=\"http://schema.broadsoft.com/xsi\"><service><name>Do Not Disturb"
                                "</name><uri>" +
                                    base +
                                    "/services/DoNotDisturb</uri></service><service><name>Call Forwarding Always"
                                    "</name><uri>" +
                                    base + "/services/CallForwardingAlways</uri></service></Services>");
    // The leading slash is cut off so that the path is relative to the served folder.
    const std::string services = base.substr(1) + "/services/";
    nginx.serve(services + "DoNotDisturb", "<DoNotDisturb xmlns=\"http://schema.broadsoft.com/xsi\"><active>false"
                                           "</active><ringSplash>true</ringSplash></DoNotDisturb>");
    nginx.serve(services + "CallForwardingAlways",
                "<CallForwardingAlways xmlns=\"http://schema.broadsoft.com/xsi\"><active>true</active>"
                "<forwardToPhoneNumber>100</forwardToPhoneNumber></CallForwardingAlways>");
    QOR_START_PEER(nginx.peer());

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    // The client must accept the peer's own certificate, so the store is built from the file in
    // the nginx folder. Without it the https requests would fail.
    communicator.set_certificate_store(qor::test::store_trusting(fileText(nginx.folder().path("cert.pem"))));
    Settings settings;
    const std::string root = "https://localhost:" + std::to_string(nginx.port());
    settings.rootUrl = qor::array_const_ref<char>(root.data(), int32_t(root.size()));
    settings.userName = "alice";
    settings.password = "secret";
    settings.userAgent = "Softphone-Test/1.0";
    Features features(communicator, settings, "");

    features.userServices.refresh();
    // Waiting for the end of Loading, not for Loaded, lets a failed load show up in the next check
    // instead of as a timeout.
    ASSERT_TRUE(qor::test::pump_until([&] { return features.userServices.state() != UserServices::State::Loading; }));
    ASSERT_EQ(features.userServices.state(), UserServices::State::Loaded);
    const qor::array<KnownUserService> known = UserServices::knownServices(features.userServices.services());
    ASSERT_EQ(known.size(), 2);
    // The filter goes in before load(), because the manager ignores one that is set while it is
    // loading.
    features.onOffServices.setServiceFilter(known);
    features.onOffServices.load();
    ASSERT_TRUE(qor::test::pump_until([&] { return features.onOffServices.state() == OnOff::State::Ready; }));
    // The index is a row of the manager's own table, not a KnownUserService value: do-not-disturb
    // is row 13 here but service 39, and Call Forwarding Always is row 4 but service 15.
    EXPECT_EQ(features.onOffServices.data().status[13], OnOff::Off);
    EXPECT_TRUE(features.onOffServices.data().doNotDisturbRingSplash);
    EXPECT_EQ(features.onOffServices.data().status[4], OnOff::On);

    // A write replaces the document, and the next load reads back what was written.
    OnOff::Data wanted = features.onOffServices.data();
    // Starting from a copy of the loaded data leaves one difference, so one document is written.
    wanted.status[13] = OnOff::On;
    features.onOffServices.save(wanted);
    ASSERT_TRUE(qor::test::pump_until([&] { return features.onOffServices.state() == OnOff::State::Ready; }));
    EXPECT_EQ(features.onOffServices.data().status[13], OnOff::On);
    const std::string written = fileText(nginx.served(services + "DoNotDisturb"));
    // The PUT carries the full document. The ringSplash value read earlier is written back with
    // the changed switch; otherwise replacing the file would lose it.
    EXPECT_EQ(written, "<DoNotDisturb xmlns=\"http://schema.broadsoft.com/xsi\">\n  <active>true</active>\n"
                       "  <ringSplash>true</ringSplash>\n</DoNotDisturb>\n");
    features.onOffServices.load();
    ASSERT_TRUE(qor::test::pump_until([&] { return features.onOffServices.state() == OnOff::State::Ready; }));
    EXPECT_EQ(features.onOffServices.data().status[13], OnOff::On);

    // Every request carried the user and the one User-Agent.
    const std::string log = fileText(work.path("access.log"));
    EXPECT_NE(log.find("alice"), std::string::npos);
    EXPECT_NE(log.find("\"Softphone-Test/1.0\""), std::string::npos);
}
} // namespace
