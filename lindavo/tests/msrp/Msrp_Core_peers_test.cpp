// Two of our sessions through kamailio's MSRP relay on 127.0.0.1: authentication, binding, text both ways.
#include "Msrp_TestRelay.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include "msrp/Msrp_Core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Msrp::Core;
using namespace Msrp::Test;
using SessionState = Session::State;

// kamailio as the relay, our agent pointed at it with the given password.
struct Kamailio
{
    qor::test::temp_folder folder;
    qor::test::peer relay{[this] {
        qor::test::peer::settings s = qor::test::kamailio_peer(folder, 64, 8);
        s.ports = 2;
        return s;
    }()};

    bool configure()
    {
        const std::string modules = qor::test::kamailio_module_folder(folder, "msrp.so");
        if (modules.empty())
            return false;
        folder.write("kamailio.cfg",
                     qor::test::kamailio_msrp_relay_config(modules, relay.port(0), relay.port(1), "secret"));
        return true;
    }
    std::function<void(Settings&)> pointAt(const char* password)
    {
        return [this, password](Settings& s) {
            s.relays[0].Address = qor::string(("127.0.0.1:" + std::to_string(relay.port(1))).c_str());
            s.relays[0].Password = password;
        };
    }
};

Chunk text(const char* data)
{
    Chunk chunk;
    newMessageId(chunk.messageId);
    chunk.contentType.parse("text/plain");
    chunk.data = data;
    return chunk;
}

// The data of the next chunk of the session that carries any.
std::string nextText(PrivateSession& session)
{
    std::string got;
    qor::test::pump_until([&] {
        while (qor::auto_ptr<Chunk> c = session.takeChunk())
            if (!c->data.empty())
                got = Msrp::Test::text(c->data);
        return !got.empty();
    });
    return got;
}

TEST(MsrpPeers, TwoSessionsExchangeTextThroughKamailio)
{
    Kamailio k;
    ASSERT_TRUE(k.folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(k.relay);
    ASSERT_TRUE(k.configure()) << "msrp.so of kamailio not installed";
    QOR_START_PEER(k.relay);
    ScriptedRelay our(true, 1, k.pointAt("secret"));
    qor::auto_ptr<PrivateSession> a = our.agent->createSession();
    qor::auto_ptr<PrivateSession> b = our.agent->createSession();
    ASSERT_TRUE(qor::test::pump_until([&] {
        return a->state() == SessionState::Ready && b->state() == SessionState::Ready;
    })) << k.relay.output();
    // kamailio grants 3600 s; the session refreshes well before.
    EXPECT_EQ(a->expiry(), 300);
    EXPECT_EQ(a->localPath().size(), 2);
    a->acceptedTypes.emplace_back().parse("text/plain");
    b->acceptedTypes.emplace_back().parse("text/*");
    b->listen(a->localPathRecord());
    a->connect(b->localPathRecord());
    ASSERT_TRUE(qor::test::pump_until([&] {
        return a->state() == SessionState::Established && b->state() == SessionState::Established;
    })) << k.relay.output();

    const qor::string id = a->sendChunk(text("hello from a"), ReportMode::Yes);
    EXPECT_EQ(nextText(*b), "hello from a");
    // The relay's hop-by-hop 200 and the far end's success REPORT.
    bool response = false, report = false;
    ASSERT_TRUE(qor::test::pump_until([&] {
        while (qor::auto_ptr<Report> r = a->takeReport()) {
            response = response || (r->transactionId == id && Msrp::Test::text(r->statusCode) == "200");
            report = report || (r->transactionId.empty() && Msrp::Test::text(r->statusCode) == "200" &&
                                r->offset == 0 && r->length == 12);
        }
        return response && report;
    }));
    b->sendChunk(text("and back from b"), ReportMode::No);
    EXPECT_EQ(nextText(*a), "and back from b");

    // A third session that learnt B's path cannot slip a message in: B refuses it and queues nothing.
    qor::auto_ptr<PrivateSession> c = our.agent->createSession();
    ASSERT_TRUE(qor::test::pump_until([&] { return c->state() == SessionState::Ready; }));
    c->acceptedTypes.emplace_back().parse("text/plain");
    c->connect(b->localPathRecord());
    a->sendChunk(text("still a"), ReportMode::No);
    // One connection carries both in order: by the time A's text is in, C's bind has been refused.
    std::vector<std::string> atB;
    ASSERT_TRUE(qor::test::pump_until([&] {
        while (qor::auto_ptr<Chunk> chunk = b->takeChunk())
            atB.push_back(Msrp::Test::text(chunk->data));
        return !atB.empty();
    }));
    EXPECT_EQ(atB, std::vector<std::string>{"still a"});
    EXPECT_EQ(c->state(), SessionState::Connecting);
    EXPECT_EQ(b->state(), SessionState::Established);
}

TEST(MsrpPeers, WrongPasswordEndsUnauthorized)
{
    Kamailio k;
    ASSERT_TRUE(k.folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(k.relay);
    ASSERT_TRUE(k.configure());
    QOR_START_PEER(k.relay);
    ScriptedRelay our(true, 1, k.pointAt("wrong"));
    qor::auto_ptr<PrivateSession> a = our.agent->createSession();
    ASSERT_TRUE(qor::test::pump_until([&] { return a->state() == SessionState::Error; })) << k.relay.output();
    EXPECT_EQ(a->error(), PrivateSession::ErrorKind::Unauthorized);
}
} // namespace
