// The agent's client requests against real peers on 127.0.0.1 over the standard transport: kamailio
// challenging and checking them, and a Python peer for what kamailio does not send.
#include "Sip_TestAgent.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::RouteSet;
using Sip::Settings;
using Sip::Shared;
using Sip::Test::aliceSettings;
using Sip::Test::Outcomes;
using Sip::Test::writeRequest;

// The agent over the standard transport and the platform's sockets, routed to the peer on 127.0.0.1.
struct PeerAgent
{
    explicit PeerAgent(qor::auto_ptr<Settings> settings)
        : agent(new Shared(communicator, global, std::move(settings), "Peer"))
    {
    }

    // The loop runs in real time until the outcome holds a result or the patience is spent.
    bool await(const Outcomes& outcomes, size_t count = 1)
    {
        return qor::message_loop::run_until([&] { return outcomes.responses.size() + outcomes.errors.size() >= count; },
                                            10000);
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
    Sip::Global global;
    Shared::Reference agent;
};

qor::auto_ptr<Settings> peerSettings(uint16_t port, const char* password)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    qor::network::address peer = qor::network::address::parse("127.0.0.1");
    peer.port = port;
    RouteSet::append(settings->routeSet, peer, "udp", RouteSet::outboundProxy | RouteSet::looseRouter);
    settings->proxyUserName = "alice";
    settings->proxyPassword = password;
    return settings;
}

size_t occurrences(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

std::vector<std::string> codesOf(const Outcomes& outcomes)
{
    std::vector<std::string> out;
    for (const Outcomes::Response& response : outcomes.responses)
        out.push_back(response.code);
    for (size_t i = 0; i < outcomes.errors.size(); ++i)
        out.push_back("error");
    return out;
}

TEST(SipRequestsPeers, KamailioChallengesAndChecksTheCredentials)
{
    for (const char* algorithm : {"MD5", "SHA-256"}) {
        SCOPED_TRACE(algorithm);
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        qor::test::peer kamailio(qor::test::kamailio_peer(folder));
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, "auth.so");
        ASSERT_FALSE(modules.empty());
        folder.write("kamailio.cfg",
                     qor::test::kamailio_auth_config(modules, kamailio.port(), "wonderland", algorithm));
        QOR_START_PEER(kamailio);

        struct Row
        {
            const char* method;
            const char* password;
            const char* server;
            std::vector<std::string> codes;
            size_t sent;
        };
        const Row rows[] = {
            {"REGISTER", "wonderland", "", {"200"}, 2},         {"OPTIONS", "wonderland", "", {"200"}, 2},
            {"MESSAGE", "wonderland", "kamailio%", {"200"}, 2}, {"REGISTER", "looking-glass", "", {"401"}, 2},
            {"MESSAGE", "looking-glass", "", {"407"}, 2},       {"REGISTER", "wonderland", "other%", {"403"}, 1},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.method) + " " + row.password + " " + row.server);
            qor::auto_ptr<Settings> settings = peerSettings(kamailio.port(), row.password);
            settings->optional.requiredRemoteServer = row.server;
            PeerAgent side(std::move(settings));
            Outcomes outcomes;
            const std::string logged = std::string("got ") + row.method + " ";
            const size_t before = occurrences(kamailio.output(), logged);
            // The algorithm of every challenge that reached the callbacks.
            std::vector<std::string> offered;
            side.agent->setHeaderObserver(qor::make_shared<Shared::HeaderObserver>([&](const qor::xml::tree& m) {
                for (const char* list : {"WWW-Authenticate-List", "Proxy-Authenticate-List"}) {
                    for (const qor::xml::tree& challenge : m.children.get("Headers").children.get(list).children)
                        offered.push_back(Sip::Test::attribute_of(challenge.children.get("Params"), "algorithm"));
                }
            }));
            qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*side.agent, row.method, outcomes);
            ASSERT_TRUE(side.await(outcomes)) << kamailio.output();
            EXPECT_EQ(codesOf(outcomes), row.codes) << kamailio.output();
            EXPECT_EQ(occurrences(kamailio.output(), logged) - before, row.sent);
            // Only challenges that end the request are seen.
            EXPECT_EQ(offered.empty(), row.codes[0] == "200");
            for (const std::string& offer : offered)
                EXPECT_EQ(offer.empty() ? "MD5" : offer, algorithm);
            if (row.codes[0] == "403") {
                EXPECT_EQ(Sip::Test::attribute_of(*outcomes.responses[0].response, "phrase"), "Forbidden SIP Server");
            }
        }
    }
}
} // namespace
