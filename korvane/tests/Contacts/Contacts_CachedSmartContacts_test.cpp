// The cached smart-contacts list: what it reads from its file and what its lookups answer.
#include "Contacts/Contacts_CachedSmartContacts.h"

#include "Contacts_TestSource.h"
#include "CountryCode_TestDetector.h"
#include "Index/Index_ContactIndex.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestEngine.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::CachedSmartContacts;

// Each test saves a JSON document as BSON in a temporary folder, lets a CachedSmartContacts read
// it, and checks the lookups in both directions: number to entry, and address to number. The first
// test creates no engine, so numbers are matched as written. The second adds an engine whose
// detector turns national numbers into international ones. The third fills the engine's contact
// index first and waits until it is idle, because the cache is then expected to hold its links to
// local contacts without a call to rebuildMatches().
std::string textOf(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

qor::filesystem2::path fileIn(const qor::test::temp_folder& folder, const char* name)
{
    qor::filesystem2::path out;
    out.parse_utf8(qor::array_const_ref<char>(folder.path(name).c_str()));
    return out;
}

TEST(CachedSmartContacts, LookupsOverTheCachedDocument)
{
    qor::test::temp_folder folder;
    qor::json::value document;
    ASSERT_TRUE(document.parse("{\"smartContacts\": {"
                               "\"+15550001\": {\"uri\": \"sip:alice@one.example.com\", \"contactIds\": [\"c9\"]},"
                               "\"+15550002\": {\"uri\": \"sip:bob@example.com\"},"
                               "\"+15550003\": {\"uri\": \"sip:alice@example.com\"},"
                               "\"+15550004\": \"not an entry\"}, \"checksum\": \"c1\"}"));
    // The file must be complete before the cache is built, as the path is the only thing the cache
    // gets.
    ASSERT_TRUE(qor::bson::save_file(fileIn(folder, "sc.bson"), document));
    CachedSmartContacts cache(fileIn(folder, "sc.bson"));

    // Entries are dictionaries without the links of an earlier index.
    const qor::json::dict* alice = cache.findSmartContact(qor::dialable_address::parse("+1 555 0001"));
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->find("contactIds"), nullptr);
    EXPECT_EQ(textOf(alice->get("uri").get_string()), "sip:alice@one.example.com");
    // The value in the file is a string, yet the number keeps an entry. A non-null result
    // therefore says that the number is listed, not that the entry has a uri.
    ASSERT_NE(cache.findSmartContact(qor::dialable_address::parse("+15550004")), nullptr);
    EXPECT_EQ(cache.findSmartContact(qor::dialable_address::parse("+15559999")), nullptr);
    // This address is the uri of +15550003, but findSmartContact goes by the number alone;
    // numberForAddress answers the opposite direction.
    EXPECT_EQ(cache.findSmartContact(qor::dialable_address::parse("sip:alice@example.com")), nullptr);
    EXPECT_EQ(cache.findSmartContact(qor::dialable_address()), nullptr);

    struct Case
    {
        const char* address;
        const char* number;
    };
    // Without an exact uri match the user part decides, ignoring case: ALICE at another host fits
    // both +15550001 and +15550003, and the first is returned. A bare "bob" has no host and is
    // matched the same way. No match, like an empty address, gives an address whose text is empty.
    const Case cases[] = {
        // An exact match beats an earlier one of the same user part.
        {"sip:alice@example.com", "+15550003"},
        {"sip:ALICE@elsewhere.example.com", "+15550001"},
        {"bob", "+15550002"},
        {"sip:carol@example.com", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(cache.numberForAddress(qor::dialable_address::parse(c.address)).text()), c.number)
            << c.address;
    // With no contact index there is nothing to link to, and the "c9" from the file does not count
    // as a match. The file holds no refresh time either, hence 0.
    EXPECT_TRUE(cache.matchedContacts().empty());
    EXPECT_EQ(cache.lastRefresh(), 0);

    // A file that holds no document gives an empty cache.
    CachedSmartContacts missing(fileIn(folder, "none.bson"));
    EXPECT_TRUE(missing.document().empty());
    EXPECT_EQ(missing.numberForAddress(qor::dialable_address::parse("bob")).kind(), qor::dialable_address::empty);
}

// The lookups the engine's detector and preferences take part in, and a list of the wrong kind.
TEST(CachedSmartContacts, NumbersThroughTheDetectorAndThePermission)
{
    // Declared before the cache, the engine is destroyed after it.
    Registrator::test::Engine engine;
    // The detector knows just these two spellings, both leading to +49301234; a national number
    // outside the table stays unresolved.
    engine.context.setCountryCodeDetector(qor::auto_ptr<Softphone::CountryCode::Detector>(
        new Softphone::CountryCode::test::TableDetector({{"0301234", "+49301234"}, {"0049301234", "+49301234"}})));
    qor::test::temp_folder folder;
    qor::json::value document;
    ASSERT_TRUE(document.parse("{\"smartContacts\": {\"+49301234\": {\"uri\": \"sip:d@example.com\"},"
                               " \"+4930999\": [1], \"+4930888\": 5}}"));
    ASSERT_TRUE(qor::bson::save_file(fileIn(folder, "sc.bson"), document));
    CachedSmartContacts cache(fileIn(folder, "sc.bson"));

    struct Lookup
    {
        const char* address;
        bool found;
    };
    // "030 1234" is found in two steps: the space does not count, and the table turns 0301234 into
    // +49301234, the listed key. "0309999" has no row in the table and so reaches no entry.
    const Lookup lookups[] = {
        {"+49301234", true}, {"030 1234", true}, {"0049301234", true}, {"sip:d@example.com", false},
        {"", false},         {"0309999", false}, {"+4930999", true},   {"+4930888", true},
    };
    // Members of the wrong kind became empty entries when the cache was read.
    for (const Lookup& l : lookups)
        EXPECT_EQ(cache.findSmartContact(qor::dialable_address::parse(l.address)) != nullptr, l.found) << l.address;

    struct Permission
    {
        const char* value;
        bool permitted;
    };
    const Permission permissions[] = {{"on", true}, {"ON", true},   {"1", true},
                                      {"", false},  {"yes", false}, {"0", false}};
    for (const Permission& p : permissions) {
        // The setting changes while the same cache lives on, so isPermitted() has to follow the
        // current value and not one remembered from construction.
        engine.settings().setValue("smartContactsPermitted", p.value);
        EXPECT_EQ(cache.isPermitted(), p.permitted) << p.value;
    }

    // A list that is no dictionary is replaced by an empty one; a document without one keeps none.
    qor::json::value listed;
    // The array holds the very number looked up below, to show that array elements are not taken
    // for entries.
    ASSERT_TRUE(listed.parse("{\"smartContacts\": [\"+49301234\"], \"checksum\": \"c\"}"));
    ASSERT_TRUE(qor::bson::save_file(fileIn(folder, "array.bson"), listed));
    CachedSmartContacts wrong(fileIn(folder, "array.bson"));
    EXPECT_EQ(wrong.document().get("smartContacts").kind(), qor::json::value_kind::dict);
    EXPECT_TRUE(wrong.document().get("smartContacts").get_dict().empty());
    EXPECT_EQ(wrong.findSmartContact(qor::dialable_address::parse("+49301234")), nullptr);
    qor::json::value unlisted;
    ASSERT_TRUE(unlisted.parse("{\"checksum\": \"c\"}"));
    ASSERT_TRUE(qor::bson::save_file(fileIn(folder, "none.bson"), unlisted));
    EXPECT_EQ(CachedSmartContacts(fileIn(folder, "none.bson")).document().find("smartContacts"), nullptr);
}

// The links to local contacts, over the engine's real index of 10^4 contacts: a contact with two listed numbers, a
// number two contacts hold, 5 000 listed numbers at once, and links rebuilt from nothing each time.
TEST(CachedSmartContacts, NumbersAreLinkedToTheContactsThatHoldThem)
{
    using Softphone::Contacts::test::TestSource;
    Registrator::test::Engine engine;
    TestSource* ws = nullptr;
    // The source is handed over to the caller; ws is a plain pointer kept to script it later.
    // Factory and source type must both be set before the storage is created.
    engine.context.contactSources = [&ws](const std::string&) {
        ws = new TestSource("ws");
        // Count requests are parked during start-up, so the source does not report a book before
        // its contacts are in place.
        ws->script[TestSource::count].mode = TestSource::Mode::park;
        return qor::auto_ptr<Softphone::Contacts::Source::Base>(ws);
    };
    engine.settings().setValue("contactSourceType", "ws");
    engine.context.createContactsStorage();
    engine.context.applicationDidBecomeActive();
    auto* index = dynamic_cast<Softphone::Index::ContactIndex*>(engine.context.getContactIndex());
    ASSERT_NE(index, nullptr);
    ASSERT_NE(ws, nullptr);

    // Builds a contact from JSON text: contact("x1", {"+15550003"}) gets the name "Person x1" and
    // one entry, e0. Nothing is escaped, so ids and numbers must not contain quotes or
    // backslashes.
    const auto contact = [](const std::string& id, std::vector<std::string> numbers) {
        std::string entries;
        for (size_t i = 0; i < numbers.size(); ++i)
            entries += std::string(i ? "," : "") + R"({"entryId":"e)" + std::to_string(i) + R"(","uri":")" +
                       numbers[i] + "\"}";
        qor::json::value parsed;
        EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(
            (R"({"contactId":")" + id + R"(","displayName":"Person )" + id + R"(","contactEntries":[)" + entries + "]}")
                .c_str())));
        return parsed.as_dict();
    };
    ws->script[TestSource::count].mode = TestSource::Mode::answer;
    ws->cancelRequest();
    // p0 to p9999 hold +4930100000 to +4930109999, one number each.
    for (int i = 0; i < 10'000; ++i)
        ws->contacts.push_back(contact("p" + std::to_string(i), {"+4930" + std::to_string(100'000 + i)}));
    ws->contacts.push_back(contact("both", {"+15550001", "+15550002"}));
    ws->contacts.push_back(contact("x1", {"+15550003"}));
    ws->contacts.push_back(contact("x2", {"+15550003"}));
    // Taken before the notification, since an index that has not begun its work is idle too.
    // Waiting for idleness alone could end before the new contacts are indexed.
    const int32_t jobs = index->startedJobs();
    ws->notifyContactsChanged(true);
    ASSERT_TRUE(qor::message_loop::run_until(
        qor::callback<bool()>([&] { return index->startedJobs() > jobs && index->isIdle(); }), 120'000));

    std::string list = R"("+15550001": {"uri": "sip:a@h"}, "+15550002": {"uri": "sip:b@h", "contactIds": ["old"]},)"
                       R"( "+15550003": {}, "+15559999": {})";
    // Lists the even numbers only, those of p0, p2 and so on up to p9998; the odd contacts stay
    // unlisted.
    for (int i = 0; i < 5'000; ++i)
        list += R"(, "+4930)" + std::to_string(100'000 + i * 2) + R"(": {})";
    qor::test::temp_folder folder;
    qor::json::value document;
    ASSERT_TRUE(document.parse(qor::array_const_ref<char>(("{\"smartContacts\": {" + list + "}}").c_str())));
    ASSERT_TRUE(qor::bson::save_file(fileIn(folder, "sc.bson"), document));
    CachedSmartContacts cache(fileIn(folder, "sc.bson"));

    // A number without an entry yields "<no entry>", which keeps it apart from an entry that has
    // no links.
    const auto idsOf = [&cache](const char* number) {
        std::vector<std::string> out;
        const qor::json::dict* entry = cache.findSmartContact(qor::dialable_address::parse(number));
        if (!entry)
            return std::vector<std::string>{"<no entry>"};
        for (const qor::json::value& id : entry->get("contactIds").get_array())
            out.push_back(textOf(id.get_string()));
        return out;
    };
    EXPECT_EQ(idsOf("+15550001"), std::vector<std::string>{"both"});
    EXPECT_EQ(idsOf("+15550002"), std::vector<std::string>{"both"}) << "the old link is gone";
    std::vector<std::string> shared = idsOf("+15550003");
    // Sorted because the order of the two holders is not part of what is checked.
    std::sort(shared.begin(), shared.end());
    EXPECT_EQ(shared, (std::vector<std::string>{"x1", "x2"}));
    EXPECT_TRUE(idsOf("+15559999").empty());
    // Counted so that a failure gives one message instead of thousands. For i = 7, +4930100014
    // must lead to p14 and nobody else.
    int linked = 0;
    for (int i = 0; i < 5'000; ++i)
        linked += idsOf(("+4930" + std::to_string(100'000 + i * 2)).c_str()) ==
                  std::vector<std::string>{"p" + std::to_string(i * 2)};
    EXPECT_EQ(linked, 5'000) << "past the search's clause limit";

    // Each linked contact once, with its source.
    EXPECT_EQ(cache.matchedContacts().size(), 5'003);
    // The 5,003 are 5,000 even contacts plus both, x1 and x2: "both" counts once despite its two
    // numbers, while +15550003 brings in two contacts.
    const auto* both = cache.matchedContacts().find_entry(qor::array_const_ref<char>("both"));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(textOf(both->value), "ws");
    // The number of p1, +4930100001, is in the index but not in the list.
    EXPECT_EQ(cache.matchedContacts().find_entry(qor::array_const_ref<char>("p1")), nullptr);

    // Rebuilt, the links are the same, none twice.
    cache.rebuildMatches();
    // Links added to the old ones instead of replacing them would show up here as "both" twice.
    EXPECT_EQ(idsOf("+15550001"), std::vector<std::string>{"both"});
    EXPECT_EQ(cache.matchedContacts().size(), 5'003);
}
} // namespace
