// The presence model fed by the SIP presence package against kamailio's presence and list servers on 127.0.0.1.
#include "Sip_TestPeerAgent.h"

#include "sipua/Sip_PresencePackage.h"

#include "presence/Presence.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
// A user on the server with her own presence open, her package publishing and subscribing for her model.
struct Member
{
    // The package gets a plain pointer to the store, then the status is set. The test later finds
    // this status, set with 0, as "open" in the notified documents.
    Member(uint16_t port, const char* user, const char* contact) : side(settings(port, user)), package(*side.agent)
    {
        package.setPresence(&store);
        store.setMyServiceStatus("account-1", 0, contact);
    }

    // Static because the constructor calls it to build side, before the members exist.
    static qor::auto_ptr<Sip::Settings> settings(uint16_t port, const char* user)
    {
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::localPeerSettings(port);
        settings->userName = user;
        return settings;
    }

    // Runs the message loop so that the exchange with the server can proceed, and returns false if
    // the state is not reached within the limit.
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
        // Keys are compared without regard to case. Null means either no entry for the uri or no
        // tuple with the account's id in its document. The pointer leads into the store, so fetch
        // it again after the message loop has run.
        for (const auto& entry : store.entries()) {
            if (qor::array_const_ref<char>::equals_nocase(entry.key, uri))
                return qor::pidf::find_by_id(entry.value->document.tuples, "account-1");
        }
        return nullptr;
    }

    // The order of these members matters: package is built from side.agent and points to store, so
    // it has to be constructed last and destroyed first.
    Sip::Test::PeerAgent side;
    Presence store{qor::auto_ptr<qor::string>(new qor::string("me"))};
    Sip::PublishPresencePackage package;
};

// Alice's service "friends" in her rls-services document, naming Alice and Bob.
std::string rlsServices(const std::string& content)
{
    // The default namespace is that of rls-services, so list and resource-list in content go
    // unprefixed while the entries need rl.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\" "
           "xmlns:rl=\"urn:ietf:params:xml:ns:resource-lists\"><service uri=\"sip:friends@127.0.0.1\">" +
           content + "<packages><package>presence</package></packages></service></rls-services>";
}

// Shared by the server's documents and Alice's own list, which therefore name the same two users;
// each enclosing root has to declare rl.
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
    // The second case reaches the same list by reference: list%5b@name=%22friends%22%5d is the
    // percent-encoded form of list[@name="friends"], which selects it in the resource-lists
    // document stored beside the service.
    const Case cases[] = {
        {"list in the service", rlsServices("<list name=\"friends\">" + std::string(friends) + "</list>"), ""},
        {"list in the resource-lists document",
         rlsServices("<resource-list>http://127.0.0.1/xcap/resource-lists/users/sip:alice@127.0.0.1/index/~~/"
                     "resource-lists/list%5b@name=%22friends%22%5d</resource-list>"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rl:resource-lists "
         "xmlns:rl=\"urn:ietf:params:xml:ns:resource-lists\"><rl:list name=\"friends\">" +
             std::string(friends) + "</rl:list></rl:resource-lists>"},
    };
    // Each case runs its own server in its own folder, so the documents of one cannot answer for
    // the other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder, {.list_port = kamailio.port()});
        // The configuration and the stored documents are put in place before the server starts.
        qor::test::add_kamailio_xcap_document(folder, "alice", 8, "/xcap/rls-services/users/sip:alice@127.0.0.1/index",
                                              c.service);
        if (!c.resourceLists.empty())
            qor::test::add_kamailio_xcap_document(
                folder, "alice", 4, "/xcap/resource-lists/users/sip:alice@127.0.0.1/index", c.resourceLists);
        QOR_START_PEER(kamailio);

        // Bob has published before Alice subscribes, so the server holds both states by then. The
        // contacts differ in their port, 5998 and 5999, which shows below that the two documents
        // are not mixed up.
        Member bob(kamailio.port(), "bob", "sip:bob@127.0.0.1:5998");
        ASSERT_TRUE(bob.published()) << kamailio.output();
        Member alice(kamailio.port(), "alice", "sip:alice@127.0.0.1:5999");
        ASSERT_TRUE(alice.published()) << kamailio.output();
        // The list with its own URI: the package subscribes to the list, never to its entries.
        alice.setLists("<rl:resource-lists xmlns:rl='urn:ietf:params:xml:ns:resource-lists'><rl:list name='friends' "
                       "uri='sip:friends@127.0.0.1'>" +
                       std::string(friends) + "</rl:list></rl:resource-lists>");
        // The sum is 1 whether or not the server has answered yet. Subscribing to the entries as
        // well would raise it.
        ASSERT_EQ(alice.package.subscriptions().size() + alice.package.pending().size(), 1);

        // Both published documents reach the model through the list's notifications alone.
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return alice.tuple("sip:alice@127.0.0.1") && alice.tuple("sip:bob@127.0.0.1"); }, 15000))
            << kamailio.output();
        // Alice is in her own list, so her published state comes back to her as a presentity
        // document like Bob's.
        for (const auto& [uri, contact] : {std::pair{"sip:alice@127.0.0.1", "sip:alice@127.0.0.1:5999"},
                                           std::pair{"sip:bob@127.0.0.1", "sip:bob@127.0.0.1:5998"}}) {
            EXPECT_EQ(Sip::Test::text_of(alice.tuple(uri)->status.basic), "open") << uri;
            EXPECT_EQ(Sip::Test::text_of(alice.tuple(uri)->contact.uri), contact) << uri;
        }
        // The server's log confirms that the states travelled in a list notification and not in
        // single ones.
        EXPECT_NE(kamailio.output().find("sent NOTIFY multipart/related;type=\"application/rlmi+xml\""),
                  std::string::npos)
            << kamailio.output();
        // By now the subscription is no longer pending, and it is filed under the uri of the list.
        EXPECT_TRUE(alice.package.subscriptions().contains(qor::string("sip:friends@127.0.0.1")));
        EXPECT_EQ(alice.package.subscriptions().size(), 1);
    }
}
} // namespace
