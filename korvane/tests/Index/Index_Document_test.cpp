// Contact documents: what a stored contact record becomes (keypad form, entry texts and positions), the field
// options, and the library document made of a document, read back through a reader.
#include "Index/Index_Document.h"
#include "Index/Index_Lucene.h"

#include "qor_test_folder.h"
#include "text/qor_icu.h"

#include <CLucene.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::Index;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// A parse failure only marks the test failed and prints the JSON; the caller then goes on with
// whatever the parse left in the dict.
qor::json::dict recordOf(const std::string& json)
{
    qor::json::dict out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size())))) << json;
    return out;
}

// An absent field gives "<missing>", which keeps it apart from a field that is present with an
// empty value, as many cases below expect.
std::string valueOf(const Document& document, const char* name)
{
    const Field* field = document.findField(name);
    return field ? text(field->value) : "<missing>";
}

class ContactDocument : public ::testing::Test
{
protected:
    qor::icu::transliterator mTransliterator{keypadTransformId, true};
};

struct DocumentCase
{
    const char* name;
    std::string record;
    std::string t9;
    std::string entries;
    std::string reversed;
    std::string positions;
    std::string hasPhoneNumber;
};

TEST_F(ContactDocument, RecordsBecomeTheirFields)
{
    ASSERT_TRUE(mTransliterator.is_open());
    // In the first case "Ann Lee" gives 266 533. Each address is followed by one space, so 555
    // starts at 0, +555 at 0 + 3 + 1 = 4 and 201 at 4 + 4 + 1 = 9. The reversed text turns each
    // address round in its own place, not the whole string, so the same positions hold for both
    // texts.
    const std::vector<DocumentCase> cases = {
        {"the example",
         R"({"displayName":"Ann Lee","contactEntries":[{"entryId":"e1","type":"tel","uri":"tel:555","curi":"tel:+555"},
             {"entryId":"e2","type":"sip","uri":"sip:201"}]})",
         "266 533", "555 +555 201 ", "555 555+ 102 ",
         R"([{"id":"e1","pos":0},{"id":"e1","pos":4},{"id":"e2","pos":9}])", "1"},
        {"no entries", R"({"displayName":"Bo"})", "26", "", "", "[]", "0"},
        {"entries not an array", R"({"contactEntries":{"a":1}})", "", "", "", "[]", "0"},
        {"a uri without a colon is classified whole",
         R"({"contactEntries":[{"entryId":"x","type":"work","uri":" 555-12 34 "}]})", "", "5551234 ", "4321555 ",
         R"([{"id":"x","pos":0}])", "0"},
        {"a missing uri gives one space, and tel alone sets the flag",
         R"({"contactEntries":[{"entryId":"m","type":"tel"},{"entryId":"n","uri":"sip:bob@host"}]})", "", " bob@host ",
         " tsoh@bob ", R"([{"id":"m","pos":0},{"id":"n","pos":1}])", "1"},
        {"a curi equal to the address counts once",
         R"({"contactEntries":[{"entryId":"e","type":"tel","uri":"tel:+1 (555) 77","curi":"x:+1 (555) 77"}]})", "",
         "+155577 ", "775551+ ", R"([{"id":"e","pos":0}])", "1"},
        {"a curi beside an address that is no number is left out",
         R"({"contactEntries":[{"entryId":"e","uri":"sip:ann@host","curi":"tel:+1"}]})", "", "ann@host ", "tsoh@nna ",
         R"([{"id":"e","pos":0}])", "0"},
        {"an element that is no object", R"({"contactEntries":[7]})", "", " ", " ", R"([{"id":"","pos":0}])", "0"},
        {"digits and signs in the name", R"({"displayName":"R2-D2 o'Neil"})", "7  3  6 6345", "", "", "[]", "0"},
        {"a Cyrillic name", R"({"displayName":"Иван"})", "4826", "", "", "[]", "0"},
        {"a Japanese name", R"({"displayName":"さくら"})", "725872", "", "", "[]", "0"},
        {"characters left outside ASCII give a space per byte", R"({"displayName":"A😀B"})", "2    2", "", "", "[]",
         "0"},
    };
    // Digits and signs in a name give a space each: in "R2-D2 o'Neil" the R gives 7, "2-" two
    // spaces, the D 3, the next 2 and the blank two more, the o 6 and the apostrophe one space
    // before 6345. The emoji takes four bytes in UTF-8, hence four spaces between the two 2s.
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Document document = buildDocument(recordOf(c.record), mTransliterator);
        EXPECT_EQ(valueOf(document, "t9"), c.t9);
        EXPECT_EQ(valueOf(document, "contactEntries"), c.entries);
        EXPECT_EQ(valueOf(document, "contactEntriesReversed"), c.reversed);
        EXPECT_EQ(valueOf(document, "contactEntryPositions"), c.positions);
        // The flag follows the entry's type, not its digits: type "work" with 555-12 34 expects 0,
        // type "tel" without a uri expects 1.
        EXPECT_EQ(valueOf(document, "hasPhoneNumber"), c.hasPhoneNumber);
    }
}

// The keypad form takes ASCII names as they are, without the transliterator, which leaves them so too.
TEST_F(ContactDocument, AsciiIsItsOwnTransliteration)
{
    std::string ascii;
    // Starts at 1, so the zero character is not covered. A character changed here could give a
    // name another keypad form with the transliterator than without it.
    for (int c = 1; c < 0x80; ++c)
        ascii.push_back(char(c));
    qor::string out;
    mTransliterator.transliterate(out, qor::array_const_ref<char>(ascii.data(), int32_t(ascii.size())));
    EXPECT_EQ(text(out), ascii);
}

TEST_F(ContactDocument, FieldsCarryTheirOptionsInNameOrder)
{
    // The contactId becomes the document's key and is not among the fields, src turns up as the
    // field source, and a company that is a number yields an empty value instead of leaving the
    // field out.
    const Document document =
        buildDocument(recordOf(R"({"contactId":"c7","displayName":"Åsa","company":7,"src":"dav","contactEntries":[]})"),
                      mTransliterator);
    EXPECT_EQ(text(document.type), "contact");
    EXPECT_EQ(text(document.key), "c7");
    struct Expected
    {
        const char* name;
        std::string value;
        int32_t index;
        int32_t termVector;
    };
    constexpr int32_t tokenized = Field::Index::Tokenized;
    constexpr int32_t all = Field::TermVector::WithPositionsOffsets;
    // Kept in name order, because the loop compares it with the document's fields by index. In the
    // keypad form Å counts as A: A 2, s 7, a 2.
    const std::vector<Expected> expected = {
        {"company", "", tokenized, all},
        {"contactEntries", "", tokenized, all},
        {"contactEntriesReversed", "", tokenized, all},
        {"contactEntryPositions", "[]", Field::Index::No, Field::TermVector::No},
        {"displayName", "Åsa", tokenized, all},
        {"displayNameWithoutDiacritics", "Åsa", tokenized, all},
        {"hasPhoneNumber", "0", tokenized, all},
        {"source", "dav", Field::Index::Untokenized, Field::TermVector::No},
        {"t9", "272", tokenized, all},
    };
    // Stops here on a difference, since the loop reads both lists by the same index.
    ASSERT_EQ(document.fields.size(), int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = document.fields.at(int32_t(i));
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(text(entry.key), expected[i].name);
        EXPECT_EQ(text(entry.value.value), expected[i].value);
        EXPECT_EQ(entry.value.store, Field::Store::Yes);
        EXPECT_EQ(entry.value.index, expected[i].index);
        EXPECT_EQ(entry.value.termVector, expected[i].termVector);
    }

    // Works on a copy. "a" sorts before "company" and lands at index 0, while the new "t9"
    // replaces the old one, so two calls add one field. The source document must still hold 272.
    Document changed = document;
    changed.setField("a", Field{"first", Field::Store::No, Field::Index::Tokenized, Field::TermVector::No});
    changed.setField("t9", Field{"9", Field::Store::Yes, Field::Index::No, Field::TermVector::No});
    EXPECT_EQ(text(changed.fields.at(0).key), "a");
    EXPECT_EQ(valueOf(changed, "t9"), "9");
    EXPECT_EQ(changed.fields.size(), document.fields.size() + 1);
    EXPECT_EQ(valueOf(document, "t9"), "272");
}

// Widens char by char without decoding, so it fits ASCII only; the bytes of a longer UTF-8
// sequence would each become a character of their own.
std::wstring wide(const char* ascii)
{
    return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

// The library's configuration bits, told back by the field's own questions.
int flagsOf(const lucene::document::Field& field)
{
    const int store = field.isStored() ? 1 : 2;
    const int index = !field.isIndexed() ? 16 : field.isTokenized() ? 32 : 64;
    // Positions and offsets add to the plain term vector bit: 512 + 1024 = 1536 with positions,
    // 512 + 2048 = 2560 with offsets, 3584 with both.
    const int termVector = !field.isTermVectorStored() ? 256
                                                       : 512 | (field.isStorePositionWithTermVector() ? 1024 : 0) |
                                                             (field.isStoreOffsetWithTermVector() ? 2048 : 0);
    return store | index | termVector;
}

TEST(LuceneDocument, OptionsBecomeTheLibrarysFlagsAndTheTwoKeysAreStoredOnly)
{
    struct FlagCase
    {
        const char* name;
        Field field;
        int flags;
    };
    // The names a to e are already in the order in which the document keeps its fields, so
    // cases[i] and fields[i] are the same field.
    const std::vector<FlagCase> cases = {
        {"a", {"stored", Field::Store::Yes, Field::Index::No, Field::TermVector::No}, 1 | 16 | 256},
        {"b", {"tokens", Field::Store::No, Field::Index::Tokenized, Field::TermVector::Yes}, 2 | 32 | 512},
        {"c", {"whole", Field::Store::Yes, Field::Index::Untokenized, Field::TermVector::WithPositions}, 1 | 64 | 1536},
        {"d", {"off", Field::Store::Yes, Field::Index::Tokenized, Field::TermVector::WithOffsets}, 1 | 32 | 2560},
        {"e",
         {"both", Field::Store::Yes, Field::Index::Tokenized, Field::TermVector::WithPositionsOffsets},
         1 | 32 | 3584},
    };
    Document document;
    document.type = "contact";
    document.key = "k1";
    for (const FlagCase& c : cases)
        document.setField(c.name, c.field);
    lucene::document::Document library;
    buildLuceneDocument(document, library);
    const auto& fields = *library.getFields();
    ASSERT_EQ(fields.size(), cases.size() + 2);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(std::wstring(fields[i]->name()), wide(cases[i].name));
        EXPECT_EQ(std::wstring(fields[i]->stringValue()), wide(cases[i].field.value.c_str()));
        EXPECT_EQ(flagsOf(*fields[i]), cases[i].flags);
    }
    // The type and the key come after the document's own fields. Their 273 is 1 + 16 + 256:
    // stored, not indexed, no term vector.
    EXPECT_EQ(std::wstring(fields[cases.size()]->name()), L"__docType");
    EXPECT_EQ(flagsOf(*fields[cases.size()]), 273);
    EXPECT_EQ(std::wstring(fields[cases.size() + 1]->name()), L"__docUniqueKey");
    EXPECT_EQ(flagsOf(*fields[cases.size() + 1]), 273);
}

TEST(LuceneDocument, AWrittenContactReadsBackStoredWithItsKeysNotSearchable)
{
    qor::icu::transliterator transliterator(keypadTransformId, true);
    const Document document = buildDocument(recordOf(R"({"contactId":"id-1","displayName":"Zoë Ünal","src":"ws",
                   "contactEntries":[{"entryId":"e1","type":"tel","uri":"tel:555"}]})"),
                                            transliterator);
    const qor::test::temp_folder folder;
    const std::string path = (folder / "index").string();
    {
        // Writer and index both go out of scope before the reader opens the folder, so the reader
        // meets finished files and not a writer's buffer.
        Lucene index(qor::filesystem2::path(qor::wstring::from_utf8(qor::array_const_ref<char>(path.c_str()))));
        qor::auto_ptr<Lucene::IndexWriter> writer = index.openWriter(true);
        ASSERT_TRUE(writer);
        EXPECT_TRUE(writer->doAddDocument(document, false));
        writer->close();
    }
    lucene::index::IndexReader* reader = lucene::index::IndexReader::open(path.c_str());
    ASSERT_EQ(reader->numDocs(), 1);
    lucene::document::Document stored;
    ASSERT_TRUE(reader->document(0, stored));
    EXPECT_EQ(std::wstring(stored.get(L"__docType")), L"contact");
    EXPECT_EQ(std::wstring(stored.get(L"__docUniqueKey")), L"id-1");
    EXPECT_EQ(std::wstring(stored.get(L"displayName")), L"Zo\u00EB \u00DCnal");
    // ë counts as e and Ü as U: Z 9, o 6, e 3, then U 8, n 6, a 2, l 5.
    EXPECT_EQ(std::wstring(stored.get(L"t9")), L"963 8625");
    EXPECT_EQ(std::wstring(stored.get(L"contactEntries")), L"555 ");
    // Each term is built from the stored value itself, so a frequency of 0 means that the field is
    // not indexed, not that the text differs.
    for (const wchar_t* name : {L"__docType", L"__docUniqueKey", L"contactEntryPositions"}) {
        lucene::index::Term* term = _CLNEW lucene::index::Term(name, stored.get(name));
        EXPECT_EQ(reader->docFreq(term), 0) << name;
        _CLDECDELETE(term);
    }
    // The counterpart to the zeros above: source is indexed untokenized, so its whole value is one
    // term, found in the one document.
    lucene::index::Term* source = _CLNEW lucene::index::Term(L"source", L"ws");
    EXPECT_EQ(reader->docFreq(source), 1);
    _CLDECDELETE(source);
    reader->close();
    delete reader;
}

TEST(LuceneText, ConvertsBothWaysAndCountsUtf16Units)
{
    const std::string utf8 = "a\xC3\xA9\xF0\x9F\x98\x80z";
    // The 8 bytes (1 for a, 2 for é, 4 for the emoji, 1 for z) become 5 units, because the emoji
    // is split into a surrogate pair even where one wchar_t could hold it.
    const std::wstring wide = LuceneText::fromUtf8(qor::array_const_ref<char>(utf8.data(), int32_t(utf8.size())));
    EXPECT_EQ(wide, std::wstring(L"a\u00E9") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"z");
    EXPECT_EQ(text(LuceneText::toUtf8(wide.data(), int32_t(wide.size()))), utf8);
    EXPECT_EQ(LuceneText::utf16Offset(wide.data(), int32_t(wide.size()), 4), 4);
    // An index past the end is cut to the end: 9 in a text of 5 units gives 5.
    EXPECT_EQ(LuceneText::utf16Offset(wide.data(), int32_t(wide.size()), 9), 5);
    // Needs a wchar_t of 32 bits. Here the emoji is one element but two UTF-16 units, so index 2
    // has the offset 1 + 2 = 3.
    const wchar_t wider[] = {L'a', wchar_t(0x1F600), L'z'};
    EXPECT_EQ(LuceneText::utf16Offset(wider, 3, 2), 3);
    EXPECT_EQ(text(LuceneText::toUtf8(wider, 3)), "a\xF0\x9F\x98\x80z");

    // A stray continuation byte, a cut sequence, an encoded surrogate and an overlong form: one U+FFFD per byte
    // that starts no sequence, one for each whole sequence that is no code point.
    const std::string malformed = "\x80x\xE2\x82y\xED\xA0\x80\xC0\xAF";
    EXPECT_EQ(LuceneText::fromUtf8(qor::array_const_ref<char>(malformed.data(), int32_t(malformed.size()))),
              L"\uFFFDx\uFFFD\uFFFDy\uFFFD\uFFFD\uFFFD");
    // The two lone surrogates and the value above U+10FFFF each become U+FFFD, which is EF BF BD
    // in UTF-8, and the q between them is kept.
    const wchar_t notCodePoints[] = {wchar_t(0xD800), wchar_t(0x110000), L'q', wchar_t(0xDC00)};
    EXPECT_EQ(text(LuceneText::toUtf8(notCodePoints, 4)), "\xEF\xBF\xBD\xEF\xBF\xBDq\xEF\xBF\xBD");
}
} // namespace
