// The SIP settings an account fills register with a real registrar on 127.0.0.1.
#include "Account/Registrator_Account.h"
#include "Registrator_TestAccount.h"
#include "Sip_TestPeerAgent.h"
#include "Sip_TestRegistration.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"
#include "sipua/Sip_Registration.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Registrator::test::Globals;
using State = Sip::IRegistration::State;

// The registrar, logging what each REGISTER carries.
std::string loggingRegistrar(const std::string& modules, uint16_t port)
{
    std::string config = qor::test::kamailio_udp_registrar_config(modules, port, false);
    const std::string save = "save(\"location\");";
    // The log call goes right before the save, so the request is logged as it arrived. The search
    // text must occur in the generated configuration, since insert throws on npos. The closing
    // "end" lets the test match a complete route value.
    config.insert(config.find(save), "xlog(\"L_NOTICE\", \"contact $ct ua $ua to $ru route $hdr(Route) end\\n\"); ");
    return config;
}

TEST(AccountSipPeers, KamailioSeesTheInstanceRouteAndUserAgent)
{
    // Declared before the peer, so the folder with its configuration is removed only after the
    // peer is gone.
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const std::string modules = qor::test::kamailio_module_folder(folder, "registrar.so");
    ASSERT_FALSE(modules.empty());
    // The file has to be written before the start, and it needs both the module folder and the
    // port of the peer.
    folder.write("kamailio.cfg", loggingRegistrar(modules, kamailio.port()));
    QOR_START_PEER(kamailio);

    // The domain does not resolve: the request reaches the registrar only by the route to the proxy. Only an
    // outbound proxy travels as a Route header; a proxy is the next hop alone.
    const std::string proxy = "127.0.0.1:" + std::to_string(kamailio.port());
    // Kamailio prints <null> for a header that is absent, which is how the plain proxy case shows
    // that no Route was sent.
    const struct
    {
        const char* name;
        Registrator::test::Values route;
        std::string routeHeader;
    } cases[] = {
        {"proxy", {{"proxy", proxy}}, "<null>"},
        {"outbound proxy",
         {{"outboundProxy_enabled", "1"}, {"outboundProxy_host", proxy}},
         "<sip:" + proxy + ";transport=udp;lr>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Globals globals;
        Registrator::test::Values values = c.route;
        values.insert(values.end(), {{"host", "wonderland.example"},
                                     {"username", "alice"},
                                     {"transport", "udp"},
                                     {"useGruu", "1"},
                                     {"icm", "off"}});
        Registrator::Account account = globals.account(values);
        account.identity.deviceIdentifier = Softphone::DeviceIdentity::identifierOf("machine-a", "app.id");
        account.identity.userAgent = "Tester 1.0";
        const std::string instance = "<urn:uuid:" + Registrator::test::text(account.instanceIdentifier()) + ">";
        // One registrar serves both cases and its output keeps growing, so later searches start
        // from here.
        const size_t seen = kamailio.output().size();

        Sip::Test::PeerAgent side(account.makeSipSettings());
        Sip::IRegistration::Holder holder(*side.agent);
        holder.registration->registerWithServer();
        // The registration advances only while the message loop runs.
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return holder.registration->realState() == State::Registered; }, 10000))
            << kamailio.output();
        // The log comes from another process and may arrive after the account is already
        // registered, so it gets a wait of its own.
        const std::string routed = "route " + c.routeHeader + " end";
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return kamailio.output().find(routed, seen) != std::string::npos; }, 2000))
            << kamailio.output();
        // The line of this REGISTER, not one of an earlier account's.
        const std::string output = kamailio.output();
        const size_t end = output.find(routed, seen);
        // If no newline comes before the match, rfind returns npos and adding 1 wraps to 0, the
        // start of the output.
        const size_t begin = output.rfind('\n', end) + 1;
        const std::string line = output.substr(begin, end - begin);
        EXPECT_NE(line.find("+sip.instance=\"" + instance + "\""), std::string::npos) << line;
        EXPECT_NE(line.find("ua Tester 1.0"), std::string::npos) << line;
        // The request still names the domain, although it was sent to 127.0.0.1.
        EXPECT_NE(line.find("to sip:wonderland.example"), std::string::npos) << line;
    }
}
} // namespace
