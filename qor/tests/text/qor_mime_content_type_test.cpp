/*
 * Checks how MIME types, dispositions and parameter lists are read from text and written back.
 * Fixed tables pin the parsing rules and the written forms, while random rounds with fixed seeds
 * format values and read them back, through the library's own parsers and through Python's email
 * package. Parameters travel as pairs: set_parameters puts them into a value, and to_pairs takes
 * them out for a comparison that covers order and spelling too. Tests that count reports create
 * their incident recorder before the formatting it has to observe.
 */
#include "text/qor_mime_content_type.h"

#include "qor_test_child.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::mime::content_disposition;
using qor::mime::content_type;
using qor::mime::parameter_list;

using pairs = std::vector<std::pair<std::string, std::string>>;

// Copies entries by data and size, so a NUL inside a value does not cut it short. List order and
// the stored spelling of names are kept, so a comparison also shows which spelling of a repeated
// name survived and where it stands.
pairs to_pairs(const parameter_list& parameters)
{
    pairs out;
    for (const parameter_list::entry& e : parameters)
        out.emplace_back(std::string(e.key.data(), size_t(e.key.size())),
                         std::string(e.value.data(), size_t(e.value.size())));
    return out;
}

std::string std_string(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// Assigns through operator[], which finds an existing name without regard to case and replaces its
// value. Names in `values` must therefore differ by more than case, or the list ends up shorter
// than the pairs it is compared with. Names are not checked here: ones that are not tokens go in
// too, which lets the tests see what the formatter does with them.
void set_parameters(parameter_list& parameters, const pairs& values)
{
    for (const auto& [name, value] : values)
        parameters[array_const_ref<char>(name.data(), int32_t(name.size()))] =
            array_const_ref<char>(value.data(), int32_t(value.size()));
}

TEST(MimeToken, Characters)
{
    // The counter is an int because an 8-bit char could not reach 256 and the loop would not end.
    // Where char is signed, values from 128 up turn negative in the cast and must still be
    // refused.
    for (int c = 0; c < 256; ++c) {
        // The range leaves out the blank, control characters, DEL and the bytes above 0x7E, then
        // the listed separators are taken away. So '+' (0x2B) counts as a token character and '/'
        // (0x2F) does not.
        const bool expected =
            c >= 0x21 && c <= 0x7E && std::string("()<>@,;:\\\"/[]?=").find(char(c)) == std::string::npos;
        EXPECT_EQ(qor::mime::is_token_char(char(c)), expected) << c;
    }
    EXPECT_FALSE(qor::mime::is_token(""));
    EXPECT_TRUE(qor::mime::is_token("x-my.type+1"));
    EXPECT_FALSE(qor::mime::is_token("a b"));
}

TEST(MimeContentType, ParsesTypeSubtypeAndParameters)
{
    struct case_
    {
        const char* text;
        const char* type;
        const char* subtype;
        pairs parameters;
    };
    // An opening quote that is not closed is plain text: in `c="; d= 1 ` no second quote follows,
    // so the semicolon does not split, and c gets the rest with its quote, less the trailing
    // blank. Outside quotes only the first '=' divides name from value, so `a=1=2` gives "1=2".
    // Empty pieces between semicolons add no entry, whereas a bare name adds one with an empty
    // value.
    const case_ cases[] = {
        {"text/plain", "text", "plain", {}},
        {"text/plain ; charset=UTF-8", "text", "plain", {{"charset", "UTF-8"}}},
        {"Text/HTML;charset=utf-8", "Text", "HTML", {{"charset", "utf-8"}}},
        // A later repeat wins, in the spelling and place of the first.
        {"multipart/mixed; boundary=\"a\\\"b\"; BOUNDARY=x", "multipart", "mixed", {{"boundary", "x"}}},
        {"multipart/mixed; boundary=\"a\\\"b;c\"", "multipart", "mixed", {{"boundary", "a\"b;c"}}},
        {"text/plain;flag", "text", "plain", {{"flag", ""}}},
        {"text/plain;;; ;a=1;\tb = 2 ", "text", "plain", {{"a", "1"}, {"b", "2"}}},
        {"application/x; a=\"x\\\\y\"; b=\"\"; c=\"; d= 1 ",
         "application",
         "x",
         {{"a", "x\\y"}, {"b", ""}, {"c", "\"; d= 1"}}},
        // An escaped backslash before the closing quote does not hide the next separator.
        {"application/x; a=\"x\\\\\"; b=2", "application", "x", {{"a", "x\\"}, {"b", "2"}}},
        {"application/x; a=1=2; e=", "application", "x", {{"a", "1=2"}, {"e", ""}}},
        {"image/png;", "image", "png", {}},
    };
    for (const case_& c : cases) {
        content_type value;
        ASSERT_TRUE(value.parse(c.text)) << c.text;
        EXPECT_EQ(value.type, c.type) << c.text;
        EXPECT_EQ(value.subtype, c.subtype) << c.text;
        EXPECT_EQ(to_pairs(value.parameters), c.parameters) << c.text;
    }
}

TEST(MimeContentType, MalformedTextsFailAndKeepTheValue)
{
    // Filled by a successful parse first, so that a failing parse that changes a field before it
    // gives up is noticed.
    content_type value;
    ASSERT_TRUE(value.parse("text/html; charset=latin1"));
    // A blank before the type is refused, although one between subtype and ';' is accepted. The
    // UTF-8 bytes in "text/pl\xC3\xA9" lie above the token range, and the second '/' in
    // "text/pl/ain" is a separator, so neither can be part of a subtype.
    for (const char* text : {" text/plain", "text", "/plain", "text/", "te xt/plain", "", ";a=1", "text/pl/ain",
                             "text/pl\xC3\xA9", "a:b/c", "/"}) {
        EXPECT_FALSE(value.parse(text)) << text;
        EXPECT_EQ(value.type, "text");
        EXPECT_EQ(value.subtype, "html");
        EXPECT_EQ(to_pairs(value.parameters), (pairs{{"charset", "latin1"}}));
    }
}

TEST(MimeContentType, ParameterNamesCompareWithoutCase)
{
    content_type value;
    ASSERT_TRUE(value.parse("text/plain; Charset=utf-8"));
    EXPECT_EQ(value.parameters.get("CHARSET").value, array_const_ref<char>("utf-8"));
    // Assigning under another spelling changes the value in place. The entry keeps "Charset", the
    // spelling that was parsed, and no second entry appears.
    value.parameters["charset"] = "ascii";
    EXPECT_EQ(to_pairs(value.parameters), (pairs{{"Charset", "ascii"}}));
}

TEST(MimeContentType, KindTestsLookAtTheTypeOnly)
{
    struct case_
    {
        const char* type;
        const char* subtype;
        // Pointer to the member under test, so that one loop can call a different predicate for
        // each row.
        bool (content_type::*test)() const noexcept;
        bool expected;
    };
    // "videos" and "vide" catch a comparison that stops at the end of the shorter text, in either
    // direction. Rows whose subtype names another kind, such as "text/multipart", catch a
    // predicate that looks at the subtype.
    const case_ cases[] = {
        {"TEXT", "plain", &content_type::is_text, true},
        {"text", "multipart", &content_type::is_multipart, false},
        {"Multipart", "mixed", &content_type::is_multipart, true},
        {"application", "json", &content_type::is_application, true},
        {"audio", "wav", &content_type::is_audio, true},
        {"image", "png", &content_type::is_image, true},
        {"message", "cpim", &content_type::is_message, true},
        {"video", "h264", &content_type::is_video, true},
        {"videos", "h264", &content_type::is_video, false},
        {"vide", "h264", &content_type::is_video, false},
        {"image", "text", &content_type::is_text, false},
    };
    for (const case_& c : cases) {
        content_type value;
        value.type = c.type;
        value.subtype = c.subtype;
        EXPECT_EQ((value.*c.test)(), c.expected) << c.type << "/" << c.subtype;
    }
}

TEST(MimeContentType, ApplicationSubtypeIgnoresCaseOfBoth)
{
    struct case_
    {
        const char* type;
        const char* subtype;
        const char* wanted;
        bool expected;
    };
    // The subtype must match in full: "pidf" and "pidf+xml" are tried both ways round, so a prefix
    // match fails one of the rows. The "text" row has the right subtype and still gives false
    // because the type is compared as well.
    const case_ cases[] = {
        {"Application", "PIDF+XML", "pidf+xml", true},
        {"application", "pidf+xml", "pidf", false},
        {"text", "pidf+xml", "pidf+xml", false},
        {"application", "pidf", "pidf+xml", false},
    };
    for (const case_& c : cases) {
        content_type value;
        value.type = c.type;
        value.subtype = c.subtype;
        EXPECT_EQ(value.is_application(c.wanted), c.expected) << c.type << "/" << c.subtype << " " << c.wanted;
    }
}

TEST(MimeContentType, Formats)
{
    struct case_
    {
        const char* type;
        const char* subtype;
        pairs parameters;
        const char* expected;
    };
    // A value is quoted as soon as one of its characters is not a token character; inside the
    // quotes only '"' and '\\' gain a backslash. In `a"b\\c/d` the slash forces the quotes but
    // stays unescaped, while a tab, DEL or UTF-8 byte is written as it is.
    const case_ cases[] = {
        {"text", "plain", {{"charset", "utf-8"}}, "text/plain;charset=utf-8"},
        {"text", "plain", {{"flag", ""}, {"a", "1"}}, "text/plain;flag;a=1"},
        // Values that are not tokens are quoted, with quotes and backslashes escaped.
        {"multipart", "form-data", {{"boundary", "a b"}}, "multipart/form-data;boundary=\"a b\""},
        {"text", "plain", {{"x", "caf\xC3\xA9"}}, "text/plain;x=\"caf\xC3\xA9\""},
        {"text", "plain", {{"x", "a\"b\\c/d"}}, "text/plain;x=\"a\\\"b\\\\c/d\""},
        {"text", "plain", {{"x", "tab\there"}}, "text/plain;x=\"tab\there\""},
        {"text", "plain", {{"x", "\x7F"}}, "text/plain;x=\"\x7F\""},
        // A name that is not a token writes nothing, its ';' neither: the text reads back as written.
        {"text", "plain", {{"bad name", "1"}, {"b", "2"}}, "text/plain;b=2"},
        {"text", "plain", {{"", "1"}}, "text/plain"},
        {"text", "plain", {{"a", "1"}, {"\x01", ""}}, "text/plain;a=1"},
        // An invalid type or subtype writes nothing at all.
        {"text", "", {{"a", "1"}}, ""},
        {"", "plain", {}, ""},
        {"te xt", "plain", {}, ""},
        {"text", "pl/ain", {}, ""},
    };
    for (const case_& c : cases) {
        content_type value;
        value.type = c.type;
        value.subtype = c.subtype;
        set_parameters(value.parameters, c.parameters);
        // The text starts with "<" to show that format appends. For an invalid type or subtype the
        // "<" must be all that is left.
        string out("<");
        value.format(out);
        EXPECT_EQ(out, string("<").append(c.expected)) << c.expected;
    }

    content_type value;
    ASSERT_TRUE(value.parse("text/plain;charset=utf-8"));
    string type_only;
    EXPECT_EQ(value.format_type(type_only), "text/plain");
    EXPECT_TRUE(value.is_valid());
    value.subtype = "";
    EXPECT_FALSE(value.is_valid());
    // `type_only` still holds the text from the first call. The invalid value appends nothing, so
    // the result is the old text and not an empty one.
    EXPECT_EQ(value.format_type(type_only), "text/plain");
}

TEST(MimeContentType, OneParameterAppendsAsTheFormatterWritesIt)
{
    // Has to exist before the loop, since the count after it covers what was reported during the
    // recorder's lifetime.
    qor_test::incident_recorder recorder;
    const char* rows[][3] = {
        {"mode", "1", "<mode=1"}, {"flag", "", "<flag"}, {"q", "say \"hi\"", "<q=\"say \\\"hi\\\"\""},
        {"bad name", "1", "<"},   {"", "1", "<"},        {"a", "line\r\nbreak", "<"},
    };
    for (const auto& row : rows) {
        string out("<");
        // Comparing addresses shows that the function returns the very string it was given, so
        // calls can be chained.
        EXPECT_EQ(&qor::mime::format_parameter(out, row[0], row[1]), &out);
        EXPECT_EQ(out, row[2]) << row[0];
    }
    // Of the three rows that write nothing, only the value with a line break is reported. A bad or
    // empty name is skipped silently.
    EXPECT_EQ(recorder.entries().size(), 1u);
}

TEST(MimeContentType, ValuesWithLineBreaksOrNulAreDroppedAndReported)
{
    qor_test::incident_recorder recorder;
    // The length is given because the constructor that takes only a pointer would stop at the NUL
    // and leave "a".
    const std::string nul_value("a\0b", 3);
    const struct
    {
        std::string value;
    } cases[] = {{"evil\r\nX-Injected: 1"}, {"a\rb"}, {"a\nb"}, {nul_value}};
    for (const auto& c : cases) {
        content_type value;
        value.type = "text";
        value.subtype = "plain";
        // The bad value stands between two good ones, so that a semicolon left behind by the
        // dropped parameter would show as ";;" in the result.
        set_parameters(value.parameters, {{"a", "1"}, {"name", c.value}, {"b", "2"}});
        string out;
        value.format(out);
        EXPECT_EQ(out, "text/plain;a=1;b=2");
    }
    const std::vector<qor_test::logged_entry> reports = recorder.entries();
    // Stops the test on a wrong count, since the lines below index into the vector. One report per
    // case is expected, four in all.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].level, qor::incident::level::warning);
    EXPECT_EQ(reports[0].message, "MIME parameter dropped: its value holds CR, LF or NUL");
    // The full attribute list is compared: the report names the parameter and carries no attribute
    // with the dropped value.
    EXPECT_EQ(reports[0].attributes, (std::vector<std::pair<std::string, std::string>>{{"Name", "name"}}));
}

TEST(MimeContentType, FormattedParametersParseBack)
{
    std::mt19937 random(6);
    // Starts at 1 because a value with a NUL is dropped by the formatter and could not read back.
    // CR and LF are skipped below for the same reason.
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(0, 12);
    for (int round = 0; round < 300; ++round) {
        content_type value;
        value.type = "application";
        value.subtype = "octet-stream";
        pairs expected;
        for (int i = 0; i < 4; ++i) {
            std::string text;
            for (int n = length(random); n > 0; --n) {
                char c = char(byte(random));
                // A skipped byte is not drawn again, so a text can be shorter than the drawn
                // length, or empty. An empty one is written as a bare name and reads back as an
                // empty value.
                if (c != '\r' && c != '\n')
                    text += c;
            }
            // Special characters made more likely, so that every kind of quoting comes up.
            if (round % 3 == 0)
                text += "\\\";= ";
            // The names p0 to p3 are distinct, so no assignment replaces an earlier one and the
            // list keeps the order of `expected`.
            std::string name = "p";
            name += std::to_string(i);
            expected.emplace_back(std::move(name), text);
        }
        set_parameters(value.parameters, expected);
        string out;
        value.format(out);
        content_type back;
        ASSERT_TRUE(back.parse(out)) << std_string(out);
        EXPECT_EQ(to_pairs(back.parameters), expected) << std_string(out);
    }
}

TEST(MimeContentDisposition, ParsesAndFormats)
{
    content_disposition value;
    ASSERT_TRUE(value.parse("form-data; name=\"file\"; filename=\"a;b.txt\""));
    EXPECT_EQ(value.type, "form-data");
    EXPECT_EQ(to_pairs(value.parameters), (pairs{{"name", "file"}, {"filename", "a;b.txt"}}));
    string out;
    // The written form is normalized, not a copy of the input: "file" is a token and loses its
    // quotes, the blanks after the semicolons go, and "a;b.txt" keeps its quotes because of the
    // ';'.
    EXPECT_EQ(value.format(out), "form-data;name=file;filename=\"a;b.txt\"");

    ASSERT_TRUE(value.parse("inline ;"));
    EXPECT_EQ(value.type, "inline");
    // The same object held two parameters from the first parse, so an empty list here shows that a
    // successful parse replaces the old parameters instead of adding to them.
    EXPECT_TRUE(value.parameters.empty());
    for (const char* text : {" attachment", "", "a/b", "at tachment", ";filename=x"})
        EXPECT_FALSE(value.parse(text)) << text;
    EXPECT_EQ(value.type, "inline");

    content_disposition made;
    made.type = "attachment";
    set_parameters(made.parameters, {{"filename", "my report.pdf"}, {"size", "12"}});
    string formatted;
    EXPECT_EQ(made.format(formatted), "attachment;filename=\"my report.pdf\";size=12");
    // Without a valid type nothing is written, even though both parameters are still set.
    made.type = "";
    string nothing;
    EXPECT_EQ(made.format(nothing), "");
}
} // namespace

namespace
{
// Parses into a fresh list, so entries of one row cannot reach the next. The address check shows
// that the parser returns the list it was given.
pairs parse_list(const std::string& text)
{
    parameter_list parameters;
    EXPECT_EQ(&qor::mime::parse_parameter_list(parameters, array_const_ref<char>(text.data(), int32_t(text.size()))),
              &parameters);
    return to_pairs(parameters);
}

TEST(MimeParameters, ListsSplitAtUnquotedSemicolonsAndUnquoteTheirValues)
{
    // Unlike quoted text, bare text keeps its backslashes, so `a=x\\y` is unchanged. Blanks and
    // tabs around a piece are trimmed but CR and LF are not: the second name in "a=1;\r\nb=2" is
    // "\r\nb". A piece without a name still counts when it has '=', so "=v" gives an entry with an
    // empty name.
    const struct
    {
        std::string text;
        pairs parameters;
    } rows[] = {
        {"charset=utf-8", {{"charset", "utf-8"}}},
        {"a = 1", {{"a", "1"}}},
        {"a=\"x;y\"; b=2", {{"a", "x;y"}, {"b", "2"}}},
        {"a=\"q\\\"r\"", {{"a", "q\"r"}}},
        {"a=x\\y", {{"a", "x\\y"}}},
        {"A=1;a=2", {{"A", "2"}}},
        {"flag;b=", {{"flag", ""}, {"b", ""}}},
        {"a=\"\"", {{"a", ""}}},
        {"a=\"", {{"a", "\""}}},
        {"a=\"open; b=1", {{"a", "\"open; b=1"}}},
        // A backslash inside quotes escapes the next byte, so an escaped backslash lets the quote close.
        {"a=\"x\\\\\";b=1", {{"a", "x\\"}, {"b", "1"}}},
        {"a=1;; ;b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1;\r\nb=2", {{"a", "1"}, {"\r\nb", "2"}}},
        {"=v", {{"", "v"}}},
        {"", {}},
        {" ;\t", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parse_list(row.text), row.parameters) << row.text;

    // One list takes all three calls. The second call finds the first entry despite its upper-case
    // name, replaces the value and drops the quotes, while the lower-case spelling stays. The bare
    // "mode" needs no separator.
    parameter_list parameters;
    qor::mime::parse_parameter(parameters, "profile-level-id:42e01f", ':');
    qor::mime::parse_parameter(parameters, "PROFILE-LEVEL-ID: \"4d\"", ':');
    qor::mime::parse_parameter(parameters, "mode", ':');
    EXPECT_EQ(to_pairs(parameters), (pairs{{"profile-level-id", "4d"}, {"mode", ""}}));
}

TEST(MimeParameters, FormattedValuesReadBackTheSame)
{
    // The third column is the whole output. The last two names are not tokens, so nothing is
    // written for them, not even the value.
    const char* rows[][3] = {
        {"boundary", "simple", "boundary=simple"},
        {"name", "a b.txt", "name=\"a b.txt\""},
        {"type", "text/plain", "type=\"text/plain\""},
        {"q", "a\"b\\c", "q=\"a\\\"b\\\\c\""},
        {"flag", "", "flag"},
        {"file name", "x", ""},
        {"", "x", ""},
    };
    for (const auto& row : rows) {
        string out;
        EXPECT_EQ(qor::mime::format_parameter(out, row[0], row[1]), row[2]) << row[0];
    }

    // Every value, ending in a backslash or not, reads back from its written form.
    std::mt19937 random(4112);
    std::uniform_int_distribution<int> byte(1, 255);
    for (int round = 0; round < 500; ++round) {
        std::string value;
        // Lengths run from 0 to 8 in turn, so the empty value comes up every ninth round.
        for (int n = round % 9; n > 0; --n) {
            // Odd rounds draw from six characters, five of which matter to the quoting or
            // splitting; even rounds take any byte but NUL. A value `a\\` is written as
            // `p="a\\\\"`: the doubled backslash keeps the closing quote from being read as
            // escaped.
            const char c = round % 2 ? "\\\";= a"[byte(random) % 6] : char(byte(random));
            if (c != '\r' && c != '\n')
                value += c;
        }
        string out;
        qor::mime::format_parameter(out, "p", array_const_ref<char>(value.data(), int32_t(value.size())));
        EXPECT_EQ(parse_list(std_string(out)), (pairs{{"p", value}})) << std_string(out);
    }
}

// Reads each case as the parameters of a Content-Type header with Python's email package and prints the
// names and values, hex-encoded, that get_params gives after the type.
constexpr const char* python_params_script = R"(
import sys
from email.message import Message
for line in open(sys.argv[1]):
    message = Message()
    message['Content-Type'] = 'application/x' + bytes.fromhex(line.strip()).decode('ascii')
    fields = []
    for name, value in message.get_params()[1:]:
        fields += [':' + name.encode().hex(), ':' + value.encode().hex()]
    print(' '.join(fields) if fields else '-')
)";

TEST(MimeParameters, WrittenListsReadBackThroughPython)
{
    std::mt19937 random(1172);
    // Gives a number from 0 to n - 1, so n must be at least 1.
    const auto below = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    // These are the token characters without '*', which Python's reader takes as the mark of an
    // encoded or continued parameter (RFC 2231) and would not hand back as part of a plain name.
    const std::string name_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'+-.^_`|~";
    std::vector<std::string> inputs;
    std::vector<pairs> expected;
    for (int round = 0; round < 200; ++round) {
        content_type value;
        value.type = "application";
        value.subtype = "x";
        pairs written;
        for (int i = 1 + below(4); i > 0; --i) {
            // Distinct names, so that no later one replaces an earlier one.
            std::string name = "p" + std::to_string(i);
            for (int n = below(4); n > 0; --n)
                name += name_chars[size_t(below(int(name_chars.size())))];
            // Printable ASCII with the special characters made likely; Python's reader mis-splits a value
            // that ends in a backslash.
            std::string text;
            // Two draws in three give a character from 0x20 to 0x7E, the third one of eight
            // special characters.
            for (int n = below(12); n > 0; --n)
                text += below(3) ? char(0x20 + below(0x5F)) : "\\\";=, ()"[below(8)];
            if (text.empty() || text.back() == '\\')
                text += 'z';
            written.emplace_back(name, text);
        }
        set_parameters(value.parameters, written);
        string out;
        // Formatted on its own to learn its length. The script puts "application/x" in front
        // itself, so those 13 characters are cut off and the input starts at the first ';'.
        value.format_type(out);
        string line;
        value.format(line);
        inputs.push_back(std_string(line).substr(size_t(out.size())));
        // Python's reader gives parameter names in lower case, so the expected names are lowered
        // too. This comes after the formatting, so the written text still has mixed case. The cast
        // is needed because tolower is undefined for negative char values.
        for (auto& [name, text] : written)
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
        expected.push_back(written);
    }
    // One run of the script handles all inputs. It writes ':' before each hex text, so that an
    // empty name or value still makes a field.
    const auto results = qor::test::run_python_over(python_params_script, inputs);
    ASSERT_EQ(results.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        pairs read;
        // Fields come as name and value in turn. The bound f + 1 skips a single field without a
        // partner, such as the '-' printed for an input without parameters.
        for (size_t f = 0; f + 1 < results[i].size(); f += 2)
            read.emplace_back(qor::test::from_hex(results[i][f]), qor::test::from_hex(results[i][f + 1]));
        EXPECT_EQ(read, expected[i]) << inputs[i];
    }
}
} // namespace
