// What the downloading sources share: the block set of a cached list (its division, and checksums equal to the
// block model's own), the Last-Modified time of a response in its RFC 1123 forms, and the completion of a record.
#include "Contacts/Contacts_SourceShared.h"

#include "PreferenceKeys_TestContainer.h"
#include "WebService/WebService_Response.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using PreferenceKeys::test::text;

qor::array_const_ref<char> ref(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

template <typename Json>
Json parsed(const std::string& json)
{
    Json out;
    EXPECT_TRUE(out.parse(ref(json))) << json;
    return out;
}

ContactBlockIds idsOf(std::initializer_list<ContactBlockId> ids)
{
    ContactBlockIds out;
    for (const ContactBlockId& id : ids)
        out.insert(id);
    return out;
}

// Each block as the block model makes it of the same contacts: the block checksum over them in "contactId" order.
std::string blockOf(std::vector<qor::json::dict> contacts)
{
    ContactBlock block;
    for (qor::json::dict& contact : contacts)
        block.contacts.push_back(std::move(contact));
    block.computeChecksum(false);
    return text(qor::json::writer(block.toJson(), "").text());
}

std::string jsonOf(const qor::json::dict& value)
{
    return text(qor::json::writer(value, "").text());
}

std::string jsonOf(const ContactBlock& block)
{
    return text(qor::json::writer(block.toJson(), "").text());
}

TEST(ContactBlockSetFromCache, DividesEveryContactByTheFirstIdsBits)
{
    const qor::json::array contacts = parsed<qor::json::array>(
        R"([{"contactId":"3","checksum":"A9000000000000FF"},{"contactId":"2","checksum":"0FFFFFFFFFFFFFFF"},)"
        R"({"contactId":"1","checksum":"A1B2C3D4E5F60718"}])");
    const auto contact = [&](int32_t index) { return contacts[index].get_dict(); };

    // Bits 0: one block {0, 0} with all.
    ContactBlockSet all = Source::buildContactBlockSet(idsOf({{0, 0}}), contacts);
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.at(0).key, (ContactBlockId{0, 0}));
    EXPECT_EQ(jsonOf(*all.at(0).value), blockOf({contact(0), contact(1), contact(2)}));

    // Bits 4, asking for block 1 only: every block that receives a contact is there, "A1…" and "A9…" in 0xA; the
    // other ids play no part.
    ContactBlockSet some = Source::buildContactBlockSet(idsOf({{1, 4}, {2, 8}}), contacts);
    ASSERT_EQ(some.size(), 2);
    EXPECT_EQ(some.at(0).key, (ContactBlockId{0, 4}));
    EXPECT_EQ(some.at(1).key, (ContactBlockId{0xA, 4}));
    EXPECT_EQ(jsonOf(*some.at(0).value), blockOf({contact(1)}));
    EXPECT_EQ(jsonOf(*some.at(1).value), blockOf({contact(2), contact(0)}));
    EXPECT_EQ(text(some.at(1).value->contacts[0].get("contactId").get_string()), "1");

    // Bits 12 read four digits: "A1B…" is 0xA1B.
    ContactBlockSet twelve = Source::buildContactBlockSet(idsOf({{0, 12}}), contacts);
    ASSERT_EQ(twelve.size(), 3);
    EXPECT_EQ(twelve.at(2).key, (ContactBlockId{0xA90, 12}));
    EXPECT_EQ(twelve.at(1).key, (ContactBlockId{0xA1B, 12}));

    EXPECT_TRUE(Source::buildContactBlockSet(ContactBlockIds(), contacts).empty());
    EXPECT_TRUE(Source::buildContactBlockSet(idsOf({{0, 4}}), qor::json::array()).empty());
}

TEST(ContactBlockSetFromCache, ContactsWithoutAReadableChecksumGetTheirOwn)
{
    // No checksum, one of another kind, a damaged one and an element that is no dictionary: each is divided by the
    // checksum computed from its content, which it then carries.
    const qor::json::array contacts = parsed<qor::json::array>(
        R"([{"contactId":"1","fname":"Ann"},{"contactId":"2","checksum":12},{"contactId":"3","checksum":"zz"},7])");
    const ContactBlockSet set = Source::buildContactBlockSet(idsOf({{0, 8}}), contacts);
    int32_t seen = 0;
    for (const qor::json::value& element : contacts) {
        qor::json::dict expected(element.get_dict());
        computeContactChecksum(expected);
        const ContactBlockId id = ContactBlockId::fromHexKey(expected.get("checksum").get_string(), 8);
        const qor::auto_ptr<ContactBlock>* block = nullptr;
        for (const auto& item : set)
            if (item.key == id)
                block = &item.value;
        ASSERT_TRUE(block) << jsonOf(expected);
        bool found = false;
        for (const qor::json::dict& stored : (*block)->contacts)
            found = found || jsonOf(stored) == jsonOf(expected);
        EXPECT_TRUE(found) << jsonOf(expected);
        ++seen;
    }
    EXPECT_EQ(seen, 4);
}

TEST(ReadLastModified, TableOfHeaders)
{
    // 784111777 is Sun, 06 Nov 1994 08:49:37 UTC.
    const struct
    {
        const char* name;
        const char* value;
        std::optional<int32_t> seconds;
    } cases[] = {
        {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Last-Modified", "06 Nov 1994 08:49:37 GMT", 784111777},
        {"Last-Modified", "Sun, (a comment) 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Last-Modified", "Sun, 06 Nov 1994 03:49:37 EST", 784111777},
        {"Last-Modified", "Sun, 06 Nov 1994 10:19:37 +0130", 784111777},
        {"Last-Modified", "Sun, 06 Nov 1994 07:19:37 -0130", 784111777},
        {"last-modified", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Last-Modified", "yesterday", std::nullopt},
        {"Last-Modified", "Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"Last-Modified", "", std::nullopt},
        {"Date", "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        qor::array<Softphone::WebService::Response::Header> headers;
        headers.push_back({qor::string(c.name), qor::string(c.value)});
        const Softphone::WebService::Response response(qor::string("HTTP/1.1"), qor::string("200"), qor::string("OK"),
                                                       std::move(headers), {});
        const qor::optional<int32_t> seconds = Source::readLastModified(response);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.name << ": " << c.value;
        if (c.seconds) {
            EXPECT_EQ(*seconds, *c.seconds) << c.value;
        }
    }
    EXPECT_FALSE(Source::readLastModified(Softphone::WebService::Response()).has_value());
}

TEST(CompleteContact, TableOfRecords)
{
    const struct
    {
        const char* record;
        const char* displayName;
    } cases[] = {
        {R"({"fname":"Ann","lname":"Lee"})", "Ann Lee"},
        {R"({"fname":"Ann","mname":"Marie","lname":"Lee"})", "Ann Marie Lee"},
        {R"({"fname":"  Ann ","lname":"Lee  "})", "Ann  Lee"},
        {R"({"company":"Acme","nick":"al"})", "Acme"},
        {R"({"nick":"al"})", "al"},
        {R"({"lname":7,"company":"Acme"})", "Acme"},
        {R"({"displayName":"Given","fname":"Ann"})", "Given"},
        {R"({"displayName":5,"fname":"Ann"})", "Ann"},
        {R"({})", ""},
    };
    for (const auto& c : cases) {
        qor::json::dict contact = parsed<qor::json::dict>(c.record);
        Source::completeContact(contact);
        EXPECT_EQ(text(contact.get("displayName").get_string()), c.displayName) << c.record;
        EXPECT_EQ(contact.get("contactId").kind(), qor::json::value_kind::null) << c.record;
        EXPECT_EQ(contact.get("checksum").get_string().size(), 16) << c.record;
    }

    // The id as text and a carried checksum replaced by the record's own.
    qor::json::dict contact =
        parsed<qor::json::dict>(R"({"contactId":42,"fname":"Ann","checksum":"0000000000000000"})");
    Source::completeContact(contact);
    EXPECT_EQ(text(contact.get("contactId").get_string()), "42");
    qor::json::dict expected(contact);
    computeContactChecksum(expected);
    EXPECT_EQ(text(contact.get("checksum").get_string()), text(expected.get("checksum").get_string()));
    EXPECT_NE(text(contact.get("checksum").get_string()), "0000000000000000");
    // The names read were made texts; the key that is no name part was left alone.
    qor::json::dict typed = parsed<qor::json::dict>(R"({"mname":3,"contactId":"x","extra":4})");
    Source::completeContact(typed);
    EXPECT_EQ(typed.get("mname").kind(), qor::json::value_kind::string);
    EXPECT_EQ(typed.get("extra").kind(), qor::json::value_kind::integer);
    EXPECT_EQ(text(typed.get("contactId").get_string()), "x");
}
} // namespace
