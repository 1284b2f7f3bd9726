/*
 * Compares what the message writer makes of XML trees with the exact bytes expected. The cases go
 * from whole messages through single header elements and URIs down to the escape and quoting
 * routines, and end with texts that hold line breaks and a message whose body is replaced. Small
 * helpers call one writer function each and hand its output back as a std::string, while whole
 * messages go through the shared test helper. Rows are written as XML text and read into trees
 * first, so each test stops at a row that gives a tree without a name.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "qor_test_sip.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>

namespace
{
using qor_test::sip::parse_datagram;
using qor_test::sip::tree_of;
using qor_test::sip::written;
namespace message = qor::network::sip::layer::message;
namespace formatter = message::formatter;

std::string str(const qor::string& text)
{
    // Copies by length, so that a NUL inside the output stays in the comparison instead of ending
    // it.
    return std::string(text.data(), size_t(text.size()));
}

// Looks the writer up by the name of the element and calls it, as the table tests need both steps
// to agree. The result has no line end after its last line: several lines are joined by CR LF, and
// an element that writes no line gives an empty string.
std::string header_lines(const qor::xml::tree& header, bool hash_flag = false)
{
    qor::string out;
    formatter::find_header_writer(header.name)(out, header, {hash_flag});
    return str(out);
}

// Writes the bare URI, without the angle brackets that address headers such as From put around it.
std::string uri_text(const qor::xml::tree& uri, bool hash_flag = false)
{
    qor::string out;
    formatter::write_uri(out, uri, {hash_flag});
    return str(out);
}

// Gives the start line and the header lines, each with its CR LF, but neither the empty line after
// them nor the body.
std::string head_of(const qor::xml::tree& message)
{
    qor::string out;
    formatter::write_head(out, message, {});
    return str(out);
}

// The length is counted from the body when the message is written: the body abc gives 3, and a
// missing or an empty body gives 0 rather than no line. The computed line comes last, after the
// headers of the tree.
TEST(SipWriter, MessagesHaveTheirStartLineHeadersComputedLengthAndBody)
{
    const std::string call_id = "<Headers><Call-ID>x</Call-ID></Headers>";
    struct row
    {
        std::string tree;
        const char* text;
    } rows[] = {
        {R"(<Request method="INVITE" uri="sip:b@h">)" + call_id + "<Body>abc</Body></Request>",
         "INVITE sip:b@h SIP/2.0\r\nCall-ID: x\r\nContent-Length: 3\r\n\r\nabc"},
        {R"(<Request method="INVITE" uri="sip:b@h">)" + call_id + "</Request>",
         "INVITE sip:b@h SIP/2.0\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n"},
        {R"(<Request method="INVITE" uri="sip:b@h">)" + call_id + "<Body/></Request>",
         "INVITE sip:b@h SIP/2.0\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n"},
        // The version is never read, and only a root named exactly "Request" gets a request line.
        {R"(<Response version="SIP/1.0" code="180" phrase="Ringing"/>)",
         "SIP/2.0 180 Ringing\r\nContent-Length: 0\r\n\r\n"},
        {R"(<Request method="BYE" uri="sip:b@h" version="SIP/3.0"/>)",
         "BYE sip:b@h SIP/2.0\r\nContent-Length: 0\r\n\r\n"},
        {R"(<request method="BYE" uri="sip:b@h" code="200" phrase="OK"/>)",
         "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {R"(<Response code="100" phrase=""/>)", "SIP/2.0 100 \r\nContent-Length: 0\r\n\r\n"},
        // An empty token list still writes its line; an empty Via list writes none and no line end.
        {R"(<Response code="200" phrase="OK"><Headers><Allow-List/><Via-List/><Contact-List/>)"
         "<Authorization-List/><Call-ID>x</Call-ID></Headers></Response>",
         "SIP/2.0 200 OK\r\nAllow: \r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n"},
        // Names are matched by case: this one is a text header.
        {R"(<Response code="200" phrase="OK"><Headers><via-list>v</via-list></Headers></Response>)",
         "SIP/2.0 200 OK\r\nvia-list: v\r\nContent-Length: 0\r\n\r\n"},
        // The computed length is the only one, whatever the tree holds.
        {R"(<Request method="MESSAGE" uri="sip:b@h"><Headers><Content-Length>99</Content-Length><Call-ID>x</Call-ID>)"
         "<content-length>7</content-length></Headers><Body>hello</Body></Request>",
         "MESSAGE sip:b@h SIP/2.0\r\nCall-ID: x\r\nContent-Length: 5\r\n\r\nhello"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tree);
        const qor::xml::tree tree = tree_of(r.tree);
        // A row whose XML gave no named root stops the test here, before it can be compared as if
        // it were a message.
        ASSERT_FALSE(tree.name.empty());
        EXPECT_EQ(written(tree), r.text);
    }
    // The head alone is the tree as it is, stray lengths included.
    const qor::xml::tree stray = tree_of(R"(<Response code="200" phrase="OK"><Headers><Content-Length>99)"
                                         "</Content-Length></Headers><Body>abc</Body></Response>");
    // The length stays 99 although the body has 3 bytes: the stray header is dropped and the count
    // made only when a whole message is written, not by write_head.
    EXPECT_EQ(head_of(stray), "SIP/2.0 200 OK\r\nContent-Length: 99\r\n");
    // The output is replaced, not appended to.
    qor::string out("left over");
    formatter::write_head(out, tree_of(R"(<Response code="200" phrase="OK"/>)"), {});
    EXPECT_EQ(str(out), "SIP/2.0 200 OK\r\n");
}

// Headers with several items differ in how they are laid out. Token lists and EndPoint-List put
// all items on one line with a comma and a space between them, while contacts, routes,
// credentials, Via, Call-Info, Reason and Warning write a line for each item. An empty parameter
// value differs as well: credentials and media types keep the equals sign, as in opaque= and x=,
// but address, Event and Via parameters are written as the bare name, as in lr and rport.
TEST(SipWriter, EachRowOfTheWriterTableWritesItsLines)
{
    // These two are put into the address rows. Such headers are written from the Uri child, not
    // from the uri attribute beside it, which is why the rows can hold x or ignored there.
    // Call-Info has no such child and does use its attribute.
    const std::string uri_a = R"(<Uri scheme="sip" user="a" host="h"/>)";
    const std::string uri_b = R"(<Uri scheme="sip" user="b" host="g" port="5070"/>)";
    // An empty port attribute counts as no port, so the second Via ends at its host. In a Warning,
    // a host that is absent comes out as oops, while an empty one writes nothing and leaves two
    // spaces before the quoted phrase.
    struct row
    {
        std::string element;
        const char* lines;
    } rows[] = {
        {"<Allow-List><INVITE/><ACK/></Allow-List>", "Allow: INVITE, ACK"},
        {"<Allow-Events-List><presence/><dialog/></Allow-Events-List>", "Allow-Events: presence, dialog"},
        {"<Require-List><100rel/></Require-List>", "Require: 100rel"},
        {"<Supported-List><timer/><replaces/></Supported-List>", "Supported: timer, replaces"},
        {"<Unsupported-List><foo/></Unsupported-List>", "Unsupported: foo"},
        // Credentials: a bare comma between parameters, values as stored, "=" even before an empty value.
        {R"(<Authorization-List><Authorization method="Digest"><Params username="&quot;bob&quot;" realm="a b" )"
         R"(nc="00000001" opaque=""/></Authorization></Authorization-List>)",
         R"(Authorization: Digest username="bob",realm=a b,nc=00000001,opaque=)"},
        {R"(<WWW-Authenticate-List><WWW-Authenticate method="Basic"><Params/></WWW-Authenticate>)"
         R"(<WWW-Authenticate method="Digest"><Params realm="r"/></WWW-Authenticate></WWW-Authenticate-List>)",
         "WWW-Authenticate: Basic\r\nWWW-Authenticate: Digest realm=r"},
        {R"(<Proxy-Authenticate-List><Proxy-Authenticate method="Digest"><Params nonce="n"/></Proxy-Authenticate>)"
         "</Proxy-Authenticate-List>",
         "Proxy-Authenticate: Digest nonce=n"},
        {R"(<Proxy-Authorization-List><Proxy-Authorization method="Digest"><Params a="1" b="2"/>)"
         "</Proxy-Authorization></Proxy-Authorization-List>",
         "Proxy-Authorization: Digest a=1,b=2"},
        {R"(<Authentication-Info><Params nextnonce="abc" qop="auth"/></Authentication-Info>)",
         "Authentication-Info: nextnonce=abc,qop=auth"},
        {R"(<Authentication-Info method="Digest"><Params qop="auth"/></Authentication-Info>)",
         "Authentication-Info: Digest qop=auth"},
        {R"(<WWW-Authenticate method="Digest"><Params realm="r"/></WWW-Authenticate>)",
         "WWW-Authenticate: Digest realm=r"},
        {R"(<Proxy-Authenticate method="Digest"/>)", "Proxy-Authenticate: Digest"},
        {R"(<Contact-List><Contact display-name="Alice" uri="x">)" + uri_a +
             R"(<Params expires="60" lr=""/></Contact><Contact>)" + uri_b + "</Contact></Contact-List>",
         "Contact: \"Alice\" <sip:a@h>;expires=60;lr\r\nContact: <sip:b@g:5070>"},
        {"<Record-Route-List><Record-Route>" + uri_a + "</Record-Route></Record-Route-List>",
         "Record-Route: <sip:a@h>"},
        {"<Route-List><Route>" + uri_a + "</Route><Route>" + uri_b + "</Route></Route-List>",
         "Route: <sip:a@h>\r\nRoute: <sip:b@g:5070>"},
        {"<EndPoint-List><EndPoint>" + uri_a + "</EndPoint><EndPoint>" + uri_b + "</EndPoint></EndPoint-List>",
         "EndPoints: <sip:a@h>, <sip:b@g:5070>"},
        {"<EndPoint-List/>", ""},
        {R"(<From display-name="A" uri="ignored">)" + uri_a + R"(<Params tag="1"/></From>)",
         "From: \"A\" <sip:a@h>;tag=1"},
        {"<To>" + uri_b + "</To>", "To: <sip:b@g:5070>"},
        {"<P-Asserted-Identity>" + uri_a + "</P-Asserted-Identity>", "P-Asserted-Identity: <sip:a@h>"},
        {"<P-Preferred-Identity>" + uri_a + "</P-Preferred-Identity>", "P-Preferred-Identity: <sip:a@h>"},
        {"<Refer-To>" + uri_a + "</Refer-To>", "Refer-To: <sip:a@h>"},
        {"<Referred-By>" + uri_a + "</Referred-By>", "Referred-By: <sip:a@h>"},
        {R"(<Remote-Party-ID display-name="">)" + uri_a + R"(<Params party="calling"/></Remote-Party-ID>)",
         "Remote-Party-ID: <sip:a@h>;party=calling"},
        {"<Reply-To>" + uri_a + "</Reply-To>", "Reply-To: <sip:a@h>"},
        // Only scheme, user and host.
        {R"(<Roster-Manager display-name="R"><Uri scheme="sip" user="a b" host="h" port="5"><Params lr=""/>)"
         R"(</Uri><Params tag="1"/></Roster-Manager>)",
         "Roster-Manager: sip:a%20b@h"},
        {R"(<Call-Info-List><Call-Info uri="http://x/a.png"><Params purpose="icon"/></Call-Info>)"
         R"(<Call-Info uri="http://x/b"><Params/></Call-Info></Call-Info-List>)",
         "Call-Info: <http://x/a.png>;purpose=icon\r\nCall-Info: <http://x/b>"},
        {R"(<Content-Type type="text/plain"><Params charset="utf-8" x=""/></Content-Type>)",
         "Content-Type: text/plain;charset=utf-8;x="},
        {R"(<Ms-Text-Format type="text/plain"><Params ms-body="aGk="/></Ms-Text-Format>)",
         "Ms-Text-Format: text/plain;ms-body=aGk="},
        {R"(<CSeq method="INVITE">31</CSeq>)", "CSeq: 31 INVITE"},
        {R"(<Event package="presence"><Params id="7" x=""/></Event>)", "Event: presence;id=7;x"},
        {R"(<Subscription-State state="active"><Params expires="599"/></Subscription-State>)",
         "Subscription-State: active;expires=599"},
        {R"(<Retry-After seconds="120"><Params duration="60"/></Retry-After>)", "Retry-After: 120;duration=60"},
        {R"(<RAck rseq="776" cseq="1" method="INVITE"/>)", "RAck: 776 1 INVITE"},
        {"<RSeq>12</RSeq>", "RSeq: 12"},
        {"<Warning>399 h \"x\"</Warning>", "Warning: 399 h \"x\""},
        {R"(<Reason-List><Reason protocol="SIP"><Params cause="200"/></Reason><Reason protocol="Q.850">)"
         R"(<Params cause="16" text="&quot;Normal&quot;"/></Reason></Reason-List>)",
         "Reason: SIP;cause=200\r\nReason: Q.850;cause=16;text=\"Normal\""},
        {R"(<Via-List><Via protocol="SIP" version="2.0" transport="UDP" host="h" port="5060"><Params branch="z9hG4bK1" )"
         R"(rport=""/></Via><Via protocol="SIP" version="2.0" transport="TCP" host="[::1]" port=""/></Via-List>)",
         "Via: SIP/2.0/UDP h:5060;branch=z9hG4bK1;rport\r\nVia: SIP/2.0/TCP [::1]"},
        {R"(<Warning-List><Warning code="399" host="h" phrase="x"/><Warning code="370" phrase="Al &quot;X&quot;"/>)"
         R"(<Warning code="301" host="" phrase=""/></Warning-List>)",
         "Warning: 399 h \"x\"\r\nWarning: 370 oops \"Al \\\"X\\\"\"\r\nWarning: 301  \"\""},
        // Structured only when read: no writer row, so the text writer.
        {R"(<Replaces call-id="c">c;to-tag=1</Replaces>)", "Replaces: c;to-tag=1"},
        {"<X-Custom>one, two</X-Custom>", "X-Custom: one, two"},
        {"<X-Empty/>", "X-Empty: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.element);
        const qor::xml::tree element = tree_of(r.element);
        ASSERT_FALSE(element.name.empty());
        EXPECT_EQ(header_lines(element), r.lines);
    }
    // The lookup does not fail for a name without a row, not even for the empty one: it gives the
    // text writer, so a caller can call the result without a check. Comparing the function
    // pointers shows which writer was chosen, which the written line alone would not always show.
    for (const char* name : {"RSeq", "Warning", "Replaces", "via-list", "X-Custom", ""})
        EXPECT_EQ(formatter::find_header_writer(name), &formatter::write_text_header) << name;
    // Warning-List has a writer of its own while Warning above has none, so the exact element name
    // decides between structured and plain text.
    for (const char* name : {"Via-List", "CSeq", "From", "Roster-Manager", "Warning-List", "Authentication-Info"})
        EXPECT_NE(formatter::find_header_writer(name), &formatter::write_text_header) << name;
}

// A tel URI writes the user and its parameters and leaves out host, port and password. In a sip
// URI the user parameters stand between user and password, as in +1;isub=2;x:pw. An empty password
// keeps its colon but an empty port does not, and an empty URI header keeps the equals sign that
// an empty URI parameter loses. A parameter value that begins and ends with a double quote is
// written with its quotes and spaces as they are; a single quote mark is not such a pair and
// becomes %22.
TEST(SipWriter, UrisAreWrittenWithTheirFourEscapeClasses)
{
    struct row
    {
        const char* uri;
        // Lets the number sign stand in the user part: a#1 is written as a%231 without it and as
        // a#1 with it.
        bool hash_flag;
        const char* text;
    } rows[] = {
        {R"(<Uri scheme="sip" user="a b" host="h" port=""/>)", false, "sip:a%20b@h"},
        {R"(<Uri scheme="sips" user="bob" host="[2001:db8::1]" port="5061"/>)", false, "sips:bob@[2001:db8::1]:5061"},
        {R"(<Uri scheme="sip" password="p@ss:w" host="h"/>)", false, "sip::p%40ss%3Aw@h"},
        {R"(<Uri scheme="sip" user="bob" password="" host="h"/>)", false, "sip:bob:@h"},
        {R"(<Uri scheme="sip" host="h"/>)", false, "sip:h"},
        {R"(<Uri scheme="sip" user="+1" password="pw" host="h"><UserParams isub="2" x=""/></Uri>)", false,
         "sip:+1;isub=2;x:pw@h"},
        {R"(<Uri scheme="tel" user="+1-555" host="h" port="5" password="p"><Params ext="1"/></Uri>)", false,
         "tel:+1-555;ext=1"},
        {R"(<Uri scheme="tel" user="*12#"/>)", false, "tel:*12%23"},
        {R"(<Uri scheme="sip" user="a#1" host="h"/>)", false, "sip:a%231@h"},
        {R"(<Uri scheme="sip" user="a#1" host="h"/>)", true, "sip:a#1@h"},
        // The user class keeps the reserved marks of a user part, the password class fewer.
        {R"x(<Uri scheme="sip" user="$&amp;+,/;=?-_.!~*'()" password="$&amp;+,=;/?" host="h"/>)x", false,
         "sip:$&+,/;=?-_.!~*'():$&+,=%3B%2F%3F@h"},
        {R"(<Uri scheme="sip" host="h"><Params transport="tcp" lr="" q="&quot;a b&quot;" v="a b" )"
         R"(k="[x]/:&amp;+$=;?"/></Uri>)",
         false, "sip:h;transport=tcp;lr;q=\"a b\";v=a%20b;k=[x]/:&+$%3D%3B%3F"},
        {R"(<Uri scheme="sip" host="h"><Params q="&quot;"/></Uri>)", false, "sip:h;q=%22"},
        {R"(<Uri scheme="sip" host="h"><Headers Subject="a b" x="" r="[?]/:+$&amp;="/></Uri>)", false,
         "sip:h?Subject=a%20b&x=&r=[?]/:+$%26%3D"},
        {R"(<Uri scheme="sip" user="&#xE9;%" host="h"/>)", false, "sip:%C3%A9%25@h"},
    };
    // Escapes are made byte by byte: the one character U+00E9 in the last row is two bytes in
    // UTF-8 and comes out as %C3%A9. A percent sign is escaped like other bytes outside the class,
    // so stored text must be in decoded form, or its escapes are escaped a second time.
    for (const row& r : rows) {
        SCOPED_TRACE(r.uri);
        const qor::xml::tree uri = tree_of(r.uri);
        ASSERT_FALSE(uri.name.empty());
        EXPECT_EQ(uri_text(uri, r.hash_flag), r.text);
    }
}

// Each class test says which bytes its escape routine keeps; the user class holds "#" by the flag alone.
TEST(SipWriter, TheCharacterClassesAreTheBytesTheEscapesKeep)
{
    using escape = void (*)(qor::string&, qor::array_const_ref<char>, const formatter::format_options&);
    struct row
    {
        escape routine;
        // Null for the user and password rows, which are checked through their escape routine
        // alone.
        bool (*in_class)(char) noexcept;
        // The marks the class keeps besides letters and digits. The first nine are the same in all
        // rows; what follows them is what sets the classes apart.
        const char* marks;
    } rows[] = {
        {&formatter::escape_uri_param, &formatter::is_uri_param_char, "-_.!~*'()[]/:&+$"},
        {&formatter::escape_uri_header, &formatter::is_uri_header_char, "-_.!~*'()[]/?:+$"},
        {&formatter::escape_uri_user, nullptr, "-_.!~*'()$&+,/;=?"},
        {&formatter::escape_uri_password, nullptr, "-_.!~*'()$&+,="},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.marks);
        // All 256 byte values are tried, so a mark missing from a class shows up as well as one
        // too many. The counter is an int because isalnum takes values from 0 to 255, which a char
        // above 127 may not be where char is signed.
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            const bool expected =
                std::isalnum(b) != 0 || (c != '\0' && std::string(r.marks).find(c) != std::string::npos);
            qor::string out;
            // The options are left at their defaults, so the number sign is expected as %23 in the
            // user row too.
            r.routine(out, qor::array_const_ref<char>(&c, 1), {});
            EXPECT_EQ(str(out) == std::string(1, c), expected) << b;
            if (!expected) {
                // Room for the percent sign, two hex digits and the terminator. The digits are
                // upper case and padded to two, so a line feed is %0A.
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", b);
                EXPECT_EQ(str(out), escaped);
            }
            if (r.in_class) {
                EXPECT_EQ(r.in_class(c), expected) << b;
            }
        }
    }
    // The unreserved set is the part all four classes share: letters, digits and the nine common
    // marks.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(formatter::is_uri_unreserved(char(b)),
                  std::isalnum(b) != 0 || (b != 0 && std::string("-_.!~*'()").find(char(b)) != std::string::npos))
            << b;
    // The same byte that the loop above expects as %23 now stays, as the flag is set.
    qor::string hash;
    formatter::escape_uri_user(hash, "#", {true});
    EXPECT_EQ(str(hash), "#");
}

// A quote, a backslash and control bytes get a backslash before them, but a tab stays as it is.
// Bytes from 0x80 to 0xFD in the rows pass unchanged, so UTF-8 text survives, while 0xFE and 0xFF
// are escaped. Empty text still gives a pair of quotes.
TEST(SipWriter, QuotedStringsEscapeWhatQuotedTextCannotHold)
{
    struct row
    {
        // Held as std::string, since one row has a NUL in it. Its literals are given with their
        // lengths, 8 bytes in and 11 bytes out with the opening quote and two added backslashes,
        // because a plain literal would end at the NUL.
        std::string text;
        std::string quoted;
    } rows[] = {
        {"Al \"X\"", R"("Al \"X\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"tab\there !#[]^~", "\"tab\there !#[]^~\""},
        {std::string("nul\0bel\x07", 8) + "del\x7F", std::string("\"nul\\\0bel\\\x07", 11) + "del\\\x7F\""},
        {"\xC3\xA9\x80\xFD\xFE\xFF", "\"\xC3\xA9\x80\xFD\\\xFE\\\xFF\""},
        {"", "\"\""},
        // Neither may stand in a quoted-pair: each is a space.
        {"a\r\nb\rc\nd", "\"a  b c d\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // The text already there must remain: this routine appends to its output, unlike
        // write_head, which replaces it.
        qor::string out("x");
        formatter::write_quoted_string(out, qor::array_const_ref<char>(r.text.data(), int32_t(r.text.size())));
        EXPECT_EQ(str(out), "x" + r.quoted);
    }
    // The same quoting has to reach a display name when it is written as part of a whole header.
    const qor::xml::tree from = tree_of(R"(<From display-name="Al &quot;X&quot;"><Uri scheme="sip" host="h"/></From>)");
    EXPECT_EQ(header_lines(from), R"(From: "Al \"X\"" <sip:h>)");
}

// The head of a written message and the number of its lines, each checked to hold no CR or LF of its own.
int head_lines(const std::string& text)
{
    // The first empty line ends the head, so line breaks in the body are not looked at.
    const size_t end = text.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    // Two more characters keep the CR LF of the last line, so that each search in the loop finds
    // an end. For two lines A and B the head is six characters long and the count is 2.
    const std::string head = text.substr(0, end + 2);
    int lines = 0;
    for (size_t at = 0; at < head.size(); ++lines) {
        const size_t next = head.find("\r\n", at);
        const std::string line = head.substr(at, next - at);
        // The line was cut at the first CR LF pair, so what this can still find is a CR or a LF
        // standing alone. A whole pair inside a value shows up as a higher count instead.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        at = next + 2;
    }
    return lines;
}

// Every stored text the head takes verbatim or quoted, holding CR, LF or both, comes out with spaces in their
// place; in URI parts they are escapes.
TEST(SipWriter, NoStoredTextPutsALineBreakIntoTheHead)
{
    // Holds the three forms a break can take: a pair, a lone CR and a lone LF. Each byte becomes
    // one space, which is why the expected text has two spaces after the a.
    const qor::stable_string crlf = qor::stable_string::intern("a\r\nb\rc\nd");
    const std::string spaced = "a  b c d";
    const std::string request = R"(<Request method="OPTIONS" uri="sip:b@h"><Headers>)";
    const std::string end = "<Call-ID>x</Call-ID></Headers></Request>";
    // MARK stands where the text goes; a row's head has its lines and the one that shows the text.
    struct row
    {
        std::string tree;
        std::string expected_line;
        // Four lines are the start line, the header under test, Call-ID and the computed
        // Content-Length. Rows that put the text into the start line have no header of their own
        // and count three.
        int lines = 4;
    } rows[] = {
        {request + R"(<From display-name="MARK"><Uri scheme="sip" host="h"/></From>)" + end,
         "From: \"" + spaced + "\" <sip:h>"},
        {request + R"(<To><Uri scheme="sip" host="MARK"/></To>)" + end, "To: <sip:" + spaced + ">"},
        {request + R"(<To><Uri scheme="sip" host="h" port="MARK"/></To>)" + end, "To: <sip:h:" + spaced + ">"},
        {request + R"(<To><Uri scheme="sip" user="MARK" host="h"/></To>)" + end, "To: <sip:a%0D%0Ab%0Dc%0Ad@h>"},
        {request + R"(<To><Uri scheme="sip" host="h"><Params x="&quot;MARK&quot;"/></Uri></To>)" + end,
         "To: <sip:h;x=\"" + spaced + "\">"},
        {request + R"(<To><Uri scheme="sip" host="h"/><Params MARK="1"/></To>)" + end, "To: <sip:h>;" + spaced + "=1"},
        {request + R"(<To><Uri scheme="sip" host="h"/><Params tag="MARK"/></To>)" + end, "To: <sip:h>;tag=" + spaced},
        {request + "<Subject>MARK</Subject>" + end, "Subject: " + spaced},
        {request + "<MARK>v</MARK>" + end, spaced + ": v"},
        {request + R"(<CSeq method="MARK">1</CSeq>)" + end, "CSeq: 1 " + spaced},
        {request + "<CSeq method=\"OPTIONS\">MARK</CSeq>" + end, "CSeq: " + spaced + " OPTIONS"},
        {request + "<Supported-List><MARK/></Supported-List>" + end, "Supported: " + spaced},
        {request + R"(<Content-Type type="MARK"/>)" + end, "Content-Type: " + spaced},
        {request + R"(<Event package="MARK"/>)" + end, "Event: " + spaced},
        {request + R"(<Via-List><Via protocol="SIP" version="2.0" transport="MARK" host="h"/></Via-List>)" + end,
         "Via: SIP/2.0/" + spaced + " h"},
        {request + R"(<Via-List><Via protocol="SIP" version="2.0" transport="UDP" host="MARK"/></Via-List>)" + end,
         "Via: SIP/2.0/UDP " + spaced},
        {request + R"(<Warning-List><Warning code="399" host="MARK" phrase="MARK"/></Warning-List>)" + end,
         "Warning: 399 " + spaced + " \"" + spaced + "\""},
        {request +
             R"(<Authorization-List><Authorization method="MARK"><Params MARK="MARK"/></Authorization>)"
             "</Authorization-List>" +
             end,
         "Authorization: " + spaced + " " + spaced + "=" + spaced},
        {request + R"(<Call-Info-List><Call-Info uri="MARK"/></Call-Info-List>)" + end, "Call-Info: <" + spaced + ">"},
        {request + R"(<Roster-Manager><Uri scheme="sip" user="u" host="MARK"/></Roster-Manager>)" + end,
         "Roster-Manager: sip:u@" + spaced},
        {R"(<Request method="MARK" uri="MARK">)" + std::string("<Headers>") + end, spaced + " " + spaced + " SIP/2.0",
         3},
        {R"(<Response code="MARK" phrase="MARK"><Headers><Call-ID>x</Call-ID></Headers></Response>)",
         "SIP/2.0 " + spaced + " " + spaced, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tree);
        qor::xml::tree tree = tree_of(r.tree);
        ASSERT_FALSE(tree.name.empty());
        // Puts the text with the line breaks wherever the row has MARK.
        std::function<void(qor::xml::tree&)> plant = [&](qor::xml::tree& t) {
            // Only a name, text, key or value that is MARK as a whole is replaced, not a part of a
            // longer one.
            if (t.name == "MARK")
                t.name = crlf;
            if (t.text == "MARK")
                t.text = crlf;
            for (auto& a : t.attributes) {
                if (a.value == "MARK")
                    a.value = crlf;
                // The quotes belong to this value, so the test for plain MARK does not match it.
                // It needs its own replacement with the quotes kept, because the writer takes a
                // quoted URI parameter as it stands and would not escape the breaks in it.
                if (a.value == "\"MARK\"")
                    a.value = qor::stable_string::intern("\"a\r\nb\rc\nd\"");
                if (a.key == "MARK")
                    a.key = crlf;
            }
            for (qor::xml::tree& child : t.children)
                plant(child);
        };
        // The breaks go in after the XML has been read, since element and attribute names in XML
        // text cannot hold a CR or LF.
        plant(tree);
        // No row has a body, so this adds one. Its own line break shows that the replacement by
        // spaces stops at the head.
        tree["Body"].text = qor::stable_string::intern("line\r\nbody");
        const std::string text = written(tree);
        EXPECT_EQ(head_lines(text), r.lines);
        // The CR LF in the search makes the expected text run to the end of its line, so nothing
        // may follow it there.
        EXPECT_NE(text.find(r.expected_line + "\r\n"), std::string::npos) << text;
        // The body goes out unchanged.
        EXPECT_EQ(text.substr(text.size() - 10), "line\r\nbody");
    }
}

// A received message whose body is replaced goes out with one length, that of the new body.
TEST(SipWriter, AChangedBodyOfAParsedMessageGetsOneCorrectLength)
{
    // The length arrives in its short form l with the value 3. It must not come back under either
    // name once the body has changed, or the message would carry two lengths.
    const auto tree = parse_datagram("MESSAGE sip:b@h SIP/2.0\r\nCall-ID: x\r\nl: 3\r\nCSeq: 1 MESSAGE\r\n"
                                     "Content-Type: text/plain\r\n\r\nabc");
    ASSERT_TRUE(tree);
    (*tree)["Body"].text = qor::stable_string::intern("a longer body");
    const std::string text = written(*tree);
    // The new body has 13 bytes, and the other headers keep the order in which they were received.
    EXPECT_EQ(text, "MESSAGE sip:b@h SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
                    "Content-Length: 13\r\n\r\na longer body");
    // Reading the result back shows that the written length covers the whole new body.
    const auto again = parse_datagram(text);
    ASSERT_TRUE(again);
    const qor::stable_string& body = again->children.get("Body").text;
    EXPECT_EQ(std::string(body.data(), size_t(body.size())), "a longer body");
}
} // namespace
