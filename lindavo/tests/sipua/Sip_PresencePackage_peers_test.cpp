// The publish presence package against kamailio's presence server on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"

#include "sipua/Sip_PresencePackage.h"

#include "presence/Presence.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::Publication;

TEST(SipPresencePackagePeers, KamailioNotifiesOurBuddySubscriptionWithThePublishedTuple)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio(qor::test::kamailio_presence_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    QOR_REQUIRE_KAMAILIO_PRESENCE_CONFIG(folder);
    QOR_START_PEER(kamailio);

    qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), "");
    settings->domain = "127.0.0.1";
    Sip::Test::PeerAgent side(std::move(settings));
    Presence store(qor::auto_ptr<qor::string>(new qor::string("me")));
    Sip::PublishPresencePackage package(*side.agent);
    package.setPresence(&store);
    store.setMyServiceStatus("account-1", 0, "sip:alice@127.0.0.1:5999");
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
