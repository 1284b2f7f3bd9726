/*
 * Checks the BSON encoder, the decoder, the element-by-element array writer and the file
 * functions. The tests parse JSON into a value, encode it and compare the bytes with hand-written
 * hex, with the same document built another way, or with Python's bson module; decoding runs from
 * hex to a value that is written out as JSON again. The helpers below carry data between
 * std::string and the library's arrays and views. Refusals are checked as closely as results,
 * since a refused encode must leave its target, and a refused save the existing file, as it was.
 */
#include "text/qor_bson.h"

#include "files/qor_filesystem2_common.h"
#include "qor_test_child.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::json::value;
using qor::json::value_kind;
using qor::test::from_hex;
using qor::test::to_hex;

// A parse failure is reported with its text but does not stop the test, so callers still get a
// value.
value parsed(const std::string& text)
{
    value v;
    EXPECT_TRUE(v.parse(array_const_ref<char>(text.data(), int32_t(text.size())))) << text;
    return v;
}

// The size is passed along because BSON is full of zero bytes; a string built from the pointer
// alone would end after the first byte of 0c000000.
std::string encoded(const value& v)
{
    qor::array<unsigned char> out;
    EXPECT_TRUE(qor::bson::encode(out, v));
    return std::string(reinterpret_cast<const char*>(out.data()), size_t(out.size()));
}

// The view points into s, so s has to outlive it.
array_const_ref<unsigned char> bytes_of(const std::string& s)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size())};
}

std::string json_of(const value& v)
{
    return qor_test::std_text(qor::json::writer(v, "").text());
}

// Integers take four bytes (type 10) while they fit in int32 and eight (type 12) beyond that, so
// the rows sit on both sides of each limit.
TEST(Bson, EncodesTheSmallestDocuments)
{
    struct row
    {
        const char* json;
        // The leading length counts the whole document, itself included: {"a":1} is 4 for the
        // length, 1 for the type, 2 for the name and its NUL, 4 for the value and 1 for the end,
        // so 12 or 0c. A string's own length counts its NUL, so "xy" has 3.
        const char* hex;
    };
    const row rows[] = {
        {R"({"a":1})", "0c0000001061000100000000"},
        {R"({"a":2147483648})", "100000001261000000008000000000"
                                "00"},
        {R"({"a":-2147483648})", "0c0000001061000000008000"},
        {R"({"a":-2147483649})", "10000000126100ffffff7fffffffff00"},
        {R"({"s":"xy"})", "0f000000027300030000007879"
                          "0000"},
        {R"({})", "0500000000"},
        {R"({"n":null,"t":true})", "0c0000000a6e000874000100"},
    };
    for (const row& r : rows)
        EXPECT_EQ(to_hex(encoded(parsed(r.json))), r.hex) << r.json;
}

// The top level has to be a dict. A NUL in a key is refused because BSON ends a name at its first
// NUL, so "a\0b" could not be read back.
TEST(Bson, RefusesWhatIsNoDocumentOrHasNulKeys)
{
    value nul_key;
    // The explicit length 3 keeps the NUL and the b in the key.
    nul_key.as_dict()[array_const_ref<char>("a\0b", 3)] = value("x");
    // Here the bad key lies two levels down, below names that are fine by themselves.
    value nested;
    nested.as_dict()["outer"].as_array().push_back(nul_key);
    const value rows[] = {parsed("[1,2]"), parsed(R"("text")"), parsed("7"), value(), nul_key, nested};
    for (const value& v : rows) {
        qor::array<unsigned char> out;
        // One byte already in the target shows that a refused encode neither clears it nor leaves
        // part of a document behind.
        out.push_back(0x55);
        EXPECT_FALSE(qor::bson::encode(out, v)) << json_of(v);
        EXPECT_EQ(out.size(), 1);
    }

    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // The old content must survive each refused save, so the file may not be emptied before the
    // value is known to be encodable.
    folder.write("cache.bson", "previous");
    const std::string path = folder.path("cache.bson");
    const qor::filesystem2::path file(
        qor::wstring::from_utf8(array_const_ref<char>(path.data(), int32_t(path.size()))));
    for (const value& v : rows) {
        EXPECT_FALSE(qor::bson::save_file(file, v));
        EXPECT_EQ(folder.read("cache.bson"), "previous");
    }
    EXPECT_TRUE(qor::bson::save_file(file, parsed(R"({"k":[1,"two"]})")));
    value back;
    ASSERT_TRUE(qor::bson::load_file(file, back));
    EXPECT_EQ(json_of(back), R"({"k":[1,"two"]})");
    EXPECT_FALSE(qor::bson::load_file(qor::filesystem2::path(u"/nonexistent/qor/cache.bson"), back));
}

TEST(Bson, AnArrayDocumentWrittenElementByElementIsTheEncodedWhole)
{
    // The bad key is inside a dict inside an array, under the valid name "fine", so it is met only
    // after the element has begun.
    value nul_key;
    nul_key.as_dict()["fine"].as_array().push_back(value());
    nul_key.as_dict()["fine"].as_array()[0].as_dict()[array_const_ref<char>("a\0b", 3)] = value("x");
    const char* elements[] = {R"({"a":1,"b":[true,null,"x"]})", "[]", R"("t")", "-3000000000",
                              R"({"d":{"k":[{"z":1.5}]}})"};
    // No elements gives an empty array; twelve reach the indices 10 and 11, whose names have two
    // digits.
    for (const int32_t count : {0, 1, 12}) {
        value whole;
        qor::json::array& list = whole.as_dict()["list"].as_array();
        qor::array<unsigned char> out;
        // The document starts at offset 1, so a length written to the start of the buffer instead
        // of the start of the document would show. The comparison below skips this byte.
        out.push_back(0x55);
        qor::bson::array_document_writer writer(out, "list");
        for (int32_t i = 0; i < count; ++i) {
            const value element = parsed(elements[i % 5]);
            // Refused whole, leaving the index to the next element.
            const int32_t before = out.size();
            EXPECT_FALSE(writer.add(nul_key));
            EXPECT_EQ(out.size(), before);
            EXPECT_TRUE(writer.add(element));
            list.push_back(element);
        }
        writer.finish();
        EXPECT_EQ(to_hex(std::string(reinterpret_cast<const char*>(out.data()) + 1, size_t(out.size() - 1))),
                  to_hex(encoded(whole)))
            << count;
    }
}

TEST(Bson, DecodesTypesAndFailures)
{
    struct row
    {
        std::string hex;
        bool ok;
        // Null means that only the return value is checked. A failing row with text here states
        // what the value holds after the failure.
        const char* json;
    };
    // The first failing rows break the frame: a length of 4 is below the smallest document, the
    // last byte is not zero, four bytes are too few, and a length of 6 exceeds the five bytes
    // given.
    const row rows[] = {
        {"0500000000", true, "{}"},
        {"0400000000", false, nullptr},
        {"0500000001", false, nullptr},
        {"05000000", false, nullptr},
        {"0600000000", false, nullptr},
        // date-time of -1500 ms is -1 s
        {"10000000096400"
         "24faffffffffffff"
         "00",
         true, R"({"d":-1})"},
        // object id 00 01 ... 0B
        {"1500000007696400"
         "000102030405060708090a0b"
         "00",
         true, R"({"id":"000102030405060708090A0B"})"},
        // int32, binary, int32: the element after the binary one is dropped
        {"1c000000106100010000000562000100000000ff1063000300000000", true, R"({"a":1,"b":null})"},
        // array whose names are x and y
        {"1b000000"
         "04"
         "6c00"
         "13000000"
         "107800"
         "01000000"
         "107900"
         "02000000"
         "00"
         "00",
         true, R"({"l":[1,2]})"},
        // boolean of any non-zero byte
        {"0900000008620007"
         "00",
         true, R"({"b":true})"},
        // string with length 0, and one whose bytes run past the body
        {"0d0000000273000000000000"
         "00",
         false, nullptr},
        {"0e000000027300050000007879"
         "00",
         false, nullptr},
        // name without its NUL
        {"070000001061"
         "00",
         false, nullptr},
        // int32 that does not fit
        {"0900000010610001"
         "00",
         false, nullptr},
        // nested document longer than what remains
        {"0d00000003640009000000"
         "0000",
         false, nullptr},
        // bytes after the document are ignored
        {"0500000000"
         "ffff",
         true, "{}"},
        // names in any order come out sorted, a repeated name with its last value, also after a failure
        {"1a000000"
         "106200"
         "01000000"
         "106100"
         "02000000"
         "106200"
         "03000000"
         "00",
         true, R"({"a":2,"b":3})"},
        {"18000000"
         "106200"
         "01000000"
         "106100"
         "02000000"
         "106200"
         "0300"
         "00",
         false, R"({"a":2,"b":1})"},
    };
    for (const row& r : rows) {
        // Starting from an array shows that decoding replaces the old content even when the
        // document is empty.
        value v = parsed("[1]");
        const std::string bytes = from_hex(r.hex);
        EXPECT_EQ(qor::bson::decode(bytes_of(bytes), v), r.ok) << r.hex;
        // In the last row the third element has three of its four bytes, so decoding fails, yet a
        // and the first b remain.
        if (r.json) {
            EXPECT_EQ(json_of(v), r.json) << r.hex;
        }
    }
}

TEST(Bson, DeepNestingFailsInsteadOfExhaustingTheStack)
{
    value v;
    value* at = &v;
    // Each step goes into the child just created, which builds max_nesting_depth + 2 dicts with a
    // null innermost.
    for (int i = 0; i < qor::json::max_nesting_depth + 2; ++i)
        at = &at->as_dict()["d"];
    qor::array<unsigned char> out;
    // Encoding has to accept this depth; only reading it back is refused.
    ASSERT_TRUE(qor::bson::encode(out, v));
    value back;
    EXPECT_FALSE(qor::bson::decode(out, back));
}

TEST(Bson, MatchesPythonBsonBothWays)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would change it. 3.0 has to stay a double.
    const std::vector<std::string> documents = {
        R"({"a":1})",
        R"({"b":2147483647,"c":2147483648,"d":-2147483648,"e":-2147483649,"f":9007199254740993})",
        R"({"x":0.5,"y":-1e300,"z":3.0})",
        R"({"s":"caf\u00e9 \u4e2d\u6587","empty":"","t":true,"f":false,"n":null})",
        R"({"list":[1,"two",[3,{"four":4}],{}],"obj":{"k":{"k":[]}}})",
        R"({"Z":1,"a":2,"\u00e9":3,"B":4,"aa":5})",
    };
    std::vector<std::string> inputs;
    std::vector<std::string> ours;
    for (const std::string& d : documents) {
        ours.push_back(encoded(parsed(d)));
        // Text and BSON share one input, split at the first NUL. The JSON has no raw NUL, and the
        // script splits once, so zeros in the BSON stay.
        inputs.push_back(d + std::string(1, '\0') + ours.back());
    }
    // Keys are sorted by their UTF-8 bytes to match our output. Python compares dicts without
    // regard to order, hence the extra comparison of the key lists; nested order is covered by
    // comparing the encoded bytes.
    const std::string script = "import sys, json, bson, binascii\n"
                               "def ordered(v):\n"
                               "    if isinstance(v, dict):\n"
                               "        return {k: ordered(v[k]) for k in sorted(v, key=lambda k: k.encode())}\n"
                               "    if isinstance(v, list):\n"
                               "        return [ordered(x) for x in v]\n"
                               "    return v\n"
                               "for line in open(sys.argv[1]):\n"
                               "    text, ours = binascii.unhexlify(line.strip()).split(b'\\0', 1)\n"
                               "    doc = ordered(json.loads(text))\n"
                               "    back = bson.decode(ours)\n"
                               "    same = back == doc and list(back) == list(doc)\n"
                               "    print(bson.encode(doc).hex(), int(same))\n";
    const auto results = qor::test::run_python_over(script, inputs);
    // The loop indexes results by document, so a missing row has to stop the test here.
    ASSERT_EQ(results.size(), documents.size());
    for (size_t i = 0; i < documents.size(); ++i) {
        ASSERT_EQ(results[i].size(), 2u) << documents[i];
        EXPECT_EQ(results[i][0], to_hex(ours[i])) << documents[i];
        EXPECT_EQ(results[i][1], "1") << documents[i];
    }
}
} // namespace
