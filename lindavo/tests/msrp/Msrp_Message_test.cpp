/*
 * Compares MSRP messages with their exact wire text, in both directions. Bytes go through
 * packetLength, which finds where a message ends, then Message::parse, which yields a request, a
 * response or a null pointer, and formatMessage turns the result back into bytes. Some tests start
 * from stored examples, some from a request built in code, and others from tables whose header
 * lines and bodies are glued between a fixed head and an end line.
 */
#include "msrp/Msrp_Message.h"
#include "qor_test_repository.h"

#include "qor_test_folder.h"
#include "qor_test_tiers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Msrp::Core;
using view = qor::array_const_ref<char>;

// Copies by length and not up to a zero byte, so control characters in a body take part in the
// comparison and gtest can print the result.
std::string text(view value)
{
    return std::string(value.data(), size_t(value.size()));
}

view of(const std::string& s)
{
    // The view is made from a pointer and a signed 32-bit length, so the string should stay alive
    // while the view is in use. A temporary lasts to the end of its full expression, which covers
    // calls such as packetLength(of(...)).
    return view(s.data(), int32_t(s.size()));
}

std::string example(const char* name)
{
    return qor::test::read_file(std::string(qor::test::repository_root()) + "/lindavo/tests/data/msrp/" + name);
}

std::string wire(const Message& m)
{
    qor::string out;
    formatMessage(m, out, nullptr);
    return text(out);
}

// Builds a small SEND with both paths and a text/plain type. The transaction id t1 is what makes
// the end line read -------t1 in the expected texts.
qor::auto_ptr<Request> send(const char* body)
{
    qor::auto_ptr<Request> r(new Request);
    r->transactionId = "t1";
    r->method = "SEND";
    // EXPECT is needed here because gtest's ASSERT macros return without a value, which does not
    // compile in a function that returns a pointer.
    EXPECT_TRUE(r->toPath.parse("msrp://192.0.2.1:1/to;tcp"));
    EXPECT_TRUE(r->fromPath.parse("msrp://192.0.2.2:2/from;tcp"));
    r->body = body;
    EXPECT_TRUE(r->contentType.parse("text/plain"));
    return r;
}

// The standard's examples frame, parse and write back byte for byte.
TEST(MsrpMessage, StandardExamplesRoundTrip)
{
    for (const char* name : {"send.msrp", "response.msrp", "report.msrp", "chunk.msrp"}) {
        const std::string bytes = example(name);
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(packetLength(of(bytes)), int32_t(bytes.size())) << name;
        // With its last byte missing the message is incomplete, and the length is 0 instead of a
        // guess at where it might end.
        EXPECT_EQ(packetLength(of(bytes.substr(0, bytes.size() - 1))), 0) << name;
        qor::auto_ptr<Message> m = Message::parse(of(bytes));
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(wire(*m), bytes) << name;
    }
    // The string with the file's bytes is gone after this statement while the fields are read
    // below, so the message must not depend on the buffer it was parsed from.
    qor::auto_ptr<Message> m = Message::parse(of(example("send.msrp")));
    const Request* r = m->asRequest();
    ASSERT_TRUE(r);
    EXPECT_EQ(text(r->method), "SEND");
    EXPECT_EQ(text(r->transactionId), "a786hjs2");
    EXPECT_EQ(text(r->messageId), "87652491");
    EXPECT_EQ(text(r->body), "Hey Bob, are you there?");
    EXPECT_EQ(r->byteRange.start, 1);
    // The body has 23 octets although the header says 25 in total: the range is taken as written
    // and not checked against the body.
    EXPECT_EQ(r->byteRange.total, 25);
    // Known headers were moved into their own fields, so nothing is left over in the general list.
    EXPECT_TRUE(r->headers.empty());
    EXPECT_EQ(text(r->toPath.uris[0].sessionId()), "kjhd37s2s20w2a");
    m = Message::parse(of(example("chunk.msrp")));
    EXPECT_EQ(m->end, Continuation::More);
    // An end of -1 stands for the '*' of a range whose end is not known yet.
    EXPECT_EQ(m->byteRange.end, -1);
    // ok points to the message that m owns, so its fields must be read before m is assigned again
    // for the report.
    const Response* ok = (m = Message::parse(of(example("response.msrp"))))->asResponse();
    ASSERT_TRUE(ok);
    EXPECT_EQ(text(ok->code), "200");
    EXPECT_EQ(text(ok->comment), "OK");
    qor::string space, code, comment;
    m = Message::parse(of(example("report.msrp")));
    // Status has no field of its own; it stays in the general headers and is split here into
    // namespace, code and comment.
    ASSERT_TRUE(parseStatusHeader(m->headers, "status", space, code, comment));
    EXPECT_EQ(text(space) + "|" + text(code) + "|" + text(comment), "000|200|OK");
}

TEST(MsrpMessage, ReportHeaders)
{
    // No success report together with a failure report is the default and adds no header. Each
    // mode that departs from it adds its own line.
    struct Row
    {
        ReportMode success, failure;
        const char* lines;
    } rows[] = {
        {ReportMode::No, ReportMode::Yes, ""},
        {ReportMode::Yes, ReportMode::Yes, "Success-Report: yes\r\n"},
        {ReportMode::No, ReportMode::Partial, "Failure-Report: partial\r\n"},
        {ReportMode::No, ReportMode::No, "Failure-Report: no\r\n"},
    };
    for (const Row& row : rows) {
        qor::auto_ptr<Request> r = send("");
        r->successReport = row.success;
        r->failureReport = row.failure;
        // An empty body writes no Content-Type and no empty line, even with a type set.
        EXPECT_EQ(wire(*r), std::string("MSRP t1 SEND\r\nTo-Path: msrp://192.0.2.1:1/to;tcp\r\nFrom-Path: "
                                        "msrp://192.0.2.2:2/from;tcp\r\n") +
                                row.lines + "-------t1$\r\n");
    }
}

TEST(MsrpMessage, WritesBodyDispositionAndLogForm)
{
    qor::auto_ptr<Request> r = send("hello");
    r->messageId = "m1";
    r->byteRange = ByteRange{1, 5, 5};
    // An aborted message ends with the flag '#', as the end line of both expected texts shows.
    r->end = Continuation::Aborted;
    ASSERT_TRUE(r->contentDisposition.parse("attachment; filename=a.txt"));
    r->setHeader("X-One", "1");
    // The name is matched without regard to case: the second call replaces the value but keeps the
    // first spelling, so one line, X-One: 2, is written.
    r->setHeader("x-one", "2");
    qor::string out, logged;
    // One call fills both texts. They differ in the body alone, which the log form replaces by its
    // octet count.
    formatMessage(*r, out, &logged);
    // Content-Type comes last, right before the empty line, and X-One stands between the byte
    // range and the body headers. The blank after the semicolon in the disposition is not written
    // back.
    const std::string expected = "MSRP t1 SEND\r\nTo-Path: msrp://192.0.2.1:1/to;tcp\r\nFrom-Path: "
                                 "msrp://192.0.2.2:2/from;tcp\r\nMessage-ID: m1\r\nByte-Range: 1-5/5\r\nX-One: "
                                 "2\r\nContent-Disposition: attachment;filename=a.txt\r\nContent-Type: "
                                 "text/plain\r\n\r\n";
    EXPECT_EQ(text(out), expected + "hello\r\n-------t1#\r\n");
    EXPECT_EQ(text(logged), expected + "[5 octet body]\r\n-------t1#\r\n");
    qor::string fromWire;
    // This starts from the finished wire text with no message at hand and must reach the same log
    // form as the direct way.
    EXPECT_EQ(text(formatForLog(out, fromWire)), expected + "[5 octet body]\r\n-------t1#\r\n");
    qor::auto_ptr<Message> back = Message::parse(out);
    ASSERT_TRUE(back && back->asRequest());
    EXPECT_EQ(text(back->asRequest()->contentDisposition.type), "attachment");
    // X-One is the one header without a field of its own; the others went into fields.
    EXPECT_EQ(back->headers.size(), 1);
}

TEST(MsrpMessage, StartLines)
{
    // Begins with the CR LF that closes the start line, so a row needs to give the start line
    // alone.
    const std::string rest =
        "\r\nTo-Path: msrp://192.0.2.1:1/to;tcp\r\nFrom-Path: msrp://192.0.2.2:2/f;tcp\r\n-------t1$\r\n";
    // The third word decides the kind: 200 makes a response and SEND a request. A response may
    // carry a comment, whose inner blanks are kept, but a blank with no comment after it is
    // refused, as is any text after a request's method.
    struct Row
    {
        const char* start;
        // A null kind marks a start line that must not parse.
        const char* kind;
        const char* comment;
    } rows[] = {
        {"MSRP t1 200", "response", ""},    {"MSRP t1 200 OK  with  spaces", "response", "OK  with  spaces"},
        {"MSRP t1 SEND", "request", ""},    {"MSRP t1 SEND extra", nullptr, nullptr},
        {"MSRP t1 200 ", nullptr, nullptr}, {"MSRP t1", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        const std::string packet = row.start + rest;
        qor::auto_ptr<Message> m = Message::parse(of(packet));
        if (!row.kind) {
            EXPECT_FALSE(m) << row.start;
            continue;
        }
        ASSERT_TRUE(m) << row.start;
        if (std::string(row.kind) == "response") {
            ASSERT_TRUE(m->asResponse()) << row.start;
            EXPECT_EQ(text(m->asResponse()->comment), row.comment);
        } else {
            EXPECT_TRUE(m->asRequest()) << row.start;
        }
    }
}

TEST(MsrpMessage, FramingAndHeaderRules)
{
    // Dashes, another transaction id and an end flag inside the body do not end the message.
    const std::string tricky = "MSRP abc SEND\r\nTo-Path: msrp://192.0.2.1:1/to;tcp\r\nFrom-Path: "
                               "msrp://192.0.2.2:2/f;tcp\r\nContent-Type: text/plain\r\n\r\nx\r\n-------other$\r\n"
                               "-------ab$\r\n-------abc\r\n-------\r\n-------$\r\ny\r\n-------abc$\r\n";
    // The id is abc, so an end line needs seven dashes, exactly abc and a flag. The decoys fail on
    // another id, on the shorter id ab, on a missing flag or on a missing id.
    EXPECT_EQ(packetLength(of(tricky)), int32_t(tricky.size()));
    qor::auto_ptr<Message> m = Message::parse(of(tricky));
    ASSERT_TRUE(m);
    // The CR LF before the real end line belongs to the framing, so the body stops at y.
    EXPECT_EQ(text(m->asRequest()->body), "x\r\n-------other$\r\n-------ab$\r\n-------abc\r\n-------\r\n-------$\r\ny");
    // Bytes of a following message are not counted, which lets a reader cut a stream at this
    // length.
    EXPECT_EQ(packetLength(of(tricky + "MSRP next SEND\r\n")), int32_t(tricky.size()));

    const std::string head =
        "MSRP t1 SEND\r\nTo-Path: msrp://192.0.2.1:1/to;tcp\r\nFrom-Path: msrp://192.0.2.2:2/f;tcp\r\n";
    // A header needs a colon and a value. Report modes are read in any case, but partial is valid
    // for failure reports and not for success reports. A byte range starting at 0 makes the whole
    // message fail and is not merely ignored.
    struct Row
    {
        const char* headers;
        bool ok;
    } rows[] = {
        {"", true},
        {"X:\r\n", false},
        {"NoColon\r\n", false},
        {"Success-Report: YES\r\nFailure-Report: Partial\r\n", true},
        {"Success-Report: partial\r\n", false},
        {"Byte-Range: 0-1/1\r\n", false},
        {"Content-Type: text/plain\r\n", true},
    };
    for (const Row& row : rows) {
        const std::string packet = head + row.headers + "-------t1$\r\n";
        EXPECT_EQ(bool(Message::parse(of(packet))), row.ok) << row.headers;
    }
    // Header lines end at any CR or LF; the body starts after the first CR LF CR LF, wherever it falls.
    struct Ends
    {
        const char* content;
        const char* body;
    } ends[] = {
        {"Message-ID: a\nContent-Type: text/plain\r\n\r\nb", "b"},
        {"Message-ID: a\rContent-Type: text/plain\r\r\n\r\nb", "b"},
        {"Message-ID: a\n\r\nContent-Type: text/plain\n\r\n\r\nb\r\n\r\nc", "b\r\n\r\nc"},
        {"Message-ID: a\r\nContent-Type: text/plain\r\n\n\r\n", ""},
    };
    for (const Ends& row : ends) {
        m = Message::parse(of(head + row.content + "\r\n-------t1$\r\n"));
        ASSERT_TRUE(m) << row.content;
        EXPECT_EQ(text(m->messageId), "a") << row.content;
        EXPECT_EQ(text(m->asRequest()->body), row.body) << row.content;
    }
    // Without Message-ID the SEND parses with an empty id; a bodiless SEND keeps Content-Type as a header.
    m = Message::parse(of(head + "Content-Type: text/plain\r\n-------t1$\r\n"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->messageId.empty());
    EXPECT_EQ(m->headers.size(), 1);
    EXPECT_FALSE(Message::parse(of(head + "Content-Type: text/plain\r\n\r\nbody\r\n-------t1$\r\n")) == nullptr);
    // The same body without a Content-Type is refused.
    EXPECT_FALSE(Message::parse(of(head + "\r\nbody\r\n-------t1$\r\n")));
    // A request without To-Path is refused, although its From-Path is good.
    EXPECT_FALSE(
        Message::parse(of(std::string("MSRP t1 SEND\r\nFrom-Path: msrp://192.0.2.2:2/f;tcp\r\n-------t1$\r\n"))));

    // A body type whose parameter cannot be written loses it with its separator, and then reads back as written.
    m = Message::parse(of(head + "Content-Type: 8/3;\x01\r\n\r\nx\r\n-------t1$\r\n"));
    ASSERT_TRUE(m);
    const std::string once = wire(*m);
    // CR LF directly after 8/3 shows that the semicolon went away together with the parameter.
    EXPECT_NE(once.find("Content-Type: 8/3\r\n"), std::string::npos) << once;
    qor::auto_ptr<Message> again = Message::parse(of(once));
    ASSERT_TRUE(again);
    // The second writing equals the first, so what was lost is lost once and the text is stable
    // from then on.
    EXPECT_EQ(wire(*again), once);
}

// The end line is found at every distance from the start, past decoys, at each processor tier: a header whose
// CR has a '-' eight bytes on, other transactions' end lines and dashes without a flag.
TEST(MsrpMessage, FramingAtEveryOffsetAndTier)
{
    // In a real end line the byte eight past the CR is the last of the seven dashes. The header
    // Abcdef-G puts its '-' at that same distance from the CR before it, so a search that tests
    // just a few positions has to look closer.
    const std::string head = "MSRP t1 SEND\r\nTo-Path: msrp://192.0.2.1:1/to;tcp\r\nFrom-Path: "
                             "msrp://192.0.2.2:2/f;tcp\r\nAbcdef-G: 1\r\nContent-Type: text/plain\r\n\r\n";
    for (const qor::hidden::cpu_tier tier : qor::test::tiers_to_run()) {
        // The cap must be a named object: it lives to the end of this pass and so covers each
        // length tried for the tier.
        const qor::hidden::scoped_tier_cap cap(tier);
        // Each step moves the end line by one byte, which brings it to different positions within
        // whatever blocks the search reads.
        for (int length = 1; length <= 200; ++length) {
            std::string body(size_t(length), 'b');
            // Both decoys are 14 bytes long, so replacing keeps the body's length. For length 200
            // they go to 4, 41, 78, 115 and 152; the next, 189, would need 203 bytes. The odd step
            // of 37 makes the two kinds alternate. Bodies under 14 bytes get none.
            for (int at = length % 7; at + 14 <= length; at += 37)
                body.replace(size_t(at), 14, at % 2 ? "\r\n-------x1$\r\n" : "\r\n-------t1 \r\n");
            // The flag changes with the length, so '+', '$' and '#' are each tried as the end of a
            // message.
            const std::string packet = head + body + "\r\n-------t1" + "+$#"[length % 3] + "\r\n";
            // The next message has a complete end line too, and the length must stop at the first
            // one.
            EXPECT_EQ(packetLength(of(packet + "MSRP t2 SEND\r\n-------t2$\r\n")), int32_t(packet.size())) << length;
            EXPECT_EQ(packetLength(of(packet.substr(0, packet.size() - 1))), 0) << length;
            qor::auto_ptr<Message> m = Message::parse(of(packet));
            ASSERT_TRUE(m) << length;
            EXPECT_EQ(text(m->asRequest()->body), body) << length;
        }
    }
}

// Headers not read into fields keep their spelling and the order read: the second of a known name, a
// bodiless request's body headers and a body's unreadable disposition among the others.
TEST(MsrpMessage, HeadersLeftAsTheyAreKeepTheirOrder)
{
    const std::string head =
        "MSRP t1 SEND\r\nTo-Path: msrp://192.0.2.1:1/to;tcp\r\nFrom-Path: msrp://192.0.2.2:2/f;tcp\r\n";
    // With a body, the first Content-Type and a readable disposition become fields and leave the
    // list. Without one they stay in it. A second To-Path stays as well, because the field already
    // has its value from the first.
    struct Row
    {
        const char* headers;
        // Null means no body and no empty line, so the end line follows the headers at once.
        const char* body;
        const char* kept;
    } rows[] = {
        {"X-A: 1\r\ncontent-disposition: render\r\nX-B: 2\r\nContent-Type: text/plain\r\nTo-Path: "
         "msrp://192.0.2.9:9/x;tcp\r\n",
         nullptr, "X-A=1|content-disposition=render|X-B=2|Content-Type=text/plain|To-Path=msrp://192.0.2.9:9/x;tcp|"},
        {"Content-Type: text/plain\r\nContent-Disposition: render\r\n", nullptr,
         "Content-Type=text/plain|Content-Disposition=render|"},
        {"Content-Disposition: render\r\nContent-Type: text/plain\r\n", nullptr,
         "Content-Disposition=render|Content-Type=text/plain|"},
        {"X-A: 1\r\nContent-Disposition: @\r\nContent-Type: text/plain\r\nX-B: 2\r\n", "x",
         "X-A=1|Content-Disposition=@|X-B=2|"},
        {"Content-Type: text/plain\r\nContent-Type: text/html\r\nContent-Disposition: render\r\n", "x",
         "Content-Type=text/html|"},
    };
    for (const Row& row : rows) {
        const std::string packet = head + row.headers +
                                   (row.body ? std::string("\r\n") + row.body + "\r\n" : std::string()) +
                                   "-------t1$\r\n";
        qor::auto_ptr<Message> m = Message::parse(of(packet));
        ASSERT_TRUE(m) << row.headers;
        std::string kept;
        for (const Header& h : m->headers)
            kept += text(h.name) + "=" + text(h.value) + "|";
        EXPECT_EQ(kept, row.kept) << row.headers;
    }
}

TEST(MsrpMessage, StatusCodesAndIdentifiers)
{
    // A plus sign before the digits is accepted. 202 is well-formed but not a known code, so it
    // fails like 20x does.
    struct Row
    {
        const char* text;
        bool ok;
        const char* comment;
    } rows[] = {{"200", true, "OK"},
                {"413", true, "Abort"},
                {"506", true, "Session Bound Elsewhere"},
                {"+481", true, "Session Does Not Exist"},
                {"202", false, "!!!!"},
                {"20x", false, ""}};
    for (const Row& row : rows) {
        int32_t code = -5;
        EXPECT_EQ(parseStatusCode(row.text, code), row.ok) << row.text;
        // A refused text gives no code to look up, so the comments in those rows are not compared.
        if (row.ok) {
            EXPECT_EQ(text(statusComment(code)), row.comment);
        }
    }
    EXPECT_EQ(text(statusComment(0)), "Other");
    // An unknown number still yields a text, and a different one from that of 0.
    EXPECT_EQ(text(statusComment(202)), "!!!!");
    qor::string a, b;
    newMessageId(a);
    newMessageId(b);
    EXPECT_EQ(a.size(), 16);
    // Two ids made one after the other must differ, since they tell messages apart.
    EXPECT_FALSE(a == b);
}
} // namespace
