// The publish presence package against kamailio's presence server on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "sipua/Sip_PresencePackage.h"

#include "presence/Presence.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using Sip::Publication;

// Alice's publish package at the presence server, her own presence open.
struct Published
{
    explicit Published(uint16_t port) : side(Sip::Test::localPeerSettings(port)), package(*side.agent)
    {
        package.setPresence(&store);
        store.setMyServiceStatus("account-1", 0, "sip:alice@127.0.0.1:5999");
    }

    Sip::Test::PeerAgent side;
    Presence store{qor::auto_ptr<qor::string>(new qor::string("me"))};
    Sip::PublishPresencePackage package;
};

TEST(SipPresencePackagePeers, KamailioNotifiesOurBuddySubscriptionWithThePublishedTuple)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder);
    QOR_START_PEER(kamailio);

    Published alice(kamailio.port());
    Presence& store = alice.store;
    Sip::PublishPresencePackage& package = alice.package;
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return package.publication().state() == Publication::State::Published; }, 10000))
        << kamailio.output();

    // Alice watches herself: the document of her own address comes back with the published tuple.
    const std::string lists = "<rl:resource-lists xmlns:rl='urn:ietf:params:xml:ns:resource-lists'><rl:list "
                              "name='me'><rl:entry uri='sip:alice@127.0.0.1'/></rl:list></rl:resource-lists>";
    qor::mime::content_type type;
    type.parse("application/resource-lists+xml");
    store.setDocument("account-1", type, qor::array_const_ref<char>(lists.data(), int32_t(lists.size())));
    const auto tuple = [&]() -> const qor::pidf::tuple* {
        for (const auto& entry : store.entries()) {
            if (qor::array_const_ref<char>::equals_nocase(entry.key, "sip:alice@127.0.0.1"))
                return qor::pidf::find_by_id(entry.value->document.tuples, "account-1");
        }
        return nullptr;
    };
    ASSERT_TRUE(qor::message_loop::run_until([&] { return tuple() != nullptr; }, 10000)) << kamailio.output();
    EXPECT_EQ(Sip::Test::text_of(tuple()->status.basic), "open");
    EXPECT_EQ(Sip::Test::text_of(tuple()->contact.uri), "sip:alice@127.0.0.1:5999");
}
} // namespace

namespace
{
// A watcher that learns our address from our OPTIONS, subscribes, takes the pending and the active NOTIFY,
// unsubscribes and takes the terminated one.
std::string watcherScenario()
{
    const std::string request = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                                "From: <sip:bob@127.0.0.1:[local_port]>;tag=[pid]SIPpTag09\n"
                                "Call-ID: [call_id]\nContact: <sip:bob@[local_ip]:[local_port]>\n"
                                "Max-Forwards: 70\nEvent: presence\n";
    const std::string ok = "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
                           "[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n";
    const auto notify = [&](const std::string& state) {
        return "<recv request=\"NOTIFY\"><action><ereg regexp=\"" + state +
               "\" search_in=\"hdr\" header=\"Subscription-State:\" check_it=\"true\" assign_to=\"s\"/><log "
               "message=\"[$s]\"/></action></recv>\n" +
               ok;
    };
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"watcher\">\n"
           "<recv request=\"OPTIONS\"/>\n" +
           ok + "<send retrans=\"500\"><![CDATA[\n\nSUBSCRIBE sip:alice@127.0.0.1 SIP/2.0\n" + request +
           "To: <sip:alice@127.0.0.1>\nCSeq: 1 SUBSCRIBE\nExpires: 3600\nContent-Length: 0\n\n]]></send>\n"
           "<recv response=\"202\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" "
           "assign_to=\"to\"/></action></recv>\n" +
           notify("pending") + notify("active") +
           "<send retrans=\"500\"><![CDATA[\n\nSUBSCRIBE sip:alice@127.0.0.1 SIP/2.0\n" + request +
           "To:[$to]\nCSeq: 2 SUBSCRIBE\nExpires: 0\nContent-Length: 0\n\n]]></send>\n"
           "<recv response=\"200\"/>\n" +
           notify("terminated") + "</scenario>\n";
}

TEST(SipP2PPresencePackagePeers, SippWatcherIsServedAndUnsubscribes)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer::settings sippSettings = qor::test::sipp_scenario(folder, "watcher", watcherScenario(), 1);
    sippSettings.command.insert(sippSettings.command.end(),
                                {"-trace_msg", "-message_file", folder.path("watcher-messages.log")});
    qor::test::peer sipp(sippSettings);
    QOR_REQUIRE_PEER_PROGRAM(sipp);
    QOR_START_PEER(sipp);

    Sip::Test::PeerAgent side(Sip::Test::localPeerSettings(sipp.port()));
    Presence store(qor::auto_ptr<qor::string>(new qor::string("me")));
    Sip::P2PPresencePackage package(*side.agent);
    package.setPresence(&store);
    store.setMyServiceStatus("account-1", 0, "sip:alice@127.0.0.1");
    Sip::Test::Outcomes outcomes;
    qor::auto_ptr<Sip::Shared::ClientRequestId> options = Sip::Test::writeRequest(*side.agent, "OPTIONS", outcomes);
    ASSERT_TRUE(side.await(outcomes)) << sipp.output();
    EXPECT_EQ(qor::message_loop::run_until([&] { return sipp.wait_exit(std::chrono::milliseconds(0)) >= 0; }, 15000),
              true)
        << sipp.output() << folder.read("watcher-errors.log");
    EXPECT_EQ(sipp.wait_exit(std::chrono::milliseconds(0)), 0) << sipp.output() << folder.read("watcher-errors.log");
    EXPECT_TRUE(qor::message_loop::run_until([&] { return package.watchers().empty(); }, 5000))
        << folder.read("watcher-messages.log");
}
} // namespace

namespace
{
// bob subscribes to alice's presence at the server and takes its first NOTIFY.
std::string bobSubscribes()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenario name=\"bob\">\n<send><![CDATA[\n\n"
           "SUBSCRIBE sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:bob@127.0.0.1>;tag=[pid]SIPpTag[call_number]\nTo: <sip:alice@127.0.0.1>\n"
           "Call-ID: [call_id]\nCSeq: 1 SUBSCRIBE\nContact: <sip:bob@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
           "Event: presence\nAccept: application/pidf+xml\nExpires: 60\nContent-Length: 0\n\n]]></send>\n"
           "<recv response=\"202\" optional=\"true\"/>\n<recv response=\"200\" optional=\"true\"/>\n"
           "<recv request=\"NOTIFY\"/>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n"
           "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n"
           "<nop><action><exec command=\"echo SUBSCRIBED\"/></action></nop>\n<pause milliseconds=\"60000\"/>\n"
           "</scenario>\n";
}

TEST(SipPresencePackagePeers, KamailioWatcherInformationNamesAPendingWatcher)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder, false);
    QOR_START_PEER(kamailio);

    Published alice(kamailio.port());
    Presence& store = alice.store;
    Sip::PublishPresencePackage& package = alice.package;
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            return package.publication().state() == Publication::State::Published && package.watchersInfo() &&
                   package.watchersInfo()->subscription->state() == Sip::Subscription::State::Subscribed;
        },
        10000))
        << kamailio.output();

    folder.write("bob.xml", bobSubscribes());
    qor::test::peer bob(
        {.command = {"sipp", "-sf", folder.path("bob.xml"), "-m", "1", "-i", "127.0.0.1", "-p", "{port}", "-nostdin",
                     "-timeout", "20", "127.0.0.1:" + std::to_string(kamailio.port())},
         .package = "sip-tester",
         .ready = qor::test::peer::prints("^SUBSCRIBED$"),
         .patience = std::chrono::milliseconds(25'000)});
    QOR_START_PEER(bob);
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] {
            const Presence::Watcher* watcher =
                Presence::findWatcher(store.watchers(qor::string("account-1")), "sip:bob@127.0.0.1");
            return watcher && watcher->state == Presence::Watcher::Pending;
        },
        10000))
        << kamailio.output();
}
} // namespace
