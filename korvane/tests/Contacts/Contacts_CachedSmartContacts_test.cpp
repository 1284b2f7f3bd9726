// The cached smart-contacts list: what it reads from its file and what its lookups answer.
#include "Contacts/Contacts_CachedSmartContacts.h"

#include "PreferenceKeys_TestSettings.h"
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
} // namespace
