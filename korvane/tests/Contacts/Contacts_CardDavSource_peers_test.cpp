// The CardDAV source against radicale on 127.0.0.1: an open book over HTTP changed by curl, Basic credentials over
// HTTPS and their refusal over HTTP, and a book of 10 000 cards loaded into the store and found through the index.
#include "Contacts/Contacts_CardDavSource.h"

#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts_TestCardDav.h"
#include "Contacts_TestStore.h"
#include "Index/Index_ContactIndex.h"
#include "Index/Index_Query.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_tls.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Source::CardDav;
using Source::RequestResult;

// Each test starts its own radicale server, points the shared settings at it and drives a CardDav
// source by running the message loop until an answer arrives. The source asks for its settings
// through a callback, so the URL and credentials must be set before the first request. The first
// test follows one book through listing, download and polling, with notices counting the reported
// changes. The second compares HTTPS with HTTP, and the third passes the source on to a store and
// builds an index over that.
qor::array_const_ref<char> view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

std::string text(qor::array_const_ref<char> s)
{
    return std::string(s.data(), size_t(s.size()));
}

// GoogleTest creates a new fixture for each test, so notices starts at 0 and the settings start
// out fresh. The loop is declared before the communicator and therefore outlives it.
struct RadicalePeers : ::testing::Test
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    CardDav::Settings settings;
    int32_t notices = 0;

    // Both callbacks capture the fixture, so a source must not outlive it. Settings changed after
    // this call are still seen the next time the source asks for them.
    std::unique_ptr<CardDav> make()
    {
        auto source = std::make_unique<CardDav>(communicator, [this] { return settings; });
        source->setOwnerCallbacks([this](Source::Base*) { ++notices; }, {}, {});
        return source;
    }
    static bool await(const std::function<bool()>& done) { return awaitFor(done, 60); }
    // Blocks while the loop runs, which is why done may be captured by reference. The result is
    // false when the time runs out first.
    static bool awaitFor(const std::function<bool()>& done, int32_t seconds)
    {
        return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), seconds * 1000);
    }
    static std::pair<int32_t, int32_t> count(CardDav& source) { return test::askCount(source, await); }
    static std::pair<int32_t, ContactBlockSet> blocks(CardDav& source, const ContactBlockIds& ids)
    {
        return test::askBlocks(source, ids, await);
    }
    // Calls the timer handler directly instead of waiting for the interval, then runs the loop
    // until the source has left the fetching state. The checks on notices rely on that round being
    // over.
    static void poll(CardDav& source)
    {
        source.onRefreshTimer();
        EXPECT_TRUE(await([&] { return source.state() != Source::fetching; }));
    }
};

TEST_F(RadicalePeers, AnOpenBookIsListedDownloadedAndWatched)
{
    test::Radicale radicale(false, {}, {});
    QOR_REQUIRE_PEER_PROGRAM(radicale.peer);
    ASSERT_TRUE(radicale.peer.start());
    for (const char* id : {"a", "b", "c"})
        ASSERT_EQ(radicale.curl("PUT", std::string(id) + ".vcf", test::vcard(id, std::string("Person ") + id)), 0);
    // Set before the first request, as the source has no other way to learn the address.
    settings.principalUrl = qor::string(view(radicale.url(false)));
    std::unique_ptr<CardDav> source = make();
    // The first number is the result code: 1 comes with a valid count, while the refused login in
    // the next test gives 2.
    EXPECT_EQ(count(*source), std::make_pair(1, 3));
    // radicale does not honour the UID-only address data: the listing carries whole cards, names included.
    for (const CardDav::ContactListEntry& entry : source->contactList()) {
        EXPECT_FALSE(entry.etag.empty());
        EXPECT_NE(entry.contact.find("displayName"), nullptr);
    }
    ContactBlockIds all;
    all.insert({0, 0});
    auto [code, set] = blocks(*source, all);
    EXPECT_EQ(code, 1);
    // Must hold before the next line, which follows the found entry without a check. The block
    // reference points into set, so set has to stay alive as well.
    ASSERT_TRUE(set.contains(ContactBlockId{0, 0}));
    const ContactBlock& block = *set.find_entry(ContactBlockId{0, 0})->value;
    ASSERT_EQ(block.contacts.size(), 3);
    EXPECT_EQ(text(block.contacts[0].get("displayName").get_string()), "Person a");
    EXPECT_EQ(text(block.contacts[0].get("contactEntries").get_array()[0].get_dict().get("label").get_string()),
              "cell");

    // radicale answers the PROPFIND with Depth "infinity" with the collection's sync token.
    poll(*source);
    EXPECT_EQ(source->state(), Source::done);
    ASSERT_FALSE(source->syncToken().empty());
    EXPECT_EQ(notices, 0);
    // The first poll obtained the sync token, and this one starts with it. Neither may give a
    // notice, because the book has not changed since it was counted.
    poll(*source);
    EXPECT_EQ(notices, 0);
    ASSERT_EQ(radicale.curl("PUT", "d.vcf", test::vcard("d", "Person d")), 0);
    poll(*source);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(count(*source), std::make_pair(1, 4));
    // A removal must be noticed like an addition: the notices go from 1 to 2 and the count from 4
    // back to 3.
    ASSERT_EQ(radicale.curl("DELETE", "a.vcf"), 0);
    poll(*source);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(count(*source), std::make_pair(1, 3));
}

TEST_F(RadicalePeers, BasicCredentialsGoOverHttpsOnly)
{
    test::Radicale secure(true, "alice", "s3cret");
    test::Radicale plain(false, "alice", "s3cret");
    QOR_REQUIRE_PEER_PROGRAM(secure.peer);
    ASSERT_TRUE(secure.made);
    ASSERT_TRUE(secure.peer.start());
    ASSERT_TRUE(plain.peer.start());
    // The client has to trust the server's own certificate before the first HTTPS request, or the
    // handshake would fail.
    communicator.set_certificate_store(qor::test::store_trusting(secure.folder.read("cert.pem")));
    secure.place("a.vcf", test::vcard("a", "Person a"));
    // Both servers hold the same card behind the same credentials, so the difference in the
    // results comes from the transport.
    plain.place("a.vcf", test::vcard("a", "Person a"));
    settings.username = "alice";
    settings.password = "s3cret";
    settings.principalUrl = qor::string(view(secure.url(true)));
    // A new source for each request carries no state over from HTTPS to HTTP. The temporary lives
    // until count() has returned.
    EXPECT_EQ(count(*make()), std::make_pair(1, 1));
    // Over plain HTTP the client does not answer the Basic challenge.
    settings.principalUrl = qor::string(view(plain.url(false)));
    EXPECT_EQ(count(*make()).first, 2);
}

TEST_F(RadicalePeers, ABookOfTenThousandCardsIsStoredAndIndexed)
{
    test::Radicale radicale(false, {}, {});
    QOR_REQUIRE_PEER_PROGRAM(radicale.peer);
    // The whole book is in place before the server starts. Card 4242 alone has a different name,
    // which the search at the end looks for.
    for (int32_t i = 0; i < 10'000; ++i)
        radicale.place(
            "c" + std::to_string(i) + ".vcf",
            test::vcard("u" + std::to_string(i), i == 4242 ? "Quentin Zylberstein" : "Person " + std::to_string(i)));
    ASSERT_TRUE(radicale.peer.start());
    settings.principalUrl = qor::string(view(radicale.url(false)));

    qor::test::temp_folder home;
    test::StoreFiles files{PreferenceKeys::test::pathOf(home.root() / "contacts")};
    Softphone::Contacts::Storage::Sources sources;
    std::unique_ptr<CardDav> made = make();
    // The plain pointer is taken before ownership moves through the list into the store; it is
    // valid only as long as the store keeps the source.
    CardDav* source = made.get();
    sources.push_back(qor::auto_ptr<Source::Base>(made.release()));
    PersistentStorage store(std::move(sources), files.folder(), files.sortOrder, files.storageLocale, nullptr, 25);
    store.setApplicationActiveCheck([] { return true; });
    store.refreshSource("dav");
    // Both conditions are needed: the request has ended and all cards have reached the store. The
    // limit is well above the usual 60 seconds because of the size of the book.
    ASSERT_TRUE(awaitFor([&] { return !source->isRequestPending() && store.contactCount("dav") == 10'000; }, 280));

    PreferenceKeys::test::TestContainer& keys = files.container;
    // The keys are declared before the index that receives them and so outlive it.
    PreferenceKeys::Key<qor::string> checksum{keys, "contactIndexChecksum", ""};
    PreferenceKeys::ROKey<int32_t> required{keys, "reqContactIndexVersion", 2};
    PreferenceKeys::Key<int32_t> current{keys, "curContactIndexVersion", 0};
    PreferenceKeys::Key<qor::string> known{keys, "lastKnownContactSources", ""};
    Softphone::Index::ContactIndex index(PreferenceKeys::test::pathOf(home.root() / "index"), store, checksum, required,
                                         current, known);
    qor::message_loop::run_for(5);
    // An index that has not started is idle as well, so at least one started job is required too.
    ASSERT_TRUE(awaitFor([&] { return index.isIdle() && index.startedJobs() > 0; }, 280));
    using Softphone::Index::Query;
    EXPECT_EQ(index.search(Query::Exact("source", "dav"), 0, false).size(), 10'000);
    // The lower-case prefix has to match the second word of "Quentin Zylberstein", so the name is
    // searched by word and without regard to case.
    const auto found = index.search(Query::Prefix("displayName", "zylber"), 0, false);
    ASSERT_EQ(found.size(), 1);
    // The key is searched for the card's UID, u4242, not for its file name, c4242.vcf.
    EXPECT_NE(text(found[0].document.key).find("u4242"), std::string::npos);
}
} // namespace
