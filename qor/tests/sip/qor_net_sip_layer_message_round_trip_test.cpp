// Written messages read back: the corpus through writer and reader, the forms that do not survive that on
// purpose, and the comparison parser's reading of what we write.
#include "sip/qor_net_sip_layer_message.h"

#include "qor_test_folder.h"
#include "qor_test_sip.h"
#include "qor_test_sip_sofia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using qor::test::read_file;
using qor_test::sip::compare_tree_with_sofia;
using qor_test::sip::data_files;
using qor_test::sip::parse_datagram;
using qor_test::sip::round_trip_fault;
using qor_test::sip::written;
using qor_test::sip::xml;
namespace message = qor::network::sip::layer::message;

TEST(SipRoundTrip, EveryCorpusMessageReadsBackAsWritten)
{
    int checked = 0;
    for (const auto& file : data_files("", ".sip")) {
        SCOPED_TRACE(file.filename().string());
        const auto tree = parse_datagram(read_file(file));
        if (!tree)
            continue;
        ++checked;
        EXPECT_EQ(round_trip_fault(*tree), "");
    }
    EXPECT_GE(checked, 9);
}

// Each row is a form whose decoding and writing do not invert: the header element as first read, and as read
// again from what the writer made of it ("" when the second reading refuses the header).
TEST(SipRoundTrip, FormsThatDoNotSurviveWritingAndReadingAgain)
{
    struct row
    {
        const char* header_line;
        const char* element;
        const char* first;
        const char* again;
    } rows[] = {
        // Credential and media-type values lose their quotes when read and are written as stored.
        {R"(WWW-Authenticate: Digest realm="r", qop="auth,auth-int")", "WWW-Authenticate-List",
         R"(<WWW-Authenticate-List><WWW-Authenticate method="Digest"><Params realm="r" qop="auth,auth-int"/>)"
         "</WWW-Authenticate></WWW-Authenticate-List>",
         R"(<WWW-Authenticate-List><WWW-Authenticate method="Digest"><Params realm="r" qop="auth" auth-int=""/>)"
         "</WWW-Authenticate></WWW-Authenticate-List>"},
        {R"(Authorization: Digest nonce="'n'", realm=" r ")", "Authorization-List",
         R"(<Authorization-List><Authorization method="Digest"><Params nonce="&apos;n&apos;" realm=" r "/></Authorization>)"
         "</Authorization-List>",
         R"(<Authorization-List><Authorization method="Digest"><Params nonce="n" realm="r"/></Authorization>)"
         "</Authorization-List>"},
        {R"(Content-Type: multipart/mixed;boundary="a;b")", "Content-Type",
         R"(<Content-Type type="multipart/mixed"><Params boundary="a;b"/></Content-Type>)",
         R"(<Content-Type type="multipart/mixed"><Params boundary="a" b=""/></Content-Type>)"},
        // A tel URI keeps its "%" and "#" as written; the writer escapes them, which tel text cannot hold or
        // does not decode.
        {"To: <tel:+1-555;isub=%41>", "To",
         R"(<To uri="tel:+1-555;isub=%41"><Uri scheme="tel" user="+1-555"><Params isub="%41"/></Uri></To>)",
         R"(<To uri="tel:+1-555;isub=%2541"><Uri scheme="tel" user="+1-555"><Params isub="%2541"/></Uri></To>)"},
        {"To: <tel:*12#>", "To", R"(<To uri="tel:*12#"><Uri scheme="tel" user="*12#"/></To>)", ""},
        // Only scheme, user and host are written.
        {R"(Roster-Manager: "R" <sip:a@h:5060;lr>;x=1)", "Roster-Manager",
         R"(<Roster-Manager display-name="R" uri="sip:a@h:5060;lr"><Uri scheme="sip" user="a" host="h" port="5060">)"
         R"(<Params lr=""/></Uri><Params x="1"/></Roster-Manager>)",
         R"(<Roster-Manager uri="sip:a@h"><Uri scheme="sip" user="a" host="h"/></Roster-Manager>)"},
        {"Roster-Manager: <sip:h>", "Roster-Manager",
         R"(<Roster-Manager uri="sip:h"><Uri scheme="sip" host="h"/>)"
         "</Roster-Manager>",
         ""},
        // A decoded uri-parameter in double quotes is written as it stands, which no sip URI holds.
        {"To: <sip:h;x=%22a%22>", "To",
         R"(<To uri="sip:h;x=%22a%22"><Uri scheme="sip" host="h"><Params x="&quot;a&quot;"/>)"
         "</Uri></To>",
         ""},
        // An empty display name is not written.
        {R"(From: "" <sip:a@h>;tag=1)", "From",
         R"(<From display-name="" uri="sip:a@h"><Uri scheme="sip" user="a" host="h"/><Params tag="1"/></From>)",
         R"(<From uri="sip:a@h"><Uri scheme="sip" user="a" host="h"/><Params tag="1"/></From>)"},
        // Lists left empty by a refused item or value write no line.
        {"Contact: <mailto:a@b>", "Contact-List", "<Contact-List/>", ""},
        {"Call-Info: http://x", "Call-Info-List", "<Call-Info-List/>", ""},
        // A header named like a list element is text, which that element's writer does not write.
        {"Via-List: x", "Via-List", "<Via-List>x</Via-List>", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.header_line);
        const std::string wire =
            std::string("OPTIONS sip:b@h SIP/2.0\r\n") + r.header_line + "\r\nContent-Length: 0\r\n\r\n";
        const auto first = parse_datagram(wire);
        ASSERT_TRUE(first);
        EXPECT_EQ(xml(first->children.get("Headers").children.get(r.element)), r.first);
        const auto again = parse_datagram(written(*first));
        ASSERT_TRUE(again);
        const qor::xml::tree& element = again->children.get("Headers").children.get(r.element);
        EXPECT_EQ(element.name.empty() ? "" : xml(element), r.again);
        EXPECT_NE(round_trip_fault(*first), "");
    }
    // A reason phrase is decoded once when read; a "%" escape left in the decoded text is decoded when it is
    // read again.
    const auto response = parse_datagram("SIP/2.0 404 100%2525 gone\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(std::string(response->attributes.get("phrase").value.data()), "100%25 gone");
    const auto again = parse_datagram(written(*response));
    ASSERT_TRUE(again);
    EXPECT_EQ(std::string(again->attributes.get("phrase").value.data()), "100% gone");
}

// Line breaks that a received value can hold (a lone CR or LF in a line, an escaped CR LF in the phrase, a
// backslash before a LF in a quoted display name) come back as spaces, and only the writer ends lines.
TEST(SipRoundTrip, LineBreaksInReceivedValuesComeBackAsSpaces)
{
    const auto tree = parse_datagram("SIP/2.0 486 Busy%0D%0AX-Injected: 1\r\n"
                                     "From: \"A\\\nB\" <sip:a@h>;tag=1\r\n"
                                     "Subject: a\rb\nc\r\n"
                                     "X\rName: v\r\n"
                                     "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(tree);
    EXPECT_EQ(round_trip_fault(*tree), "");
    EXPECT_EQ(written(*tree), "SIP/2.0 486 Busy  X-Injected: 1\r\n"
                              "From: \"A B\" <sip:a@h>;tag=1\r\n"
                              "Subject: a b c\r\n"
                              "X Name: v\r\n"
                              "Content-Length: 0\r\n\r\n");
}

// What we write, the comparison parser reads to the fields our tree holds: the corpus messages and what the
// builders make of them.
TEST(SipRoundTrip, TheComparisonParserReadsWrittenMessagesAsTheTreesHold)
{
    std::vector<qor::auto_ptr<qor::xml::tree>> trees;
    for (const auto& file : data_files("", ".sip")) {
        auto tree = parse_datagram(read_file(file));
        if (!tree)
            continue;
        if (tree->name == "Request") {
            tree->attributes["transport"] = "udp";
            trees.push_back(message::create_response("200", "OK", *tree));
            trees.push_back(message::create_trying_response(*tree));
            if (tree->attributes.get("method").value == "INVITE")
                trees.push_back(message::create_ack(*tree, *message::create_response("486", "Busy Here", *tree)));
        }
        trees.push_back(std::move(tree));
    }
    ASSERT_GE(trees.size(), 25u);
    for (const auto& tree : trees) {
        const std::string wire = written(*tree);
        SCOPED_TRACE(wire);
        const auto result = compare_tree_with_sofia(tree.get(), wire);
        EXPECT_TRUE(result.theirs);
        EXPECT_EQ(result.differences, std::vector<std::string>{});
    }
}
} // namespace
