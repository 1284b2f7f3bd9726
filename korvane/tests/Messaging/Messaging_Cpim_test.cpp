// The CPIM wrapper: header blocks with namespaces made canonical, the two layouts of the content headers, value
// escapes both ways, name-address values, the RFC 3862 and RFC 5438 examples, and bodies built to hurt.
#include "Messaging/Messaging_Cpim.h"
#include "qor_test_repository.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Messaging::Cpim;

// Root of the message bodies that PublishedBodiesParseWithCanonicalNames reads, built from the
// repository root so the tests do not depend on the working directory.
const std::filesystem::path kData =
    std::filesystem::path(qor::test::repository_root()) / "korvane/tests/data/messaging";

// Copies by length, not up to a terminator, so values holding a zero byte compare in full; several
// cases below depend on that.
std::string text(qor::array_const_ref<char> view)
{
    return std::string(view.data(), size_t(view.size()));
}

// Borrows the bytes of s, so the string must outlive the view. A temporary passed here lasts only
// to the end of the full expression.
qor::array_const_ref<char> view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

// "name=value" per header, in order.
std::vector<std::string> lines(const qor::array<Header>& headers)
{
    // Repeated headers give repeated entries and the order is kept, so comparing two such lists
    // also checks duplicates and order. Values are shown in wire form, still escaped.
    std::vector<std::string> out;
    for (const Header& header : headers)
        out.push_back(text(header.name) + "=" + text(header.value));
    return out;
}

// Runs each input through Message::parse and checks the result together with the three parts of
// the message. A failing parse has to leave all it is checked on as it was, a successful one has
// to replace it.
TEST(CpimParse, MessagesAndTheirHeaderNames)
{
    struct Case
    {
        const char* label;
        // A std::string, not a literal pointer, because one input holds a zero byte and needs its
        // length given.
        std::string input;
        bool parses;
        // Expected headers after prefixes are resolved, as lines() writes them. The NS
        // declarations are consumed and do not show up here. For a failing case the lists stay
        // empty and are not compared.
        std::vector<std::string> headers;
        // Filled only when the first block has no header named exactly "Content-type" once
        // namespaces are applied; then a second block must follow.
        std::vector<std::string> contentHeaders;
        std::string content;
    };
    // The layout hangs on the resolved name "Content-type". With it in the first block, the rest
    // is content; without it, a second header block is required. So "Content-Type: text/plain",
    // blank line, "ab" fails: the capital T does not match, and "ab" is then read as a header
    // block and has no blank line. The same happens when a default namespace turns the name into
    // "imdn.Content-type". In the last case the 30 bytes are 21 for the header and its blank line
    // plus 9 of content, which itself begins with blank lines.
    const Case cases[] = {
        {"no blank line", "From: <a>\r\nTo: <b>\r\n", false, {}, {}, ""},
        {"three bytes", "\r\n\r", false, {}, {}, ""},
        {"only CR LF", "\r\n", false, {}, {}, ""},
        {"second block too short",
         "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: 1\r\n\r\nab",
         false,
         {},
         {},
         ""},
        {"content type among the message headers",
         "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: 1\r\nContent-type: text/plain\r\n\r\nab",
         true,
         {"imdn.Message-ID=1", "Content-type=text/plain"},
         {},
         "ab"},
        {"capital T is no content type here", "Content-Type: text/plain\r\n\r\nab", false, {}, {}, ""},
        {"content headers in a block of their own",
         "From: <a>\r\n\r\nContent-Type: text/plain\r\n\r\nbody",
         true,
         {"From=<a>"},
         {"Content-Type=text/plain"},
         "body"},
        {"undeclared prefix disappears",
         "x.Foo: 1\r\nBar: 2\r\nContent-type: t/p\r\n\r\n",
         true,
         {"Bar=2", "Content-type=t/p"},
         {},
         ""},
        {"prefix of an unknown URN",
         "NS: x <urn:example:other>\r\nx.Foo: 1\r\nContent-type: t/p\r\n\r\n",
         true,
         {"unknown.Foo=1", "Content-type=t/p"},
         {},
         ""},
        {"any prefix for the IMDN URN",
         "NS: q <urn:ietf:params:imdn>\r\nq.Message-ID: 7\r\nContent-type: t/p\r\n\r\n",
         true,
         {"imdn.Message-ID=7", "Content-type=t/p"},
         {},
         ""},
        {"empty prefix for the IMDN URN",
         "NS: <urn:ietf:params:imdn>\r\nMessage-ID: 7\r\n\r\nContent-type: t/p\r\n\r\n",
         true,
         {"imdn.Message-ID=7"},
         {"Content-type=t/p"},
         ""},
        {"the imdn default takes the content type too",
         "NS: <urn:ietf:params:imdn>\r\nMessage-ID: 7\r\nContent-type: t/p\r\n\r\n",
         false,
         {},
         {},
         ""},
        {"empty prefix for an unknown URN",
         "NS: <urn:example:other>\r\nFoo: 1\r\n\r\nContent-type: t/p\r\n\r\n",
         true,
         {"unknown.Foo=1"},
         {"Content-type=t/p"},
         ""},
        {"prefix for the base namespace gives bare names",
         "NS: c <urn:ietf:params:cpim-headers:>\r\nc.From: <a>\r\nContent-type: t/p\r\n\r\n",
         true,
         {"From=<a>", "Content-type=t/p"},
         {},
         ""},
        {"a later declaration replaces an earlier one",
         "NS: x <urn:example:other>\r\nNS: x <urn:ietf:params:imdn>\r\nx.A: 1\r\nContent-type: t/p\r\n\r\n",
         true,
         {"imdn.A=1", "Content-type=t/p"},
         {},
         ""},
        {"declaration without brackets is ignored",
         "NS: x urn:ietf:params:imdn\r\nx.A: 1\r\nNS: y >urn:x<\r\ny.B: 2\r\nContent-type: t/p\r\n\r\n",
         true,
         {"Content-type=t/p"},
         {},
         ""},
        {"colons after the first stay in the value, trimmed",
         "DateTime:  2006-04-04T12:16:49-05:00 \r\nContent-type: t/p\r\n\r\n",
         true,
         {"DateTime=2006-04-04T12:16:49-05:00", "Content-type=t/p"},
         {},
         ""},
        {"escaped name unescaped, value kept",
         "A\\u0042: x\\ty\r\nContent-type: t/p\r\n\r\n",
         true,
         {"AB=x\\ty", "Content-type=t/p"},
         {},
         ""},
        {"line without a colon fails the block",
         "From: <a>\r\nnonsense\r\nContent-type: t/p\r\n\r\n",
         false,
         {},
         {},
         ""},
        {"failing second block fails the message", "From: <a>\r\n\r\nnonsense\r\n\r\nbody", false, {}, {}, ""},
        {"empty second block fails", "From: <a>\r\n\r\n\r\n\r\nbody", false, {}, {}, ""},
        {"content keeps every byte",
         std::string("Content-type: t/p\r\n\r\n\r\n\r\nx\0y\r\n", 30),
         true,
         {"Content-type=t/p"},
         {},
         std::string("\r\n\r\nx\0y\r\n", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Message message;
        // Markers from an earlier use of the object: they must survive a failed parse and be gone
        // after a successful one.
        message.headers.push_back(Header("Old", "header"));
        message.content = "old";
        const bool parsed = message.parse(view(c.input));
        EXPECT_EQ(parsed, c.parses);
        // Branches on the actual result, not the expected one, so after a mismatch the checks
        // still fit what the parser did.
        if (!parsed) {
            EXPECT_EQ(lines(message.headers), std::vector<std::string>{"Old=header"});
            EXPECT_EQ(text(message.content), "old");
            continue;
        }
        EXPECT_EQ(lines(message.headers), c.headers);
        EXPECT_EQ(lines(message.contentHeaders), c.contentHeaders);
        EXPECT_EQ(text(message.content), c.content);
    }
}

// Calls the block reader directly, since Message::parse shows only the combined result of its
// blocks.
TEST(CpimParse, HeaderBlockLeavesItsOutputsOnFailure)
{
    qor::array<Header> headers;
    headers.push_back(Header("Kept", "1"));
    // A marker for the output that receives whatever follows the blank line.
    qor::array_const_ref<char> rest("untouched");
    // The first line is good and the second has no colon, so the failure comes after a header was
    // already read; "A" must still not reach the caller's array.
    EXPECT_FALSE(parseHeaderBlock("A: 1\r\nB\r\n\r\n", headers, rest));
    EXPECT_EQ(lines(headers), std::vector<std::string>{"Kept=1"});
    EXPECT_EQ(text(rest), "untouched");
    // On success the array is replaced, not appended to: "Kept" is gone afterwards, and rest
    // starts just behind the blank line.
    ASSERT_TRUE(parseHeaderBlock("A: 1\r\n\r\ntail", headers, rest));
    EXPECT_EQ(lines(headers), std::vector<std::string>{"A=1"});
    EXPECT_EQ(text(rest), "tail");
}

// Covers finding headers by name in each of the two blocks, and contentType(), which looks through
// both.
TEST(CpimMessage, LookupsAndContentType)
{
    Message message;
    // "Content-Type" with a capital T in the first block does not select the one-block layout, so
    // the second block is read as content headers. The three routes are spread among other headers
    // to show that they need not be adjacent.
    ASSERT_TRUE(message.parse("NS: imdn <urn:ietf:params:imdn>\r\n"
                              "imdn.IMDN-Record-Route: <sip:a@x>\r\n"
                              "From: <sip:f@x>\r\n"
                              "imdn.IMDN-Record-Route: <sip:b@x>\r\n"
                              "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                              "imdn.IMDN-Record-Route: <sip:c@x>\r\n"
                              "\r\n"
                              "Content-type: application/ignored\r\n"
                              "\r\n"
                              "hi"));
    // Collects all matches in message order; for a record of the route taken, the order carries
    // the meaning.
    const qor::array<Header> routes = message.headersNamed("imdn.IMDN-Record-Route");
    ASSERT_EQ(routes.size(), 3);
    EXPECT_EQ(text(routes[0].value), "<sip:a@x>");
    EXPECT_EQ(text(routes[1].value), "<sip:b@x>");
    EXPECT_EQ(text(routes[2].value), "<sip:c@x>");
    // Names compare case-sensitively, so the lower-case spelling finds nothing and yields an empty
    // array, not an error.
    EXPECT_TRUE(message.headersNamed("imdn.imdn-record-route").empty());
    ASSERT_NE(message.findHeader("From"), nullptr);
    EXPECT_EQ(message.findHeader("from"), nullptr);
    // Null for two reasons: the first block spells it "Content-Type", and findHeader does not look
    // into the content headers, where "Content-type" does exist.
    EXPECT_EQ(message.findHeader("Content-type"), nullptr);
    ASSERT_NE(message.findContentHeader("Content-type"), nullptr);

    // The message header "Content-Type" comes before the content header "Content-type".
    const qor::mime::content_type type = message.contentType();
    // contentType() accepts the capital-T spelling, unlike the choice of layout in parse(), which
    // needs "Content-type" exactly.
    EXPECT_EQ(text(type.type), "text");
    EXPECT_EQ(text(type.subtype), "plain");
    // The quotes around the parameter are part of the syntax and are not in the value returned.
    EXPECT_EQ(text(type.parameters.get("charset").value.view()), "utf-8");

    // With no content type header at all the result is an empty type, so callers test type.empty()
    // and not a return code.
    Message bare;
    EXPECT_TRUE(bare.contentType().type.empty());
    bare.contentHeaders.push_back(Header::fromWire("Content-Type", "text\\u002Fhtml"));
    EXPECT_EQ(text(bare.contentType().subtype), "html");
    // A value that does not parse as a media type gives the same empty result as a missing header.
    bare.contentHeaders[0].value = "not a type";
    EXPECT_TRUE(bare.contentType().type.empty());
}

// escapeValue must be idempotent because a stored value may already be in wire form when toLine()
// or serialize() escapes it again.
TEST(CpimEscape, ValuesBytesAndIdempotence)
{
    const struct
    {
        std::string plain;
        std::string escaped;
    } cases[] = {
        {"a\tb", "a\\tb"},
        {"\b\n\r", "\\b\\n\\r"},
        {"\x1B", "\\u001B"},
        {"\x7F", "\\u007F"},
        {std::string("\0", 1), "\\u0000"},
        {"\x1F ", "\\u001F "},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\"quoted\" back\\slash", "\"quoted\" back\\slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        const qor::string once = escapeValue(view(c.plain));
        EXPECT_EQ(text(once), c.escaped);
        // Escapes the escaped text once more; a doubled backslash here would corrupt each value
        // that is written twice.
        EXPECT_EQ(text(escapeValue(once)), c.escaped);
    }
    // Every byte value, alone and beside others: escaping twice is escaping once, and unescaping gives it back.
    for (int b = 0; b < 256; ++b) {
        // Adding a char keeps a zero byte inside the string. The neighbours x and y show that the
        // escape neither swallows nor splits what stands next to it.
        const std::string plain = std::string("x") + char(b) + "y";
        const qor::string once = escapeValue(view(plain));
        EXPECT_EQ(text(escapeValue(once)), text(once)) << b;
        // The backslash is the one byte that does not come back. "x\y" is escaped to itself, and
        // unescaping then meets the unknown escape \y and stops, leaving "x".
        if (b != '\\') {
            EXPECT_EQ(text(unescapeValue(once)), plain) << b;
        }
    }
}

// An escape that cannot be read ends the value there: what came before is kept, the rest is
// dropped, and no error is reported.
TEST(CpimEscape, Unescaping)
{
    const struct
    {
        // Wire text. Hex digits may be lower or upper case, though escapeValue writes upper case
        // only.
        std::string escaped;
        std::string plain;
    } cases[] = {
        {"a\\nb", "a\nb"},
        {"\\\"\\\\\\b\\r\\t", "\"\\\b\r\t"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u20AC!", "\xE2\x82\xAC!"},
        {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
        {"ok\\q rest", "ok"},
        {"ok\\uD83Dx", "ok"},
        {"ok\\uD83D\\u0041", "ok"},
        {"ok\\uDE00\\uD83D", "ok"},
        {"ok\\", "ok"},
        {"ok\\u12", "ok"},
        {"ok\\u12G4", "ok"},
        {"\\u+0ff", "\xC3\xBF"},
        {std::string("\\u-000z"), std::string("\0z", 2)},
        {"ok\\u-001", "ok"},
        {"\\u0000", std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(text(unescapeValue(view(c.escaped))), c.plain);
    }
}

// Checks reading and writing of name-address values, then that a name holding quotes survives the
// way out and back.
TEST(CpimNameAddress, ParsingAndFormatting)
{
    // The URI runs from the first opening bracket to the last closing one, which is why brackets
    // inside it survive. The name before it is trimmed and loses a surrounding pair of quotes; a
    // lone quote is no pair and stays. Escapes inside the name are left as written, since
    // unescaping belongs to plainValue().
    const struct
    {
        const char* input;
        bool parses;
        const char* displayName;
        const char* uri;
    } cases[] = {
        {"\"Alice Liddell\" <sip:alice@example.com>", true, "Alice Liddell", "sip:alice@example.com"},
        {"Bob <im:bob@example.com>", true, "Bob", "im:bob@example.com"},
        {"  <sip:x@y>  ", true, "", "sip:x@y"},
        {"\" <sip:x@y>", true, "\"", "sip:x@y"},
        {"\"a\\\"b\" <u<v>w>", true, "a\\\"b", "u<v>w"},
        {"sip:bare@example.com", false, "", ""},
        {"a> <b", false, "", ""},
        {"<", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Both fields start with a marker, so a failed parse that wrote to either of them is
        // noticed.
        NameAddress address{"kept", "kept"};
        EXPECT_EQ(parseNameAddress(c.input, address), c.parses);
        EXPECT_EQ(text(address.displayName), c.parses ? c.displayName : "kept");
        EXPECT_EQ(text(address.uri), c.parses ? c.uri : "kept");
    }
    // The control byte in the name is escaped, and the name is put in quotes.
    EXPECT_EQ(text(UriHeader::formatValue({"Al\tice", "sip:a@x"})), "\"Al\\tice\" <sip:a@x>");
    // An empty name writes no quotes at all, just the bracketed URI.
    EXPECT_EQ(text(UriHeader::formatValue({"", "sip:a@x"})), "<sip:a@x>");
    // Quotes within the name are written as they are. Reading back still works because only the
    // outermost pair is removed: "Bob "B"" in its outer quotes returns to Bob "B".
    const UriHeader to("To", {"Bob \"B\"", "sip:b@x"});
    EXPECT_EQ(text(to.value), "\"Bob \"B\"\" <sip:b@x>");
    EXPECT_EQ(text(to.toLine()), "To: \"Bob \"B\"\" <sip:b@x>\r\n");
    NameAddress back;
    ASSERT_TRUE(parseNameAddress(to.plainValue(), back));
    EXPECT_EQ(text(back.displayName), "Bob \"B\"");
    EXPECT_EQ(text(back.uri), "sip:b@x");
}

// One blank line separates the blocks. Content headers add a block of their own, and without them
// the content follows the message headers directly.
TEST(CpimMessage, SerialisingWithAndWithoutContentHeaders)
{
    Message message;
    message.addHeader(UriHeader("From", {"A", "sip:a@x"}));
    // The constructor takes plain text and escapes it. A raw line feed would otherwise split the
    // header into two lines.
    message.addHeader(Header("Subject", "line\nbreak"));
    message.content = "body";
    // Written as asked, though with no Content-type in either block parse() would not accept this
    // text: it would take "body" for the second header block.
    EXPECT_EQ(text(message.serialize()), "From: \"A\" <sip:a@x>\r\nSubject: line\\nbreak\r\n\r\nbody");
    message.contentHeaders.push_back(Header("Content-type", "text/plain"));
    EXPECT_EQ(text(message.serialize()),
              "From: \"A\" <sip:a@x>\r\nSubject: line\\nbreak\r\n\r\nContent-type: text/plain\r\n\r\nbody");
    // A value set in wire form is escaped again on output, which leaves an escaped value as it is.
    message.headers[1].value = "raw\rcr \\n";
    // The raw carriage return is escaped on output, while the \n that was already escaped keeps
    // its single backslash.
    EXPECT_EQ(text(message.headers[1].toLine()), "Subject: raw\\rcr \\n\r\n");
}

// Whole example bodies from files. Prefixes in the files come out as imdn., unknown. or no prefix,
// whichever namespace their NS line names.
TEST(CpimExamples, PublishedBodiesParseWithCanonicalNames)
{
    const struct
    {
        const char* file;
        // Only header names are made canonical. A prefix inside a value, as in the Require header,
        // stays as the sender wrote it.
        std::vector<std::string> headers;
        std::vector<std::string> contentHeaders;
        // Compared as a beginning, so the long XML bodies need not be repeated here. "Hello World"
        // with its line end is 13 bytes while the header says 12: Content-length is kept as an
        // ordinary header and does not cut the content.
        const char* contentStart;
    } cases[] = {
        {"rfc3862-example.cpim",
         {"From=MR SANDERS <im:piglet@100akerwood.com>", "To=Depressed Donkey <im:eeyore@100akerwood.com>",
          "DateTime=2000-12-13T13:40:00-08:00", "Subject=the weather will be fine today",
          "Subject=;lang=fr beau temps prevu pour aujourd'hui", "Require=MyFeatures.VitalMessageOption",
          "unknown.VitalMessageOption=Confirmation-requested", "unknown.WackyMessageOption=Use-silly-font"},
         {"Content-type=text/xml; charset=utf-8", "Content-ID=<1234567890@foo.com>"},
         "<body>\r\nHere is the text of my message.\r\n</body>\r\n"},
        {"rfc5438-message.cpim",
         {"From=Alice <im:alice@example.com>", "To=Bob <im:bob@example.com>", "imdn.Message-ID=34jk324j",
          "DateTime=2006-04-04T12:16:49-05:00", "imdn.Disposition-Notification=positive-delivery, display",
          "Content-type=text/plain", "Content-length=12"},
         {},
         "Hello World\r\n"},
        {"rfc5438-delivery.cpim",
         {"From=Bob <im:bob@example.com>", "To=Alice <im:alice@example.com>", "imdn.Message-ID=d834jied93rf",
          "Content-type=message/imdn+xml", "Content-Disposition=notification"},
         {},
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"},
        {"rfc5438-list.cpim",
         {"From=Alice <im:alice@example.com>", "To=Bob <im:bob@example.com>", "imdn.Message-ID=34jk324j",
          "DateTime=2006-04-04T12:16:49-05:00", "imdn.Disposition-Notification=positive-delivery, negative-delivery",
          "imdn.Original-To=im:list@example.com", "imdn.IMDN-Record-Route=<sip:list@example.com>",
          "Content-type=text/plain", "Content-length=12"},
         {},
         "Hello World\r\n"},
        {"rfc5438-display.cpim",
         {"From=Bob <im:bob@example.com>", "To=Alice <im:alice@example.com>", "imdn.Message-ID=dfjkleriou432333",
          "imdn.IMDN-Route=<sip:list@example.com>", "Content-type=message/imdn+xml",
          "Content-Disposition=notification"},
         {},
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string body = qor::test::read_file(kData / c.file);
        // Stops at a missing or empty file, which would otherwise look like a parser failure.
        ASSERT_FALSE(body.empty());
        Message message;
        ASSERT_TRUE(message.parse(view(body)));
        EXPECT_EQ(lines(message.headers), c.headers);
        EXPECT_EQ(lines(message.contentHeaders), c.contentHeaders);
        EXPECT_TRUE(text(message.content).starts_with(c.contentStart)) << text(message.content);
        NameAddress from;
        // Dereferences the result unchecked, so each example file has to contain a From header.
        ASSERT_TRUE(parseNameAddress(message.findHeader("From")->plainValue(), from));
        EXPECT_FALSE(from.uri.empty());
    }
}

TEST(CpimExamples, TransportHeadersRoundTrip)
{
    // A message and a notification as the SIP transports write them, read back as the receiver reads them.
    Message message;
    // Quotes in the display name, so the round trip covers a name that is not escaped inside its
    // own quotes.
    message.addHeader(UriHeader("From", {"Alice \"Al\"", "sip:alice@example.com"}));
    message.addHeader(UriHeader("To", {"", "sip:bob@example.com"}));
    // Declares the prefix ahead of the imdn headers. Without the declaration parse() would drop
    // them, as it does for any undeclared prefix.
    message.addHeader(Header("NS", "imdn <urn:ietf:params:imdn>"));
    message.addHeader(Header("imdn.Message-ID", "Qz9\x01id"));
    message.addHeader(Header("DateTime", "2024-05-06T07:08:09Z"));
    message.addHeader(Header("imdn.Disposition-Notification", "positive-delivery, display"));
    message.addHeader(Header("imdn.IMDN-Record-Route", "<sip:r1@example.com>"));
    message.addHeader(Header("imdn.IMDN-Record-Route", "<sip:r2@example.com>"));
    // Placed among the message headers, this selects the one-block layout, so contentHeaders stays
    // empty on the receiving side.
    message.addHeader(Header("Content-type", "text/plain; charset=utf-8"));
    // Holds a blank line of its own; since only the first blank line ends the headers, this one
    // must arrive as content.
    message.content = "gr\xC3\xBC\xC3\x9F dich\r\n\r\nzwei";
    // Taken after the content is set, and counted in bytes: the four UTF-8 bytes of the two
    // non-ASCII letters count singly, which makes 19.
    message.addHeader(Header("Content-length", std::to_string(message.content.size()).c_str()));

    Message received;
    ASSERT_TRUE(received.parse(message.serialize()));
    std::vector<std::string> expected = lines(message.headers);
    // Index 2 is the NS declaration, which the parser consumes; all other headers must arrive in
    // the same order and wire form.
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(lines(received.headers), expected);
    EXPECT_TRUE(received.contentHeaders.empty());
    EXPECT_EQ(text(received.content), text(message.content));
    EXPECT_EQ(text(received.findHeader("imdn.Message-ID")->plainValue()), "Qz9\x01id");
    EXPECT_EQ(received.headersNamed("imdn.IMDN-Record-Route").size(), 2);
    NameAddress from;
    ASSERT_TRUE(parseNameAddress(received.findHeader("From")->plainValue(), from));
    EXPECT_EQ(text(from.displayName), "Alice \"Al\"");
    EXPECT_EQ(text(from.uri), "sip:alice@example.com");
    EXPECT_EQ(text(received.contentType().parameters.get("charset").value.view()), "utf-8");

    // The second layout: the content type goes into its own block. Content-Disposition among the
    // message headers does not change that, as only Content-type decides.
    Message notification;
    notification.addHeader(UriHeader("From", {"", "sip:bob@example.com"}));
    notification.addHeader(Header("NS", "imdn <urn:ietf:params:imdn>"));
    notification.addHeader(Header("imdn.IMDN-Route", "<sip:r2@example.com>"));
    notification.addHeader(Header("Content-Disposition", "notification"));
    notification.contentHeaders.push_back(Header("Content-type", "message/imdn+xml"));
    notification.content = "<imdn/>";
    Message back;
    ASSERT_TRUE(back.parse(notification.serialize()));
    EXPECT_EQ(lines(back.headers),
              (std::vector<std::string>{"From=<sip:bob@example.com>", "imdn.IMDN-Route=<sip:r2@example.com>",
                                        "Content-Disposition=notification"}));
    EXPECT_EQ(lines(back.contentHeaders), std::vector<std::string>{"Content-type=message/imdn+xml"});
    // Found through the content headers this time, since the first block has no content type.
    EXPECT_EQ(text(back.contentType().subtype), "imdn+xml");
    EXPECT_EQ(text(back.content), "<imdn/>");
}

// Bodies that a hostile sender may make: each parses or fails without harm, in time that a quadratic reader would
// not reach under the test's limit.
TEST(CpimHostile, LargeAndOddBodies)
{
    {
        // About one mebibyte of headers. A line is at most 43 bytes, so at least 24,000 of them
        // fit, hence the bound of 20,000 below. The running size makes each name different, and
        // the colon in the value must not split it again.
        std::string body;
        while (body.size() < (1u << 20))
            body += "X-Filler-" + std::to_string(body.size()) + ": some value with: colons\r\n";
        body += "Content-type: t/p\r\n\r\ntail";
        Message message;
        ASSERT_TRUE(message.parse(view(body)));
        EXPECT_GT(message.headers.size(), 20000);
        EXPECT_EQ(text(message.content), "tail");
    }
    {
        // As many prefixes as lines: looking each one up by walking a list would show here. The
        // late redeclaration of p5 must win, while p99999, the last of the long run, keeps its
        // IMDN meaning.
        std::string body;
        for (int i = 0; i < 100000; ++i)
            body += "NS: p" + std::to_string(i) + " <urn:ietf:params:imdn>\r\n";
        body += "NS: p5 <urn:example:other>\r\np5.A: 1\r\np99999.B: 2\r\nContent-type: t/p\r\n\r\n";
        Message message;
        ASSERT_TRUE(message.parse(view(body)));
        EXPECT_EQ(lines(message.headers), (std::vector<std::string>{"unknown.A=1", "imdn.B=2", "Content-type=t/p"}));
    }
    {
        // Each escape is 6 bytes and becomes 2. The loop ends after 10,923 of them, at 65,538
        // bytes, so the plain text has 21,846 bytes, which is 65536 / 6 * 2 + 2 in whole numbers.
        std::string value;
        while (value.size() < 65536)
            value += "\\u00e9";
        const qor::string plain = unescapeValue(view(value));
        EXPECT_EQ(plain.size(), 65536 / 6 * 2 + 2);
        Message message;
        // The same value inside a message must unescape to the same bytes as it did by itself.
        ASSERT_TRUE(message.parse(view("V: " + value + "\r\nContent-type: t/p\r\n\r\n")));
        EXPECT_EQ(text(message.findHeader("V")->plainValue()), text(plain));
    }
    {
        // Zero bytes in a name, in a value, as a whole name and as the content. The length of 39
        // is given because the literal would otherwise end at the first zero.
        const std::string body("N\0me: v\0l\r\n\0: x\r\nContent-type: t/p\r\n\r\n\0", 39);
        Message message;
        ASSERT_TRUE(message.parse(view(body)));
        EXPECT_EQ(lines(message.headers),
                  (std::vector<std::string>{std::string("N\0me=v\0l", 8), std::string("\0=x", 3), "Content-type=t/p"}));
        EXPECT_EQ(text(message.content), std::string("\0", 1));
    }
    {
        Message message;
        // Nothing but line ends: an empty header block is a failure, not a message without
        // headers.
        EXPECT_FALSE(message.parse("\r\n"));
        EXPECT_FALSE(message.parse("\r\n\r\n"));
    }
}
} // namespace
