// The CardDAV source against a python stand-in on 127.0.0.1 that can be friendly or hostile: the requests it sends,
// the listing and the download, the answers from a fresh list, failures, avatars, sync tokens, settings, and the
// store over it when cards change between its steps.
#include "Contacts/Contacts_CardDavSource.h"

#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts_TestCardDav.h"
#include "Contacts_TestScriptedAgent.h"
#include "Contacts_TestStore.h"
#include "Registrator_TestEngine.h"
#include "core/qor_base64.h"
#include "core/qor_hex.h"
#include "core/qor_message_loop.h"
#include "crypto/qor_hash_sha1.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Source::CardDav;
using Source::RequestResult;
using test::sha1Key;

// The length goes along with the pointer, so bytes after an embedded NUL would still count.
// Callers hand in temporaries such as root() + "/book/" and use the result within the same
// expression; keep a named string alive if the view has to last longer.
qor::array_const_ref<char> view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

std::string text(qor::array_const_ref<char> s)
{
    return std::string(s.data(), size_t(s.size()));
}

// An empty uid leaves the UID line out altogether, which is how a test builds a card that the
// source must not list. Extra lines go in unchanged, so each of them has to bring its own CRLF.
std::string vcard(const std::string& uid, const std::string& lines = {})
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + (uid.empty() ? std::string() : "UID:" + uid + "\r\n") + lines +
           "END:VCARD\r\n";
}

// One address book entry as the script describes it. The etag is written with the quotes a server
// sends, so "\"e0\"" stands for the bare e0 that the block ids are computed from.
struct Card
{
    std::string href;
    std::string etag;
    std::string vcard;
    // These two let a card answer a download with something other than its listing, as if it had
    // been edited in between. Empty means that the field is left out of the script, so an empty
    // etag cannot be scripted for the download alone.
    std::string multigetEtag{};
    std::string multigetVcard{};
};

// A ContactBlockId is a value and a number of bits. The id {0, 0} used throughout the tests has no
// bits to tell cards apart, so it names the one block that holds the whole book.
ContactBlockIds idsOf(std::initializer_list<ContactBlockId> ids)
{
    ContactBlockIds out;
    for (const ContactBlockId& id : ids)
        out.insert(id);
    return out;
}

// The source's loop and network, the stand-in and its script, and the answers the source gave. With a clock, the
// runtime reads the manual clock and waits move it by small steps.
template <bool Clocked>
struct StandInFixture : ::testing::Test
{
    // Declared first, so the manual clock is in place before the loop and the communicator are
    // built and goes away after them. The pointer stays null in the unclocked fixture, and the
    // waits below branch on that.
    std::unique_ptr<qor::test::manual_clock> clock{Clocked ? new qor::test::manual_clock : nullptr};
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor::test::temp_folder scripts;
    // The command line takes the path of the scripts folder, so that folder has to be declared,
    // and thereby created, before this member.
    qor::test::peer service{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/contacts/carddav_hostile.py",
                     "{port}", scripts.root().string()},
         .package = "python3"}};
    CardDav::Settings settings;
    // Counts calls of the owner callback that make() installs. The sync token and settings tests
    // read it to tell whether the source reported a change.
    int32_t notices = 0;

    void SetUp() override
    {
        QOR_REQUIRE_PEER_PROGRAM(service);
        // A script exists before the process starts, so a request that comes before a test's own
        // serve() meets an empty book and not a missing file.
        serve({});
        ASSERT_TRUE(service.start());
        settings.username = "alice";
        settings.password = "pw";
        settings.principalUrl = qor::string(view(root() + "/book/"));
        settings.refreshSeconds = 0;
    }

    std::string root() const { return "http://127.0.0.1:" + std::to_string(service.port()); }

    // The book the stand-in serves from now on, and the script's other fields as JSON.
    void serve(const std::vector<Card>& cards, const std::string& extra = "{}")
    {
        // The extra fields are parsed first and the cards appended to that same object, so extra
        // has to be a JSON object. The file is replaced as a whole: a token or status given to an
        // earlier call is gone unless it is passed again.
        qor::json::dict script;
        EXPECT_TRUE(script.parse(view(extra))) << extra;
        qor::json::array& list = script["cards"].as_array();
        for (const Card& card : cards) {
            qor::json::dict entry;
            entry["href"] = view(card.href);
            entry["etag"] = view(card.etag);
            entry["vcard"] = view(card.vcard);
            if (!card.multigetEtag.empty())
                entry["multigetEtag"] = view(card.multigetEtag);
            if (!card.multigetVcard.empty())
                entry["multigetVcard"] = view(card.multigetVcard);
            list.push_back(std::move(entry));
        }
        scripts.write("script.json", text(qor::json::writer(script, "").text()));
    }
    // Parses the whole record anew at each call. It grows over the test, across several sources
    // too, so callers compare sizes or index from the start of the test.
    std::vector<qor::json::dict> requests() const { return test::jsonLines(scripts.read("requests.jsonl")); }
    std::vector<qor::json::dict> requests(const char* method) const
    {
        std::vector<qor::json::dict> out;
        for (qor::json::dict& entry : requests())
            if (text(entry.get("method").get_string()) == method)
                out.push_back(std::move(entry));
        return out;
    }
    static std::string field(const qor::json::dict& entry, const char* name)
    {
        return text(entry.get(name).get_string());
    }

    // The source asks for its settings through a callback that reads the fixture's member, so a
    // test can edit settings after this call and then announce it with settingsChanged(). Both
    // callbacks hold the fixture's address: the source must not outlive it.
    std::unique_ptr<CardDav> make()
    {
        auto source = std::make_unique<CardDav>(communicator, [this] { return settings; });
        source->setOwnerCallbacks([this](Source::Base*) { ++notices; }, {}, {});
        return source;
    }

    // The limit is counted in turns, 200 for a second, so the default of 20 allows 4000. It
    // returns false on a timeout instead of failing, which leaves the caller to wrap it in an
    // expectation.
    bool await(const std::function<bool()>& done, int32_t seconds = 20)
    {
        // Checked every few milliseconds too: the stand-in's record file changes without a message to the loop.
        for (int32_t i = 0; i < seconds * 200; ++i) {
            if (done())
                return true;
            if (clock) {
                clock->run_ready();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                qor::message_loop::dispatch_one(5);
            }
        }
        // One last look, for a condition that the final turn has just met.
        return done();
    }
    // Runs the loop for a while, for answers that must not come.
    void settle(int32_t ms = 300)
    {
        // Real time in both fixtures, and without an early exit: a test that expects silence pays
        // the full duration.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (clock)
                clock->run_ready();
            else
                qor::message_loop::dispatch_one(10);
        }
    }

    test::Await awaiter()
    {
        return [this](const std::function<bool()>& done) { return await(done); };
    }
    // Gives the result code and the number of contacts. Among the codes, 1 is success, 2 is a
    // refused login and 3 is another failure, as the table in FailuresAnswerWithTheirResult shows.
    std::pair<int32_t, int32_t> count(CardDav& source) { return test::askCount(source, awaiter()); }
    // A code of 0 marks "not answered yet", which works because the results are 1 to 3. A null
    // answer is turned into an empty map, so a test can look into it whatever the code was.
    std::pair<int32_t, ContactBlockChecksums> checksums(CardDav& source, const ContactBlockIds& ids)
    {
        std::pair<int32_t, ContactBlockChecksums> got{0, {}};
        EXPECT_TRUE(source.queryContactChecksums(
            {}, ids, [&got](Source::Base*, RequestResult result, qor::auto_ptr<ContactBlockChecksums> answer) {
                got = {result.code, answer ? *answer : ContactBlockChecksums()};
            }));
        EXPECT_TRUE(await([&] { return got.first != 0; }));
        return got;
    }
    std::pair<int32_t, ContactBlockSet> blocks(CardDav& source, const ContactBlockIds& ids)
    {
        return test::askBlocks(source, ids, awaiter());
    }
    // One poll, awaited until its PROPFIND has ended.
    void poll(CardDav& source)
    {
        // Taken before the timer call, because the record still holds the polls made earlier.
        // Waiting needs both halves: the new record shows that the request went out, and leaving
        // the fetching state shows that its answer was dealt with. A source with an empty URL
        // sends nothing and would run into the timeout here.
        const size_t before = requests("PROPFIND").size();
        source.onRefreshTimer();
        EXPECT_TRUE(await([&] { return requests("PROPFIND").size() > before && source.state() != Source::fetching; }));
    }
};
using CardDavStandInPeers = StandInFixture<false>;
using CardDavStandInClockedPeers = StandInFixture<true>;

// Adds up the contacts over the blocks; a block without a value counts as none.
int32_t contactsIn(const ContactBlockSet& set)
{
    int32_t n = 0;
    for (const auto& entry : set)
        n += entry.value ? entry.value->contacts.size() : 0;
    return n;
}

TEST_F(CardDavStandInPeers, SendsTheLiteralBodiesWithTheirHeaders)
{
    const std::string propfind = "<?xml version='1.0' encoding='utf-8'?><d:propfind xmlns:d='DAV:'><d:prop>"
                                 "<d:displayname /><d:sync-token /></d:prop></d:propfind>";
    const std::string query = "<?xml version='1.0' encoding='utf-8'?><card:addressbook-query xmlns:d='DAV:' "
                              "xmlns:card='urn:ietf:params:xml:ns:carddav'>    <d:prop>        <d:getetag />"
                              "          <card:address-data>              <card:prop name='UID'/>"
                              "          </card:address-data>    </d:prop>    <card:filter/></card:addressbook-query>";
    const std::string head = "<?xml version='1.0' encoding='utf-8'?><card:addressbook-multiget xmlns:d='DAV:' "
                             "xmlns:card='urn:ietf:params:xml:ns:carddav'>    <d:prop>        <d:getetag />        "
                             "<card:address-data content-type='text/vcard' />    </d:prop>\n";
    // The lengths pin the runs of spaces inside the literals, where a lost blank is hard to spot
    // in a failed text comparison.
    EXPECT_EQ(CardDav::propfindBody().size(), 128);
    EXPECT_EQ(CardDav::etagQueryBody().size(), 306);
    EXPECT_EQ(CardDav::multigetHead().size(), 226);
    EXPECT_EQ(text(CardDav::propfindBody()), propfind);
    EXPECT_EQ(text(CardDav::etagQueryBody()), query);
    EXPECT_EQ(text(CardDav::multigetHead()), head);

    serve({{"/book/a.vcf", "\"1\"", vcard("a")}, {"/book/b.vcf", "\"2\"", vcard("b")}});
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source), std::make_pair(1, 2));
    EXPECT_EQ(blocks(*source, idsOf({{0, 0}})).first, 1);
    poll(*source);
    const std::vector<qor::json::dict> sent = requests();
    // One listing, one multiget and one PROPFIND. The download reuses the listing that the count
    // has just made; a second listing in between would make this four.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(field(sent[0], "body"), query);
    // The multiget head leaves its root element open. The source appends one line per href in
    // listing order and then the closing tag.
    EXPECT_EQ(field(sent[1], "body"), head + "<d:href>/book/a.vcf</d:href>\n<d:href>/book/b.vcf</d:href>\n"
                                             "</card:addressbook-multiget>");
    EXPECT_EQ(field(sent[2], "body"), propfind);
    for (const qor::json::dict& request : sent) {
        EXPECT_EQ(field(request, "path"), "/book/");
        EXPECT_EQ(field(request, "depth"), "infinity");
        EXPECT_EQ(field(request, "contentType"), "text/xml; charset='UTF-8'");
        EXPECT_EQ(field(request, "userAgent"), "korvane");
    }
    EXPECT_EQ(field(sent[0], "method"), "REPORT");
    EXPECT_EQ(field(sent[2], "method"), "PROPFIND");
}

TEST_F(CardDavStandInPeers, AnEmptyUrlRefusesEveryQueryAndNeverPolls)
{
    settings.principalUrl = {};
    std::unique_ptr<CardDav> source = make();
    bool called = false;
    // Refused means that the call itself returns false. The callback must stay silent as well, and
    // since answers are posted, that can be told only after the loop has run for a while in
    // settle().
    EXPECT_FALSE(source->queryTotalContactCount({}, [&](Source::Base*, RequestResult, int32_t) { called = true; }));
    EXPECT_FALSE(source->queryContactChecksums(
        {}, idsOf({{0, 0}}),
        [&](Source::Base*, RequestResult, qor::auto_ptr<ContactBlockChecksums>) { called = true; }));
    EXPECT_FALSE(source->queryContactBlocks(
        idsOf({{0, 0}}), [&](Source::Base*, RequestResult, qor::auto_ptr<ContactBlockSet>) { called = true; }));
    source->onRefreshTimer();
    settle();
    EXPECT_FALSE(called);
    EXPECT_FALSE(source->isRequestPending());
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(source->state(), Source::idle);
}

TEST_F(CardDavStandInPeers, ListsEtagsWithoutQuotesAndAnswersFromAFreshList)
{
    // Seven cards go in and four are listed. The ones without a UID, without an etag and without
    // an href drop out, which leaves a, b, c and a2 in the order served.
    serve({{"/book/a.vcf", "\"abc\"", vcard("a", "FN:Ann\r\n")},
           {"/book/b.vcf", "\"\"", vcard("b")},
           {"/book/c.vcf", "'x'", vcard("c")},
           {"/book/noid.vcf", "\"n\"", vcard("")},
           {"/book/noetag.vcf", "", vcard("d")},
           {"", "\"h\"", vcard("e")},
           {"/book/a2.vcf", "\"abd\"", vcard("a")}});
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source), std::make_pair(1, 4));
    EXPECT_EQ(source->state(), Source::done);
    const qor::array<CardDav::ContactListEntry>& list = source->contactList();
    ASSERT_EQ(list.size(), 4);
    // The first of each pair is the etag used for the block id, the second the raw one kept as
    // checksum. A surrounding pair of double or single quotes is taken off, except for "\"\"",
    // which would be left empty and therefore stays as it is.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"abc", "\"abc\""}, {"\"\"", "\"\""}, {"x", "'x'"}, {"abd", "\"abd\""}};
    for (int32_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(text(list[i].etag), expected[size_t(i)].first);
        EXPECT_EQ(text(list[i].contact.get("checksum").get_string()), expected[size_t(i)].second);
        EXPECT_EQ(text(list[i].contact.get("src").get_string()), "dav");
        EXPECT_EQ(list[i].contact.get("avatar").kind(), qor::json::value_kind::null);
    }
    // Both cards with the UID "a" are listed; the store decides what that means.
    EXPECT_EQ(text(list[0].contact.get("contactId").get_string()), "a");
    EXPECT_EQ(text(list[3].contact.get("contactId").get_string()), "a");

    // Within 10 seconds, a count and checksums come from the list by posted answers, without a request.
    bool answeredAtOnce = false;
    int32_t answered = 0;
    EXPECT_TRUE(source->queryTotalContactCount({}, [&](Source::Base*, RequestResult result, int32_t n) {
        answered = n;
        EXPECT_EQ(result.code, 1);
    }));
    // Read before the loop gets a turn. A callback run inside the query would have set answered to
    // 4 already, and a store that calls the source would be entered again in the middle of its own
    // call.
    answeredAtOnce = answered != 0;
    EXPECT_TRUE(await([&] { return answered != 0; }));
    EXPECT_FALSE(answeredAtOnce);
    EXPECT_EQ(answered, 4);
    // The asked id has the value 0, yet the blocks of the three etags are expected in the answer.
    // The ids set the width, here 8 bits, and do not filter the checksums.
    const auto [code, sums] = checksums(*source, idsOf({{0, 8}}));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(requests("REPORT").size(), 1u);
    // The block of a card follows the SHA-1 of its etag without quotes.
    const ContactBlockId ofAbc = ContactBlockId::fromHexKey(view(sha1Key("abc")), 8);
    EXPECT_TRUE(sums.contains(ofAbc));
    EXPECT_TRUE(sums.contains(ContactBlockId::fromHexKey(view(sha1Key("\"\"")), 8)));
    EXPECT_TRUE(sums.contains(ContactBlockId::fromHexKey(view(sha1Key("x")), 8)));
    // No ids: an empty answer, posted, with success.
    const auto [none, empty] = checksums(*source, {});
    EXPECT_EQ(none, 1);
    EXPECT_TRUE(empty.empty());
}

TEST_F(CardDavStandInPeers, RefusesAQueryWhileOneIsPendingAndCancelsWithoutAnswers)
{
    serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, R"({"mode": "repeat"})");
    std::unique_ptr<CardDav> source = make();
    // The accepted query adds 1 and the refused ones add 100, so a wrong total tells which
    // callback ran.
    int32_t calls = 0;
    EXPECT_TRUE(source->queryTotalContactCount({}, [&](Source::Base*, RequestResult, int32_t) { ++calls; }));
    EXPECT_TRUE(source->isRequestPending());
    EXPECT_FALSE(source->queryTotalContactCount({}, [&](Source::Base*, RequestResult, int32_t) { calls += 100; }));
    EXPECT_FALSE(source->queryContactBlocks(
        idsOf({{0, 0}}), [&](Source::Base*, RequestResult, qor::auto_ptr<ContactBlockSet>) { calls += 100; }));
    // The 10 000 responses for one href take a while to read: cancelled during the parse, nothing answers.
    ASSERT_TRUE(await([&] { return source->isParsing(); }));
    source->cancelRequest();
    EXPECT_FALSE(source->isRequestPending());
    // Long enough for an abandoned parse to end and try to deliver its result, which must then be
    // dropped.
    settle(1000);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(source->isParsing());
    // Asked again, every response is listed.
    EXPECT_EQ(count(*source), std::make_pair(1, 10'000));
}

TEST_F(CardDavStandInPeers, AcceptsTheMultistatusOfDavUnderAnyPrefixAndCase)
{
    serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, R"({"root": "x:MULTISTATUS"})");
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source), std::make_pair(1, 1));
}

TEST_F(CardDavStandInPeers, FailuresAnswerWithTheirResult)
{
    struct Row
    {
        const char* script;
        const char* path;
        const char* password;
        int32_t result;
    };
    // The result column separates a refused login (2) from other trouble (3), whether the latter
    // is a server error or an unusable body. The two hop rows enclose a limit: 5 still reaches the
    // book, 6 does not.
    const Row rows[] = {
        {R"({"user": "alice", "password": "pw"})", "/book/", "pw", 1},
        {R"({"user": "alice", "password": "pw"})", "/book/", "wrong", 2},
        {R"({"reportStatus": 401})", "/book/", "pw", 2},
        {R"({"reportStatus": 500})", "/book/", "pw", 3},
        {R"({"mode": "notxml"})", "/book/", "pw", 3},
        {R"({"mode": "deep"})", "/book/", "pw", 3},
        {R"({"mode": "huge"})", "/book/", "pw", 3},
        {"{}", "/hop/5/", "pw", 1},
        {"{}", "/hop/6/", "pw", 3},
    };
    for (const Row& row : rows) {
        serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, row.script);
        settings.principalUrl = qor::string(view(root() + row.path));
        settings.password = row.password;
        // A new source for each row, so neither a fresh list nor a failed state from the row
        // before can decide the result.
        std::unique_ptr<CardDav> source = make();
        const std::pair<int32_t, int32_t> got = count(*source);
        EXPECT_EQ(got.first, row.result) << row.script << " " << row.path;
        EXPECT_EQ(source->state(), row.result == 1 ? Source::done : Source::failed) << row.script;
        // A failure is answered and leaves the source free for the next query.
        EXPECT_FALSE(source->isRequestPending());
    }
}

TEST_F(CardDavStandInPeers, ARedirectToAnotherHostCarriesNoCredentials)
{
    serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, R"({"user": "alice", "password": "pw"})");
    settings.principalUrl = qor::string(view(root() + "/away"));
    std::unique_ptr<CardDav> source = make();
    // The book wants a login and the second host is sent none, so the query ends as a refused
    // login and not as a success.
    EXPECT_EQ(count(*source).first, 2);
    const std::vector<qor::json::dict> sent = requests();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(field(sent[1], "host"), "127.0.0.1:" + std::to_string(service.port()));
    EXPECT_NE(field(sent[1], "authorization"), "");
    for (size_t i = 2; i < sent.size(); ++i) {
        EXPECT_EQ(field(sent[i], "host"), "localhost:" + std::to_string(service.port()));
        EXPECT_EQ(field(sent[i], "authorization"), "");
    }
}

TEST_F(CardDavStandInPeers, ABadUrlFailsItsQueryAndLeavesTheSourceFree)
{
    // The bracket of the address is not closed, so the URL cannot be parsed. Unlike an empty URL,
    // which refuses the query, this one is answered with result 3.
    settings.principalUrl = "http://[bad/";
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source).first, 3);
    EXPECT_EQ(source->state(), Source::failed);
    EXPECT_FALSE(source->isRequestPending());
    serve({{"/book/a.vcf", "\"1\"", vcard("a")}});
    settings.principalUrl = qor::string(view(root() + "/book/"));
    source->settingsChanged();
    EXPECT_EQ(count(*source), std::make_pair(1, 1));
}

TEST_F(CardDavStandInPeers, SuspendCancelsARequestTheServerNeverAnswers)
{
    serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, R"({"mode": "stall"})");
    std::unique_ptr<CardDav> source = make();
    bool called = false;
    EXPECT_TRUE(source->queryTotalContactCount({}, [&](Source::Base*, RequestResult, int32_t) { called = true; }));
    ASSERT_TRUE(await([&] { return !requests("REPORT").empty(); }));
    source->suspend();
    EXPECT_FALSE(source->isRequestPending());
    EXPECT_TRUE(source->refreshTimer().isPaused());
    settle(500);
    EXPECT_FALSE(called);
}

TEST_F(CardDavStandInPeers, DownloadsTheAskedBlocksWithEscapedHrefs)
{
    std::vector<Card> cards;
    for (int32_t i = 0; i < 16; ++i)
        cards.push_back({"/book/c" + std::to_string(i) + ".vcf", "\"e" + std::to_string(i) + "\"",
                         vcard("u" + std::to_string(i),
                               "FN:Card " + std::to_string(i) + "\r\nTEL:+4930" + std::to_string(i) + "\r\n")});
    cards[0].href = "/book/a&b.vcf";
    cards[1].href = "/book/<x>.vcf";
    cards[2].href = "/book/</d:href><d:href>/etc.vcf";
    serve(cards);
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source), std::make_pair(1, 16));
    const ContactBlockIds all = ContactBlockId::allForBits(3);
    const ContactBlockChecksums listed = checksums(*source, all).second;

    // One block of eight: only its cards are fetched.
    const ContactBlockId one = ContactBlockId::fromHexKey(view(sha1Key("e0")), 3);
    std::vector<std::string> inOne;
    // Repeats the source's own sorting: the quotes come off, "\"e0\"" of length 4 giving substr(1,
    // 2), and the bare etag is hashed.
    for (const Card& card : cards)
        if (ContactBlockId::fromHexKey(view(sha1Key(card.etag.substr(1, card.etag.size() - 2))), 3) == one)
            inOne.push_back(card.href);
    auto [code, set] = blocks(*source, idsOf({one}));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(contactsIn(set), int32_t(inOne.size()));
    ASSERT_TRUE(set.contains(one));
    // The checksum of a downloaded block must equal the one from the listing, because a store
    // compares the two to decide which blocks it lacks.
    EXPECT_EQ(text(set.find_entry(one)->value->checksum), text(listed.find_entry(one)->value));
    const std::vector<qor::json::dict> multigets = requests("REPORT");
    ASSERT_EQ(multigets.size(), 2u);
    // The body stayed well-formed (the stand-in parsed it) and named the hrefs as they are.
    EXPECT_EQ(multigets[1].get("status").get_int64(), 207);
    std::vector<std::string> seen;
    for (const qor::json::value& href : multigets[1].get("hrefs").get_array())
        seen.push_back(text(href.get_string()));
    // Compares the order too: the multiget names the hrefs as the listing had them.
    EXPECT_EQ(seen, inOne);

    // Within 10 seconds of that download, count and checksums still come from the whole listing.
    EXPECT_EQ(count(*source), std::make_pair(1, 16));
    EXPECT_EQ(text(qor::json::writer(checksums(*source, all).second.toJson(), "").text()),
              text(qor::json::writer(listed.toJson(), "").text()));
    EXPECT_EQ(requests("REPORT").size(), 2u);

    // Blocks that hold no listed card send no multiget and answer an empty set.
    ContactBlockIds unused;
    // Dropping the low 5 of 8 bits gives the 3-bit block around an id, for example 169 >> 5 = 5.
    // If that wider block holds no card, neither does the narrow one.
    for (const ContactBlockId& id : ContactBlockId::allForBits(8))
        if (!listed.contains(ContactBlockId{id.value >> 5, 3}))
            unused.insert(id);
    // With cards in all eight wide blocks there is no unused id, and this part is skipped.
    if (!unused.empty()) {
        auto [emptyCode, emptySet] = blocks(*source, unused);
        EXPECT_EQ(emptyCode, 1);
        EXPECT_TRUE(emptySet.empty());
        EXPECT_EQ(requests("REPORT").size(), 2u);
    }
}

TEST_F(CardDavStandInPeers, InlinePhotosAreHandedOutOnce)
{
    // The length is given because the text is binary: 4 bytes of header and 8 of "jpegdata" make
    // 12. The escape \xE0 ends before the j, which is not a hex digit.
    const std::string jpeg("\xFF\xD8\xFF\xE0jpegdata", 12);
    qor::string encoded;
    qor::base64::append_encoded(
        encoded,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(jpeg.data()), int32_t(jpeg.size())),
        qor::base64::standard_alphabet);
    serve({{"/book/a.vcf", "\"1\"", vcard("a", "PHOTO;ENCODING=b;TYPE=JPEG:" + text(encoded) + "\r\n")},
           {"/book/b.vcf", "\"2\"", vcard("b", "PHOTO;VALUE=uri:http://example.com/b.png\r\n")},
           {"/book/c.vcf", "\"3\"", vcard("c", "PHOTO;ENCODING=b:R0lGODlh\r\n")}});
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source), std::make_pair(1, 3));
    // A listing brings no photos; the cache is filled by the download. It then gets an entry for
    // each of the three cards, even though b and c yield no image when asked.
    EXPECT_TRUE(source->avatarCache().empty());
    auto [code, set] = blocks(*source, idsOf({{0, 0}}));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(contactsIn(set), 3);
    EXPECT_EQ(source->avatarCache().size(), 3u);

    struct Answer
    {
        int32_t calls = 0;
        int32_t result = 0;
        std::string contactId;
        std::string bytes;
    };
    // The reply writes into the Answer by reference, so an Answer has to live until its reply has
    // run or been cancelled.
    const auto ask = [&](const char* id, Answer& answer) {
        qor::json::dict contact;
        contact["contactId"] = id;
        EXPECT_TRUE(
            source->queryAvatar(contact, [&answer](Source::Base*, RequestResult result, const qor::string& contactId,
                                                   qor::auto_ptr<AvatarImage> small, qor::auto_ptr<AvatarImage> large) {
                ++answer.calls;
                answer.result = result.code;
                answer.contactId = text(contactId);
                if (small)
                    answer.bytes.assign(reinterpret_cast<const char*>(small->data.data()), size_t(small->data.size()));
                EXPECT_FALSE(large);
            }));
    };
    Answer first, second, byUri, gif;
    ask("a", first);
    EXPECT_TRUE(await([&] { return first.calls == 1; }));
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.bytes, jpeg);
    ask("a", second);
    ask("b", byUri);
    // The second query replaced the callback before the first reply ran: that reply, for "a", reaches it.
    EXPECT_TRUE(await([&] { return byUri.calls == 1; }));
    settle();
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(byUri.calls, 1);
    // The image of "a" left the cache with the first answer, so asking again finds nothing and
    // gives 3.
    EXPECT_EQ(byUri.result, 3);
    EXPECT_EQ(byUri.contactId, "a");
    ask("c", gif);
    EXPECT_TRUE(await([&] { return gif.calls == 1; }));
    EXPECT_EQ(gif.result, 3);
    // An empty callback is taken too, and a cancelled reply never runs.
    EXPECT_TRUE(source->queryAvatar({}, {}));
    Answer cancelled;
    ask("b", cancelled);
    EXPECT_TRUE(source->isAvatarRequestPending());
    source->cancelAvatarRequests();
    settle();
    EXPECT_EQ(cancelled.calls, 0);
}

TEST_F(CardDavStandInPeers, AFiftyMegabytePhotoIsDownloadedAndCached)
{
    serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, R"({"mode": "bigphoto"})");
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source), std::make_pair(1, 1));
    std::pair<int32_t, ContactBlockSet> got;
    got.first = 0;
    // Asked directly and not through blocks(), whose awaiter stops after the default 20 seconds;
    // the wait below allows 120.
    ASSERT_TRUE(source->queryContactBlocks(idsOf({{0, 0}}),
                                           [&got](Source::Base*, RequestResult r, qor::auto_ptr<ContactBlockSet> s) {
                                               got.first = r.code;
                                               got.second = std::move(*s);
                                           }));
    ASSERT_TRUE(await([&] { return got.first != 0; }, 120));
    EXPECT_EQ(got.first, 1);
    ASSERT_EQ(source->avatarCache().size(), 1u);
    const CardDav::AvatarCacheEntry& entry = source->avatarCache().begin()->second;
    ASSERT_TRUE(entry.image);
    EXPECT_EQ(entry.image->type, AvatarImage::jpeg);
    // 4 + 37 × 1,048,576 = 38,797,316 bytes. Base64 makes 4 characters of every 3 bytes, about
    // 51.7 million, which is the size the test is named for.
    EXPECT_EQ(entry.image->data.size(), 4 + (37 << 20));
}

TEST_F(CardDavStandInClockedPeers, PhotosNotAskedForGoAtThePollAfter120Seconds)
{
    serve({{"/book/a.vcf", "\"1\"", vcard("a", "PHOTO;ENCODING=b:/9j/4AAQ\r\n")}});
    // Two polls of 61 seconds end at 122, just past the 120 after which a photo may go, while the
    // first at 61 is well before. An interval of 60 would land exactly on the limit.
    settings.refreshSeconds = 61;
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source).first, 1);
    EXPECT_EQ(blocks(*source, idsOf({{0, 0}})).first, 1);
    ASSERT_EQ(source->avatarCache().size(), 1u);
    clock->advance(std::chrono::seconds(61));
    // The poll is started by the source's own timer here, so the test waits for its record and its
    // end by hand instead of calling poll().
    EXPECT_TRUE(await([&] { return requests("PROPFIND").size() == 1 && source->state() != Source::fetching; }));
    EXPECT_EQ(source->avatarCache().size(), 1u);
    clock->advance(std::chrono::seconds(61));
    EXPECT_TRUE(await([&] { return requests("PROPFIND").size() == 2 && source->state() != Source::fetching; }));
    EXPECT_TRUE(source->avatarCache().empty());
}

TEST_F(CardDavStandInPeers, SyncTokensNoticeChanges)
{
    struct Poll
    {
        const char* token;
        int32_t status;
    };
    struct Row
    {
        const char* name;
        std::vector<Poll> polls;
        int32_t notices;
        const char* token;
    };
    // The notices follow from comparing a token with the one stored before: four different tokens
    // give 3, since the first has nothing to differ from. Any difference counts, so going back
    // from t5 to t1 is a change as well.
    const Row rows[] = {
        {"the first poll only stores", {{"t1", 207}}, 0, "t1"},
        {"an unchanged token", {{"t1", 207}, {"t1", 207}, {"t1", 207}}, 0, "t1"},
        {"a changed token", {{"t1", 207}, {"t2", 207}}, 1, "t2"},
        {"a token that becomes empty", {{"t1", 207}, {"", 207}}, 1, ""},
        {"a reset token", {{"t5", 207}, {"t1", 207}, {"t1", 207}}, 1, "t1"},
        {"a token changing every poll", {{"a", 207}, {"b", 207}, {"c", 207}, {"d", 207}}, 3, "d"},
        {"403 keeps the token", {{"t1", 207}, {"t2", 403}}, 0, "t1"},
        {"404 keeps the token", {{"t1", 207}, {"t2", 404}}, 0, "t1"},
    };
    for (const Row& row : rows) {
        serve({{"/book/a.vcf", "\"1\"", vcard("a")}});
        std::unique_ptr<CardDav> source = make();
        notices = 0;
        for (const Poll& step : row.polls) {
            // Builds, for example, {"token": "t2", "propfindStatus": 403}.
            serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, std::string(R"({"token": ")") + step.token +
                                                              R"(", "propfindStatus": )" + std::to_string(step.status) +
                                                              "}");
            // Makes the list fresh before the poll, so that a parse time of 0 afterwards can only
            // come from that poll. After a step that reported a change, this count has to ask the
            // server again.
            EXPECT_EQ(count(*source).first, 1) << row.name;
            EXPECT_NE(source->lastParseTime(), 0) << row.name;
            const int32_t before = notices;
            poll(*source);
            // Holds for the 403 and 404 rows too: a refused poll does not put the source into the
            // failed state.
            EXPECT_EQ(source->state(), Source::done) << row.name;
            // A change resets the list's freshness, so that the store's refresh lists the book again.
            EXPECT_EQ(source->lastParseTime() == 0, notices > before) << row.name;
        }
        EXPECT_EQ(notices, row.notices) << row.name;
        EXPECT_EQ(text(source->syncToken()), row.token) << row.name;
    }
}

TEST_F(CardDavStandInPeers, SettingsChangesRearmAndNotifyKeepingWhatIsKnown)
{
    serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, R"({"token": "t1"})");
    settings.refreshSeconds = 180;
    std::unique_ptr<CardDav> source = make();
    EXPECT_EQ(count(*source).first, 1);
    poll(*source);
    // Nothing differs yet, so the call must not notify.
    source->settingsChanged();
    settle();
    EXPECT_EQ(notices, 0);
    settings.refreshSeconds = 60;
    source->settingsChanged();
    EXPECT_EQ(source->refreshTimer().interval(), 60);
    // The timer takes the new interval at once, but the notice is posted: it is still 0 here and
    // arrives when the loop runs.
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(await([&] { return notices == 1; }));
    settings.principalUrl = qor::string(view(root() + "/other/"));
    source->settingsChanged();
    EXPECT_TRUE(await([&] { return notices == 2; }));
    // A new URL is reported but clears nothing: the token and the list of the old book stay until
    // new answers replace them.
    EXPECT_EQ(text(source->syncToken()), "t1");
    EXPECT_EQ(source->contactList().size(), 1);
    EXPECT_EQ(text(source->settings().principalUrl), root() + "/other/");
}

// The store over the source: it lists, downloads the blocks it lacks, and settles after cards change on the server.
struct CardDavStorePeers : CardDavStandInPeers
{
    // The preference files lie below this folder, so it has to be declared before them.
    qor::test::temp_folder home;
    test::StoreFiles files{PreferenceKeys::test::pathOf(home.root() / "contacts")};
    qor_test::incident_recorder log;
    // Set by open() and owned by the store it returns; valid only while that store lives.
    CardDav* source = nullptr;

    qor::auto_ptr<PersistentStorage> open()
    {
        Softphone::Contacts::Storage::Sources sources;
        // The plain pointer is kept before release() passes the ownership on, since the tests
        // still need the source to poll it and to look at its state.
        std::unique_ptr<CardDav> made = make();
        source = made.get();
        sources.push_back(qor::auto_ptr<Source::Base>(made.release()));
        return qor::auto_ptr<PersistentStorage>(new PersistentStorage(
            std::move(sources), files.folder(), files.sortOrder, files.storageLocale, nullptr, 2));
    }
    // The contact count alone could be right while a request is still running, so the source must
    // be idle and done as well.
    bool refreshed(PersistentStorage& store, int32_t contacts)
    {
        return await([&] {
            return !source->isRequestPending() && source->state() == Source::done &&
                   store.contactCount("dav") == contacts;
        });
    }
};

TEST_F(CardDavStorePeers, SettlesAfterEditsAndDeletions)
{
    std::vector<Card> cards;
    for (int32_t i = 0; i < 16; ++i)
        cards.push_back({"/book/c" + std::to_string(i) + ".vcf", "\"e" + std::to_string(i) + "\"",
                         vcard("u" + std::to_string(i), "FN:Card " + std::to_string(i) + "\r\n")});
    // Edited between the listing and the download.
    cards[3].multigetEtag = "\"e3b\"";
    cards[3].multigetVcard = vcard("u3", "FN:Edited\r\n");
    serve(cards, R"({"token": "t1"})");
    qor::auto_ptr<PersistentStorage> store = open();
    store->refreshSource("dav");
    ASSERT_TRUE(refreshed(*store, 16));
    // The store sorts the 16 cards by 3 bits, so the 3-bit ids used below are its own blocks.
    EXPECT_EQ(store->blockBits("dav"), 3);
    // The first poll merely stores the token t1. Without it, t2 would be the first token seen and
    // would report no change.
    poll(*source);

    // The edit is listed now: the next poll's refresh leaves the store holding what the server holds.
    cards[3] = {cards[3].href, "\"e3b\"", vcard("u3", "FN:Edited\r\n")};
    serve(cards, R"({"token": "t2"})");
    poll(*source);
    ASSERT_TRUE(refreshed(*store, 16));
    const qor::json::dict* edited = store->contactById("dav", "u3");
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(text(edited->get("displayName").get_string()), "Edited");
    EXPECT_EQ(text(edited->get("checksum").get_string()), "\"e3b\"");
    const ContactBlockChecksums listed = checksums(*source, ContactBlockId::allForBits(3)).second;
    // Equal checksums block by block mean that the store would find nothing left to download.
    for (const auto& entry : listed)
        EXPECT_EQ(text(store->blockStorage("dav")->blockChecksum(entry.key)), text(entry.value));

    // Every card of one block goes on the server: the store drops them at the next refresh.
    const ContactBlockId gone = ContactBlockId::fromHexKey(view(sha1Key("e5")), 3);
    std::vector<Card> kept;
    for (const Card& card : cards) {
        const std::string etag = card.etag.substr(1, card.etag.size() - 2);
        if (!(ContactBlockId::fromHexKey(view(sha1Key(etag)), 3) == gone))
            kept.push_back(card);
    }
    // At least card 5 is gone, as the block was chosen by its etag. Neighbours that share the
    // block go with it, hence the count from kept and not a fixed 15.
    ASSERT_LT(kept.size(), cards.size());
    serve(kept, R"({"token": "t3"})");
    poll(*source);
    ASSERT_TRUE(refreshed(*store, int32_t(kept.size()))) << store->contactCount("dav");
    EXPECT_EQ(store->contactById("dav", "u5"), nullptr);
}

TEST_F(CardDavStorePeers, TwoCardsOfOneUidAreRefusedByTheStore)
{
    serve({{"/book/a.vcf", "\"1\"", vcard("a")},
           {"/book/a2.vcf", "\"2\"", vcard("a")},
           {"/book/b.vcf", "\"3\"", vcard("b")}});
    qor::auto_ptr<PersistentStorage> store = open();
    store->refreshSource("dav");
    EXPECT_TRUE(
        await([&] { return test::loggedText(log).find("Inconsistency in contact indexes") != std::string::npos; }));
    // None of the three cards is kept, not even b, whose UID is unique: the store turns down the
    // answer as a whole.
    EXPECT_TRUE(refreshed(*store, 0));
}

TEST_F(CardDavStorePeers, ATokenChangingAtEveryPollIsThrottled)
{
    qor::auto_ptr<PersistentStorage> store = open();
    // Serves a new token at each turn until the store logs its complaint, with 40 turns as the
    // limit. The first token is only stored, so changes begin with t1.
    for (int32_t i = 0; i < 40 && test::loggedText(log).find("keeps changing") == std::string::npos; ++i) {
        serve({{"/book/a.vcf", "\"1\"", vcard("a")}}, R"({"token": "t)" + std::to_string(i) + R"("})");
        // A refresh set off by the previous change may still be running; the poll starts after it
        // has ended.
        ASSERT_TRUE(await([&] { return !source->isRequestPending(); }));
        poll(*source);
    }
    EXPECT_NE(test::loggedText(log).find("Contact Source \"dav\" keeps changing"), std::string::npos);
}
} // namespace

namespace
{
// The context's factory makes "dav" over its settings providers, which read the "cardDav…" keys.
TEST(CardDavFactory, TheContextMakesTheSourceOverTheCardDavKeys)
{
    Registrator::test::Engine engine;
    // The providers have to exist before the source is made, because the factory builds "dav" over
    // them.
    engine.context.createSettingsProviders();
    engine.settings().setValue("cardDavPrincipalUrl", "https://dav.example.com/book/");
    engine.settings().setValue("cardDavUsername", "ann");
    // Stored as text and expected back as the number 0, so the conversion is covered too.
    engine.settings().setValue("cardDavRefresh", "0");
    const qor::auto_ptr<Source::Base> made = engine.context.createContactSource("dav");
    ASSERT_TRUE(made);
    EXPECT_EQ(std::string(made->name().c_str()), "dav");
    made->settingsChanged();
    const auto* source = dynamic_cast<const Source::CardDav*>(made.get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(std::string(source->settings().principalUrl.c_str()), "https://dav.example.com/book/");
    EXPECT_EQ(std::string(source->settings().username.c_str()), "ann");
    EXPECT_EQ(source->settings().refreshSeconds, 0);
}
} // namespace
