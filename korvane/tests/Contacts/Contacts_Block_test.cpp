// The block model: contact and block checksums (digests worked out from the SHA-1 of the concatenated texts), block
// id texts and division, the JSON forms, picture types and number rewriting.
#include "Contacts/Contacts_Block.h"

#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "core/qor_exception.h"
#include "core/qor_hex.h"
#include "crypto/qor_hash_sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::AvatarImage;
using Softphone::Contacts::ContactBlock;
using Softphone::Contacts::ContactBlockChecksums;
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::ContactBlockIds;
using Softphone::Contacts::ContactBlockSet;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Uses EXPECT because a function that returns a value cannot hold a fatal assertion. After a
// failed parse the test goes on with whatever the dictionary holds.
qor::json::dict dictOf(const std::string& json)
{
    qor::json::dict out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size())))) << json;
    return out;
}

qor::json::array arrayOf(const std::string& json)
{
    qor::json::array out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size())))) << json;
    return out;
}

// Entries are written in key order whatever order they were read in, so two dictionaries can be
// compared by their texts.
std::string jsonOf(const qor::json::dict& value)
{
    return text(qor::json::writer(value, "").text());
}

std::string jsonOf(const qor::json::array& value)
{
    return text(qor::json::writer(value, "").text());
}

std::string checksumOf(const qor::json::dict& contact)
{
    return text(contact.get("checksum").get_string());
}

// Each checksum is the first 16 hexadecimal digits of a SHA-1, in upper case. For the text "abc"
// that is A9993E364706816A, which is why rows whose extra members are not hashed share that value.
TEST(ContactChecksum, TableOfRecords)
{
    struct Case
    {
        const char* name;
        const char* record;
        const char* checksum;
        // The record afterwards; empty: the record with the checksum alone added.
        const char* after;
    };
    // The texts are hashed without separators: the entries ordered by "entryId", then the
    // addresses ordered by "addressId", then the record's own texts in key order. The computation
    // also changes the record itself: lists end sorted, and malformed lists or elements are
    // replaced by empty ones.
    const Case cases[] = {
        {"the contact id alone is SHA-1 of abc", R"({"contactId":"abc"})", "A9993E364706816A", ""},
        {"a stored checksum is not hashed", R"({"checksum":"0123456789ABCDEF","contactId":"abc"})", "A9993E364706816A",
         R"({"checksum":"A9993E364706816A","contactId":"abc"})"},
        {"numbers, booleans, nulls and other arrays are not hashed",
         R"({"age":41,"contactId":"abc","rating":1.5,"tags":["x"],"vip":true,"x":null})", "A9993E364706816A", ""},
        {"__aux and nested dictionaries are not hashed",
         R"({"__aux":{"seen":"yes"},"contactId":"abc","extra":{"note":"n"}})", "A9993E364706816A", ""},
        {"entries that are no array become an empty one", R"({"contactEntries":"tel","contactId":"abc"})",
         "A9993E364706816A", R"({"checksum":"A9993E364706816A","contactEntries":[],"contactId":"abc"})"},
        {"an element that is no dictionary becomes an empty one", R"({"contactEntries":[5,null],"contactId":"abc"})",
         "A9993E364706816A", R"({"checksum":"A9993E364706816A","contactEntries":[{},{}],"contactId":"abc"})"},
        // "1" "work" "email" "a@x", then "2" "tel" "+1555", then "Ann Lee" "c1".
        {"entries in order",
         R"({"contactEntries":[{"entryId":"1","label":"work","type":"email","uri":"a@x"},)"
         R"({"entryId":"2","type":"tel","uri":"+1555"}],"contactId":"c1","displayName":"Ann Lee"})",
         "962A293E9F4916E3", ""},
        {"the same entries the other way round end sorted",
         R"({"contactEntries":[{"entryId":"2","type":"tel","uri":"+1555"},)"
         R"({"entryId":"1","label":"work","type":"email","uri":"a@x"}],"contactId":"c1","displayName":"Ann Lee"})",
         "962A293E9F4916E3",
         R"({"checksum":"962A293E9F4916E3","contactEntries":[{"entryId":"1","label":"work","type":"email",)"
         R"("uri":"a@x"},{"entryId":"2","type":"tel","uri":"+1555"}],"contactId":"c1","displayName":"Ann Lee"})"},
        // Entries ("url" "x"), then addresses by "addressId" ("a" "Main", "b" "Oslo"), then "c2".
        {"entries, then addresses, then the record's own texts",
         R"({"contactAddresses":[{"addressId":"b","city":"Oslo"},{"addressId":"a","street":"Main"}],)"
         R"("contactEntries":[{"type":"url","uri":"x"}],"contactId":"c2"})",
         "84AD3B0283C61AFD",
         R"({"checksum":"84AD3B0283C61AFD","contactAddresses":[{"addressId":"a","street":"Main"},)"
         R"({"addressId":"b","city":"Oslo"}],"contactEntries":[{"type":"url","uri":"x"}],"contactId":"c2"})"},
        // Three equal ids leave the heap sort as y, z, x: "e" "y" "e" "z" "e" "x" "t".
        {"the heap sort's order among equal entry ids",
         R"({"contactEntries":[{"entryId":"e","uri":"x"},{"entryId":"e","uri":"y"},{"entryId":"e","uri":"z"}],)"
         R"("contactId":"t"})",
         "AD76EF4EE5F99176",
         R"({"checksum":"AD76EF4EE5F99176","contactEntries":[{"entryId":"e","uri":"y"},{"entryId":"e","uri":"z"},)"
         R"({"entryId":"e","uri":"x"}],"contactId":"t"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::json::dict contact = dictOf(c.record);
        Softphone::Contacts::computeContactChecksum(contact);
        EXPECT_EQ(checksumOf(contact), c.checksum);
        if (*c.after) {
            EXPECT_EQ(jsonOf(contact), c.after);
        } else {
            qor::json::dict expected = dictOf(c.record);
            // Dictionaries are compared by text, so adding the checksum to the original record
            // shows that no other member was touched.
            expected["checksum"] = c.checksum;
            EXPECT_EQ(jsonOf(contact), jsonOf(expected));
        }
        // A second computation over the normalised record gives the same text, unless equal ids let the heap sort
        // move them again.
        const bool ties = std::string(c.name).find("equal") != std::string::npos;
        Softphone::Contacts::computeContactChecksum(contact);
        // With three equal ids each sort moves x, y, z to y, z, x. The second one starts from y,
        // z, x and ends at z, x, y, so other text is hashed and the checksum must differ. Without
        // ties the order is settled and the checksum repeats.
        EXPECT_EQ(checksumOf(contact) == c.checksum, !ties);
    }
}

// The block's checksum is made from its contacts' checksum texts, joined in the order of their
// ids. The ids themselves are not hashed, so the two contacts called "same" contribute only "2222"
// and "1111".
TEST(ContactBlockChecksum, RecomputesEmptyChecksumsAndForced)
{
    struct Case
    {
        const char* name;
        const char* contacts;
        // Without force a contact's checksum is computed only where it is missing, empty or no
        // text. A stale one is trusted, so whoever changes a contact has to clear its checksum or
        // pass true.
        bool force;
        const char* checksum;
        const char* after;
    };
    // SHA-1 of "a" and of "b" begin 86F7E437FAA5A7FC and E9D71F5EE7C92D6D.
    const Case cases[] = {
        {"an empty block is SHA-1 of nothing", "[]", false, "DA39A3EE5E6B4B0D", "[]"},
        {"an empty checksum is computed, a stale one kept",
         R"([{"checksum":"STALE","contactId":"b"},{"checksum":"","contactId":"a"}])", false, "A23056AB82A7B15E",
         R"([{"checksum":"86F7E437FAA5A7FC","contactId":"a"},{"checksum":"STALE","contactId":"b"}])"},
        {"a missing or non-text checksum counts as empty", R"([{"checksum":7,"contactId":"b"},{"contactId":"a"}])",
         false, "B5366252CF425574",
         R"([{"checksum":"86F7E437FAA5A7FC","contactId":"a"},{"checksum":"E9D71F5EE7C92D6D","contactId":"b"}])"},
        {"force recomputes every one", R"([{"checksum":"STALE","contactId":"b"},{"checksum":"","contactId":"a"}])",
         true, "B5366252CF425574",
         R"([{"checksum":"86F7E437FAA5A7FC","contactId":"a"},{"checksum":"E9D71F5EE7C92D6D","contactId":"b"}])"},
        // The heap sort swaps two equal ids: SHA-1 of "22221111".
        {"two equal contact ids", R"([{"checksum":"1111","contactId":"same"},{"checksum":"2222","contactId":"same"}])",
         false, "997C4B47C3000288",
         R"([{"checksum":"2222","contactId":"same"},{"checksum":"1111","contactId":"same"}])"},
        // Three leave 2, 3, 1: SHA-1 of "222233331111".
        {"three equal contact ids",
         R"([{"checksum":"1111","contactId":"same"},{"checksum":"2222","contactId":"same"},)"
         R"({"checksum":"3333","contactId":"same"}])",
         false, "F019A8BA7BC61864",
         R"([{"checksum":"2222","contactId":"same"},{"checksum":"3333","contactId":"same"},)"
         R"({"checksum":"1111","contactId":"same"}])"},
        // A source's own checksum texts (entity tags) are fed as they are.
        {"any stored text is fed as it stands", R"([{"checksum":"\"etag-1\"","contactId":"x"}])", false,
         "3296EAB6880F226D", R"([{"checksum":"\"etag-1\"","contactId":"x"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::json::dict json;
        // fromJson expects a whole block, so the bare list is put under "contacts". The block's
        // own checksum is left out and starts empty.
        json["contacts"].as_array() = arrayOf(c.contacts);
        ContactBlock block = ContactBlock::fromJson(std::move(json));
        block.computeChecksum(c.force);
        EXPECT_EQ(text(block.checksum), c.checksum);
        qor::json::array contacts;
        // Writes the contacts back after the computation, which shows both their new order and the
        // checksums filled in.
        for (const qor::json::dict& contact : block.contacts)
            contacts.push_back(qor::json::value(qor::json::dict(contact)));
        EXPECT_EQ(jsonOf(contacts), c.after);
    }
}

// Both parts are hexadecimal, so "3ff:a" has 10 bits and "7fffffff:20" has 32. The value is then
// cut down to its lowest bits: "ff:4" keeps 0xff & 0xf = 15 and prints as "f:4".
TEST(ContactBlockId, TextFormsBothWays)
{
    struct Case
    {
        const char* text;
        uint32_t value;
        int32_t bits;
        // The id's own text; empty when it is the input.
        const char* printed;
    };
    const Case cases[] = {
        {"1f:5", 31, 5, ""},
        {"0:0", 0, 0, ""},
        {"3ff:a", 0x3ff, 10, ""},
        {"ff:4", 15, 4, "f:4"},
        {"abc", 0, 0, "0:0"},
        {"zz:4", 0, 4, "0:4"},
        {"1f:5x", 0, 0, "0:0"},
        {"", 0, 0, "0:0"},
        {"-1:4", 15, 4, "f:4"},
        // The mask takes bits & 31: no shift by 32 or by a negative count.
        {"7fffffff:20", 0, 32, "0:20"},
        {"5:-1", 5, -1, "5:-1"},
        {"7fffffff:-1", 0x7fffffff, -1, "7fffffff:-1"},
        {"80000000:4", 0, 4, "0:4"},
        {"ffffffff:1f", 0, 31, "0:1f"},
    };
    // A part that cannot be read counts as 0. In "1f:5x" that is the bits, and a mask of no bits
    // clears the value as well. A value above 7fffffff also reads as 0, as "ffffffff:1f" shows:
    // masking alone would have left 7fffffff.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ContactBlockId id = ContactBlockId::fromString(c.text);
        EXPECT_EQ(id.value, c.value);
        EXPECT_EQ(id.bits, c.bits);
        EXPECT_EQ(text(id.toString()), *c.printed ? c.printed : c.text);
    }
    EXPECT_EQ(text(ContactBlockId{31, 5}.toString()), "1f:5");
}

TEST(ContactBlockId, OneOrderForEveryContainer)
{
    // The order goes by bits first, as a signed number, so -1 comes before 2. Ids of equal bits go
    // by value, as an unsigned number, so 0xFFFFFFFF follows 1. Bits print in hexadecimal, hence
    // 32 appears as "20".
    ContactBlockIds ids{{1, 2}, {0, 3}, {0xFFFFFFFF, 32}, {1, 32}, {7, -1}, {0, 2}};
    std::vector<std::string> order;
    for (const ContactBlockId& id : ids)
        order.push_back(text(id.toString()));
    EXPECT_EQ(order, (std::vector<std::string>{"7:-1", "0:2", "1:2", "0:3", "1:20", "ffffffff:20"}));
}

TEST(ContactBlockId, DivisionsAndKeys)
{
    // Zero bits mean no division: one block that holds everything, not an empty list.
    const ContactBlockIds none = ContactBlockId::allForBits(0);
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0], (ContactBlockId{0, 0}));
    const ContactBlockIds four = ContactBlockId::allForBits(2);
    ASSERT_EQ(four.size(), 4);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(four[i], (ContactBlockId{uint32_t(i), 2}));
    // The number of blocks doubles with each bit, 2 to the power of 12 being 4096. That growth is
    // why more than maxDivisionBits throws instead of returning a list, while a negative count
    // gives none.
    EXPECT_EQ(ContactBlockId::allForBits(12).size(), 4096);
    EXPECT_TRUE(ContactBlockId::allForBits(-1).empty());
    EXPECT_THROW(ContactBlockId::allForBits(ContactBlockId::maxDivisionBits + 1), qor::exception);

    struct Case
    {
        int32_t bits;
        uint32_t value;
    };
    const Case cases[] = {
        {0, 0},           {3, 5},     // 0xA9 >> 5
        {8, 0xA9},                    // two digits, no shift
        {12, 0xA99},                  // four digits >> 4
        {16, 0xA999},                 //
        {17, 0x15332},                // eight digits >> 15
        {32, 0xA9993E36}, {40, 0xA9}, // (32 - 40) & 31 = 24
    };
    // The block number is made of the key's leading bits. Up to 8 bits read two digits, up to 16
    // read four and more read eight, and the surplus is shifted out: for 3 bits, 0xA9 >> 5 = 5.
    // Every contact of one block therefore shares the same start of its key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(ContactBlockId::fromHexKey("A9993E364706816A", c.bits), (ContactBlockId{c.value, c.bits}));
    }
    // Lower-case digits give the same block, so the case of a key does not decide where a contact
    // is stored.
    EXPECT_EQ(ContactBlockId::fromHexKey("a9993e364706816a", 12), (ContactBlockId{0xA99, 12}));
}

TEST(ContactBlockChecksums, JsonForms)
{
    // The same id twice makes one entry, and the later checksum replaces the earlier one.
    const ContactBlockChecksums repeated = ContactBlockChecksums::fromJson(
        arrayOf(R"([{"blockId":"1:2","checksum":"A"},{"blockId":"1:2","checksum":"B"}])"));
    ASSERT_EQ(repeated.size(), 1);
    EXPECT_EQ(repeated.at(0).key, (ContactBlockId{1, 2}));
    EXPECT_EQ(text(repeated.at(0).value), "B");

    // What is not a dictionary or not a text reads as empty: all four land on {0, 0} with "".
    const ContactBlockChecksums odd = ContactBlockChecksums::fromJson(
        arrayOf(R"([7,{"blockId":5,"checksum":3},{},{"blockId":"3:2","checksum":"C"},{"checksum":"D"}])"));
    // Five elements become two entries. The 7, the element with the numeric id, the empty one and
    // the last one share the id 0:0, and the last of them leaves "D".
    ASSERT_EQ(odd.size(), 2);
    EXPECT_EQ(odd.at(0).key, (ContactBlockId{0, 0}));
    EXPECT_EQ(text(odd.at(0).value), "D");
    EXPECT_EQ(jsonOf(odd.toJson()), R"([{"blockId":"0:0","checksum":"D"},{"blockId":"3:2","checksum":"C"}])");
    // Reading back what was written changes nothing, since the odd elements were already brought
    // into form by the first reading.
    const ContactBlockChecksums back = ContactBlockChecksums::fromJson(odd.toJson());
    EXPECT_EQ(jsonOf(back.toJson()), jsonOf(odd.toJson()));
}

// Malformed input is not an error: a list that is no array becomes empty, a checksum that is no
// text becomes "", and an element that is no dictionary becomes an empty contact. The number and
// order of the elements stay the same.
TEST(ContactBlock, FromJsonReadsWhatItCan)
{
    struct Case
    {
        const char* json;
        const char* contacts;
        const char* checksum;
    };
    const Case cases[] = {
        {R"({"checksum":"C1","contacts":[{"contactId":"a"},{"contactId":"b"}]})",
         R"([{"contactId":"a"},{"contactId":"b"}])", "C1"},
        {R"({"checksum":5,"contacts":"many"})", "[]", ""},
        {R"({"contacts":[1,"two",{"contactId":"c"},null]})", R"([{},{},{"contactId":"c"},{}])", ""},
        {R"({})", "[]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Being const, it selects the overload that copies; the std::move below selects the one
        // that may take the contacts out of the dictionary.
        const qor::json::dict json = dictOf(c.json);
        const ContactBlock copied = ContactBlock::fromJson(json);
        // The copying form leaves the caller's dictionary as it was.
        EXPECT_EQ(jsonOf(json), jsonOf(dictOf(c.json)));
        EXPECT_EQ(text(copied.checksum), c.checksum);
        qor::json::dict taken = dictOf(c.json);
        const ContactBlock moved = ContactBlock::fromJson(std::move(taken));
        const qor::json::dict written = moved.toJson();
        EXPECT_EQ(jsonOf(written.get("contacts").get_array()), c.contacts);
        EXPECT_EQ(text(written.get("checksum").get_string()), c.checksum);
        // The two overloads have to produce the same block, so a change to one of them needs the
        // same change in the other.
        EXPECT_EQ(jsonOf(copied.toJson()), jsonOf(written));
    }
}

// The blocks are added as 1, 0, 3 but stand in id order, so at(0) is 0:2, at(1) is 1:2 and at(2)
// is 3:2. There is no block 2:2. Contact w has a number as its checksum and y has none, which
// covers both kinds that count as empty.
ContactBlockSet sampleSet()
{
    ContactBlockSet set;
    const char* blocks[][2] = {
        {"1:2", R"({"checksum":"B1","contacts":[{"contactId":"x","checksum":"X1"},{"contactId":"y"}]})"},
        {"0:2", R"({"checksum":"B0","contacts":[{"contactId":"w","checksum":9}]})"},
        {"3:2", R"({"checksum":"B3","contacts":[]})"},
    };
    for (const auto& block : blocks)
        set.set(ContactBlockId::fromString(block[0]),
                qor::auto_ptr<ContactBlock>(new ContactBlock(ContactBlock::fromJson(dictOf(block[1])))));
    return set;
}

TEST(ContactBlockSet, ToJsonCloneAndChecksums)
{
    const ContactBlockSet set = sampleSet();
    // An empty list of ids selects no block; it does not stand for all of them.
    EXPECT_EQ(jsonOf(set.toJson(ContactBlockIds())), "[]");
    // Only the named blocks, in id order, each contact with its checksum text or "".
    EXPECT_EQ(jsonOf(set.toJson(ContactBlockIds{{3, 2}, {0, 2}, {1, 2}, {2, 2}})),
              R"([{"blockId":"0:2","checksum":"B0","contacts":[{"checksum":"","contactId":"w"}]},)"
              R"({"blockId":"1:2","checksum":"B1","contacts":[{"checksum":"X1","contactId":"x"},)"
              R"({"checksum":"","contactId":"y"}]},{"blockId":"3:2","checksum":"B3","contacts":[]}])");
    EXPECT_EQ(jsonOf(set.toJson(ContactBlockIds{{1, 2}})).find("\"0:2\""), std::string::npos);
    // The set's own contacts keep their non-text checksum.
    EXPECT_EQ(set.at(0).value->contacts[0].get("checksum").kind(), qor::json::value_kind::integer);

    EXPECT_EQ(jsonOf(set.checksums().toJson()),
              R"([{"blockId":"0:2","checksum":"B0"},{"blockId":"1:2","checksum":"B1"},)"
              R"({"blockId":"3:2","checksum":"B3"}])");

    // The copy must own its blocks and contacts. The two changes that follow would otherwise show
    // up in the original set, which is checked afterwards.
    ContactBlockSet copy = set.clone();
    copy.updateChecksums(true);
    copy.at(1).value->contacts[0]["contactId"] = "changed";
    EXPECT_EQ(text(set.at(1).value->contacts[0].get("contactId").get_string()), "x");
    EXPECT_EQ(text(set.at(1).value->checksum), "B1");
    // Block 3:2 has no contacts, so its forced checksum is the SHA-1 of nothing and replaces the
    // stored "B3".
    EXPECT_EQ(text(copy.at(2).value->checksum), "DA39A3EE5E6B4B0D");
    // y has no text but its id, so this is the start of the SHA-1 of "y". It keeps the second
    // place because the contacts are sorted by id, x before y.
    EXPECT_EQ(text(copy.at(1).value->contacts[1].get("checksum").get_string()), "95CB0BFD2977C761");

    ContactBlockSet unforced = set.clone();
    unforced.updateChecksums(false);
    // X1 stays, y's and w's are computed.
    EXPECT_EQ(text(unforced.at(1).value->contacts[0].get("checksum").get_string()), "X1");
    // The 9 stored for w is no text and counts as empty, so even without force it is replaced by
    // the checksum of "w".
    EXPECT_EQ(text(unforced.at(0).value->contacts[0].get("checksum").get_string()), "AFF024FE4AB0FECE");
}

// A JPEG needs four bytes: FF D8 FF and then one of E0 or above, so DB is not taken. A PNG needs
// its whole eight-byte signature. Input that is shorter, down to none at all, has to give unknown
// without reading past its end.
TEST(AvatarImage, DetectType)
{
    struct Case
    {
        std::vector<unsigned char> bytes;
        int32_t type;
    };
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF}, AvatarImage::unknown},
        {{0xFF, 0xD8, 0xFF, 0xDB, 0x00}, AvatarImage::unknown},
        {{0xFF, 0xD8, 0xFF, 0xE0}, AvatarImage::jpeg},
        {{0xFF, 0xD8, 0xFF, 0xE1}, AvatarImage::jpeg},
        {{0xFF, 0xD8, 0xFF, 0xFF, 0x00}, AvatarImage::jpeg},
        {{0xFF, 0xD8, 0xFE, 0xE0}, AvatarImage::unknown},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, AvatarImage::png},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00}, AvatarImage::png},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, AvatarImage::unknown},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B}, AvatarImage::unknown},
        {{}, AvatarImage::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(AvatarImage::detectType(qor::array_const_ref<unsigned char>(c.bytes.data(), int32_t(c.bytes.size()))),
                  c.type);
    }
}

// Answers each question about the device with an empty text or 0. The one rule used below looks
// only at the number's start, so none of these answers can affect the outcome.
struct NoSituation final : NumberRewriting::Context
{
    qor::string ssid() const override { return {}; }
    qor::string defaultCountryCode() const override { return {}; }
    int32_t recordingAllowed() const override { return 0; }
    int32_t networkType() const override { return 0; }
};

TEST(ContactNumbers, RewritesTelEntriesOnly)
{
    qor::xml::tree rules;
    // One rule: a number starting with "00" has those digits replaced by "+". For "0049 30 1234"
    // the spaces go first, leaving 0049301234, and the rule turns that into +49301234.
    ASSERT_TRUE(rules.parse("<rewriting><rule><conditions><condition type=\"startsWith\" param=\"00\"/></conditions>"
                            "<actions><action type=\"replace\" param=\"+\"/></actions></rule></rewriting>"));
    NumberRewriting::Rewriter rewriter;
    rewriter.load(rules);
    const NoSituation situation;

    struct Case
    {
        const char* name;
        const char* contact;
        const char* after;
    };
    // Only an entry whose "type" is the text "tel" is touched. The entries with a missing or
    // numeric type start with "00" too and stay as they are. As with the checksum, malformed lists
    // and elements are brought into form in the contact itself.
    const Case cases[] = {
        {"a tel entry is rewritten, others not",
         R"({"contactEntries":[{"type":"tel","uri":"0049 30 1234"},{"type":"email","uri":"0049@example.com"},)"
         R"({"type":"url","uri":"0049"},{"uri":"0049"},{"type":5,"uri":"0049"}]})",
         R"({"contactEntries":[{"type":"tel","uri":"+49301234"},{"type":"email","uri":"0049@example.com"},)"
         R"({"type":"url","uri":"0049"},{"uri":"0049"},{"type":5,"uri":"0049"}]})"},
        // Unchanged by the rules but for the cleaning of the parse: "uri" stays byte for byte.
        {"an equal rewrite leaves the uri as written", R"({"contactEntries":[{"type":"tel","uri":" +49 (30) 1234 "}]})",
         R"({"contactEntries":[{"type":"tel","uri":" +49 (30) 1234 "}]})"},
        {"missing entries are inserted empty", R"({"contactId":"a"})", R"({"contactEntries":[],"contactId":"a"})"},
        {"entries that are no array become an empty one", R"({"contactEntries":{"type":"tel"}})",
         R"({"contactEntries":[]})"},
        {"elements become dictionaries", R"({"contactEntries":["0049",{"type":"tel"}]})",
         R"({"contactEntries":[{},{"type":"tel"}]})"},
        {"an address keeps its scheme", R"({"contactEntries":[{"type":"tel","uri":"sip:0049301234@example.com"}]})",
         R"({"contactEntries":[{"type":"tel","uri":"sip:+49301234@example.com"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::json::dict contact = dictOf(c.contact);
        Softphone::Contacts::rewriteContactNumbers(rewriter, situation, contact);
        EXPECT_EQ(jsonOf(contact), c.after);
    }
}

// The first 16 upper-case digits of the SHA-1 of the texts joined.
std::string digestOf(const std::vector<std::string>& texts)
{
    // Feeds each text to the hash directly, with no buffer or sorting of its own. The expected
    // value therefore does not depend on how the tested code gathers its texts.
    qor::hash::sha1::computer_optimized sha1;
    for (const std::string& t : texts)
        sha1.update(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(t.data()), int32_t(t.size())));
    return text(qor::to_hex_string(sha1.finish(), false)).substr(0, 16);
}

// The id key is a parameter because entries are ordered by "entryId" and addresses by "addressId".
// Both sort before "uri", so an element is hashed as its id and then its value.
qor::json::value element(const char* idKey, const char* id, const std::string& value)
{
    return qor::json::value(qor::json::dict{{idKey, id}, {"uri", value.c_str()}});
}

TEST(ContactChecksum, LongTextsAndManyMembers)
{
    const std::string x(1500, 'x');
    const std::string y(1500, 'y');
    const std::string big(3000, 'b');
    const std::string hundred(100, 'h');
    struct Case
    {
        const char* name;
        qor::json::dict contact;
        // The texts in the order in which they have to reach the hash: sorted entries, sorted
        // addresses, then the contact's own texts by key.
        std::vector<std::string> hashed;
    };
    std::vector<Case> cases;
    {
        // The second element's text overruns the buffer before the order check sees it is out of place.
        qor::json::dict c{{"avatar", "A"}, {"contactId", "c"}, {"zeta", "Z"}};
        qor::json::array entries;
        // Element "2" comes first, so its text is already gathered when "1" turns up. The gathered
        // text has to be discarded or redone, otherwise x would be hashed before y.
        entries.push_back(element("entryId", "2", x));
        entries.push_back(element("entryId", "1", y));
        c["contactEntries"].as_array() = std::move(entries);
        cases.push_back({"unsorted entries longer than the buffer", std::move(c), {"1", y, "2", x, "A", "c", "Z"}});
    }
    {
        // Sorted entries fill the buffer; the unsorted addresses after them overrun it.
        qor::json::dict c{{"contactId", "c"}};
        qor::json::array entries;
        // These 2000 characters are in their right place and must be hashed once, even though the
        // addresses behind them turn out to need sorting.
        entries.push_back(element("entryId", "1", std::string(2000, 'e')));
        c["contactEntries"].as_array() = std::move(entries);
        qor::json::array addresses;
        addresses.push_back(element("addressId", "b", hundred));
        addresses.push_back(element("addressId", "a", "Main"));
        c["contactAddresses"].as_array() = std::move(addresses);
        cases.push_back({"unsorted addresses behind a full buffer",
                         std::move(c),
                         {"1", std::string(2000, 'e'), "a", "Main", "b", hundred, "c"}});
    }
    {
        // In key order the own texts are avatar, contactId and notes, so the short "c" lies
        // between two texts of 3000 characters and must not be lost or moved.
        qor::json::dict c{{"avatar", big.c_str()}, {"contactId", "c"}, {"notes", big.c_str()}};
        cases.push_back({"own texts longer than the buffer", std::move(c), {big, "c", big}});
    }
    {
        // Forty texts before "contactEntries", more than the walk keeps aside, and two after it.
        qor::json::dict c{{"contactId", "c"}, {"zz", "last"}};
        // The entry's texts lead the list although forty keys sort before "contactEntries". A walk
        // in key order meets those texts first and has to hold them back until the arrays are
        // hashed.
        std::vector<std::string> hashed{"e", "1"};
        for (int i = 0; i < 40; ++i) {
            // Starting at 10 gives each key two digits, a10 to a49, so the order of the texts is
            // the order of the loop. Counting from 0 would sort "a10" before "a2" and make the
            // expected list wrong.
            const std::string key = "a" + std::to_string(10 + i);
            c[qor::array_const_ref<char>(key.data(), int32_t(key.size()))] = key.c_str();
            hashed.push_back(key);
        }
        hashed.push_back("c");
        hashed.push_back("last");
        qor::json::array entries;
        entries.push_back(qor::json::value(qor::json::dict{{"entryId", "e"}, {"uri", "1"}}));
        c["contactEntries"].as_array() = std::move(entries);
        cases.push_back({"many texts before the arrays", std::move(c), hashed});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Softphone::Contacts::computeContactChecksum(c.contact);
        // Written into the contact itself, which is why the loop takes each case by non-const
        // reference.
        EXPECT_EQ(checksumOf(c.contact), digestOf(c.hashed));
        // Sorted now, the second computation hashes the same texts.
        Softphone::Contacts::computeContactChecksum(c.contact);
        // No ids repeat in these cases, so the second sort moves nothing. The checksum stored by
        // the first call is not hashed either, which is why both computations agree.
        EXPECT_EQ(checksumOf(c.contact), digestOf(c.hashed));
    }
}

TEST(HeapSort, SortsEveryLengthAndOrder)
{
    // Every arrangement of up to 7 values with repeats ends ascending.
    for (int32_t n = 0; n <= 7; ++n) {
        std::vector<int> values(static_cast<size_t>(n));
        // Each place takes one of three values, so there are 3 to the power of n arrangements: 1
        // for the empty list, which the sort has to accept as well, and 2187 for seven values.
        int32_t arrangements = 1;
        for (int32_t i = 0; i < n; ++i)
            arrangements *= 3;
        for (int32_t code = 0; code < arrangements; ++code) {
            int32_t rest = code;
            // Reads the code as a number in base 3, lowest digit first: code 5 with three places
            // gives 2, 1, 0. Each code therefore stands for a different arrangement.
            for (int& v : values) {
                v = rest % 3;
                rest /= 3;
            }
            // Sorts a copy, because the original arrangement is still needed for the tagged
            // elements below and for the failure message.
            std::vector<int> sorted = values;
            Softphone::Contacts::heapSort(sorted.data(), n, [](int a, int b) { return a < b; });
            EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << testing::PrintToString(values);

            // Sorting by keys read once moves equal keys exactly as sorting the elements does.
            struct Tagged
            {
                std::string key;
                int tag;
            };
            std::vector<Tagged> direct;
            qor::array<Tagged> byKey;
            for (int32_t i = 0; i < n; ++i) {
                // The tag is the element's starting place. It does not take part in the
                // comparison, so it tells elements with equal keys apart after the sort.
                direct.push_back({std::string(1, char('a' + values[size_t(i)])), i});
                byKey.push_back(direct.back());
            }
            Softphone::Contacts::heapSort(direct.data(), n,
                                          [](const Tagged& a, const Tagged& b) { return a.key < b.key; });
            Softphone::Contacts::heapSortByKey(
                byKey, [](const Tagged& t) { return qor::array_const_ref<char>(t.key.data(), int32_t(t.key.size())); });
            // Checking that the keys ascend would miss a different order among equal ones. That
            // order matters because checksums are hashed from the sorted lists, so the two sorts
            // have to make the same moves and not merely both be correct.
            for (int32_t i = 0; i < n; ++i)
                EXPECT_EQ(byKey[i].tag, direct[size_t(i)].tag) << testing::PrintToString(values);
        }
    }
}
TEST(HeapSort, ByKeysSharingLongPrefixes)
{
    // Keys alike in their first eight or sixteen bytes, shorter and longer ones, zero bytes, bytes above 0x7F and
    // repeats: sorting by keys read once moves them exactly as the heap sort of the elements does.
    const std::string sixteen = "0123456789abcdef";
    // "01234567" and the same text with a zero byte behind it differ in length alone once the
    // shorter is filled up with zeros, so a comparison of eight-byte pieces has to look at the
    // length too. The explicit 9 keeps that zero byte in the string.
    const std::vector<std::string> keys{sixteen + "X",     sixteen,    sixteen + std::string(1, '\0'),
                                        sixteen + "A",     "01234567", std::string("01234567\0", 9),
                                        "0123456789abcde", "",         sixteen + "\xc3\xa5",
                                        sixteen + "X",     "01234567", "\xff"};
    struct Tagged
    {
        std::string key;
        int tag;
    };
    // Holds indexes into the keys, so shuffling it reorders the input without touching the list of
    // keys.
    std::vector<size_t> arrangement(keys.size());
    for (size_t i = 0; i < arrangement.size(); ++i)
        arrangement[i] = i;
    // The fixed seed makes a failing round come back on the next run with the same library. Each
    // round shuffles the previous arrangement further.
    std::mt19937 shuffle(5);
    for (int round = 0; round < 200; ++round) {
        std::shuffle(arrangement.begin(), arrangement.end(), shuffle);
        std::vector<Tagged> direct;
        qor::array<Tagged> byKey;
        for (size_t i = 0; i < arrangement.size(); ++i) {
            // The tag is the place in this round's arrangement, which separates the two copies of
            // "01234567" and the two that end in "X".
            direct.push_back({keys[arrangement[i]], int(i)});
            byKey.push_back(direct.back());
        }
        // std::string orders its bytes as unsigned values, the shorter first on a common prefix.
        Softphone::Contacts::heapSort(direct.data(), int32_t(direct.size()),
                                      [](const Tagged& a, const Tagged& b) { return a.key < b.key; });
        Softphone::Contacts::heapSortByKey(
            byKey, [](const Tagged& t) { return qor::array_const_ref<char>(t.key.data(), int32_t(t.key.size())); });
        // Equal tags in each place mean the same final permutation, the repeated keys included.
        // Comparing the keys alone could not show which copy came first.
        for (size_t i = 0; i < direct.size(); ++i)
            EXPECT_EQ(byKey[int32_t(i)].tag, direct[i].tag) << round;
    }
}
} // namespace
