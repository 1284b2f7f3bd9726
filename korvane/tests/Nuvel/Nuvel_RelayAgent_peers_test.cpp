// The registration posts against nginx over https, proxying "/nuvel/register" to a python3 stand-in of the
// registration service: the statuses that count, what is logged, the sealed form of a local relay, and a server
// certificate that is not trusted until the user accepts it.
#include "Nuvel_TestRelay.h"
#include "Registrator_TestEngine.h"

#include "Nuvel/Nuvel_RelayAgent.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_tls.h"

#include "core/qor_message_loop.h"
#include "qor_test_base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace Registrator::test;
using namespace std::chrono_literals;
using Softphone::Nuvel::Registrar;
using Softphone::Nuvel::RelayAgent;

std::string dataFile(const std::string& name)
{
    return std::string(qor::test::repository_root()) + "/korvane/tests/data/nuvel/" + name;
}

class RelayRegistration : public ::testing::Test
{
protected:
    // The registration service with its answers and, for a sealed form, its key.
    ::testing::AssertionResult startService(const std::string& statuses, const std::string& key = "-")
    {
        service = std::make_unique<qor::test::peer>(qor::test::peer::settings{
            .command = {"python3", dataFile("relay_register.py"), "{port}", work.path("posts"), key, statuses},
            .package = "python3-cryptography",
            .ready = qor::test::peer::prints("listening")});
        return service->start() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no service";
    }
    // nginx over TLS in front of the service; its certificate signed by the test CA when `trusted`.
    ::testing::AssertionResult startNginx(bool trusted)
    {
        nginx = std::make_unique<qor::test::nginx_peer>(
            "    location /nuvel/register { proxy_pass http://127.0.0.1:" + std::to_string(service->port()) + "; }\n",
            std::vector<std::string>{"127.0.0.1"}, true);
        if (!nginx->made())
            return ::testing::AssertionFailure() << "no certificate";
        if (trusted) {
            if (::testing::AssertionResult made =
                    qor::test::sign_with_test_ca(*nginx, work, {"localhost", "IP:127.0.0.1"});
                !made)
                return made;
            engine.sip.communicator.set_certificate_store(qor::test::store_trusting(work.read("ca.pem")));
            // The manual clock's wall time was taken before the certificate was made.
            engine.sip.clock.set_wall_time((int64_t(std::time(nullptr)) + 60) * 1000000);
        }
        return nginx->peer().start() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no nginx";
    }
    Registrator::Account account(const Values& extra)
    {
        return engine.account(
            "a1", withFallbacks(
                      extra,
                      Values{{"icm", "push"}, {"selector", "sel1"}, {"username", "alice"}, {"password", "s3cr3t&pw"}}));
    }
    std::vector<std::string> posts() const
    {
        std::vector<std::string> out;
        std::ifstream in(work.path("posts"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // The outcome of one post, or nothing when it did not start or did not end.
    std::optional<bool> post(const Registrator::Account& a)
    {
        Registrar registrar(engine.context);
        std::optional<bool> outcome;
        if (!registrar.registerAccount(a, Registrar::Completion([&](bool ok) { outcome = ok; })))
            return outcome;
        qor::message_loop::run_until(qor::callback<bool()>([&] { return outcome.has_value(); }), 10000);
        for (const qor::error_stack::entry& error : registrar.errors()) {
            qor::string described;
            error.format(described);
            ADD_FAILURE() << text(described);
        }
        return outcome;
    }
    int logged(const std::string& part) const
    {
        int count = 0;
        for (const qor_test::logged_entry& entry : recorder.entries())
            count += entry.message.find(part) != std::string::npos ? 1 : 0;
        return count;
    }

    Engine engine;
    qor_test::incident_recorder recorder;
    qor::test::temp_folder work;
    std::unique_ptr<qor::test::peer> service;
    std::unique_ptr<qor::test::nginx_peer> nginx;
};

// The suite of its tests that start real programs, which ctest labels peer.
using RelayRegistrationPeers = RelayRegistration;

TEST_F(RelayRegistrationPeers, APostOverHttpsSucceedsOnlyWithA200AndNeverLogsItsForm)
{
    ASSERT_TRUE(work.valid());
    ASSERT_TRUE(startService("200,201,204,500"));
    ASSERT_TRUE(startNginx(true));
    const Registrator::Account a =
        account({{"host", "sip.example.com"}, {"nuvelRegServer", "127.0.0.1:" + std::to_string(nginx->port())}});
    for (const bool expected : {true, false, false, false})
        EXPECT_EQ(post(a), std::optional<bool>(expected));

    const std::vector<std::string> sent = posts();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent[0].find("\"content_type\": \"application/x-www-form-urlencoded\""), std::string::npos);
    EXPECT_NE(sent[0].find("[\"data[proxyPassword]\", \"s3cr3t&pw\"]"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("[\"data[domain]\", \"sip.example.com\"]"), std::string::npos);
    EXPECT_EQ(sent[0].find("\"user_agent\": \"\""), std::string::npos) << "the engine's user agent goes along";

    const std::string url = "https://127.0.0.1:" + std::to_string(nginx->port()) + "/nuvel/register";
    EXPECT_EQ(recorder.count("Nuvel::Registrar\n" + url + "\n"), 4);
    EXPECT_EQ(recorder.count("Nuvel::Registrar\nPOST finished, retcode = 200 OK\nanswer 200\n"), 1);
    EXPECT_EQ(logged("retcode = 201"), 1);
    EXPECT_EQ(logged("retcode = 500"), 1);
    EXPECT_EQ(logged("s3cr3t"), 0) << "the form is never logged";
}

TEST_F(RelayRegistrationPeers, ALocalRelaysFormIsSealedAndTheServiceOpensIt)
{
    ASSERT_TRUE(work.valid());
    const std::string key = qor::test::base64("0123456789abcdef");
    ASSERT_TRUE(startService("200", key));
    engine.setPreferences({{"localNuvelCommProtectionKey", key}});
    const Registrator::Account a =
        account({{"icm", "localPush"}, {"nuvelRegServer", "127.0.0.1:" + std::to_string(service->port())}});
    EXPECT_EQ(post(a), std::optional<bool>(true));
    const std::vector<std::string> sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"content_type\": \"application/x-tessaron-protected-www-form-urlencoded\""),
              std::string::npos);
    EXPECT_NE(sent[0].find("\"opened\": true"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("[\"data[proxyPassword]\", \"s3cr3t&pw\"]"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("[\"data[checksum]\", \"" + text(Registrar::checksum(engine.context, a)) + "\"]]"),
              std::string::npos);
}

TEST_F(RelayRegistrationPeers, AnUntrustedCertificateIsRetriedOnceASecondAndPostedOnceTheUserAcceptedIt)
{
    ASSERT_TRUE(work.valid());
    ASSERT_TRUE(startService("200"));
    ASSERT_TRUE(startNginx(false));
    ASSERT_EQ(qor::test::run_child({"openssl", "pkey", "-in", SOFTPHONE_RELAY_SIGNING_KEY_FILE, "-pubout", "-out",
                                    work.path("public.pem")},
                                   work)
                  .exit_code,
              0);
    work.write(
        "script.json",
        R"({"ABOUT-TO-REGISTER": [{"answers": [{"text": "ABOUT-TO-REGISTER-UNKNOWN\r\nRequestId: {id}\r\n\r\n"}]}]})");
    qor::test::peer relay({.command = {"python3", dataFile("relay_udp.py"), "{port}", work.path("script.json"),
                                       work.path("record"), work.path("public.pem"), "pc123"},
                           .package = "python3",
                           .ready = qor::test::peer::prints("listening")});
    ASSERT_TRUE(relay.start());

    // A relay known by name is no local one: its registrar is reached over https.
    const Registrator::Account a = account({{"nuvelHost", "localhost:" + std::to_string(relay.port())},
                                            {"nuvelHostPrefixBitLength", "0"},
                                            {"nuvelRegServer", "127.0.0.1:" + std::to_string(nginx->port())}});
    ASSERT_FALSE(a.usesLocalPushRelay());
    // The engine's verifier, holding the user's exceptions.
    Security::Certificates::DummyVerifier verifier(true, nullptr);
    RelayAgent agent(engine.context, engine.sip.communicator, a, true);
    std::vector<bool> done;
    std::vector<std::string> messages;
    agent.registrarDone = qor::callback<void(bool)>([&](bool ok) { done.push_back(ok); });
    agent.relayMessageNotice = qor::auto_ptr<Registrator::ErrorMsg>(new Registrator::ErrorMsg(
        Registrator::ErrorMsg::Handler([&](const qor::string& t) { messages.push_back(text(t)); })));
    ASSERT_TRUE(qor::message_loop::run_until(
        qor::callback<bool()>([&] { return agent.link().state() == Softphone::UdpClient::LinkBase::State::Up; }),
        5000));
    ASSERT_TRUE(agent.aboutToRegister({}));
    ASSERT_TRUE(qor::message_loop::run_until(qor::callback<bool()>([&] { return !done.empty(); }), 10000));
    EXPECT_EQ(done, (std::vector<bool>{false}));
    engine.run();
    EXPECT_EQ(messages, (std::vector<std::string>{"NUVEL account registration unsuccessful"}));
    const std::string line = "Nuvel::Registrar\nhttps://";
    EXPECT_EQ(logged(line), 1);

    // Each round only looks the host up among the accepted certificates.
    for (int second = 0; second < 3; ++second)
        engine.advance(1000ms);
    EXPECT_EQ(logged(line), 1);
    EXPECT_TRUE(posts().empty());

    verifier.addException(a.pushRelayRegistrar(), "the user's accepted chain");
    engine.advance(1000ms);
    EXPECT_EQ(logged(line), 2) << "the next round posts";
}
} // namespace
