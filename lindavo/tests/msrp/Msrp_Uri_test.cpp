/*
 * Checks how MSRP URIs, paths, byte ranges and error texts are read, written and compared. Most
 * tests run a table of texts through parse, look at the parts and compare what format writes with
 * the expected spelling. Rejected texts are parsed into objects that already hold a value, to show
 * that a failed parse leaves the old value in place. The URI tests also cover copying, moving and
 * the setters.
 */
#include "msrp/Msrp_Error.h"
#include "msrp/Msrp_Uri.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
using Msrp::Core::ByteRange;
using Msrp::Core::Path;
using Msrp::Core::Uri;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The result is copied into a std::string before the local buffer goes away, so nothing returned
// can refer to it.
std::string written(const Uri& uri)
{
    qor::string out;
    return text(uri.format(out));
}

TEST(MsrpUri, ParseAndWriteBack)
{
    // A quoted semicolon, as in q="a;b", does not split a parameter. X=2 followed by x=3 is one
    // parameter: the first spelling and the last value remain, giving X=3. A parameter without a
    // name, such as =x, is dropped. An IPv6 host is written out in full with capital letters.
    struct Row
    {
        const char* uri;
        bool secure;
        const char* host;
        // 0 means that the URI names no port; a port of 0 in the text itself is refused.
        int port;
        const char* session;
        const char* transport;
        // Null means the URI is written exactly as it was read.
        const char* written;
    } rows[] = {
        {"msrp://192.0.2.1:2855/abc;tcp", false, "192.0.2.1", 2855, "abc", "tcp", nullptr},
        // Scheme and transport keep their spelling; an empty segment is skipped and parameters come out sorted.
        {"MSRPS://bob@biloxi.example.com:12763/kjhd37s2s20w2a;TCP;y;;x=1", true, "biloxi.example.com", 12763,
         "kjhd37s2s20w2a", "TCP", "MSRPS://bob@biloxi.example.com:12763/kjhd37s2s20w2a;TCP;x=1;y"},
        {"msrp://[2001:db8::1]:2855/a+b=c/d;tcp;key=value", false, "2001:DB8:0:0:0:0:0:1", 2855, "a+b=c/d", "tcp",
         "msrp://[2001:DB8:0:0:0:0:0:1]:2855/a+b=c/d;tcp;key=value"},
        // A host name may leave the port out.
        {"msrp://relay.example;tcp", false, "relay.example", 0, "", "tcp", nullptr},
        {"msrp://relay.example:2855;tcp;q=\"a;b\";X=2;x=3", false, "relay.example", 2855, "", "tcp",
         "msrp://relay.example:2855;tcp;q=\"a;b\";X=3"},
        {"msrp://192.0.2.1:2855/abc;tcp;=x", false, "192.0.2.1", 2855, "abc", "tcp", "msrp://192.0.2.1:2855/abc;tcp"},
        // The usual shape and its neighbours, which read the same whichever way they are read.
        {"msrps://relay-1.example:65535/a+b=c/d;tcp", true, "relay-1.example", 65535, "a+b=c/d", "tcp", nullptr},
        {"msrp://192.0.2.1:02855/abc;tcp", false, "192.0.2.1", 2855, "abc", "tcp", "msrp://192.0.2.1:2855/abc;tcp"},
        {"msrp://relay_1.example:7/s;tcp", false, "relay_1.example", 7, "s", "tcp", nullptr},
        {"msrp://relay.example/s;tcp", false, "relay.example", 0, "s", "tcp", nullptr},
        {"msrps://relay.example/kjhd37s2s20w2a;tcp", true, "relay.example", 0, "kjhd37s2s20w2a", "tcp", nullptr},
        // Texts longer than a URI holds in itself.
        {"msrp://a-rather-long-relay-name.example.com:2855/kjhd37s2s20w2a;tcp", false,
         "a-rather-long-relay-name.example.com", 2855, "kjhd37s2s20w2a", "tcp", nullptr},
    };
    for (const Row& row : rows) {
        Uri uri;
        ASSERT_TRUE(uri.parse(row.uri)) << row.uri;
        EXPECT_EQ(uri.secure(), row.secure) << row.uri;
        EXPECT_EQ(text(uri.address().host_text()), row.host) << row.uri;
        EXPECT_EQ(uri.address().port, row.port) << row.uri;
        EXPECT_EQ(text(uri.sessionId()), row.session) << row.uri;
        EXPECT_EQ(text(uri.transport()), row.transport) << row.uri;
        const std::string again = written(uri);
        EXPECT_EQ(again, row.written ? row.written : row.uri);
        // The written form is read once more and must come out unchanged, so writing settles after
        // one pass, even where the first pass sorted parameters or dropped leading zeros from a
        // port.
        Uri reread;
        EXPECT_TRUE(reread.parse(qor::array_const_ref<char>(again.data(), int32_t(again.size()))));
        EXPECT_EQ(written(reread), again);
        EXPECT_TRUE(reread == uri) << row.uri;
    }
}

TEST(MsrpUri, MalformedTextLeavesTheUriAlone)
{
    // The transport is required and may not contain '-' or '.'. A slash must be followed by a
    // session id, which may hold no blank. A port must be 1 to 65535 in digits, and a numeric host
    // needs one, unlike a host name.
    for (const char* bad :
         {"msrp://192.0.2.1:2855/abc", "msrp://192.0.2.1:2855/abc;", "http://192.0.2.1:2855/abc;tcp",
          "msrp:192.0.2.1:2855/abc;tcp", "msrp://192.0.2.1:99999/abc;tcp", "msrp://192.0.2.1:28x5/abc;tcp",
          "msrp://192.0.2.1:2855/;tcp", "msrp://192.0.2.1:2855/a b;tcp", "msrp://[2001:db8::1:2855/abc;tcp",
          "msrp://:2855/abc;tcp", "msrp://192.0.2.1:2855/abc;t-cp", "msrp://192.0.2.1/abc;tcp",
          "msrp://[2001:db8::1]/abc;tcp", "msrp://192.0.2.1:0/abc;tcp", "msrp://192.0.2.1:65536/abc;tcp",
          "msrp://192.0.2.1:/abc;tcp", "msrp://192.0.2.1:2855/abc;tc.p", "msrps://192.0.2.1:2855/abc"}) {
        Uri uri;
        // A good value goes in first, so a parse that stored some parts before it met the error
        // would show in the text written afterwards.
        ASSERT_TRUE(uri.parse("msrp://192.0.2.9:1/keep;tcp"));
        EXPECT_FALSE(uri.parse(bad)) << bad;
        EXPECT_EQ(written(uri), "msrp://192.0.2.9:1/keep;tcp") << bad;
    }
}

// Copies, moves and setters keep every part, whether the texts fit the URI itself or not, and a setter
// given one of the URI's own texts.
TEST(MsrpUri, CopiesMovesAndSetters)
{
    for (const char* from : {"msrp://u@relay.example:2855/abc;tcp;x=1",
                             "msrps://user@a-rather-long-relay-name.example.com:2855/kjhd37s2s20w2a;tcp;x=1"}) {
        Uri uri;
        ASSERT_TRUE(uri.parse(from));
        const std::string was = written(uri);
        // From here on each object is the source of the next, so a part lost in one step also
        // shows in the later comparisons.
        Uri copy(uri);
        EXPECT_EQ(written(copy), was);
        Uri moved(std::move(copy));
        EXPECT_EQ(written(moved), was);
        Uri assigned;
        // The target already holds other texts, so the assignment has to replace them and not just
        // fill an empty URI.
        ASSERT_TRUE(assigned.parse("msrp://192.0.2.9:1/keep;tcp"));
        assigned = moved;
        EXPECT_EQ(written(assigned), was);
        Uri other;
        // The same for move assignment, here into a URI whose old host name is long.
        ASSERT_TRUE(other.parse("msrp://some-other-long-relay-name.example.org:7/abcdefghijk;tcp"));
        other = std::move(assigned);
        EXPECT_EQ(written(other), was);
        EXPECT_TRUE(other == uri);

        // The argument may refer to text inside the URI itself, so the setter must not destroy it
        // before it has been taken over. The session id is set first because the next call
        // replaces the transport it is taken from.
        uri.setSessionId(uri.transport());
        uri.setTransport(uri.userInfo());
        EXPECT_EQ(text(uri.sessionId()), "tcp");
        EXPECT_EQ(text(uri.transport()), text(uri.userInfo()));
        qor::network::address numeric;
        // The bytes C0, 00, 02 and 01 are 192, 0, 2 and 1, so the address reads 192.0.2.1.
        numeric.ipv4 = 0xC0000201;
        numeric.port = 9;
        uri.setAddress(numeric);
        uri.setScheme("msrp");
        EXPECT_EQ(written(uri), "msrp://" + text(uri.userInfo()) + "@192.0.2.1:9/tcp;" + text(uri.userInfo()) + ";x=1");
        // The host text must now come from the number; the earlier host name may not show through.
        EXPECT_EQ(text(uri.address().host_text()), "192.0.2.1");
    }
}

TEST(MsrpUri, Equality)
{
    // Scheme, host and transport compare without regard to case, and IPv6 addresses by value and
    // not by spelling. User info and parameters do not count. The session id is compared exactly,
    // so abc and ABC differ.
    struct Row
    {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"msrp://192.0.2.1:2855/abc;tcp", "MSRP://192.0.2.1:2855/abc;TCP;x=1", true},
        {"msrp://u@Relay.Example:2855/abc;tcp", "msrp://relay.example:2855/abc;tcp", true},
        {"msrp://[2001:db8::1]:2855/abc;tcp", "msrp://[2001:db8:0::1]:2855/abc;tcp", true},
        {"msrp://192.0.2.1:2855/abc;tcp", "msrp://192.0.2.1:2855/ABC;tcp", false},
        {"msrp://192.0.2.1:2855/abc;tcp", "msrps://192.0.2.1:2855/abc;tcp", false},
        {"msrp://192.0.2.1:2855/abc;tcp", "msrp://192.0.2.1:2856/abc;tcp", false},
        {"msrp://192.0.2.1:2855/abc;tcp", "msrp://192.0.2.2:2855/abc;tcp", false},
        {"msrp://192.0.2.1:2855/abc;tcp", "msrp://192.0.2.1:2855/abc;sctp", false},
    };
    for (const Row& row : rows) {
        Uri a, b;
        ASSERT_TRUE(a.parse(row.a) && b.parse(row.b)) << row.a << " " << row.b;
        EXPECT_EQ(a == b, row.equal) << row.a << " " << row.b;
    }
}

TEST(MsrpPath, ParseWriteAndCompare)
{
    Path path;
    // Blanks before the first URI are skipped, and format writes a single blank between the two.
    ASSERT_TRUE(path.parse("  msrp://relay.example:2855/r1;tcp msrp://192.0.2.1:9/s;tcp"));
    ASSERT_EQ(path.uris.size(), 2);
    qor::string out;
    EXPECT_EQ(text(path.format(out)), "msrp://relay.example:2855/r1;tcp msrp://192.0.2.1:9/s;tcp");
    Path same, shorter;
    ASSERT_TRUE(same.parse("msrp://RELAY.example:2855/r1;tcp msrp://192.0.2.1:9/s;tcp"));
    ASSERT_TRUE(shorter.parse("msrp://192.0.2.1:9/s;tcp"));
    EXPECT_TRUE(path == same);
    // The shorter path equals the last URI of the longer one, but paths of different length are
    // not equal.
    EXPECT_FALSE(path == shorter);
    // A path needs at least one URI. In the last text the first URI is good and the second lacks
    // its port, which refuses the path as a whole.
    for (const char* bad : {"", "   ", "msrp://192.0.2.1:9/s;tcp msrp://192.0.2.1/s;tcp"}) {
        EXPECT_FALSE(same.parse(bad)) << bad;
        // path serves as the reference: same still equals it, so not even the good first URI was
        // stored.
        EXPECT_TRUE(path == same) << bad;
    }
}

TEST(MsrpByteRange, ParseAndWrite)
{
    // An end one below the start is an empty range, so 3-2/10 is valid while 3-1/10 is not. The
    // end may not pass a known total. '*' is allowed for end and total, where it reads as -1, but
    // not for the start, which must be at least 1. Numbers beyond INT64_MAX are refused, not
    // wrapped.
    struct Row
    {
        const char* text;
        bool ok;
        int64_t start, end, total;
    } rows[] = {
        {"1-0/0", true, 1, 0, 0},
        {"3-2/10", true, 3, 2, 10},
        {"1-*/5", true, 1, -1, 5},
        {"1-*/*", true, 1, -1, -1},
        {"1-9223372036854775807/9223372036854775807", true, 1, INT64_MAX, INT64_MAX},
        {"0-5/10", false, 0, 0, 0},
        {"3-1/10", false, 0, 0, 0},
        {"1-10/5", false, 0, 0, 0},
        {"1-10", false, 0, 0, 0},
        {"1/10", false, 0, 0, 0},
        {"1-/10", false, 0, 0, 0},
        {"*-1/1", false, 0, 0, 0},
        {"1-2/9223372036854775808", false, 0, 0, 0},
        {"+1-2/3", false, 0, 0, 0},
        // Each part runs to its separator: anything else inside it rejects the range.
        {"1-2-3/4", false, 0, 0, 0},
        {"1-2/3/4", false, 0, 0, 0},
        {"1-*5/10", false, 0, 0, 0},
        {"1-5*/10", false, 0, 0, 0},
        {"1-2/**", false, 0, 0, 0},
        {" 1-2/3", false, 0, 0, 0},
        {"1-2/3 ", false, 0, 0, 0},
        {"1-99999999999999999999/*", false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // The values 7, 8 and 9 are there beforehand so that a refused text can be seen to leave
        // the start untouched.
        ByteRange range{7, 8, 9};
        EXPECT_EQ(range.parse(row.text), row.ok) << row.text;
        if (!row.ok) {
            EXPECT_EQ(range.start, 7) << row.text;
            continue;
        }
        EXPECT_EQ(range.start, row.start) << row.text;
        EXPECT_EQ(range.end, row.end) << row.text;
        EXPECT_EQ(range.total, row.total) << row.text;
        qor::string out;
        EXPECT_EQ(text(range.format(out)), row.text);
    }
    qor::string none;
    // A start of 0, which parse refuses, stands for no range, and nothing is written for it.
    EXPECT_EQ(text(ByteRange{0, 5, 5}.format(none)), "");
}

TEST(MsrpError, DomainAndTexts)
{
    EXPECT_EQ(text(Msrp::Error::domain().name()), "MSRP");
    struct Row
    {
        int32_t code;
        const char* text;
    } rows[] = {{0, "General"}, {1, "Protocol Violation"}, {7, "!!!"}};
    for (const Row& row : rows) {
        // The message is appended, so each row needs a fresh string or it would also hold the
        // texts before it.
        qor::string out;
        // Code 7 has no text of its own and yields the fallback of exclamation marks.
        Msrp::Error::domain().append_message(out, row.code);
        EXPECT_EQ(text(out), row.text);
    }
}
} // namespace
