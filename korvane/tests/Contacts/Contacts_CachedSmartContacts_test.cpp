// The cached smart-contacts list: what it reads from its file and what its lookups answer.
#include "Contacts/Contacts_CachedSmartContacts.h"

#include "CountryCode_TestDetector.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestEngine.h"
#include "qor_test_folder.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::Contacts::CachedSmartContacts;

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
    ASSERT_TRUE(qor::bson::save_file(fileIn(folder, "sc.bson"), document));
    CachedSmartContacts cache(fileIn(folder, "sc.bson"));

    // Entries are dictionaries without the links of an earlier index.
    const qor::json::dict* alice = cache.findSmartContact(qor::dialable_address::parse("+1 555 0001"));
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->find("contactIds"), nullptr);
    EXPECT_EQ(textOf(alice->get("uri").get_string()), "sip:alice@one.example.com");
    ASSERT_NE(cache.findSmartContact(qor::dialable_address::parse("+15550004")), nullptr);
    EXPECT_EQ(cache.findSmartContact(qor::dialable_address::parse("+15559999")), nullptr);
    EXPECT_EQ(cache.findSmartContact(qor::dialable_address::parse("sip:alice@example.com")), nullptr);
    EXPECT_EQ(cache.findSmartContact(qor::dialable_address()), nullptr);

    struct Case
    {
        const char* address;
        const char* number;
    };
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
    Registrator::test::Engine engine;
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
        engine.settings().setValue("smartContactsPermitted", p.value);
        EXPECT_EQ(cache.isPermitted(), p.permitted) << p.value;
    }

    // A list that is no dictionary is replaced by an empty one; a document without one keeps none.
    qor::json::value listed;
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
} // namespace
