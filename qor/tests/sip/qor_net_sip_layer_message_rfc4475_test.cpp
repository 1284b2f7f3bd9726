// The SIP torture messages of RFC 4475 through the reader, one datagram each: whether it parses, which header
// values the parsers refuse, and how that compares with what the RFC asks of a receiver.
#include "sip/qor_net_sip_layer_message.h"

#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_sip.h"
#include "qor_test_sip_sofia.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using qor::test::read_file;
using qor_test::sip::round_trip_fault;

// The RFC's verdict: its sections 3.1.1 (valid) and 3.1.2 (invalid) decide at the parser; 3.2 to 3.4 judge
// what the transaction layer and the user agent do with a message.
enum class rfc
{
    valid,
    invalid,
    semantic,
};

enum class outcome
{
    // The first message the reader queues has a tree.
    parsed,
    // The reader queues it without a tree and fails.
    ill_formed,
    // Nothing is queued: the message ends before its header or body does, and a UDP channel drops it.
    truncated,
};

struct row
{
    const char* name;
    const char* section;
    rfc verdict;
    outcome ours;
    // The names of the header lines whose values the parsers refuse, space-separated.
    const char* refused;
    // Why our verdict is what it is where it differs from the RFC's, or where a parser that follows our rules
    // cannot decide.
    const char* reason;
    // For a parsed message that does not survive writing and reading again: what changes.
    const char* round_trip = "";
};

// The messages in the RFC's order, with what our reader makes of each.
const row rows[] = {
    {"wsinv", "3.1.1.1", rfc::valid, outcome::parsed, "", ""},
    {"intmeth", "3.1.1.2", rfc::valid, outcome::parsed, "", ""},
    {"esc01", "3.1.1.3", rfc::valid, outcome::parsed, "", ""},
    {"escnull", "3.1.1.4", rfc::valid, outcome::parsed, "", ""},
    {"esc02", "3.1.1.5", rfc::valid, outcome::parsed, "", ""},
    {"lwsdisp", "3.1.1.6", rfc::valid, outcome::parsed, "", ""},
    {"longreq", "3.1.1.7", rfc::valid, outcome::parsed, "", ""},
    {"dblreq", "3.1.1.8", rfc::valid, outcome::parsed, "", ""},
    {"semiuri", "3.1.1.9", rfc::valid, outcome::parsed, "", ""},
    {"transports", "3.1.1.10", rfc::valid, outcome::parsed, "", ""},
    {"mpart01", "3.1.1.11", rfc::valid, outcome::parsed, "", ""},
    {"unreason", "3.1.1.12", rfc::valid, outcome::parsed, "", ""},
    {"noreason", "3.1.1.13", rfc::valid, outcome::parsed, "", ""},

    {"badinv01", "3.1.2.1", rfc::invalid, outcome::parsed, "Via Contact",
     "the Via and Contact values are refused; a request without Via gets the transaction layer's 400"},
    {"clerr", "3.1.2.2", rfc::invalid, outcome::truncated, "", ""},
    {"ncl", "3.1.2.3", rfc::invalid, outcome::ill_formed, "", ""},
    {"scalar02", "3.1.2.4", rfc::invalid, outcome::parsed, "",
     "number headers hold their digits as text without a range; their readers judge the values"},
    {"scalarlg", "3.1.2.5", rfc::invalid, outcome::parsed, "",
     "number headers hold their digits as text without a range; their readers judge the values"},
    {"quotbal", "3.1.2.6", rfc::invalid, outcome::parsed, "",
     "the name-addr parser tries again from the \"<\", dropping the display name whose quote is not closed"},
    {"ltgtruri", "3.1.2.7", rfc::invalid, outcome::parsed, "",
     "the request line takes the Request-URI as text between its spaces; the URI is read by its user"},
    {"lwsruri", "3.1.2.8", rfc::invalid, outcome::parsed, "",
     "the request line splits at its first two spaces: the URI ends at the space, the rest is the version"},
    {"lwsstart", "3.1.2.9", rfc::invalid, outcome::parsed, "",
     "the request line splits at its first two spaces: two spaces give an empty URI"},
    {"trws", "3.1.2.10", rfc::invalid, outcome::parsed, "",
     "the version is everything after the second space, kept as written"},
    {"escruri", "3.1.2.11", rfc::invalid, outcome::parsed, "",
     "the Request-URI is held as text; headers in it are for its user to refuse"},
    {"baddate", "3.1.2.12", rfc::invalid, outcome::parsed, "",
     "Date is text; the RFC lets a receiver that does not use it accept the message"},
    {"regbadct", "3.1.2.13", rfc::invalid, outcome::parsed, "",
     "the address grammar lets a URI without angle brackets hold \"?\" and its headers"},
    {"badaspec", "3.1.2.14", rfc::invalid, outcome::parsed, "To",
     "the To value is refused; a request without To gets the transaction layer's 400"},
    {"baddn", "3.1.2.15", rfc::invalid, outcome::truncated, "",
     "the file ends without the empty line after its header"},
    {"badvers", "3.1.2.16", rfc::invalid, outcome::parsed, "",
     "the versions of the start line and the Via are kept as written; the user agent answers 505"},
    {"mismatch01", "3.1.2.17", rfc::invalid, outcome::parsed, "",
     "the reader does not compare the CSeq method with the request's"},
    {"mismatch02", "3.1.2.18", rfc::invalid, outcome::parsed, "",
     "the reader does not compare the CSeq method with the request's"},
    {"bigcode", "3.1.2.19", rfc::invalid, outcome::ill_formed, "", ""},

    {"badbranch", "3.2.1", rfc::semantic, outcome::parsed, "",
     "a branch of the magic cookie alone is the transaction layer's"},
    {"insuf", "3.3.1", rfc::semantic, outcome::parsed, "", "missing headers are the transaction layer's"},
    {"unkscm", "3.3.2", rfc::semantic, outcome::parsed, "", "the Request-URI is text"},
    {"novelsc", "3.3.3", rfc::semantic, outcome::parsed, "", "the Request-URI is text"},
    {"unksm2", "3.3.4", rfc::semantic, outcome::parsed, "To From Contact",
     "only sip, sips and tel URIs are read: the other schemes' addresses are refused",
     "the refused Contact leaves an empty Contact-List, which writes no line"},
    {"bext01", "3.3.5", rfc::semantic, outcome::parsed, "", "option tags are the user agent's"},
    {"invut", "3.3.6", rfc::semantic, outcome::parsed, "", "the body type is the user agent's"},
    {"regaut01", "3.3.7", rfc::semantic, outcome::parsed, "", "the scheme is held as written"},
    {"multi01", "3.3.8", rfc::semantic, outcome::parsed, "",
     "a later single-valued header replaces the earlier one, so the parser cannot see the repetition"},
    {"mcl01", "3.3.9", rfc::semantic, outcome::ill_formed, "", ""},
    {"bcast", "3.3.10", rfc::semantic, outcome::parsed, "", "Via addresses are the transport's"},
    {"zeromf", "3.3.11", rfc::semantic, outcome::parsed, "", "Max-Forwards is the user agent's"},
    {"cparam01", "3.3.12", rfc::semantic, outcome::parsed, "", ""},
    {"cparam02", "3.3.13", rfc::semantic, outcome::parsed, "", ""},
    {"regescrt", "3.3.14", rfc::semantic, outcome::parsed, "", "URI headers are the registrar's"},
    {"sdp01", "3.3.15", rfc::semantic, outcome::parsed, "", "Accept is text"},
    {"inv2543", "3.4.1", rfc::semantic, outcome::parsed, "", "missing branch and tags are the transaction layer's"},
};

std::set<std::string> words(const char* text)
{
    std::istringstream in(text);
    std::set<std::string> out;
    for (std::string w; in >> w;)
        out.insert(w);
    return out;
}

// The names of the header lines whose values were refused while the recorder listened.
std::set<std::string> refused_headers(const qor_test::incident_recorder& recorder)
{
    std::set<std::string> names;
    for (const auto& entry : recorder.entries()) {
        if (entry.message.find("Failed to parse header.") == std::string::npos)
            continue;
        const std::string line = entry.attribute("Header");
        const std::string name = line.substr(0, line.find(':'));
        names.insert(name.substr(0, name.find_last_not_of(" \t") + 1));
    }
    return names;
}

TEST(SipRfc4475, EveryTortureMessageHasItsVerdict)
{
    std::set<std::string> files;
    for (const auto& file : qor_test::sip::data_files("rfc4475", ".dat"))
        files.insert(file.stem().string());
    ASSERT_EQ(files.size(), std::size(rows));
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " (section " + r.section + ")");
        ASSERT_EQ(files.count(r.name), 1u);
        const std::string wire = read_file(qor_test::sip::data_path(std::string("rfc4475/") + r.name + ".dat"));
        qor_test::incident_recorder recorder;
        const auto messages = qor_test::sip::read_messages(wire);
        const outcome ours = messages.empty()    ? outcome::truncated
                             : messages[0]->tree ? outcome::parsed
                                                 : outcome::ill_formed;
        EXPECT_EQ(int(ours), int(r.ours));
        EXPECT_EQ(refused_headers(recorder), words(r.refused));
        // A valid message parses whole; an invalid one that parses has a refused value or a reason.
        if (r.verdict == rfc::valid) {
            EXPECT_EQ(int(ours), int(outcome::parsed));
            EXPECT_STREQ(r.refused, "");
        }
        if (r.verdict == rfc::invalid && ours == outcome::parsed && r.refused[0] == '\0') {
            EXPECT_STRNE(r.reason, "");
        }
    }
}

// A UDP receiver takes the first message of a datagram and drops what follows it.
TEST(SipRfc4475, TheTrailingOctetsOfADatagramAreASecondMessage)
{
    const auto messages = qor_test::sip::read_messages(read_file(qor_test::sip::data_path("rfc4475/dblreq.dat")));
    ASSERT_GE(messages.size(), 1u);
    ASSERT_TRUE(messages[0]->tree);
    EXPECT_EQ(std::string(messages[0]->tree->attributes.get("method").value.data()), "REGISTER");
    EXPECT_EQ(messages[0]->body, "");
}

// Content-Length lines that disagree leave no trustworthy framing: the message is refused, and on a stream the
// reader stays failed, so no leftover body text is read as a further message. Equal values are one length.
// Each case is fed in two pieces, split at every byte.
TEST(SipRfc4475, ConflictingContentLengthsRefuseTheMessageWhereverTheBytesSplit)
{
    using framing = qor::network::sip::layer::message::reader::framing;
    const std::string conflicting = read_file(qor_test::sip::data_path("rfc4475/mcl01.dat"));
    const std::string body = conflicting.substr(conflicting.find("\r\n\r\n") + 4);
    std::string equal = conflicting;
    equal.replace(equal.find("Content-Length: 13"), 18, "Content-Length: 0" + std::to_string(body.size()));
    equal.replace(equal.find("Content-Length: 5\r"), 17, "l: " + std::to_string(body.size()));
    struct case_
    {
        const char* name;
        const std::string& wire;
        bool parsed;
    };
    for (const case_& c : {case_{"conflicting", conflicting, false}, case_{"equal", equal, true}}) {
        for (const framing mode : {framing::datagram, framing::stream}) {
            for (size_t split = 0; split <= c.wire.size(); ++split) {
                SCOPED_TRACE(std::string(c.name) + (mode == framing::stream ? " stream" : " datagram") + " split " +
                             std::to_string(split));
                qor::network::sip::layer::message::reader reader(mode);
                qor::network::sip::layer::message::raw_message_queue queue;
                qor::array_const_ref<char> first(c.wire.data(), int32_t(split));
                qor::array_const_ref<char> second(c.wire.data() + split, int32_t(c.wire.size() - split));
                reader.feed(queue, first);
                reader.feed(queue, second);
                ASSERT_EQ(queue.size(), 1);
                const auto message = queue.take();
                EXPECT_EQ(bool(message->tree), c.parsed);
                EXPECT_EQ(reader.current_state() == qor::network::sip::layer::message::reader::state::failed,
                          !c.parsed);
                if (c.parsed)
                    EXPECT_EQ(std::string(message->body.data(), size_t(message->body.size())), body);
                else
                    EXPECT_EQ(reader.errors().size(), 1);
            }
        }
    }
}

// With the empty line its file lacks, baddn parses: the name-addr parser drops the display names that are no
// tokens on its retry from the "<", and keeps the addresses.
TEST(SipRfc4475, TheDisplayNamesOfBaddnAreDroppedOnceItsHeaderEnds)
{
    qor_test::incident_recorder recorder;
    const auto tree = qor_test::sip::parse_datagram(read_file(qor_test::sip::data_path("rfc4475/baddn.dat")) + "\r\n");
    ASSERT_TRUE(tree);
    EXPECT_EQ(refused_headers(recorder), std::set<std::string>{});
    const qor::xml::tree& headers = tree->children.get("Headers");
    EXPECT_EQ(qor_test::sip::xml(headers.children.get("From")),
              R"(<From uri="sip:a.g.bell@example.com"><Uri scheme="sip" user="a.g.bell" host="example.com"/>)"
              R"(<Params tag="43"/></From>)");
    EXPECT_EQ(qor_test::sip::xml(headers.children.get("To")),
              R"(<To uri="sip:t.watson@example.org"><Uri scheme="sip" user="t.watson" host="example.org"/></To>)");
}

// Every torture message that parses reads back as written, except where the row says what changes; the valid
// ones, written, read the same to the comparison parser, which refuses intmeth as received.
TEST(SipRfc4475, ParsedMessagesSurviveWritingAndReadingAgain)
{
    EXPECT_FALSE(qor_test::sip::compare_with_sofia(read_file(qor_test::sip::data_path("rfc4475/intmeth.dat"))).theirs);
    for (const row& r : rows) {
        if (r.ours != outcome::parsed)
            continue;
        SCOPED_TRACE(r.name);
        const auto tree = qor_test::sip::parse_datagram(
            read_file(qor_test::sip::data_path(std::string("rfc4475/") + r.name + ".dat")));
        ASSERT_TRUE(tree);
        const std::string fault = round_trip_fault(*tree);
        if (r.round_trip[0] == '\0') {
            EXPECT_EQ(fault, "");
        } else {
            EXPECT_NE(fault, "") << r.round_trip;
        }
        // The comparison parser refuses intmeth as received already.
        if (r.verdict == rfc::valid && std::string(r.name) != "intmeth") {
            const std::string wire = qor_test::sip::written(*tree);
            const auto result = qor_test::sip::compare_tree_with_sofia(tree.get(), wire);
            EXPECT_TRUE(result.theirs) << wire;
            EXPECT_EQ(result.differences, std::vector<std::string>{}) << wire;
        }
    }
}
} // namespace
