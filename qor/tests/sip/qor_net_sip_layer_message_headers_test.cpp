/*
 * Feeds SIP header lines to the message parser and compares the XML it builds, character for
 * character, with the expected text. Most tests are tables of rows: headers_of parses a row's
 * lines into one tree and prints the children of that tree, and the test compares the result with
 * the row's string. Because the comparison is textual, the order of elements and attributes is
 * checked along with their values. The remaining checks call the parser's own functions, for the
 * header table, for single parameters and for leading zeros. Tests share no state, and a failing
 * row does not stop the rows after it.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "qor_test_sip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor_test::sip::parse_header_lines;
using qor_test::sip::xml;
namespace message = qor::network::sip::layer::message;
using lines = std::vector<std::pair<std::string, std::string>>;

// The children of "Headers" as XML after the lines.
std::string headers_of(const lines& input, std::vector<bool>* results = nullptr)
{
    // The parser adds to one tree for all the lines, so a repeated header meets what its earlier
    // occurrence left there. Pass results to learn whether each line was accepted; callers
    // interested in the tree alone leave it out.
    const qor::xml::tree headers = parse_header_lines(input, results);
    std::string out;
    for (const qor::xml::tree& child : headers.children)
        out += xml(child);
    return out;
}

// Pins the size of the header table, the order of its one-letter names and the way names are
// looked up. Adding, removing or moving a row means updating the numbers and letters here.
TEST(SipHeaders, TheTableHasItsRowsAndOnlyTheFourteenCompactForms)
{
    int rows = 0;
    std::string compact;
    for (int32_t i = 0; i < message::parser::header_row_count; ++i) {
        // Bound by reference because the lookup check below compares addresses, not contents: a
        // copy would never be the row that find_header_row returns.
        const auto& row = message::parser::header_parsers[i];
        ++rows;
        if (row.name.size() == 1)
            compact += row.name[0];
        // No two rows are equal ignoring case.
        EXPECT_EQ(&message::parser::find_header_row(row.name), &row);
    }
    EXPECT_EQ(rows, 74);
    // The letters are collected in table order, so this fixes their sequence as well as which ones
    // exist.
    EXPECT_EQ(compact, "ieslukcovftrbm");
    // Index 74 is one past the counted rows: the array holds an extra row there, which the loop
    // above does not visit. It handles headers without a row of their own, as plain text.
    EXPECT_EQ(message::parser::header_parsers[74].parse, &message::parser::parse_text_header);
    // The parse functions are compared, not the rows, since "u" has a row of its own beside the
    // full name. The two spellings of Allow-Events show that lookup ignores case.
    EXPECT_EQ(message::parser::find_header_row("ALLOW-EVENTS").parse, message::parser::find_header_row("u").parse);
    EXPECT_EQ(message::parser::find_header_row("Allow-events").parse, message::parser::find_header_row("u").parse);
    // No row is named "x", so the lookup yields the extra row rather than failing.
    EXPECT_EQ(&message::parser::find_header_row("x"), &message::parser::header_parsers[74]);
}

// Covers the values that are accepted, and what happens when a header occurs again. List headers
// such as Via and Contact gather all occurrences in one list element, some text headers join them
// with ", ", and others, such as Subject, From and Event, keep the last. The compact and full
// names count as the same header: "Event" followed by "o" leaves one Event element.
TEST(SipHeaders, ValuesBecomeTheirElements)
{
    // Names with a table row come out in the table's spelling, so "accept" and "Accept" merge into
    // Accept. Names without one keep their own spelling and merge only when it is identical: X-Foo
    // and x-foo stay two elements.
    struct row
    {
        // Header lines in order of arrival, as name and value; at least one is needed, because the
        // trace below reads the first. Empty occurrences add no separator: Path with "", "b" and
        // "" gives "b", not ", b, ".
        lines input;
        // Where a parameter ends up depends on the angle brackets: inside them it belongs to Uri,
        // after them to the header, and without brackets it belongs to the header too. Repeated
        // parameters keep their first place and take the later value, but a bare repeat does not
        // clear it: x=1;y;x=2;x gives x="2" y="".
        const char* tree;
    } rows[] = {
        {{{"Allow", "invite, ack"}}, "<Allow-List><INVITE/><ACK/></Allow-List>"},
        {{{"Allow", "INVITE ,ACK"}}, "<Allow-List><INVITE/><ACK/></Allow-List>"},
        {{{"Allow-Events", "Presence"}}, "<Allow-Events-List><presence/></Allow-Events-List>"},
        {{{"k", "Timer, 100rel"}}, "<Supported-List><Timer/><100rel/></Supported-List>"},
        {{{"i", "abc"}}, "<Call-ID>abc</Call-ID>"},
        {{{"CALL-ID", "abc"}}, "<Call-ID>abc</Call-ID>"},
        {{{"l", "0042"}}, "<Content-Length>42</Content-Length>"},
        {{{"Content-Length", "0"}}, "<Content-Length>0</Content-Length>"},
        {{{"Max-Forwards", "000"}}, "<Max-Forwards>0</Max-Forwards>"},
        {{{"X-Foo", "a"}, {"X-Foo", "b"}}, "<X-Foo>a, b</X-Foo>"},
        {{{"X-Foo", "a"}, {"x-foo", "b"}}, "<X-Foo>a</X-Foo><x-foo>b</x-foo>"},
        {{{"Path", "<sip:a>"}, {"Path", "<sip:b>"}}, "<Path>&lt;sip:a&gt;, &lt;sip:b&gt;</Path>"},
        {{{"Path", ""}, {"Path", "b"}, {"Path", ""}}, "<Path>b</Path>"},
        {{{"accept", "a"}, {"Accept", "b"}}, "<Accept>a, b</Accept>"},
        {{{"Timestamp", "1"}, {"TIMESTAMP", "2"}}, "<Timestamp>2</Timestamp>"},
        {{{"Subject", "a"}, {"Subject", "b"}}, "<Subject>b</Subject>"},
        {{{"Authorization", R"(Digest username="bob", realm="a,b", nc=00000001)"}},
         R"(<Authorization-List><Authorization method="Digest"><Params username="bob" realm="a,b" nc="00000001"/>)"
         "</Authorization></Authorization-List>"},
        {{{"WWW-Authenticate", "Basic"}},
         R"(<WWW-Authenticate-List><WWW-Authenticate method="Basic"><Params/></WWW-Authenticate>)"
         "</WWW-Authenticate-List>"},
        {{{"Authentication-Info", R"(nextnonce="abc")"}},
         R"(<Authentication-Info><Params nextnonce="abc"/></Authentication-Info>)"},
        {{{"Authentication-Info", R"(Digest qop=auth)"}},
         R"(<Authentication-Info method="Digest"><Params qop="auth"/></Authentication-Info>)"},
        {{{"c", R"(Application/SDP; charset="utf-8")"}},
         R"(<Content-Type type="application/sdp"><Params charset="utf-8"/></Content-Type>)"},
        {{{"Content-Type", R"(Multipart/Mixed;Boundary=AbC)"}},
         R"(<Content-Type type="multipart/mixed"><Params Boundary="AbC"/></Content-Type>)"},
        {{{"Ms-Text-Format", "Text/Plain;charset=UTF-8"}},
         R"(<Ms-Text-Format type="Text/Plain"><Params charset="UTF-8"/></Ms-Text-Format>)"},
        {{{"CSeq", "0031   INVITE"}}, R"(<CSeq method="INVITE">31</CSeq>)"},
        {{{"RAck", "0776 1 INVITE"}}, R"(<RAck rseq="776" cseq="1" method="INVITE"/>)"},
        {{{"Retry-After", "18000;duration=3600"}},
         R"(<Retry-After seconds="18000"><Params duration="3600"/></Retry-After>)"},
        {{{"Retry-After", "120 (in a meeting)"}},
         R"(<Retry-After seconds="120"><Params (in a meeting)=""/></Retry-After>)"},
        {{{"Reason", R"(SIP;cause=200;text="Call completed", Q.850;cause=16)"}},
         R"(<Reason-List><Reason protocol="SIP"><Params cause="200" text="Call completed"/></Reason>)"
         R"(<Reason protocol="Q.850"><Params cause="16"/></Reason></Reason-List>)"},
        {{{"Event", "presence;id=1"}, {"Subject", "s"}, {"o", "dialog"}},
         R"(<Event package="dialog"><Params/></Event><Subject>s</Subject>)"},
        {{{"Subscription-State", "active;expires=60"}},
         R"(<Subscription-State state="active"><Params expires="60"/></Subscription-State>)"},
        {{{"Replaces", "abc@h;to-tag=1;from-tag=2;early-only"}},
         R"(<Replaces call-id="abc@h"><Params to-tag="1" from-tag="2" early-only=""/></Replaces>)"},
        {{{"Call-Info", R"(<http://x/a.png>;purpose=icon, <http://x/b> ;purpose=info)"}},
         R"(<Call-Info-List><Call-Info uri="http://x/a.png"><Params purpose="icon"/></Call-Info>)"
         R"(<Call-Info uri="http://x/b"><Params purpose="info"/></Call-Info></Call-Info-List>)"},
        {{{"Call-Info", "none"}}, "<Call-Info-List/>"},
        {{{"Via", "SIP/2.0/UDP h:5060;branch=z9hG4bK1;rport"}, {"v", "SIP/2.0/TCP [::1], SIP/2.0/TLS g"}},
         R"(<Via-List><Via protocol="SIP" version="2.0" transport="UDP" host="h" port="5060">)"
         R"(<Params branch="z9hG4bK1" rport=""/></Via>)"
         R"(<Via protocol="SIP" version="2.0" transport="TCP" host="[::1]"/>)"
         R"(<Via protocol="SIP" version="2.0" transport="TLS" host="g"/></Via-List>)"},
        {{{"Via", "SIP/2.0/UDP h;x=1;y;x=2;x"}},
         R"(<Via-List><Via protocol="SIP" version="2.0" transport="UDP" host="h"><Params x="2" y=""/></Via></Via-List>)"},
        {{{"f", R"("A \"q\" B" <sip:a@b;transport=tcp>;tag=1)"}},
         R"(<From display-name="A &quot;q&quot; B" uri="sip:a@b;transport=tcp"><Uri scheme="sip" user="a" host="b">)"
         R"(<Params transport="tcp"/></Uri><Params tag="1"/></From>)"},
        {{{"To", "Bob <sip:b@c>"}},
         R"(<To display-name="Bob" uri="sip:b@c"><Uri scheme="sip" user="b" host="c"/></To>)"},
        {{{"From", "Al@ice <sip:a@b>;tag=x"}},
         R"(<From uri="sip:a@b"><Uri scheme="sip" user="a" host="b"/><Params tag="x"/></From>)"},
        {{{"From", "sip:a@b ;tag=x"}},
         R"(<From uri="sip:a@b"><Uri scheme="sip" user="a" host="b"/><Params tag="x"/></From>)"},
        // A later occurrence replaces the first in its place.
        {{{"From", "<sip:a@b>;tag=1"}, {"To", "<sip:c@d>"}, {"f", "<sip:e@f>"}},
         R"(<From uri="sip:e@f"><Uri scheme="sip" user="e" host="f"/></From>)"
         R"(<To uri="sip:c@d"><Uri scheme="sip" user="c" host="d"/></To>)"},
        {{{"P-Asserted-Identity", "<sip:a@b>, <tel:+1>"}},
         R"(<P-Asserted-Identity uri="sip:a@b"><Uri scheme="sip" user="a" host="b"/></P-Asserted-Identity>)"},
        {{{"m", "sip:c@d ;expires=60"}},
         R"(<Contact-List><Contact uri="sip:c@d"><Uri scheme="sip" user="c" host="d"/><Params expires="60"/>)"
         "</Contact></Contact-List>"},
        {{{"Contact", R"(<sip:a@b>;+sip.instance="<urn:x>";q=0.5, <tel:+1>)"}, {"Contact", "<sips:c@d>"}},
         R"(<Contact-List><Contact uri="sip:a@b"><Uri scheme="sip" user="a" host="b"/>)"
         R"(<Params +sip.instance="&quot;&lt;urn:x&gt;&quot;" q="0.5"/></Contact>)"
         R"(<Contact uri="tel:+1"><Uri scheme="tel" user="+1"/></Contact>)"
         R"(<Contact uri="sips:c@d"><Uri scheme="sips" user="c" host="d"/></Contact></Contact-List>)"},
        {{{"Route", "<sip:p1;lr>,<sip:p2;lr>"}},
         R"(<Route-List><Route uri="sip:p1;lr"><Uri scheme="sip" host="p1"><Params lr=""/></Uri></Route>)"
         R"(<Route uri="sip:p2;lr"><Uri scheme="sip" host="p2"><Params lr=""/></Uri></Route></Route-List>)"},
        {{{"EndPoints", "<sip:e@h>"}},
         R"(<EndPoint-List><EndPoint uri="sip:e@h"><Uri scheme="sip" user="e" host="h"/></EndPoint></EndPoint-List>)"},
    };
    for (const row& r : rows) {
        // Names the row by its first header, since a mismatch would otherwise show just the two
        // XML strings.
        SCOPED_TRACE(r.input.front().first + ": " + r.input.front().second);
        EXPECT_EQ(headers_of(r.input), r.tree);
    }
}

// Covers values the parser turns down. A refused line does not affect its neighbours: with a bad
// From between Call-ID and To, the other two still appear. Nor does it disturb an earlier good
// occurrence, so a From that parsed survives a later "garbage".
TEST(SipHeaders, RefusedValuesLeaveNoTrace)
{
    struct row
    {
        lines input;
        const char* tree;
        // One flag for each input line, in order. False does not imply an empty tree: a Contact
        // list that fails at its second address reports false and still holds the first.
        std::vector<bool> results;
    } rows[] = {
        {{{"CSeq", "31"}}, "", {false}},
        {{{"RAck", "1 2"}}, "", {false}},
        {{{"Contact", "*"}}, "", {false}},
        {{{"Via", "SIP/2.0/UDP"}}, "", {false}},
        {{{"From", "<mailto:a@b>"}}, "", {false}},
        {{{"Call-ID", "x"}, {"From", "<mailto:a@b>"}, {"To", "<sip:c@d>"}},
         R"(<Call-ID>x</Call-ID><To uri="sip:c@d"><Uri scheme="sip" user="c" host="d"/></To>)",
         {true, false, true}},
        {{{"From", "<sip:a@b>;tag=1"}, {"From", "garbage"}},
         R"(<From uri="sip:a@b"><Uri scheme="sip" user="a" host="b"/><Params tag="1"/></From>)",
         {true, false}},
        // The items before a failing one remain.
        {{{"Contact", "<sip:a@b>, <urn:x>, <sip:c@d>"}},
         R"(<Contact-List><Contact uri="sip:a@b"><Uri scheme="sip" user="a" host="b"/></Contact></Contact-List>)",
         {false}},
    };
    for (const row& r : rows) {
        // Shows the last line, unlike the test above, because in the row with two From headers the
        // refused value comes second.
        SCOPED_TRACE(r.input.back().first + ": " + r.input.back().second);
        std::vector<bool> results;
        EXPECT_EQ(headers_of(r.input, &results), r.tree);
        EXPECT_EQ(results, r.results);
    }
}

// Lists of items longer than the room reserved for them, and runs of separators without items between them.
TEST(SipHeaders, LongItemListsKeepEveryItem)
{
    // Grows to "Digest p0=0, p1=1, ..., p39=39". The scheme word comes first, with no comma
    // between it and the first parameter.
    std::string many = "Digest ";
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        many += (i ? ", p" : "p") + std::to_string(i) + "=" + std::to_string(i);
        // Each expected attribute starts with a space because the text is later placed directly
        // after "<Params".
        expected += " p" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    // Forty commas between the parameters and forty after them. Empty items must vanish, without
    // leaving nameless attributes or ending the list before b=2.
    const std::string commas = "Digest a=1" + std::string(40, ',') + "b=2" + std::string(40, ',');
    struct row
    {
        std::string value;
        std::string params;
    } rows[] = {
        {many, expected},
        {commas, R"( a="1" b="2")"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(headers_of({{"Authorization", r.value}}),
                  R"(<Authorization-List><Authorization method="Digest"><Params)" + r.params +
                      "/></Authorization></Authorization-List>");
    }
}

// Address and Via lists whose items or parameters, together or in one item, outnumber what the usual shapes are
// read with: every item and parameter is kept, in order.
TEST(SipHeaders, LongAddressAndViaListsKeepEveryItem)
{
    // Does two jobs at once: appends ";p<i>=<i>" for count parameters to *text and returns the
    // matching Params element. params(12, 12, &text) covers p12 to p23.
    const auto params = [](int first, int count, std::string* text) {
        std::string tree = "<Params";
        for (int i = first; i < first + count; ++i) {
            *text += ";p" + std::to_string(i) + "=" + std::to_string(i);
            tree += " p" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        }
        return tree + "/>";
    };
    // Builds a Contact value in first and its expected tree in second. Numbering runs on across
    // the items, so contacts(3, 12) gives u0 p0 to p11, u1 p12 to p23 and u2 p24 to p35; a
    // parameter attached to the wrong contact would therefore show.
    const auto contacts = [&](int items, int each) {
        std::pair<std::string, std::string> out{"", "<Contact-List>"};
        for (int i = 0; i < items; ++i) {
            const std::string uri = "sip:u" + std::to_string(i) + "@h";
            // Must come before the next statement, whose params call appends this contact's
            // parameters to the same string. They have to follow the closing ">" to belong to the
            // Contact and not to its Uri.
            out.first += (i ? ", <" : "<") + uri + ">";
            out.second += "<Contact uri=\"" + uri + "\"><Uri scheme=\"sip\" user=\"u" + std::to_string(i) +
                          "\" host=\"h\"/>" + params(i * each, each, &out.first) + "</Contact>";
        }
        out.second += "</Contact-List>";
        return out;
    };
    // The same scheme for Via, whose items carry a host and no Uri element: vias(3, 12) uses h0,
    // h1 and h2.
    const auto vias = [&](int items, int each) {
        std::pair<std::string, std::string> out{"", "<Via-List>"};
        for (int i = 0; i < items; ++i) {
            // The separator is wrapped in std::string because two plain character pointers cannot
            // be joined with +.
            out.first += std::string(i ? ", " : "") + "SIP/2.0/UDP h" + std::to_string(i);
            out.second += "<Via protocol=\"SIP\" version=\"2.0\" transport=\"UDP\" host=\"h" + std::to_string(i) +
                          "\">" + params(i * each, each, &out.first) + "</Via>";
        }
        out.second += "</Via-List>";
        return out;
    };
    std::string uri_text = "sip:u@h";
    // This call also extends uri_text to "sip:u@h;p0=0;...;p39=39", so it has to run before the
    // table below reads that string. The last row puts the whole text in angle brackets, which
    // places all forty parameters under Uri.
    const std::string uri_params = params(0, 40, &uri_text);
    // The shapes vary which count is large: 40 items with one parameter each, 3 items with 12
    // each, and 1 item with 40.
    const struct row
    {
        const char* name;
        std::pair<std::string, std::string> value_and_tree;
    } rows[] = {
        {"Contact", contacts(40, 1)},
        {"Contact", contacts(3, 12)},
        {"Contact", contacts(1, 40)},
        {"Via", vias(40, 1)},
        {"Via", vias(3, 12)},
        {"Via", vias(1, 40)},
        {"Contact",
         {"<" + uri_text + ">", "<Contact-List><Contact uri=\"" + uri_text +
                                    "\"><Uri scheme=\"sip\" user=\"u\" host=\"h\">" + uri_params +
                                    "</Uri></Contact></Contact-List>"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + r.value_and_tree.first);
        EXPECT_EQ(headers_of({{r.name, r.value_and_tree.first}}), r.value_and_tree.second);
    }
}

// Checks the two small helpers directly: how one piece of text becomes an attribute, and which
// leading zeros are dropped from a number.
TEST(SipHeaders, AddParamAndLeadingZeros)
{
    struct row
    {
        const char* text;
        // Spaces around the separator and a pair of single or double quotes are removed, and a
        // name without a separator gets an empty value. An opening quote that is never closed
        // gives an empty value as well, whereas a value that is just one quote keeps it.
        const char* tree;
    } rows[] = {
        {R"(tag = "abc")", R"(<P tag="abc"/>)"},
        {"a=\"b", R"(<P a=""/>)"},
        {"lr", R"(<P lr=""/>)"},
        {"x='y'", R"(<P x="y"/>)"},
        {"n=\"", R"(<P n="&quot;"/>)"},
    };
    for (const row& r : rows) {
        // A new element for each row, so attributes from earlier rows cannot show up in the
        // comparison.
        qor::xml::tree params(qor::stable_string::intern("P"));
        message::parser::add_param(params.attributes, r.text, '=');
        EXPECT_EQ(xml(params), r.tree) << r.text;
    }
    // Here one element takes all three calls, to show repetition: the second "a" changes the value
    // to 3 but stays ahead of "b".
    qor::xml::tree params(qor::stable_string::intern("P"));
    message::parser::add_param(params.attributes, "a=1", '=');
    message::parser::add_param(params.attributes, "b=2", '=');
    message::parser::add_param(params.attributes, "a=3", '=');
    EXPECT_EQ(xml(params), R"(<P a="3" b="2"/>)");

    // The last character is never dropped, so "000" becomes "0", and empty text stays empty. Zeros
    // go whatever follows them, digit or not: "0x" becomes "x". Zeros after another digit stay, as
    // in "100".
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"007", "7"}, {"000", "0"}, {"0", "0"}, {"", ""}, {"100", "100"}, {"0x", "x"}}) {
        qor::string text(qor::array_const_ref<char>(in.data(), int32_t(in.size())));
        EXPECT_EQ(std::string(message::parser::strip_leading_zeros(text).c_str()), out) << in;
        // The variant that works on a character range must follow the same rule as the one that
        // takes a qor::string.
        EXPECT_EQ(message::parser::skip_leading_zeros(qor::array_const_ref<char>(in.data(), int32_t(in.size()))),
                  qor::array_const_ref<char>(out.data(), int32_t(out.size())));
    }
}
} // namespace
