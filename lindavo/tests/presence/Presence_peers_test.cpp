// The presence model fed by the SIP presence package against kamailio's presence and list servers on 127.0.0.1.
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
#include <utility>

namespace
{
// A field of a text database row: its separator, line ends and escapes escaped.
std::string databaseField(const std::string& text)
{
    std::string field;
    for (const char c : text) {
        if (c == '\n') {
            field += "\\n";
            continue;
        }
        if (c == ':' || c == '\\')
            field += '\\';
        field += c;
    }
    return field;
}

// A row of the "xcap" table: the user's document of the type (resource-lists 4, rls-services 8) at its XCAP path,
// which the list server matches against the path of a reference.
void addXcapDocument(const qor::test::temp_folder& folder, const std::string& user, int type, const std::string& path,
                     const std::string& document)
{
    const std::string table = folder.read("db/xcap");
    folder.write("db/xcap", table + "0:" + user + ":127.0.0.1:" + databaseField(document) + ":" + std::to_string(type) +
                                ":etag-" + std::to_string(type) + ":1:" + databaseField(path) + ":0\n");
}

// A user on the server with her own presence open, her package publishing and subscribing for her model.
struct Member
{
    Member(uint16_t port, const char* user, const char* contact) : side(settings(port, user)), package(*side.agent)
    {
        package.setPresence(&store);
        store.setMyServiceStatus("account-1", 0, contact);
    }

    static qor::auto_ptr<Sip::Settings> settings(uint16_t port, const char* user)
    {
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(port, "");
        settings->userName = user;
        settings->domain = "127.0.0.1";
        return settings;
    }

    bool published()
    {
        return qor::message_loop::run_until(
            [&] { return package.publication().state() == Sip::Publication::State::Published; }, 10000);
    }

    void setLists(const std::string& lists)
    {
        qor::mime::content_type type;
        type.parse("application/resource-lists+xml");
        store.setDocument("account-1", type, qor::array_const_ref<char>(lists.data(), int32_t(lists.size())));
    }

    // The tuple of the account in the stored document of the presentity, or null.
    const qor::pidf::tuple* tuple(const char* uri) const
    {
        for (const auto& entry : store.entries()) {
            if (qor::array_const_ref<char>::equals_nocase(entry.key, uri))
                return qor::pidf::find_by_id(entry.value->document.tuples, "account-1");
        }
        return nullptr;
    }

    Sip::Test::PeerAgent side;
    Presence store{qor::auto_ptr<qor::string>(new qor::string("me"))};
    Sip::PublishPresencePackage package;
};

// Alice's service "friends" in her rls-services document, naming Alice and Bob.
std::string rlsServices(const std::string& content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\" "
           "xmlns:rl=\"urn:ietf:params:xml:ns:resource-lists\"><service uri=\"sip:friends@127.0.0.1\">" +
           content + "<packages><package>presence</package></packages></service></rls-services>";
}

const char* const friends = "<rl:entry uri=\"sip:alice@127.0.0.1\"/><rl:entry uri=\"sip:bob@127.0.0.1\"/>";

TEST(PresencePeers, KamailioListServerNotifiesTheListAndItsPartsBecomeThePresentitiesDocuments)
{
    struct Case
    {
        const char* name;
        std::string service;
        // Alice's resource-lists document beside the service, or empty.
        std::string resourceLists;
    };
    const Case cases[] = {
        {"list in the service", rlsServices("<list name=\"friends\">" + std::string(friends) + "</list>"), ""},
        {"list in the resource-lists document",
         rlsServices("<resource-list>http://127.0.0.1/xcap/resource-lists/users/sip:alice@127.0.0.1/index/~~/"
                     "resource-lists/list%5b@name=%22friends%22%5d</resource-list>"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rl:resource-lists "
         "xmlns:rl=\"urn:ietf:params:xml:ns:resource-lists\"><rl:list name=\"friends\">" +
             std::string(friends) + "</rl:list></rl:resource-lists>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder, {.list_port = kamailio.port()});
        addXcapDocument(folder, "alice", 8, "/xcap/rls-services/users/sip:alice@127.0.0.1/index", c.service);
        if (!c.resourceLists.empty())
            addXcapDocument(folder, "alice", 4, "/xcap/resource-lists/users/sip:alice@127.0.0.1/index",
                            c.resourceLists);
        QOR_START_PEER(kamailio);

        Member bob(kamailio.port(), "bob", "sip:bob@127.0.0.1:5998");
        ASSERT_TRUE(bob.published()) << kamailio.output();
        Member alice(kamailio.port(), "alice", "sip:alice@127.0.0.1:5999");
        ASSERT_TRUE(alice.published()) << kamailio.output();
        // The list with its own URI: the package subscribes to the list, never to its entries.
        alice.setLists("<rl:resource-lists xmlns:rl='urn:ietf:params:xml:ns:resource-lists'><rl:list name='friends' "
                       "uri='sip:friends@127.0.0.1'>" +
                       std::string(friends) + "</rl:list></rl:resource-lists>");
        ASSERT_EQ(alice.package.subscriptions().size() + alice.package.pending().size(), 1);

        // Both published documents reach the model through the list's notifications alone.
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return alice.tuple("sip:alice@127.0.0.1") && alice.tuple("sip:bob@127.0.0.1"); }, 15000))
            << kamailio.output();
        for (const auto& [uri, contact] : {std::pair{"sip:alice@127.0.0.1", "sip:alice@127.0.0.1:5999"},
                                           std::pair{"sip:bob@127.0.0.1", "sip:bob@127.0.0.1:5998"}}) {
            EXPECT_EQ(Sip::Test::text_of(alice.tuple(uri)->status.basic), "open") << uri;
            EXPECT_EQ(Sip::Test::text_of(alice.tuple(uri)->contact.uri), contact) << uri;
        }
        EXPECT_TRUE(alice.package.subscriptions().contains(qor::string("sip:friends@127.0.0.1")));
        EXPECT_EQ(alice.package.subscriptions().size(), 1);
    }
}

// A watcher that subscribes to Alice's presence through the server (which answers 200 even while the
// subscription waits for rules), takes the "pending" NOTIFY and answers it.
std::string watcherScenario()
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"watcher\">\n"
           "<send retrans=\"500\"><![CDATA[\n\nSUBSCRIBE sip:alice@127.0.0.1 SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:carol@127.0.0.1>;tag=[pid]SIPpTag84\nTo: <sip:alice@127.0.0.1>\nCall-ID: [call_id]\n"
           "CSeq: 1 SUBSCRIBE\nContact: <sip:carol@[local_ip]:[local_port]>\nMax-Forwards: 70\nEvent: presence\n"
           "Expires: 600\nContent-Length: 0\n\n]]></send>\n"
           "<recv response=\"200\"/>\n"
           "<recv request=\"NOTIFY\"><action><ereg regexp=\"pending\" search_in=\"hdr\" "
           "header=\"Subscription-State:\" check_it=\"true\" assign_to=\"s\"/><log message=\"[$s]\"/></action>"
           "</recv>\n"
           "<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
           "[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n</scenario>\n";
}

TEST(PresencePeers, KamailioWatcherInformationGivesAPendingRecordForASubscriberWithoutRules)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder, {.rules = true});
    QOR_START_PEER(kamailio);

    Member alice(kamailio.port(), "alice", "sip:alice@127.0.0.1:5999");
    ASSERT_TRUE(alice.published()) << kamailio.output();
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] {
            const Sip::PublishPresencePackage::WatchersInfo* info = alice.package.watchersInfo();
            return info && info->subscription->state() == Sip::Subscription::State::Subscribed;
        },
        10000))
        << kamailio.output();
    EXPECT_EQ(Presence::findWatcher(alice.store.watchers("account-1"), "sip:carol@127.0.0.1"), nullptr);

    qor::test::peer::settings watcher = qor::test::sipp_scenario(folder, "watcher", watcherScenario(), 1);
    watcher.command.push_back("127.0.0.1:" + std::to_string(kamailio.port()));
    qor::test::peer sipp(watcher);
    QOR_REQUIRE_PEER_PROGRAM(sipp);
    QOR_START_PEER(sipp);
    ASSERT_TRUE(qor::message_loop::run_until(
        [&] { return Presence::findWatcher(alice.store.watchers("account-1"), "sip:carol@127.0.0.1") != nullptr; },
        15000))
        << kamailio.output() << folder.read("watcher-errors.log");
    EXPECT_EQ(Presence::findWatcher(alice.store.watchers("account-1"), "sip:carol@127.0.0.1")->state,
              Presence::Watcher::Pending);
    const Presence::WatcherList* list = alice.store.watcherList("account-1", "sip:alice@127.0.0.1");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->watchers.size(), 1);
    EXPECT_EQ(Sip::Test::text_of(list->watchers.at(0).value->attributes.get("status").value), "pending");
    EXPECT_EQ(sipp.wait_exit(std::chrono::seconds(10)), 0) << folder.read("watcher-errors.log");
}
} // namespace
