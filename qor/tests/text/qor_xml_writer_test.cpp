/*
 * Checks how trees become XML text: escaping, the compact and indented forms, wrapping of long
 * attribute lists, saving to a file and writing to a sink. The tests build a small tree, write it
 * and compare the result with a literal or with another entry point, so to_pretty_string(2, 0,
 * true) is the reference for files, sinks and the "pretty" filter. The last test writes seeded
 * random trees and lets xmllint and a Python script read them, parsers that share no code with the
 * writer. The expected tree travels beside each file as JSON with hex strings, so the escaping
 * under test has no part in it.
 */
#include "text/qor_xml_writer.h"

#include "core/qor_exception.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"
#include "qor_test_child.h"
#include "qor_test_fork.h"
#include "qor_test_support.h"
#include "qor_test_tool.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::stable_string;
using qor::xml::tree;

std::string str(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// Borrows the bytes, so the string must outlive the view. The length comes from the string and not
// from a terminator, which lets an input with an embedded NUL through whole.
array_const_ref<char> view(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

stable_string interned(const std::string& text)
{
    return stable_string::intern(view(text));
}

qor::filesystem2::path path_of(const std::string& native)
{
    qor::filesystem2::path p;
    p.parse_utf8(view(native));
    return p;
}

TEST(XmlEscape, BytesAndTheirForms)
{
    struct row
    {
        std::string in;
        std::string out;
    };
    // TAB, LF and CR stay, each other byte below 0x20 becomes U+FFFD (EF BF BD), and bytes from
    // 0x80 pass through even where they are not valid UTF-8, as FF 80 shows. The NUL row gives its
    // length because a plain literal would end at the NUL. Its output is split in two literals
    // because a "b" straight after \xBD would be read as another hex digit.
    const std::vector<row> rows = {
        {"a\"b'c<d>&", "a&quot;b&apos;c&lt;d&gt;&amp;"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"\x01", "\xEF\xBF\xBD"},
        {std::string("a\0b", 3), "a\xEF\xBF\xBD"
                                 "b"},
        {"\v\f\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x7F", "&#127;"},
        {"\xC3\xA9\xFF\x80", "\xC3\xA9\xFF\x80"},
        {"", ""},
    };
    // One scratch string serves all rows, so text left from one row must not show up in the next
    // result.
    qor::string scratch;
    for (const row& r : rows) {
        EXPECT_EQ(str(qor::xml::escape(view(r.in), scratch)), r.out) << r.in;
        EXPECT_EQ(str(qor::xml::escape_to_string(view(r.in))), r.out) << r.in;
    }
}

// Comparing the data pointers, not the texts, is what proves that no copy was made. The three-byte
// character at the end shows that bytes above 0x7F do not force one.
TEST(XmlEscape, PlainTextIsTheInputItself)
{
    qor::string scratch("untouched");
    const std::string plain = "nothing to escape \xE2\x82\xAC";
    const array_const_ref<char> result = qor::xml::escape(view(plain), scratch);
    EXPECT_EQ(result.data(), plain.data());
    EXPECT_EQ(str(scratch), "untouched");
}

// a x="1" { b "t", c }
tree example()
{
    tree a(interned("a"));
    a.attributes["x"] = "1";
    a.children.add(interned("b"), interned("t"));
    // With neither text nor children, `c` is the element whose form depends on the bool passed to
    // the writers: <c/> for true, <c></c> for false.
    a.children.add(interned("c"));
    return a;
}

TEST(XmlWriter, CompactForms)
{
    const tree a = example();
    EXPECT_EQ(str(a.to_string(true)), "<a x=\"1\"><b>t</b><c/></a>");
    EXPECT_EQ(str(a.to_string(false)), "<a x=\"1\"><b>t</b><c></c></a>");

    // A default tree writes nothing at all, but text under an empty name still gets its brackets.
    EXPECT_EQ(str(tree().to_string(true)), "");
    EXPECT_EQ(str(tree(stable_string(), interned("text")).to_string(true)), "<>text</>");

    struct row
    {
        std::string text;
        std::string written;
    };
    const std::vector<row> texts = {
        // A text that looks like a CDATA section is text like any other: it cannot close its element.
        {"<![CDATA[", "&lt;![CDATA["},
        {"<![CDATA[a]]></t><evil/><t>", "&lt;![CDATA[a]]&gt;&lt;/t&gt;&lt;evil/&gt;&lt;t&gt;"},
        {"x<![CDATA[a]]>", "x&lt;![CDATA[a]]&gt;"},
        {"'\"", "&apos;&quot;"},
    };
    for (const row& r : texts)
        EXPECT_EQ(str(tree(interned("t"), interned(r.text)).to_string(true)), "<t>" + r.written + "</t>");

    tree attributes(interned("e"));
    attributes.attributes["v"] = "a\"b'c<d>&";
    EXPECT_EQ(str(attributes.to_string(true)), "<e v=\"a&quot;b&apos;c&lt;d&gt;&amp;\"/>");
}

TEST(XmlWriter, IndentedForms)
{
    const tree a = example();
    EXPECT_EQ(str(a.to_pretty_string(2, 0, true)), "<a x=\"1\">\n  <b>t</b>\n  <c/>\n</a>\n");
    EXPECT_EQ(str(a.to_pretty_string(2, 0, false)), "<a x=\"1\">\n  <b>t</b>\n  <c></c>\n</a>\n");

    qor::string formatted;
    qor::xml::append_formatted(formatted, a, "pretty");
    EXPECT_EQ(str(formatted), str(a.to_pretty_string(2, 0, true)));
    // append_formatted adds to what the string holds, so without clearing, the earlier form would
    // stay in front of the next.
    formatted.clear();
    qor::xml::append_formatted(formatted, a, "openxcap");
    EXPECT_EQ(str(formatted), str(a.to_pretty_string(2, 0, false)));
    formatted.clear();
    qor::xml::append_formatted(formatted, a, "");
    EXPECT_EQ(str(formatted), str(a.to_string(true)));

    // As an argument of "%{}" patterns, the placeholder's filter choosing the form.
    const struct
    {
        const char* pattern;
        std::string expected;
    } placeholders[] = {
        {"[%{pretty}]", "[" + str(a.to_pretty_string(2, 0, true)) + "]"},
        {"[%{openxcap}]", "[" + str(a.to_pretty_string(2, 0, false)) + "]"},
        {"[%{}]", "[<a x=\"1\"><b>t</b><c/></a>]"},
        {"[%{encode:hex}]", "[<a x=\"1\"><b>t</b><c/></a>]"},
        {"no placeholder ", "no placeholder <a x=\"1\"><b>t</b><c/></a>"},
    };
    // A filter the tree does not know, such as "encode:hex", gives the compact form, and a pattern
    // without a placeholder gets the tree appended at its end.
    for (const auto& c : placeholders)
        EXPECT_EQ(str(qor::formatted(c.pattern, a)), c.expected) << c.pattern;
    EXPECT_EQ(str(qor::formatted("%{}|%{}", tree(), a.children[1])), "|<c/>");

    // Text beside children gets a line of its own.
    tree mixed(interned("m"), interned("say"));
    mixed.children.add(interned("k"));
    // Step 2 from column 1: the element stands at 1, its text and child at 1 + 2 = 3.
    EXPECT_EQ(str(mixed.to_pretty_string(2, 1, true)), " <m>\n   say\n   <k/>\n </m>\n");

    qor::xml::trees list;
    list.add(interned("p"), interned("1"));
    list.add(interned("q"));
    EXPECT_EQ(str(list.to_pretty_string(2, 2)), "  <p>1</p>\n  <q/>\n");
}

// Forms far longer than a stanza's reserved room, and forms appended after text already held, come out whole.
TEST(XmlWriter, LongFormsGrowPastTheReservedRoom)
{
    tree root(interned("list"));
    std::string pretty = "<list>\n";
    std::string compact = "<list>";
    for (int i = 0; i < 400; ++i) {
        // Lengths run from 0 to 6, so each seventh item has no text and must take the self-closing
        // form that `body` expects.
        const std::string text(size_t(i % 7), 'x');
        const std::string value = "v<" + std::to_string(i) + "&";
        const std::string escaped = "v&lt;" + std::to_string(i) + "&amp;";
        // The value goes in raw and is expected escaped, so the output outgrows its input too: for
        // i = 12, v<12& becomes v&lt;12&amp;.
        root.children.add(interned("item"), interned(text)).attributes.set("n", interned(value));
        const std::string open = "<item n=\"" + escaped + "\"";
        const std::string body = i % 7 == 0 ? "/>" : ">" + text + "</item>";
        pretty += "  " + open + body + "\n";
        compact += open + body;
    }
    pretty += "</list>\n";
    compact += "</list>";
    EXPECT_EQ(str(root.to_pretty_string(2, 0, true)), pretty);
    EXPECT_EQ(str(qor::xml::to_stripped_pretty_string(root, 2, 0, true)), pretty);
    EXPECT_EQ(str(root.to_string(true)), compact);
    for (const std::string& head : std::vector<std::string>{"", "h", std::string(5000, 'h')}) {
        qor::string formatted(view(head));
        qor::xml::append_formatted(formatted, root, "pretty");
        EXPECT_EQ(str(formatted), head + pretty) << head.size();
    }
}

TEST(XmlWriter, LongAttributeListsWrap)
{
    // (1 + 26 + 2) + (1 + 25 + 2) = 57 characters of attributes.
    tree e(interned("e"));
    e.attributes["k"] = interned(std::string(26, 'v'));
    e.attributes["l"] = interned(std::string(25, 'w'));
    e.children.add(interned("c"));
    const std::string first = "k=\"" + std::string(26, 'v') + "\"";
    const std::string second = "l=\"" + std::string(25, 'w') + "\"";
    EXPECT_EQ(str(e.to_pretty_string(2, 0, true)), "<e " + first + " " + second + ">\n  <c/>\n</e>\n");
    // The same attributes that fit on one line at column 0 wrap at column 4, so the starting
    // column counts towards the limit. Wrapped attributes stand one step in, at 6, and the child
    // two steps in, at 8, which keeps the two apart.
    EXPECT_EQ(str(e.to_pretty_string(2, 4, true)),
              "    <e\n      " + first + "\n      " + second + ">\n        <c/>\n    </e>\n");
}

TEST(XmlWriter, SavesAtomically)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.path("settings.xml");

    tree big = example();
    // The first save is far longer than the second: if the second only overwrote the start of the
    // file, a tail of the long one would remain and the comparison below would fail.
    big.children.add(interned("long"), interned(std::string(500, 'x')));
    ASSERT_TRUE(big.save_file(path_of(file)));
    const tree small = example();
    ASSERT_TRUE(small.save_file(path_of(file)));
    EXPECT_EQ(folder.read("settings.xml"), str(small.to_pretty_string(2, 0, true)));

    tree loaded;
    ASSERT_TRUE(loaded.load_file(path_of(file)));
    // The line breaks and indentation added by the saved form must not come back as text of `a`.
    EXPECT_EQ(loaded, small);

    // When the new text cannot be written, the old file stays as it was.
    EXPECT_EQ(qor::test::in_child_with_file_size_limit(64, [&] { return big.save_file(path_of(file)) ? 1 : 0; }), 0);
    // The 500 characters of `long` cannot fit in the child's 64-byte limit, so its save reports
    // failure (0), and the file must still hold the small tree, not the start of the big one.
    EXPECT_EQ(folder.read("settings.xml"), str(small.to_pretty_string(2, 0, true)));

    EXPECT_FALSE(small.save_file(path_of(folder.path("missing/settings.xml"))));
}

// Takes at most a few bytes of each write.
class short_sink final : public qor::serializer
{
public:
    qor::seekable* seekable() override { return nullptr; }
    // Reports how much it took instead of failing. m_room is not used up, so it limits each write
    // and not the total: a caller that looped over the rest would get everything through in
    // pieces.
    int32_t write(array_const_ref<unsigned char> bytes) override
    {
        const int32_t n = bytes.size() < m_room ? bytes.size() : m_room;
        text.append(reinterpret_cast<const char*>(bytes.data()), size_t(n));
        return n;
    }
    int64_t room() override { return m_room; }

    explicit short_sink(int32_t room) : m_room(room) {}
    std::string text;

private:
    int32_t m_room;
};

// The form is 10 + 11 + 7 + 5 = 33 bytes. The sink of 1000 takes it whole; at 5 the write falls
// short and write_to must throw rather than send the rest in further writes.
TEST(XmlWriter, WritesToSinkInOneWrite)
{
    const tree a = example();
    short_sink roomy(1000);
    a.write_to(roomy);
    EXPECT_EQ(roomy.text, str(a.to_pretty_string(2, 0, true)));
    short_sink tight(5);
    EXPECT_THROW(a.write_to(tight), qor::exception);
}

// Random documents of valid names and UTF-8, written by the project and read by libxml2 and Python.
class corpus
{
public:
    explicit corpus(uint32_t seed) : m_random(seed) {}

    // Each level recurses with depth - 1 and depth 0 makes a leaf. With at most 4 children each,
    // make(3) yields up to 1 + 4 + 16 + 64 = 85 elements.
    tree make(int32_t depth)
    {
        tree t(interned(name()));
        const int32_t attributes = pick(0, 3);
        for (int32_t i = 0; i < attributes; ++i)
            t.attributes[view(name())] = interned(text(false));
        if (pick(0, 3) > 0)
            t.text = interned(text(true));
        if (depth > 0) {
            const int32_t children = pick(0, 4);
            for (int32_t i = 0; i < children; ++i)
                t.children.add(make(depth - 1));
        }
        return t;
    }

private:
    int32_t pick(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(m_random); }

    // U+00E9 is below 0x800 and takes two bytes: 0xC0 | 3 = C3 and 0x80 | 0x29 = A9. Surrogates
    // are not rejected here; the callers must keep them out.
    static void append_utf8(std::string& out, uint32_t c)
    {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }

    // Letters, "_", Latin-1 letters, Greek and CJK to start; digits, "-" and "." after; never "xml" first.
    std::string name()
    {
        // Inclusive code point ranges. Latin-1 stops at 0xD6 here and at 0xF6 below because the
        // signs at 0xD7 and 0xF7 are not allowed in XML names.
        static const uint32_t starts[][2] = {{'a', 'z'},   {'A', 'Z'},     {'_', '_'},
                                             {0xC0, 0xD6}, {0x391, 0x3A1}, {0x4E00, 0x9FA5}};
        static const uint32_t others[][2] = {{'0', '9'}, {'-', '.'}, {'a', 'z'}, {0xE0, 0xF6}, {0x3B1, 0x3C9}};
        for (;;) {
            std::string out;
            // The bounds 5 here and 4 below are the last indexes of the two tables: a range added
            // to a table is not picked until its bound grows too.
            const auto& first = starts[pick(0, 5)];
            append_utf8(out, uint32_t(pick(int32_t(first[0]), int32_t(first[1]))));
            const int32_t more = pick(0, 6);
            for (int32_t i = 0; i < more; ++i) {
                const auto& range = others[pick(0, 4)];
                append_utf8(out, uint32_t(pick(int32_t(range[0]), int32_t(range[1]))));
            }
            // XML reserves names that begin with "xml" in any case. Setting bit 0x20 folds ASCII
            // capitals to small letters, and a match draws a whole new name.
            if (out.size() < 3 || (out[0] | 0x20) != 'x' || (out[1] | 0x20) != 'm' || (out[2] | 0x20) != 'l')
                return out;
        }
    }

    // Markup bytes, controls (never CR, nor TAB and LF in attribute values), and characters of
    // every UTF-8 length outside the surrogates and U+FFFE/U+FFFF.
    std::string text(bool element_text)
    {
        std::string out;
        const int32_t n = pick(0, 12);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t c = 0;
            switch (pick(0, 5)) {
            case 0:
                c = uint32_t("&<>\"' ;#]"[pick(0, 8)]);
                break;
            case 1:
                c = uint32_t(pick(0, 0x1F));
                // A parser turns CR into LF, and TAB or LF inside an attribute value into a space,
                // so these could not compare equal after reading back.
                if (c == '\r' || (!element_text && (c == '\t' || c == '\n')))
                    c = 0x7F;
                break;
            case 2:
                c = uint32_t(pick(0x20, 0x7E));
                break;
            case 3:
                c = uint32_t(pick(0x80, 0x7FF));
                break;
            case 4:
                c = uint32_t(pick(0x800, 0xFFFD));
                if (c >= 0xD800 && c <= 0xDFFF)
                    c = 0xE000;
                break;
            default:
                c = uint32_t(pick(0x10000, 0x10FFFF));
                break;
            }
            append_utf8(out, c);
        }
        // The tree keeps text as written, a reader trims its white space.
        const size_t begin = out.find_first_not_of(" \t\n");
        // Also catches n = 0, so callers get at least one character.
        if (begin == std::string::npos)
            return "t";
        return out.substr(begin, out.find_last_not_of(" \t\n") - begin + 1);
    }

    // Each pick advances this engine, so adding or reordering draws changes all the trees that
    // follow.
    std::mt19937 m_random;
};

std::string hex(array_const_ref<char> text)
{
    return qor::test::to_hex(str(text));
}

// [name, [[key, value], ...], text, [children]] with every text in hex.
std::string json_of(const tree& t)
{
    std::string out = "[\"" + hex(t.name) + "\",[";
    const char* comma = "";
    for (const qor::xml::attribute& a : t.attributes) {
        // The parentheses build a std::string first; without them two character pointers would be
        // added, which does not compile.
        out += comma + ("[\"" + hex(a.key) + "\",\"" + hex(a.value) + "\"]");
        comma = ",";
    }
    out += "],\"" + hex(t.text) + "\",[";
    comma = "";
    for (const tree& child : t.children) {
        out += comma + json_of(child);
        comma = ",";
    }
    return out + "]]";
}

// Forbidden controls read as U+FFFD; texts compare with the reader's trimming.
const char* const read_back_script = R"(
import json, re, sys
import xml.etree.ElementTree as ET

forbidden = re.compile('[\x00-\x08\x0b\x0c\x0e-\x1f]')
def expected(node):
    name, attributes, text, children = node
    t = lambda h: forbidden.sub('\ufffd', bytes.fromhex(h).decode('utf-8'))
    return [t(name), [[t(k), t(v)] for k, v in attributes], t(text).strip(' \t\n'), [expected(c) for c in children]]
def actual(e):
    text = (e.text or '') + ''.join(c.tail or '' for c in e)
    return [e.tag, [list(a) for a in e.attrib.items()], text.strip(' \t\n'), [actual(c) for c in e]]

failures = 0
for case in json.load(open(sys.argv[1])):
    got = actual(ET.parse(case['file']).getroot())
    want = expected(case['tree'])
    if got != want:
        failures += 1
        if failures < 5:
            print(case['file'], ascii(got), ascii(want))
print('failures', failures)
)";

TEST(XmlWriter, CorpusReadsBackInLibxml2AndPython)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    corpus random(20261221);
    std::vector<std::string> lint = {"xmllint", "--noout"};
    std::string cases = "[";
    for (int32_t i = 0; i < 150; ++i) {
        const tree t = random.make(3);
        // The flags follow i, so both forms of empty elements occur in both layouts.
        const std::string forms[] = {str(t.to_string(i % 2 == 0)), str(t.to_pretty_string(2, 0, i % 3 != 0))};
        for (int32_t form = 0; form < 2; ++form) {
            const std::string file = folder.path("doc" + std::to_string(i) + "_" + std::to_string(form) + ".xml");
            qor::test::write_file(file, forms[form]);
            lint.push_back(file);
            cases += (cases.size() > 1 ? "," : "") + ("{\"file\":\"" + file + "\",\"tree\":" + json_of(t) + "}");
        }
    }
    folder.write("cases.json", cases + "]");

    // One xmllint run parses all 150 * 2 = 300 files, and a single malformed one makes its exit
    // code nonzero.
    QOR_RUN_TOOL(linted, lint, folder);
    EXPECT_EQ(linted.exit_code, 0) << linted.errors.substr(0, 2000);

    std::string output;
    ASSERT_TRUE(qor::test::run_python(output, read_back_script, {folder.path("cases.json")}, folder));
    // Up to four mismatches are printed ahead of the count, so a failing comparison shows them.
    EXPECT_EQ(output, "failures 0\n");
}
} // namespace
