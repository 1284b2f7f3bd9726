// The web-service answer conversion: JSON answers (the mapping, entries, avatar keys, ids and checksums), XML
// answers (the path walk, flattened and joined entries), the debug lines, and hostile bodies read through the
// response as the source reads them.
#include "Contacts/Contacts_WebServiceSource.h"

#include "Contacts_TestWsConversion.h"
#include "PreferenceKeys_TestContainer.h"
#include "WebService/WebService_Response.h"
#include "core/qor_message_loop.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using PreferenceKeys::test::text;
using Settings = Source::WebService::Settings;

qor::array_const_ref<char> ref(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

qor::json::dict dictOf(const std::string& json)
{
    qor::json::dict out;
    EXPECT_TRUE(out.parse(ref(json))) << json;
    return out;
}

qor::xml::tree xmlOf(const std::string& xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(ref(xml))) << xml;
    return out;
}

std::string jsonOf(const qor::json::dict& value)
{
    return text(qor::json::writer(value, "").text());
}

Settings settingsOf(std::initializer_list<std::pair<const char*, const char*>> mapping, const char* xPath = "")
{
    return test::settingsWith(xPath, mapping);
}

// The conversion with the decoding of its bytes.
class Conversion : public test::WsConversion
{
public:
    using WsConversion::WsConversion;

    // The contacts of the BSON bytes.
    static qor::json::array contactsOf(const qor::array<unsigned char>& bytes)
    {
        qor::json::value document;
        EXPECT_TRUE(decode(bytes, document));
        EXPECT_EQ(document.get_dict().size(), 1);
        return document.get_dict().get("contacts").get_array();
    }
    qor::json::array fromJson(const std::string& json) const { return contactsOf(bsonFromResponse(dictOf(json))); }
    qor::json::array fromXml(const std::string& xml) const { return contactsOf(bsonFromResponse(xmlOf(xml))); }
};

// The record as the conversion finishes it: its checksum computed over the rest.
std::string finished(const std::string& json)
{
    qor::json::dict contact = dictOf(json);
    computeContactChecksum(contact);
    return jsonOf(contact);
}

struct WsConversion : ::testing::Test
{
    qor::message_loop loop;
};

TEST_F(WsConversion, JsonAnswerMappedIntoRecords)
{
    const Conversion conversion(settingsOf({{"firstName", "fname"}, {"lastName", "lname"}, {"phone", "uri"}}));
    const qor::json::array contacts =
        conversion.fromJson(R"({"contacts":[{"firstName":"Ann","lastName":"Lee","contactEntries":[{"uri":"123"},)"
                            R"({"type":"email","uri":""},{"phone":"0049 1","type":5,"entryId":"e"},7]}]})");
    ASSERT_EQ(contacts.size(), 1);
    // The empty address and the element that is no dictionary are dropped; a mapped entry key, the number
    // rewritten by the rules, a type of another kind made "tel", a given entryId kept.
    EXPECT_EQ(jsonOf(contacts[0].get_dict()),
              finished(R"({"contactEntries":[{"entryId":"0","type":"tel","uri":"123"},)"
                       R"({"entryId":"e","type":"tel","uri":"+491"}],)"
                       R"("company":"","contactId":null,"displayName":"Ann Lee","fname":"Ann","lname":"Lee"})"));
    EXPECT_EQ(conversion.rewritersMade, 1);
}

TEST_F(WsConversion, JsonShapesAndValueKinds)
{
    const Conversion conversion;
    const struct
    {
        const char* answer;
        // The records, each without its checksum.
        std::vector<const char*> records;
    } cases[] = {
        {R"({"contacts":{"fname":"A"}})", {}},
        {R"({"other":[{"fname":"A"}]})", {}},
        {R"({"contacts":[1,"x",null,[],{"fname":"A"}]})",
         {R"({"company":"","contactEntries":[],"contactId":null,"displayName":"A","fname":"A","lname":""})"}},
        // The avatar keys: a number reads as the empty address, whose SHA-1 is the key.
        {R"({"contacts":[{"avatar":7,"largeAvatar":"http://h/p.png","contactId":42}]})",
         {R"({"avatar":"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709","avatar_URL":"","company":"","contactEntries":[],)"
          R"("contactId":"42",)"
          R"("displayName":"","fname":"",)"
          R"("largeAvatar":"D3E13CAF0F55967EDDE885D0995B2B90EF805277","largeAvatar_URL":"http://h/p.png","lname":""})"}},
        // A carried checksum is replaced; values of any kind are copied; "mname" and "nick" make no name here.
        {R"({"contacts":[{"checksum":"0000000000000000","mname":"M","nick":"n","n":[1,{"a":true}]}]})",
         {R"({"company":"","contactEntries":[],"contactId":null,"displayName":"","fname":"","lname":"",)"
          R"("mname":"M","n":[1,{"a":true}],"nick":"n"})"}},
        {R"({"contacts":[{"company":"Acme","displayName":3}]})",
         {R"({"company":"Acme","contactEntries":[],"contactId":null,"displayName":"Acme","fname":"","lname":""})"}},
        // Flattened entries, in key order, the address kept even when empty; no ':' stores nothing.
        {R"({"contacts":[{"contactEntries:tel":"1","contactEntries_home:sip":"","contactEntriesX":"2"}]})",
         {R"({"contactEntries":[{"entryId":"0","type":"tel","uri":"1"},)"
          R"({"entryId":"1","label":"home","type":"sip","uri":""}],"company":"","contactId":null,"displayName":"",)"
          R"("fname":"","lname":""})"}},
    };
    for (const auto& c : cases) {
        const qor::json::array contacts = conversion.fromJson(c.answer);
        ASSERT_EQ(contacts.size(), int32_t(c.records.size())) << c.answer;
        for (int32_t i = 0; i < contacts.size(); ++i)
            EXPECT_EQ(jsonOf(contacts[i].get_dict()), finished(c.records[size_t(i)])) << c.answer;
    }
}

TEST_F(WsConversion, XmlPathWalk)
{
    const std::string answer = "<r><contact><fname>R</fname></contact><a><contact><fname>S</fname></contact>"
                               "<b><contact><fname>A</fname></contact><other><fname>O</fname></other>"
                               "<Contact><fname>C</fname></Contact><contact><fname>B</fname></contact></b></a></r>";
    const struct
    {
        const char* xPath;
        const char* nodeName;
        const char* names;
    } cases[] = {
        {"a/b", "contact", "A,B"},     {"", "contact", "R"},     {"/a", "contact", "R"},
        {" a / b ", "contact", "A,B"}, {"a//b", "contact", "S"}, {"a", "contact", "S"},
        {"x/b", "contact", ""},        {"a/x", "contact", ""},   {"a/b", "other", "O"},
    };
    for (const auto& c : cases) {
        Settings settings = settingsOf({}, c.xPath);
        settings.nodeName = c.nodeName;
        const Conversion conversion(std::move(settings));
        std::string names;
        for (const qor::json::value& contact : conversion.fromXml(answer))
            names += (names.empty() ? "" : ",") + text(contact.get_dict().get("displayName").get_string());
        EXPECT_EQ(names, c.names) << "'" << c.xPath << "' " << c.nodeName;
    }
}

TEST_F(WsConversion, XmlEntriesAndMapping)
{
    const Conversion conversion(settingsOf({{"first", "fname"}, {"number", "uri"}}, "list"));
    const qor::json::array contacts = conversion.fromXml(
        "<root><list><contact><first>A</first><fname>B</fname><id>7</id>"
        "<contactEntries:tel>100</contactEntries:tel><contactEntries_work:tel>200</contactEntries_work:tel>"
        "<contactEntriesX>300</contactEntriesX><avatar>http://h/a.png</avatar></contact>"
        "<contact><contactEntries><e><uri>12</uri><number>34</number><type/></e><e><uri/></e>"
        "<e><type>email</type><uri>a@b</uri><entryId>x</entryId></e></contactEntries></contact></list></root>");
    ASSERT_EQ(contacts.size(), 2);
    // A later key that maps to the same name replaces the earlier; flattened entries count from 0.
    EXPECT_EQ(
        jsonOf(contacts[0].get_dict()),
        finished(R"({"avatar":"5F1269ECE0910F868649DF697C8D97AF74BEF7D6","avatar_URL":"http://h/a.png","company":"",)"
                 R"("contactEntries":[{"entryId":"0","type":"tel","uri":"100"},)"
                 R"({"entryId":"1","label":"work","type":"tel","uri":"200"}],)"
                 R"("contactId":null,"displayName":"B","fname":"B","id":"7","lname":""})"));
    // Two children that map to "uri" are joined; the entry without an address is dropped.
    EXPECT_EQ(jsonOf(contacts[1].get_dict()),
              finished(R"({"contactEntries":[{"entryId":"0","type":"tel","uri":"1234"},)"
                       R"({"entryId":"x","type":"email","uri":"a@b"}],"company":"","contactId":null,"displayName":"",)"
                       R"("fname":"","lname":""})"));
}

TEST_F(WsConversion, EntriesReadTheSameFromXmlAndJson)
{
    const Conversion conversion(settingsOf({{"number", "uri"}}));
    // Each row's entries as XML children and as JSON objects of the same fields, and what both give.
    const struct
    {
        const char* name;
        const char* xml;
        const char* json;
        const char* entries;
    } rows[] = {
        {"no type", "<e><uri>1</uri></e>", R"({"uri":"1"})", R"([{"entryId":"0","type":"tel","uri":"1"}])"},
        // The default id is the place an entry takes in the output, not in the input.
        {"an empty address dropped", "<e><uri/></e><e><uri>2</uri></e>", R"({"uri":""},{"uri":"2"})",
         R"([{"entryId":"0","type":"tel","uri":"2"}])"},
        {"an own id kept", "<e><uri>3</uri><entryId>x</entryId></e><e><uri>4</uri></e>",
         R"({"uri":"3","entryId":"x"},{"uri":"4"})",
         R"([{"entryId":"x","type":"tel","uri":"3"},{"entryId":"1","type":"tel","uri":"4"}])"},
        {"a field mapped to the address", "<e><number>5</number><type>sip</type></e>", R"({"number":"5","type":"sip"})",
         R"([{"entryId":"0","type":"sip","uri":"5"}])"},
    };
    for (const auto& row : rows) {
        qor::json::array fromXml = conversion.contactEntriesFromXml(xmlOf(std::string("<l>") + row.xml + "</l>"));
        const qor::json::dict json = dictOf(std::string(R"({"l":[)") + row.json + "]}");
        qor::json::array fromJson = conversion.contactEntriesFromJson(json.get("l").get_array());
        EXPECT_EQ(text(qor::json::writer(fromXml, "").text()), row.entries) << row.name << ", XML";
        EXPECT_EQ(text(qor::json::writer(fromJson, "").text()), row.entries) << row.name << ", JSON";
    }
}

TEST_F(WsConversion, PagesAccumulateAndTheDebugLinesNeedTheSetting)
{
    for (const bool debug : {false, true}) {
        Settings settings;
        settings.debugLogging = debug;
        const Conversion conversion(std::move(settings));
        const qor_test::incident_recorder recorder;
        qor::json::dict output;
        conversion.contactsFromResponse(output, xmlOf("<r><contact><fname>A</fname></contact></r>"));
        conversion.contactsFromResponse(output, xmlOf("<r><contact><fname>B</fname></contact></r>"));
        EXPECT_EQ(output.get("contacts").get_array().size(), 2);
        EXPECT_EQ(conversion.rewritersMade, 2);
        conversion.fromJson(R"({"contacts":[{"fname":"A"}]})");
        conversion.fromXml("<r><contact><fname>A</fname></contact></r>");
        std::vector<std::string> lines;
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message.rfind("[WSCONTACT_DEBUG]", 0) == 0)
                lines.push_back(entry.message);
        ASSERT_EQ(lines.size(), debug ? 5u : 0u);
        if (!debug)
            continue;
        EXPECT_EQ(lines[0], "[WSCONTACT_DEBUG] WebService::contactsFromResponse contactsRoot <r>\n"
                            "  <contact>\n    <fname>A</fname>\n  </contact>\n</r>\n\n");
        EXPECT_EQ(lines[2].rfind(
                      "[WSCONTACT_DEBUG] WebService::bsonFromResponse outputContactsDict {\n   \"contacts\" : [", 0),
                  0u)
            << lines[2];
        EXPECT_EQ(
            lines[4].rfind("[WSCONTACT_DEBUG] WebService::bsonFromResponse contactsDict {\n   \"contacts\" : [", 0), 0u)
            << lines[4];
        EXPECT_EQ(lines[4].back(), '\n');
    }
}

Softphone::WebService::Response responseOf(const char* type, std::string body)
{
    qor::array<Softphone::WebService::Response::Header> headers;
    headers.push_back({qor::string("Content-Type"), qor::string(type)});
    return Softphone::WebService::Response(
        qor::string("HTTP/1.1"), qor::string("200"), qor::string("OK"), std::move(headers),
        qor::array<unsigned char>(qor::array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()))));
}

TEST_F(WsConversion, HostileBodies)
{
    const Conversion conversion;
    // 10^5 contacts in one answer: one rewriter for all of them.
    std::string json = R"({"contacts":[)";
    std::string xml = "<r>";
    for (int32_t i = 0; i < 100000; ++i) {
        const std::string n = std::to_string(i);
        json += std::string(i ? "," : "") + R"({"contactId":)" + n + R"(,"fname":"F)" + n +
                R"(","contactEntries":[{"uri":"00)" + n + R"("}]})";
        xml +=
            "<contact><contactId>" + n + "</contactId><contactEntries:tel>00" + n + "</contactEntries:tel></contact>";
    }
    json += "]}";
    xml += "</r>";
    Softphone::WebService::Response big = responseOf("application/json", json);
    const qor::json::array many = Conversion::contactsOf(conversion.bsonFromResponse(big.toJson()));
    ASSERT_EQ(many.size(), 100000);
    EXPECT_EQ(text(many[99999].get_dict().get("contactId").get_string()), "99999");
    EXPECT_EQ(text(many[99999].get_dict().get("contactEntries").get_array()[0].get_dict().get("uri").get_string()),
              "+99999");
    EXPECT_EQ(conversion.rewritersMade, 1);
    Softphone::WebService::Response bigXml = responseOf("text/xml", xml);
    EXPECT_EQ(Conversion::contactsOf(conversion.bsonFromResponse(bigXml.toXml())).size(), 100000);
    EXPECT_EQ(conversion.rewritersMade, 2);

    // Nested 10 000 deep: refused by the readers' nesting bound, so no contacts.
    const std::string deepJson =
        R"({"contacts":[{"fname":)" + std::string(10000, '[') + std::string(10000, ']') + "}]}";
    Softphone::WebService::Response nested = responseOf("application/json", deepJson);
    EXPECT_TRUE(conversion.fromJson(text(qor::json::writer(nested.toJson(), "").text())).empty());
    std::string deepXml = "<r><contact>";
    for (int32_t i = 0; i < 10000; ++i)
        deepXml += "<d>";
    for (int32_t i = 0; i < 10000; ++i)
        deepXml += "</d>";
    deepXml += "</contact></r>";
    Softphone::WebService::Response nestedXml = responseOf("text/xml", deepXml);
    EXPECT_TRUE(Conversion::contactsOf(conversion.bsonFromResponse(nestedXml.toXml())).empty());

    // Texts that are no UTF-8: the JSON reader puts U+FFFD in place of the bad bytes; an XML text keeps them, and
    // the JSON text of the record (the debug line's form) carries U+FFFD.
    Softphone::WebService::Response latin = responseOf("application/json", "{\"contacts\":[{\"fname\":\"Andr\xe9\"}]}");
    const qor::json::array one = Conversion::contactsOf(conversion.bsonFromResponse(latin.toJson()));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(text(one[0].get_dict().get("displayName").get_string()), "Andr\xef\xbf\xbd");
    Softphone::WebService::Response latinXml =
        responseOf("text/xml", "<r><contact><fname>Andr\xe9</fname></contact></r>");
    const qor::json::array oneXml = Conversion::contactsOf(conversion.bsonFromResponse(latinXml.toXml()));
    ASSERT_EQ(oneXml.size(), 1);
    EXPECT_EQ(text(oneXml[0].get_dict().get("displayName").get_string()), "Andr\xe9");
    EXPECT_NE(text(qor::json::writer(oneXml[0].get_dict(), "").text()).find("\"displayName\":\"Andr\xef\xbf\xbd\""),
              std::string::npos);

    // Names with a NUL byte cannot be cache keys: those members go, the contacts and their other members stay; a
    // flattened entry without a type is a "tel" entry, as a listed one is.
    const std::string nulJson =
        R"({"contacts":[{"fname":"Al","x\u0000y":1,"extra":{"a\u0000b":2,"c":3},"contactEntries:":"0049"}]})";
    const qor::json::array kept = conversion.fromJson(nulJson);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(text(kept[0].get_dict().get("displayName").get_string()), "Al");
    EXPECT_EQ(kept[0].get_dict().get("extra").get_dict().size(), 1);
    EXPECT_EQ(text(kept[0].get_dict().get("contactEntries").get_array()[0].get_dict().get("type").get_string()), "tel");
    const std::string nulXml = std::string("<r><contact><fname>Al</fname><x") + '\0' + "y>1</x" + '\0' +
                               "y></contact><contact><fname>Bo</fname></contact></r>";
    EXPECT_EQ(conversion.fromXml(nulXml).size(), 2);
}
} // namespace
