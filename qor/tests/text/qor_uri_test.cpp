/*
 * Checks qor::uri with tables of texts and expected results: splitting, strict parsing, writing
 * back, masking for logs, resolving against a base, comparing origins and percent coding.
 * Splitting accepts each text in its table, while try_parse refuses what is_reference refuses, so
 * some malformed texts appear in both tests with different outcomes. Several tests start from a
 * non-empty output string to show that text is appended. Percent coding is also compared with
 * Python's urllib.parse on random inputs, sent as hex lines through files in a temporary folder.
 */
#include "text/qor_uri.h"
#include "text/qor_uri_origin.h"

#include "qor_test_child.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::uri;

// Passes a pointer and a length, so a NUL inside the text counts as a character, and the text has
// to stay alive while the result is in use.
array_const_ref<char> view(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

std::string std_string(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

std::vector<std::string> components(const uri::parts& p)
{
    return {std_string(p.scheme), std_string(p.user), std_string(p.password), std_string(p.host),
            std_string(p.port),   std_string(p.path), std_string(p.query),    std_string(p.fragment)};
}

// The user ends at the first colon, so "user:pa:ss" has the password "pa:ss", while the host
// starts behind the last "@", so "a@b@c" has the user "a@b". A host with several colons and no
// brackets is taken whole: "::1" has no port. Text before a colon that cannot be a scheme, as in
// ":8080" and "a b:c", belongs to the path.
TEST(Uri, SplitsIntoEightComponents)
{
    struct case_
    {
        const char* text;
        std::vector<std::string> expected;
    };
    // scheme, user, password, host, port, path, query, fragment
    const case_ cases[] = {
        {"http://user:pa:ss@host:8080/p/a?x=1#frag", {"http", "user", "pa:ss", "host", "8080", "/p/a", "x=1", "frag"}},
        {"http://[::1]:5060/x", {"http", "", "", "[::1]", "5060", "/x", "", ""}},
        {"http://::1/x", {"http", "", "", "::1", "", "/x", "", ""}},
        {"http://[::1]/x", {"http", "", "", "[::1]", "", "/x", "", ""}},
        {"http://[::1]x:5/", {"http", "", "", "[::1]x:5", "", "/", "", ""}},
        // A single colon inside the brackets is no port separator; without a closing bracket it is.
        {"http://[v1.x:y]/x", {"http", "", "", "[v1.x:y]", "", "/x", "", ""}},
        {"http://[v1.x:y]:80/x", {"http", "", "", "[v1.x:y]", "80", "/x", "", ""}},
        {"http://[a:b]:/x", {"http", "", "", "[a:b]", "", "/x", "", ""}},
        {"http://[a:b]c/", {"http", "", "", "[a:b]c", "", "/", "", ""}},
        {"http://[h:5060/", {"http", "", "", "[h", "5060", "/", "", ""}},
        // The literal ends at its first closing bracket; only a colon right behind it starts the port.
        {"http://[26:s]:UU1]:/x", {"http", "", "", "[26:s]", "UU1]:", "/x", "", ""}},
        {"http://[a]:b:c/", {"http", "", "", "[a]", "b:c", "/", "", ""}},
        {"http://[a]b]:5/", {"http", "", "", "[a]b]:5", "", "/", "", ""}},
        {"sip:100@h", {"sip", "", "", "", "", "100@h", "", ""}},
        {"localhost:8080", {"localhost", "", "", "", "", "8080", "", ""}},
        {":8080", {"", "", "", "", "", ":8080", "", ""}},
        {"a b:c", {"", "", "", "", "", "a b:c", "", ""}},
        {"1x+y.z-w://h", {"1x+y.z-w", "", "", "h", "", "", "", ""}},
        {"http://a@b@c/p", {"http", "a@b", "", "c", "", "/p", "", ""}},
        {"http://:pw@h", {"http", "", "pw", "h", "", "", "", ""}},
        {"a#b#c", {"", "", "", "", "", "a", "", "b#c"}},
        {"http://h?q/r#f", {"http", "", "", "h", "", "", "q/r", "f"}},
        {"http://h:/p", {"http", "", "", "h", "", "/p", "", ""}},
        {"//h/p", {"", "", "", "h", "", "/p", "", ""}},
        {"http:/p", {"http", "", "", "", "", "/p", "", ""}},
        {"mailto:a@b?subject=x:y", {"mailto", "", "", "", "", "a@b", "subject=x:y", ""}},
        {"x?a#b?c", {"", "", "", "", "", "x", "a", "b?c"}},
        {"http://h#", {"http", "", "", "h", "", "", "", ""}},
        {"", {"", "", "", "", "", "", "", ""}},
    };
    for (const case_& c : cases) {
        uri::parts parts;
        EXPECT_TRUE(uri::split(parts, c.text));
        EXPECT_EQ(components(parts), c.expected) << c.text;

        // The same text goes into a value that already has a scheme, a user and a host. Components
        // the new text lacks must be emptied: after the last row, the empty text, "stale" may not
        // remain as the scheme.
        uri value;
        value.assign_text("stale://u@h");
        value.assign_text(c.text);
        EXPECT_EQ(components(value.get_parts()), c.expected) << c.text;
    }
}

// try_parse takes what RFC 3986's URI-reference takes, and nothing else; a refused text leaves the value as it was.
TEST(Uri, TryParseRefusesWhatRfc3986Refuses)
{
    struct case_
    {
        const char* text;
        bool valid;
    };
    // Brackets must hold an IPv6 address or a literal of the "v1." form: eight groups pass and
    // nine fail, "1::2::3" has two gaps, and 256 does not fit an octet. A percent sign needs two
    // hex digits, so "%4" and "%zz" fail.
    const case_ cases[] = {
        {"http://user:pa:ss@host:8080/p/a?x=1#frag", true},
        {"https://example.com", true},
        {"http://h:/p", true},
        {"//h/p", true},
        {"file:///etc/hosts", true},
        {"http:/p", true},
        {"sip:100@h", true},
        {"mailto:a@b?subject=x:y", true},
        {"localhost:8080", true},
        {"x?a#b?c", true},
        {"http://h?q/r#f", true},
        {"http://h#", true},
        {"", true},
        {"../a/b;c=d", true},
        {"?only=query", true},
        {"#only", true},
        {"a/b:c", true},
        {"http://%41b.example/%7Euser", true},
        {"http://!$&'()*+,;=@h/!$&'()*+,;=:@", true},
        {"http://192.168.0.1:80/", true},
        {"http://[::1]:5060/x", true},
        {"http://[::1]/x", true},
        {"http://[2001:db8::7]/", true},
        {"http://[::ffff:192.0.2.1]/", true},
        {"http://[1:2:3:4:5:6:7:8]/", true},
        {"http://[v1.x:y]:80/x", true},
        {"1x+y.z-w://h", false},
        {":8080", false},
        {"a:b", true},
        {"a b:c", false},
        {"http://h/a b", false},
        {"http://h/a\tb", false},
        {"http://h/\x7F", false},
        {"http://h/\xC3\xA9", false},
        {"http://h/%", false},
        {"http://h/%4", false},
        {"http://h/%zz", false},
        {"http://h/\"q\"", false},
        {"http://h/<a>", false},
        {"http://h/a\\b", false},
        {"http://h/{x}|^`", false},
        {"a#b#c", false},
        {"http://h/[x]", false},
        {"http://a@b@c/p", false},
        {"http://h:8o/", false},
        {"http://h:80:81/", false},
        {"http://::1/x", false},
        {"http://[::1]x:5/", false},
        {"http://[a:b]:/x", false},
        {"http://[h:5060/", false},
        {"http://[26:s]:UU1]:/x", false},
        {"http://[1:2:3:4:5:6:7:8:9]/", false},
        {"http://[1::2::3]/", false},
        {"http://[1:2]/", false},
        {"http://[:1]/", false},
        {"http://[1:]/", false},
        {"http://[12345::]/", false},
        {"http://[::1.2.3.256]/", false},
        {"http://[::1%25eth0]/", false},
        {"http://[v.x]/", false},
        {"http://[vz.x]/", false},
        {"http://h\r\n/", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uri::is_reference(c.text), c.valid);
        uri value;
        // The value starts out filled, so a refused text that cleared or overwrote a component
        // would show against before, which holds copies made ahead of the parse.
        value.assign_text("stale://u@h/p");
        const std::vector<std::string> before = components(value.get_parts());
        EXPECT_EQ(value.try_parse(c.text), c.valid);
        if (c.valid) {
            uri::parts parts;
            uri::split(parts, c.text);
            EXPECT_EQ(components(value.get_parts()), components(parts));
        } else {
            EXPECT_EQ(components(value.get_parts()), before);
        }
    }
}

// The text being parsed is the member that the result overwrites: path goes from the whole text to
// "/x". The eight components are right only if none is stored over characters still to be read.
TEST(Uri, ParsesTextThatLivesInItself)
{
    uri value;
    value.path = "https://u:p@h:1/x?y#z";
    value.try_parse(value.path);
    EXPECT_EQ(components(value.get_parts()), (std::vector<std::string>{"https", "u", "p", "h", "1", "/x", "y", "z"}));
}

TEST(Uri, WritesTheComponents)
{
    struct case_
    {
        std::vector<std::string> parts;
        const char* expected;
    };
    const case_ cases[] = {
        {{"http", "user", "pa:ss", "host", "8080", "/p/a", "x=1", "frag"}, "http://user:pa:ss@host:8080/p/a?x=1#frag"},
        // Without a host, user, password and port are left out.
        {{"http", "u", "pw", "", "81", "/p", "q", "f"}, "http:/p?q#f"},
        {{"http", "", "pw", "h", "", "", "", ""}, "http://h"},
        {{"", "", "", "h", "", "/p", "", ""}, "//h/p"},
        {{"sip", "", "", "", "", "100@h", "", ""}, "sip:100@h"},
        {{"", "", "", "", "", "", "", ""}, ""},
        // A path that starts with "//" keeps an empty authority before it, or it would become the host.
        {{"http", "", "", "", "", "//evil.com/x", "", ""}, "http:////evil.com/x"},
        {{"", "u", "", "", "", "//x", "", ""}, "////x"},
        {{"http", "", "", "", "", "/x", "", ""}, "http:/x"},
    };
    for (const case_& c : cases) {
        const auto& p = c.parts;
        const uri::parts parts{view(p[0]), view(p[1]), view(p[2]), view(p[3]),
                               view(p[4]), view(p[5]), view(p[6]), view(p[7])};
        // The "<" already in the output must still be there afterwards, which shows that
        // append_text adds to the string instead of replacing it.
        string out("<");
        EXPECT_EQ(uri::append_text(out, parts), string("<").append(c.expected));
    }

    // An empty query or fragment is not written back.
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::string>>{{"http://h/p?", "http://h/p"},
                                                          {"http://h/p#", "http://h/p"},
                                                          {"http://[::1]:5060/x?a#b", ""},
                                                          {"http://[a:b]:/x", "http://[a:b]/x"},
                                                          {"http:////evil.com/x", ""},
                                                          {"file:///bin/bash", "file:/bin/bash"},
                                                          {"http:///x", "http:/x"}}) {
        uri::parts parts;
        uri::split(parts, view(text));
        string out;
        EXPECT_EQ(uri::append_text(out, parts), view(expected.empty() ? text : expected));
        // What is written splits into the same parts again.
        uri::parts again;
        uri::split(again, out);
        EXPECT_EQ(components(again), components(parts)) << text;
    }
}

// The mask is eight asterisks whatever the value, so "secret" and "x" look the same and the length
// does not reach the log. The user name stays readable, and an empty password leaves neither a
// mask nor a colon. A query that does not read as a parameter list is dropped whole and only its
// "?" stays.
TEST(Uri, LogsWithSecretsMasked)
{
    struct case_
    {
        const char* text;
        const char* expected;
    };
    const case_ cases[] = {
        {"http://user:secret@h/p", "http://user:********@h/p"},
        {"http://user:x@h/p?a=1", "http://user:********@h/p?a=1"},
        {"http://user:@h/", "http://user@h/"},
        {"https://h:8443/x?token=abc&q=1#frag", "https://h:8443/x?token=********&q=1#frag"},
        // The fragment is masked as a query is; when it reads as no parameter list nothing follows "#".
        {"https://h/cb#access_token=abc&token_type=bearer&state=s",
         "https://h/cb#access_token=********&token_type=********&state=s"},
        {"https://h/cb#code=1", "https://h/cb#code=********"},
        {"https://h/cb#=x", "https://h/cb#"},
        {"http://alice@h/p#s", "http://alice@h/p#s"},
        {"http://h/?a=1&&b=2", "http://h/?"},
        {"http://h/?a=1&Access_Token=xyz&b", "http://h/?a=1&Access_Token=********&b"},
    };
    for (const case_& c : cases) {
        uri::parts parts;
        uri::split(parts, c.text);
        string out;
        EXPECT_EQ(uri::append_text_for_log(out, parts), c.expected) << c.text;
    }
}

// The name decides whether a value is masked. Some pieces count anywhere in a name, so "tokenId"
// matches, while "key" and "pin" must be the whole name, so "keyboard" and "pinned" keep their
// values. Blanks around names and values are trimmed: " a = 1 &b= " gives "a=1&b". An "&" inside
// double quotes does not end a parameter, and a backslash keeps a quote from closing them.
TEST(Uri, MasksQueryValuesBySecretNames)
{
    struct case_
    {
        const char* query;
        const char* expected;
    };
    const case_ cases[] = {
        {"a=1&Access_Token=xyz&b", "a=1&Access_Token=********&b"},
        {" a = 1 &b= ", "a=1&b"},
        {"a=1&", "a=1"},
        {"x=\"a&b\"&password=1", "x=\"a&b\"&password=********"},
        {"x=\"a\\\"&b\"&c=2", "x=\"a\\\"&b\"&c=2"},
        {"a=b=c", "a=b=c"},
        // A name that is empty after trimming fails the whole query.
        {"a=1&&b=2", ""},
        {"=x", ""},
        {"&", ""},
        {" =1", ""},
        {"", ""},
        // Names containing one of the fragments, in any letter case.
        {"user_password=1&PWD=2&tokenId=3&passwd=4&paswd=5&pswrd=6&pword=7",
         "user_password=********&PWD=********&tokenId=********&passwd=********&paswd=********&pswrd=********&pword="
         "********"},
        // Names that are one of the secret words as a whole.
        {"pin=1&PIN=2&secret=3&client_secret=4&key=5&ApiKey=6&code=7&sig=8&signature=9&auth=10&Session=11&"
         "credential=12",
         "pin=********&PIN=********&secret=********&client_secret=********&key=********&ApiKey=********&code=********&"
         "sig=********&signature=********&auth=********&Session=********&credential=********"},
        {"keyboard=1&monkey=2&authority=3&sessions=4&zipcode=5&signal=6&pinned=7&credentials=8",
         "keyboard=1&monkey=2&authority=3&sessions=4&zipcode=5&signal=6&pinned=7&credentials=8"},
        // An empty secret value stays a bare name.
        {"token=&pin", "token&pin"},
    };
    for (const case_& c : cases) {
        // With "?" already in the output, a failing query must leave exactly "?": for "a=1&&b=2"
        // the valid "a=1" in front may not remain.
        string out("?");
        EXPECT_EQ(uri::append_query_for_log(out, c.query), string("?").append(c.expected)) << c.query;
    }
}

// A relative path replaces what follows the last slash of the base path: "c/d" on "/a/b" gives
// "/a/c/d", and on "rel", which has no slash, "c" stays alone. Dot segments are kept, so "../c"
// gives "/a/../c". An empty reference takes the path and query of the base, "#f" adds its own
// fragment to them, and "//other/x" takes just the scheme.
TEST(Uri, ResolvesReferences)
{
    struct case_
    {
        const char* reference;
        const char* base;
        const char* expected;
    };
    const case_ cases[] = {
        {"c/d", "http://h/a/b", "http://h/a/c/d"},
        {"c", "http://h", "http://h/c"},
        {"?q", "http://h/p?x", "http://h/p?q"},
        {"", "http://h/p?x", "http://h/p?x"},
        {"../c", "http://h/a/b", "http://h/a/../c"},
        {"//other/x", "https://h/p", "https://other/x"},
        {"ftp://x/y", "http://h/", "ftp://x/y"},
        {"/abs", "http://u:p@h:81/a/b?q", "http://u:p@h:81/abs"},
        {"#f", "http://h/p?x#g", "http://h/p?x#f"},
        {"c?y", "http://h/a/b?x", "http://h/a/c?y"},
        {"c", "rel", "c"},
        {"c", "a/b", "a/c"},
        {"c", "", "c"},
    };
    for (const case_& c : cases) {
        string reference(c.reference);
        EXPECT_TRUE(uri::resolve_text(reference, c.base));
        EXPECT_EQ(reference, c.expected) << c.reference << " against " << c.base;
    }

    // The base may be the reference itself.
    uri value;
    value.try_parse("x/y");
    // The base comes from the object that is being changed. The "x/" of the base joined to the
    // reference "x/y" gives "x/x/y", so the base path has to be used before the new path replaces
    // it.
    value.resolve(value.get_parts());
    EXPECT_EQ(value.path, "x/x/y");
}

// Scheme, host and port decide; user, path and query do not. Letter case is ignored in scheme and
// host, and a port left out equals the scheme's default, 443 for https and 80 for http. A host
// that merely begins with the other one is a different host.
TEST(Uri, ComparesOrigins)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"https://xsi.example.com/a", "https://XSI.Example.COM:443/b?c", true},
        {"HTTP://h:80/", "http://h/", true},
        {"//h/x", "http://h:80/", true},
        {"https://h/", "http://h/", false},
        {"https://h/", "https://h:8443/", false},
        {"https://h/", "https://h.evil/", false},
        {"https://u:p@h/", "https://h/", true},
    };
    for (const Case& c : cases) {
        uri a;
        uri b;
        a.try_parse(c.a);
        b.try_parse(c.b);
        EXPECT_EQ(qor::same_origin(a.get_parts(), b.get_parts()), c.same) << c.a << " " << c.b;
        // Asked in both orders, because the answer must not depend on which side omits the scheme
        // or the port.
        EXPECT_EQ(qor::same_origin(b.get_parts(), a.get_parts()), c.same) << c.b << " " << c.a;
    }
}

// Setting extra replaces the default list of punctuation that stays unencoded: with "" even "-"
// becomes "%2D", though the letter x stays. Bytes are encoded one by one with upper-case digits,
// so the two bytes C3 and A9 give "%C3%A9".
TEST(Uri, PercentEncodes)
{
    uri::encoding_options plus;
    plus.space_as_plus = true;
    uri::encoding_options slash;
    slash.extra = "/";
    uri::encoding_options none;
    none.extra = "";
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    const std::string with_nul("a\0b", 3);
    struct case_
    {
        std::string text;
        const uri::encoding_options* options;
        const char* expected;
    };
    const uri::encoding_options defaults;
    const case_ cases[] = {
        {"a b/\xC3\xA9", &defaults, "a%20b%2F%C3%A9"},
        {"a b/\xC3\xA9", &plus, "a+b%2F%C3%A9"},
        {"-_.!~*'():@", &defaults, "-_.!~*'():@"},
        {"a b/\xC3\xA9", &slash, "a%20b/%C3%A9"},
        {"-x+", &none, "%2Dx%2B"},
        {with_nul, &defaults, "a%00b"},
        {"\x7F\xFF%", &defaults, "%7F%FF%25"},
        {"", &defaults, ""},
    };
    for (const case_& c : cases) {
        string out("<");
        EXPECT_EQ(uri::append_encoded(out, view(c.text), *c.options), string("<").append(c.expected)) << c.expected;
    }
}

// A "%" without two hex digits behind it stays as it is, and decoding goes on with the very next
// character: in "%%41" the first "%" is kept and "%41" becomes "A", and "%4%41" gives "%4A". With
// space_as_plus a literal "+" becomes a blank, but "%2B" still decodes to "+".
TEST(Uri, PercentDecodes)
{
    uri::encoding_options plus;
    plus.space_as_plus = true;
    const uri::encoding_options defaults;
    struct case_
    {
        const char* text;
        const uri::encoding_options* options;
        std::string expected;
    };
    const case_ cases[] = {
        {"a%2fb+c", &defaults, "a/b+c"},
        {"a%2fb+c", &plus, "a/b c"},
        {"100%", &defaults, "100%"},
        {"50%zz", &defaults, "50%zz"},
        {"%4", &defaults, "%4"},
        {"%%41", &defaults, "%A"},
        {"%4%41", &defaults, "%4A"},
        {"%g1%1g", &defaults, "%g1%1g"},
        {"%C3%A9%2B", &plus, "\xC3\xA9+"},
        {"%00%ff", &defaults, std::string("\0\xFF", 2)},
        {"", &defaults, ""},
    };
    for (const case_& c : cases) {
        string out("<");
        uri::append_decoded(out, c.text, *c.options);
        EXPECT_EQ(out, view("<" + c.expected)) << c.text;
    }
}

// Hex keeps line breaks within the data from being taken for the end of an input line, and makes
// failure messages readable.
std::string hex(array_const_ref<char> bytes)
{
    return qor::test::to_hex(std::string(bytes.begin(), bytes.end()));
}

// Each input line is a hex byte string; each output line holds quote(), unquote_to_bytes() and the
// form-data decoding of it.
constexpr const char* oracle_script = R"(
import sys
from urllib.parse import quote, unquote_to_bytes
with open(sys.argv[1]) as source, open(sys.argv[2], 'w') as target:
    for line in source:
        data = bytes.fromhex(line.strip())
        target.write(quote(data, safe="!*'():@") + '\t' + unquote_to_bytes(data).hex() + '\t'
                     + unquote_to_bytes(data.replace(b'+', b' ')).hex() + '\n')
)";

TEST(Uri, PercentCodingMatchesPython)
{
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());

    // Random bytes, and texts made of escape material so that decoding meets every state.
    std::mt19937 random(153);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> any_byte(0, 255);
    // "%" stands here three times, so it is drawn three times as often as each other character; g,
    // G, z and Z are no hex digits and produce broken escapes.
    const std::string escape_material = "%%%0123456789abcdefABCDEFgGzZ+ /\x80\xFF";
    std::uniform_int_distribution<size_t> pick(0, escape_material.size() - 1);
    std::vector<std::string> inputs;
    for (int i = 0; i < 400; ++i) {
        std::string text;
        // Odd rounds take bytes of any value, even rounds escape material. The length is drawn
        // once, as the loop starts, and may be 0, which gives an empty line.
        for (int n = length(random); n > 0; --n)
            text += i % 2 ? char(any_byte(random)) : escape_material[pick(random)];
        inputs.push_back(text);
    }
    {
        // The block ends the lifetime of both streams, which flushes and closes the files before
        // Python opens them.
        std::ofstream script(folder / "oracle.py");
        script << oracle_script;
        std::ofstream input(folder / "input.txt");
        for (const std::string& text : inputs)
            input << hex(view(text)) << '\n';
    }
    ASSERT_EQ(qor::test::run_program({qor::test::python, (folder / "oracle.py").string(),
                                      (folder / "input.txt").string(), (folder / "output.txt").string()}),
              0);
    std::ifstream output(folder / "output.txt");
    uri::encoding_options plus;
    plus.space_as_plus = true;
    size_t checked = 0;
    for (std::string line; std::getline(output, line); ++checked) {
        // Stops before inputs is indexed past its end; the count after the loop catches the
        // opposite case, an output with too few lines.
        ASSERT_LT(checked, inputs.size());
        std::istringstream fields(line);
        std::string encoded, decoded, form_decoded;
        // Tabs can separate the fields since quote() writes a tab as "%09" and the other two
        // fields are hex.
        std::getline(fields, encoded, '\t');
        std::getline(fields, decoded, '\t');
        std::getline(fields, form_decoded, '\t');
        const array_const_ref<char> text = view(inputs[checked]);
        string ours;
        // quote() itself leaves letters, digits and "_.-~" alone, and the script adds "!*'():@",
        // which together make the default set of append_encoded.
        EXPECT_EQ(uri::append_encoded(ours, text), view(encoded)) << hex(text);
        string ours_decoded;
        EXPECT_EQ(uri::append_decoded(ours_decoded, text), view(qor::test::from_hex(decoded))) << hex(text);
        string ours_form;
        // The script replaces "+" before it unquotes, so an encoded "%2B" has to come out as a
        // plus here too.
        EXPECT_EQ(uri::append_decoded(ours_form, text, plus), view(qor::test::from_hex(form_decoded))) << hex(text);
    }
    EXPECT_EQ(checked, inputs.size());
}
} // namespace
