// Graph contacts to contact records: the conversion of each kind of field, a clone's whole list, and a pull's
// changes applied to a stored list (replace in place, append, remove the last of an id, skip what is no contact).
#include "Contacts/Contacts_Office365Communicator.h"

#include "Context/Softphone_SettingsProviders.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "Registrator_TestEngine.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace
{
using Registrator::test::ref;
using Registrator::test::text;
using Softphone::Contacts::Office365ContactProcessor;

qor::json::dict parsed(const std::string& json)
{
    qor::json::dict out;
    EXPECT_TRUE(out.parse(ref(json))) << json;
    return out;
}

// The record's members under the keys, as compact JSON.
std::string pick(const qor::json::dict& record, std::initializer_list<const char*> keys)
{
    qor::json::dict out;
    for (const char* key : keys)
        if (const qor::json::value* found = record.find(key))
            out[key] = *found;
    return text(qor::json::writer(out, "").text());
}

// The list's contact ids and display names, in order.
std::string summary(const qor::json::dict& list)
{
    std::string out;
    for (const qor::json::value& contact : list.get("contacts").get_array())
        out += (out.empty() ? "" : ",") + text(contact.get_dict().get("contactId").get_string()) + ":" +
               text(contact.get_dict().get("displayName").get_string());
    return out;
}

struct Office365Processor : ::testing::Test
{
    Office365Processor()
    {
        engine.context.createSettingsProviders();
        manager = std::make_unique<Softphone::OAuth::Office365AccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->office365Settings(); }, nullptr);
        processor = std::make_unique<Office365ContactProcessor>(manager->fieldMap());
    }
    Registrator::test::Engine engine;
    std::unique_ptr<Softphone::OAuth::Office365AccountManager> manager;
    std::unique_ptr<Office365ContactProcessor> processor;
    qor::xml::tree rules;
};

TEST_F(Office365Processor, EachKindOfGraphFieldBecomesItsRecordMembers)
{
    struct Case
    {
        const char* item;
        std::initializer_list<const char*> keys;
        const char* expected;
    } cases[] = {
        {R"({"id":"c1","givenName":"Ann","homePhones":["+4930111",""],"mobilePhone":"+4917222"})",
         {"contactEntries", "contactId"},
         R"({"contactEntries":[{"entryId":"0","type":"tel","uri":"+4930111"},)"
         R"({"entryId":"1","label":"mobile","type":"tel","uri":"+4917222"}],"contactId":"c1"})"},
        {R"({"givenName":"Ann","businessPhones":["+1",7,null],"mobilePhone":"","emailAddresses":[{"address":"a@x"},{}]})",
         {"contactEntries"},
         R"({"contactEntries":[{"entryId":"0","type":"tel","uri":"+1"},{"entryId":"1","type":"email","uri":"a@x"},)"
         R"({"entryId":"2","type":"email","uri":""}]})"},
        {R"({"givenName":"Ann","businessAddress":{},"homeAddress":{"city":"Bonn"}})",
         {"contactAddresses"},
         R"({"contactAddresses":[{"addressId":"0","city":"Bonn","country":"","label":"home","street":"","zip":""}]})"},
        {R"({"givenName":"Ann","otherAddress":{"street":"S 1","countryOrRegion":"DE","postalCode":"53111"}})",
         {"contactAddresses"},
         R"({"contactAddresses":[{"addressId":"0","city":"","country":"DE","label":"other","street":"S 1",)"
         R"("zip":"53111"}]})"},
        {R"({"givenName":"Ann","surname":"Lee","displayName":"ignored","middleName":null})",
         {"fname", "lname", "displayName", "mname"},
         R"({"displayName":"Ann Lee","fname":"Ann","lname":"Lee","mname":""})"},
        {R"({"companyName":"Acme","jobTitle":"CTO","personalNotes":"n","unknownKey":"x"})",
         {"company", "displayName", "jobTitle", "notes", "unknownKey"},
         R"({"company":"Acme","displayName":"Acme","jobTitle":"CTO","notes":"n"})"},
        {R"({"nickName":"Bo","birthday":"1980-02-29T11:00:00Z"})",
         {"birthday", "displayName", "nick"},
         R"({"birthday":"1980-02-29","displayName":"Bo","nick":"Bo"})"},
        {R"({"nickName":"Bo","birthday":"yesterday"})", {"birthday"}, "{}"},
    };
    for (const Case& c : cases) {
        const qor::json::dict list = processor->process(parsed(std::string("{\"value\":[") + c.item + "]}"), rules);
        ASSERT_EQ(list.get("contacts").get_array().size(), 1) << c.item;
        EXPECT_EQ(pick(list.get("contacts").get_array()[0].get_dict(), c.keys), c.expected) << c.item;
    }
}

TEST_F(Office365Processor, ACloneKeepsTheDictionariesInOrder)
{
    const qor::json::dict list = processor->process(
        parsed(R"({"value":[{"id":"a","givenName":"A"},7,"x",[],{"id":"nameless"},{"id":"b","surname":"B"}]})"), rules);
    // Completion gives every record a display name, an empty one where nothing names it.
    EXPECT_EQ(summary(list), "a:A,nameless:,b:B");
    EXPECT_EQ(summary(processor->process(parsed(R"({"value":"none"})"), rules)), "");
    // The checksum is the record's own, not Graph's modification time.
    const qor::json::dict stamped =
        processor->process(parsed(R"({"value":[{"id":"a","givenName":"A","lastModifiedDateTime":"t"}]})"), rules);
    EXPECT_NE(text(stamped.get("contacts").get_array()[0].get_dict().get("checksum").get_string()), "t");
    EXPECT_EQ(stamped.get("contacts").get_array()[0].get_dict().get("checksum"),
              processor->process(parsed(R"({"value":[{"id":"a","givenName":"A","lastModifiedDateTime":"u"}]})"), rules)
                  .get("contacts")
                  .get_array()[0]
                  .get_dict()
                  .get("checksum"));
}

TEST_F(Office365Processor, APullReplacesAppendsAndRemovesByTheLastId)
{
    struct Case
    {
        const char* name;
        const char* changes;
        bool processed;
        const char* expected;
    } cases[] = {
        {"nothing", R"([])", false, "a:A,b:B,a:A2,c:C"},
        {"no value", R"(null)", false, "a:A,b:B,a:A2,c:C"},
        {"replace in place", R"([{"id":"b","givenName":"B2"}])", true, "a:A,b:B2,a:A2,c:C"},
        {"replace the last of two", R"([{"id":"a","givenName":"A3"}])", true, "a:A,b:B,a:A3,c:C"},
        {"append", R"([{"id":"d","givenName":"D"}])", true, "a:A,b:B,a:A2,c:C,d:D"},
        {"remove the last of two", R"([{"id":"a","@removed":{"reason":"deleted"}}])", true, "a:A,b:B,c:C"},
        {"remove both", R"([{"id":"a","@removed":{}},{"id":"a","@removed":{}}])", true, "b:B,c:C"},
        {"remove unknown", R"([{"id":"zz","@removed":{}}])", true, "a:A,b:B,a:A2,c:C"},
        {"append then remove", R"([{"id":"d","givenName":"D"},{"id":"d","@removed":{}}])", true, "a:A,b:B,a:A2,c:C"},
        {"remove then change", R"([{"id":"c","@removed":{}},{"id":"b","givenName":"B2"},{"id":"c","givenName":"C2"}])",
         true, "a:A,b:B2,a:A2,c:C2"},
        {"wrong kinds skipped", R"([1,"s",null,[],{"id":"c","givenName":"C2"},{"id":5,"@removed":{}}])", true,
         "a:A,b:B,a:A2,c:C2"},
        {"nameless change", R"([{"id":"b"}])", true, "a:A,b:,a:A2,c:C"},
    };
    for (const Case& c : cases) {
        qor::json::dict list = processor->process(
            parsed(R"({"value":[{"id":"a","givenName":"A"},{"id":"b","givenName":"B"},{"id":"a","givenName":"A2"},)"
                   R"({"id":"c","givenName":"C"}]})"),
            rules);
        EXPECT_EQ(processor->processDiff(parsed(std::string("{\"value\":") + c.changes + "}"), list, rules),
                  c.processed)
            << c.name;
        EXPECT_EQ(summary(list), c.expected) << c.name;
    }
    // A list read from a file of another form gets its "contacts".
    qor::json::dict empty;
    EXPECT_TRUE(processor->processDiff(parsed(R"({"value":[{"id":"a","givenName":"A"}]})"), empty, rules));
    EXPECT_EQ(summary(empty), "a:A");
}

TEST_F(Office365Processor, TheSerializedListReadsBack)
{
    qor::json::dict list = processor->process(parsed(R"({"value":[{"id":"a","givenName":"A"}]})"), rules);
    const std::string expected = summary(list);
    const qor::array<unsigned char> bytes = Office365ContactProcessor::serialize(std::move(list));
    qor::json::value back;
    ASSERT_TRUE(qor::bson::decode(bytes, back));
    EXPECT_EQ(summary(back.get_dict()), expected);
}
} // namespace
