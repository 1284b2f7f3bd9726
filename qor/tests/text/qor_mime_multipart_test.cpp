/*
 * Checks how multipart bodies are written, parsed and streamed, and how boundaries for them are
 * chosen. Most tests build a body with add_part, format it with a short fixed boundary and compare
 * the bytes, or parse them back and compare plain descriptions. Part bodies come from memory, from
 * real files, or from fake streams that can announce a size other than the one they deliver, which
 * brings out the errors for short, changing and huge sources. Boundary tests run on threads of
 * their own because the random generator is kept per thread. A last test lets Python's email
 * parser read generated bodies and compares the parts.
 */
#include "text/qor_mime_multipart.h"

#include "core/qor_exception.h"
#include "core/qor_thread_local_registry.h"
#include "crypto/qor_mime_multipart_boundary.h"
#include "crypto/qor_random_uniform.h"
#include "qor_test_child.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace std::string_literals;
using qor::array;
using qor::array_const_ref;
using qor::array_ref;
using qor::auto_ptr;
using qor::string;
using qor::mime::header;
using qor::mime::header_list;
using qor::mime::multipart;

using header_pairs = std::vector<std::pair<std::string, std::string>>;

// Passes pointer and length, so NUL bytes count as content. A temporary given here lasts until the
// end of the full expression, which covers a parse call written around it.
array_const_ref<char> view(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

std::string std_string(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

std::string std_string(const array<unsigned char>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
}

array<unsigned char> bytes(const std::string& text)
{
    return array<unsigned char>(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size())));
}

// Takes name and value unchecked, so that tests can build headers with line breaks or NUL and see
// the formatter refuse them.
auto_ptr<header> make_header(const std::string& name, const std::string& value)
{
    auto_ptr<header> line(new header);
    line->name = view(name);
    line->value = view(value);
    return line;
}

// Appends a part and returns a reference to it, so that a caller can set a source afterwards. The
// part belongs to `body.parts`; the reference holds as long as the part stays there.
multipart::part& add_part(multipart& body, const header_pairs& headers, const std::string& content = "")
{
    auto_ptr<multipart::part> part(new multipart::part);
    for (const auto& [name, value] : headers)
        part->headers.push_back(make_header(name, value));
    part->body = bytes(content);
    // Taken before the move, which leaves `part` without its object. The object itself stays at
    // its address because only the owning pointer moves.
    multipart::part& added = *part;
    body.parts.push_back(std::move(part));
    return added;
}

// Keeps order and repeated names, so two headers of one name compare as two entries.
header_pairs to_pairs(const header_list& headers)
{
    header_pairs out;
    for (const auto_ptr<header>& line : headers)
        out.emplace_back(std_string(line->name), std_string(line->value));
    return out;
}

// A multipart as plain values, for comparisons.
struct description
{
    std::string preamble;
    std::vector<std::pair<header_pairs, std::string>> parts;
    std::string epilogue;

    friend bool operator==(const description&, const description&) = default;
    // Used by the test framework to print a failed comparison. PrintToString escapes control
    // characters and NUL, which would otherwise be invisible in the message.
    friend std::ostream& operator<<(std::ostream& os, const description& d)
    {
        os << "preamble " << ::testing::PrintToString(d.preamble) << ", epilogue "
           << ::testing::PrintToString(d.epilogue);
        for (const auto& [headers, body] : d.parts)
            os << "; part " << ::testing::PrintToString(headers) << " " << ::testing::PrintToString(body);
        return os;
    }
};

// Copies everything out, so a description taken before a parse can be compared with the body after
// it. It takes a part's in-memory body and does not read a source.
description describe(const multipart& body)
{
    description d{std_string(body.preamble), {}, std_string(body.epilogue)};
    for (const auto_ptr<multipart::part>& part : body.parts)
        d.parts.emplace_back(to_pairs(part->headers), std_string(part->body));
    return d;
}

std::string formatted(const multipart& body, const std::string& boundary)
{
    array<unsigned char> out;
    body.format(out, view(boundary));
    return std_string(out);
}

// Reads until a read gives 0 bytes, which counts as the end, so `chunk` must be above zero. Small
// chunks make reads start and stop inside the pieces of a stream as well as at their edges.
std::string read_all(qor::deserializer& stream, int32_t chunk)
{
    std::string out;
    std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
    for (;;) {
        const int32_t count = stream.read(array_ref<unsigned char>(buffer.data(), chunk));
        if (count == 0)
            return out;
        // Appends just the bytes delivered. A read may give fewer than `chunk`, and the rest of
        // the buffer then still holds older bytes.
        out.append(reinterpret_cast<const char*>(buffer.data()), size_t(count));
    }
}

// Runs the action and gives the message of the library exception it raises. The text is copied
// inside the handler, while the exception still exists. Other exception types pass through and
// fail the test, and the fixed text at the end makes a missing exception show up in the
// comparison.
template <typename F>
std::string raised_message(F action)
{
    try {
        action();
    } catch (const qor::general_exception& e) {
        return std_string(e.message());
    }
    return "(nothing raised)";
}

// A stream of 'a' to 'z' that announces one size and delivers another.
class fake_stream final : public qor::seekable, public qor::deserializer
{
public:
    fake_stream(int64_t announced, int64_t actual, bool can_seek)
        : m_announced(announced), m_actual(actual), m_can_seek(can_seek)
    {
    }

    // The content depends on the offset alone, so expected bytes can be computed for any position
    // without reading. Offset 27 gives 'b', for example. The offset must not be negative.
    static char byte_at(int64_t offset) { return char('a' + offset % 26); }

    // The three seeks set the position without a range check, so it may lie past the end; read and
    // remaining cope with that.
    int64_t seek(int64_t position) override { return m_position = position; }
    int64_t seek_relative(int64_t offset) override { return m_position += offset; }
    // Counts from the announced size, not from the bytes that really exist, as remaining does too.
    int64_t seek_from_end(int64_t offset) override { return m_position = m_announced + offset; }
    qor::seekable* seekable() override { return m_can_seek ? this : nullptr; }
    int32_t read(array_ref<unsigned char> buffer) override
    {
        // With 10 bytes announced and 4 real ones, a read of 64 gives 4 and the next one 0,
        // although remaining still says 6. Past the real end the difference is negative and the
        // lower bound turns it into 0. The buffer size as upper bound makes the cast to 32 bits
        // fit even for a stream of gigabytes.
        const int32_t count = int32_t(std::clamp<int64_t>(m_actual - m_position, 0, buffer.size()));
        for (int32_t i = 0; i < count; ++i)
            buffer[i] = static_cast<unsigned char>(byte_at(m_position + i));
        m_position += count;
        return count;
    }
    int64_t remaining() override { return std::max<int64_t>(m_announced - m_position, 0); }

private:
    int64_t m_announced;
    int64_t m_actual;
    bool m_can_seek;
    int64_t m_position = 0;
};

class fake_source final : public multipart::body_source_factory
{
public:
    fake_source(int64_t announced, int64_t actual, bool can_seek = true, bool opens = true)
        : m_announced(announced), m_actual(actual), m_can_seek(can_seek), m_opens(opens)
    {
    }

    // Makes a new stream at position 0 on each call, so one source can serve several formattings.
    auto_ptr<qor::deserializer> do_create() override
    {
        if (!m_opens)
            return nullptr;
        return auto_ptr<qor::deserializer>(new fake_stream(m_announced, m_actual, m_can_seek));
    }

private:
    int64_t m_announced;
    int64_t m_actual;
    bool m_can_seek;
    bool m_opens;
};

std::string fake_content(int64_t size)
{
    std::string out;
    for (int64_t i = 0; i < size; ++i)
        out += fake_stream::byte_at(i);
    return out;
}

TEST(MimeMultipart, FormatsDelimitersHeadersAndBodies)
{
    multipart empty;
    // With no parts, just the close delimiter is written, and it brings its own line break.
    EXPECT_EQ(formatted(empty, "B"), "\r\n--B--");
    empty.preamble = bytes("pre");
    empty.epilogue = bytes("epi");
    // Two line breaks follow "pre": one ends the preamble, the other belongs to the close
    // delimiter. When there are parts, the first delimiter has no break of its own, so a single
    // one follows the preamble.
    EXPECT_EQ(formatted(empty, "B"), "pre\r\n\r\n--B--\r\nepi");

    multipart body;
    body.preamble = bytes("This is a preamble");
    add_part(body, {{"Content-Type", "text/plain"}, {"X-A", "1"}}, "hello\r\n");
    add_part(body, {}, "no headers");
    add_part(body, {{"X-B", "2"}}, "");
    // The delimiters after the first begin with a line break that is not part of the content. The
    // body "hello\r\n" therefore shows two breaks before the next delimiter, and the empty body
    // has the blank line after its header followed directly by a delimiter.
    const std::string expected = "This is a preamble\r\n"
                                 "--xyz\r\nContent-Type: text/plain\r\nX-A: 1\r\n\r\nhello\r\n"
                                 "\r\n--xyz\r\n\r\nno headers"
                                 "\r\n--xyz\r\nX-B: 2\r\n\r\n"
                                 "\r\n--xyz--";
    EXPECT_EQ(formatted(body, "xyz"), expected);

    // Starting from "<" shows that both formatting calls append to what the caller already has.
    array<unsigned char> appended = bytes("<");
    body.format(appended, "xyz");
    EXPECT_EQ(std_string(appended), "<" + expected);
    string text("<");
    EXPECT_EQ(body.format_text(text, "xyz"), view("<" + expected));
    auto_ptr<qor::deserializer> stream = body.format_and_stream("xyz");
    EXPECT_EQ(stream->remaining(), int64_t(expected.size()));
    // Chunks of 7 bytes fall across delimiters, headers and bodies, so the joining of the pieces
    // is tested too.
    EXPECT_EQ(read_all(*stream, 7), expected);
}

TEST(MimeMultipart, FormattedBodiesParseBack)
{
    multipart body;
    body.preamble = bytes("pre\r\namble");
    body.epilogue = bytes("epi\r\nlogue\r\n");
    // The `s` suffix keeps the NUL and what follows it. The body has blank lines of its own: only
    // the first blank line after the delimiter ends the headers. The repeated X-Same must come
    // back as two headers in order.
    add_part(body, {{"Content-Disposition", "form-data; name=\"a\""}, {"X-Same", "1"}, {"X-Same", "2"}},
             "bin\0ary\r\n\r\nwith blank lines\r\n"s);
    // The formatter writes a blank line even for a part without headers. Otherwise this text would
    // be read back as a header named "Looks".
    add_part(body, {}, "Looks: like a header");
    add_part(body, {{"X-Empty-Body", "yes"}}, "");
    add_part(body, {}, "");
    multipart back;
    ASSERT_TRUE(back.parse(view(formatted(body, "bnd")), "bnd"));
    EXPECT_EQ(describe(back), describe(body));

    // Without preamble and epilogue both stay empty.
    multipart bare;
    add_part(bare, {{"A", "1"}}, "x");
    // `back` still holds the first body, with preamble and epilogue, so this also shows that a
    // successful parse clears what the new text lacks.
    ASSERT_TRUE(back.parse(view(formatted(bare, "bnd")), "bnd"));
    EXPECT_EQ(describe(back), describe(bare));
}

TEST(MimeMultipart, ParsesReceivedBodies)
{
    struct case_
    {
        std::string text;
        description expected;
    };
    // A dropped part does not fail the parse: "A:" has no value, so its part is left out and the
    // result is a valid body without parts. Two delimiters in a row still make one part, with
    // neither headers nor content. One line break before a delimiter is taken as belonging to it,
    // which is why "xB y-B" comes out without one.
    const case_ cases[] = {
        // A delimiter without the line break before it still splits.
        {"--B\r\nA: 1\r\n\r\nbody--B--", {"", {{{{"A", "1"}}, "body"}}, ""}},
        // A part without a blank line has only headers.
        {"--B\r\nA: 1\r\nC :  2 \r\n--B--", {"", {{{{"A", "1"}, {"C", "2"}}, ""}}, ""}},
        // A header block with a line that is not a header drops the part, and so does a folded line.
        {"--B\r\nbad\r\n\r\nx\r\n--B\r\nA: 1\r\n\r\ny\r\n--B\r\nA: 1\r\n  folded\r\n\r\nz\r\n--B--",
         {"", {{{{"A", "1"}}, "y"}}, ""}},
        {"--B\r\nA:\r\n\r\nx\r\n--B--", {"", {}, ""}},
        // Text after the close delimiter on its line is ignored.
        {"--B\r\n\r\nx\r\n--B-- trailing\r\nthe epilogue", {"", {{{}, "x"}}, "the epilogue"}},
        {"--B\r\n\r\nx\r\n--B--", {"", {{{}, "x"}}, ""}},
        // The boundary text without "--" in front is content.
        {"--B\r\n\r\nxB y-B\r\n--B--", {"", {{{}, "xB y-B"}}, ""}},
        {"preamble\r\n--B\r\n\r\nx\r\n--B--\r\n", {"preamble", {{{}, "x"}}, ""}},
        {"pre--B\r\n\r\nx\r\n--B--", {"pre", {{{}, "x"}}, ""}},
        // A part without headers starts with its blank line.
        {"--B\r\n\r\nName: v\r\n\r\nmore\r\n--B--", {"", {{{}, "Name: v\r\n\r\nmore"}}, ""}},
        {"--B\r\n--B--", {"", {{{}, ""}}, ""}},
        {"--B--", {"", {}, ""}},
        // LF-only header lines.
        {"--B\r\nA: 1\nC: 2\r\n\r\nx\r\n--B--", {"", {{{{"A", "1"}, {"C", "2"}}, "x"}}, ""}},
    };
    for (const case_& c : cases) {
        multipart body;
        ASSERT_TRUE(body.parse(view(c.text), "B")) << c.text;
        EXPECT_EQ(describe(body), c.expected) << ::testing::PrintToString(c.text);
    }
}

TEST(MimeMultipart, MalformedBodiesFailAndKeepTheValue)
{
    multipart body;
    ASSERT_TRUE(body.parse("old\r\n--B\r\nA: 1\r\n\r\nx\r\n--B--\r\nend", "B"));
    // The description holds copies, so it is unaffected by what the failing calls do to `body`.
    const description before = describe(body);
    // A body needs a close delimiter. The fourth text has two good delimiters but never the one
    // with "--" behind it, and the fifth spells its last one with a single dash. Both fail as a
    // whole, and the part already seen is not kept.
    for (const char* text :
         {"", "no delimiter", "B\r\n\r\nx", "--B\r\n\r\nx\r\n--B\r\n", "--B\r\n\r\nx\r\n-B--", "--B"}) {
        EXPECT_FALSE(body.parse(text, "B")) << text;
        EXPECT_EQ(describe(body), before);
    }
    // An empty boundary is refused before any match counts, even for a text that starts with two
    // dashes.
    EXPECT_FALSE(body.parse("--B--", ""));
    EXPECT_EQ(describe(body), before);
}

TEST(MimeHeader, ParsesLines)
{
    struct case_
    {
        const char* line;
        char separator;
        bool allow_empty;
        bool ok;
        const char* name;
        const char* value;
    };
    // The first separator splits the line, so later ones stay in the value, as in "a: b". With
    // allow_empty both "flag" and "flag=" give an empty value; without it, a missing separator and
    // a missing value fail alike. An empty name fails in either mode.
    const case_ cases[] = {
        {"Name: value", ':', false, true, "Name", "value"},
        {"  Name  :  a: b  ", ':', false, true, "Name", "a: b"},
        {"Name:", ':', false, false, "", ""},
        {"Name", ':', false, false, "", ""},
        {": value", ':', false, false, "", ""},
        {"a=1", '=', true, true, "a", "1"},
        {"flag", '=', true, true, "flag", ""},
        {"flag=", '=', true, true, "flag", ""},
        {" =x", '=', true, false, "", ""},
        {"", '=', true, false, "", ""},
    };
    for (const case_& c : cases) {
        // Filled beforehand, so that a failing parse that touches either field shows.
        header line;
        line.name = "old";
        line.value = "kept";
        EXPECT_EQ(line.parse(c.line, c.separator, c.allow_empty), c.ok) << c.line;
        EXPECT_EQ(std_string(line.name), c.ok ? c.name : "old") << c.line;
        EXPECT_EQ(std_string(line.value), c.ok ? c.value : "kept") << c.line;
    }

    header_list headers;
    // CR and LF each end a line on their own, and empty lines are skipped, so mixed and doubled
    // line breaks still give two headers.
    ASSERT_TRUE(qor::mime::parse_headers(headers, "\r\n\r\nA: 1\r\rB: 2\n\n"));
    EXPECT_EQ(to_pairs(headers), (header_pairs{{"A", "1"}, {"B", "2"}}));
    // One bad line fails the whole block. The good "C: 3" before it must not get into the list,
    // and the old headers stay.
    EXPECT_FALSE(qor::mime::parse_headers(headers, "C: 3\r\nbroken\r\n"));
    EXPECT_EQ(to_pairs(headers), (header_pairs{{"A", "1"}, {"B", "2"}}));
    // A block of empty lines is a success without headers, so here the old list is cleared.
    ASSERT_TRUE(qor::mime::parse_headers(headers, "\r\n"));
    EXPECT_TRUE(headers.empty());
}

TEST(MimeMultipart, HeadersWithLineBreaksOrNulFailTheFormatting)
{
    const std::string nul("a\0b", 3);
    for (const auto& [name, value] :
         header_pairs{{"X-Name", "evil\r\nX-Injected: 1"}, {"X-Name", "a\rb"}, {"X-Na\nme", "v"}, {"X-Name", nul}}) {
        multipart body;
        add_part(body, {{"A", "1"}}, "x");
        // The bad header is in the second part, after one that could be written. The output must
        // still be unchanged, so a formatter that appends the first part and then raises would
        // fail here.
        add_part(body, {{name, value}}, "y");
        array<unsigned char> out = bytes("kept");
        EXPECT_EQ(raised_message([&] { body.format(out, "B"); }), "MIME multipart header holds CR, LF or NUL");
        EXPECT_EQ(std_string(out), "kept");
        string text("kept");
        EXPECT_EQ(raised_message([&] { body.format_text(text, "B"); }), "MIME multipart header holds CR, LF or NUL");
        EXPECT_EQ(text, "kept");
        // The headers are checked when the stream is made, before anything is read from it.
        EXPECT_EQ(raised_message([&] { body.format_and_stream("B"); }), "MIME multipart header holds CR, LF or NUL");
    }
}

class MimeMultipartFiles : public ::testing::Test
{
protected:
    // Stops a test whose folder could not be made, before its body runs. Each test gets its own
    // fixture object and so its own folder.
    void SetUp() override { ASSERT_TRUE(m_folder.valid()); }

    std::string write_file(const std::string& name, const std::string& content)
    {
        m_folder.write(name, content);
        return m_folder.path(name);
    }

    // Holds just the path. The file does not have to exist when the source is made; a missing one
    // is reported when the body is formatted or streamed.
    static auto_ptr<multipart::body_source_factory> file_source(const std::string& path)
    {
        qor::filesystem2::path file;
        file.parse_utf8(view(path));
        return auto_ptr<multipart::body_source_factory>(new multipart::file_body_source(std::move(file)));
    }

    const qor::test::temp_folder m_folder;
};

TEST_F(MimeMultipartFiles, FileBodiesAreReadWhenFormattedOrStreamed)
{
    const std::string content = "file\0content\r\n--not a delimiter\r\n"s;
    const std::string path = write_file("part.bin", content);
    multipart body;
    add_part(body, {{"A", "1"}}, "memory");
    multipart::part& from_file =
        add_part(body, {{"Content-Disposition", "form-data; name=\"f\"; filename=\"part.bin\""}});
    from_file.body = bytes("ignored when a source is set");
    from_file.source = file_source(path);
    add_part(body, {{"C", "3"}}, "last");

    // The third text line joins the file content as it is. The line "--not a delimiter" inside it
    // is harmless because it does not continue with the boundary.
    const std::string expected =
        "--B\r\nA: 1\r\n\r\nmemory"
        "\r\n--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"part.bin\"\r\n\r\n" +
        content + "\r\n--B\r\nC: 3\r\n\r\nlast\r\n--B--";
    EXPECT_EQ(formatted(body, "B"), expected);
    string text;
    EXPECT_EQ(body.format_text(text, "B"), view(expected));

    auto_ptr<qor::deserializer> stream = body.format_and_stream("B");
    // The file is read only while the stream is read, and the stream owns what it opened.
    write_file("part.bin", std::string(content.size(), 'Z'));
    ASSERT_NE(stream->seekable(), nullptr);
    // The stream was made before the file was rewritten, and the new content has the old length,
    // so the sizes taken earlier still fit and just the bytes differ.
    std::string streamed = read_all(*stream, 5);
    std::string with_new_content = expected;
    // Finds the old content in the expected text and puts as many 'Z' in its place, leaving
    // delimiters and headers alone.
    with_new_content.replace(expected.find(content), content.size(), std::string(content.size(), 'Z'));
    EXPECT_EQ(streamed, with_new_content);
}

TEST_F(MimeMultipartFiles, StreamsKeepTheSizesTakenWhenTheyWereMade)
{
    const std::string path = write_file("log.txt", "first lines\n");
    multipart body;
    add_part(body, {{"A", "1"}}).source = file_source(path);
    add_part(body, {{"B", "2"}}, "after");
    // Formatted while the file has its first 12 bytes; the stream made next must keep to that
    // size.
    const std::string expected = formatted(body, "B");

    // A file that grows while it is uploaded gives the bytes it had, also when the stream is read again.
    auto_ptr<qor::deserializer> stream = body.format_and_stream("B");
    // The temporary file stream closes at the end of this statement, so the added bytes are in the
    // file before the reading starts.
    std::ofstream(path, std::ios::binary | std::ios::app) << "more lines\n";
    EXPECT_EQ(read_all(*stream, 4), expected);
    ASSERT_EQ(stream->seekable()->seek(0), 0);
    EXPECT_EQ(read_all(*stream, 1000), expected);
    // "lines" lies inside the file's content, so this seek has to land in the middle of a source
    // and not at the start of a piece.
    ASSERT_EQ(stream->seekable()->seek(int64_t(expected.find("lines"))), int64_t(expected.find("lines")));
    EXPECT_EQ(read_all(*stream, 3), expected.substr(expected.find("lines")));

    // One that shrinks makes the read fail.
    stream = body.format_and_stream("B");
    // Leaves 5 of the 12 bytes that the stream counted on when it was made.
    write_file("log.txt", "first");
    EXPECT_EQ(raised_message([&] { read_all(*stream, 4); }), "MIME multipart part body ended early");
}

TEST_F(MimeMultipartFiles, UnreadableFileSourcesFailTheFormatting)
{
    multipart body;
    add_part(body, {{"A", "1"}}, "x").source = file_source(m_folder.path("missing.bin"));
    // Text that is already there must survive the failure, so the source has to be opened before
    // the output is touched, or the output put back.
    array<unsigned char> out = bytes("kept");
    EXPECT_EQ(raised_message([&] { body.format(out, "B"); }), "MIME multipart part body cannot be opened");
    EXPECT_EQ(std_string(out), "kept");
    string text("kept");
    EXPECT_EQ(raised_message([&] { body.format_text(text, "B"); }), "MIME multipart part body cannot be opened");
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(raised_message([&] { body.format_and_stream("B"); }), "MIME multipart part body cannot be opened");

    // A folder cannot be read as a body either.
    body.parts[0]->source = file_source(m_folder.root().string());
    EXPECT_EQ(raised_message([&] { body.format(out, "B"); }), "MIME multipart part body cannot be opened");
}

TEST(MimeMultipart, SourcesThatEndEarlyFailTheFormatting)
{
    multipart body;
    // Announces 10 bytes and delivers 4.
    add_part(body, {{"A", "1"}}).source.reset(new fake_source(10, 4));
    array<unsigned char> out = bytes("kept");
    EXPECT_EQ(raised_message([&] { body.format(out, "B"); }), "MIME multipart part body ended early");
    EXPECT_EQ(std_string(out), "kept");
    string text;
    EXPECT_EQ(raised_message([&] { body.format_text(text, "B"); }), "MIME multipart part body ended early");
    EXPECT_EQ(text, "");

    // Making the stream succeeds, because the shortage shows up only when the bytes are read. Both
    // formatting calls above read the source themselves and so fail at once.
    auto_ptr<qor::deserializer> stream = body.format_and_stream("B");
    EXPECT_EQ(raised_message([&] { read_all(*stream, 64); }), "MIME multipart part body ended early");
}

TEST(MimeMultipart, StreamedSourcesGiveNoMoreThanTheyAnnounced)
{
    multipart body;
    // Announces 5 bytes and could deliver 50. The announced size decides: the surplus would shift
    // the delimiter after it and make the stream longer than its remaining() said.
    add_part(body, {}).source.reset(new fake_source(5, 50));
    add_part(body, {}, "tail");
    const std::string expected = "--B\r\n\r\n" + fake_content(5) + "\r\n--B\r\n\r\ntail\r\n--B--";
    auto_ptr<qor::deserializer> stream = body.format_and_stream("B");
    EXPECT_EQ(stream->remaining(), int64_t(expected.size()));
    EXPECT_EQ(read_all(*stream, 3), expected);
    EXPECT_EQ(formatted(body, "B"), expected);
}

TEST(MimeMultipart, StreamSeeksAcrossItsPieces)
{
    multipart body;
    body.preamble = bytes("pre");
    body.epilogue = bytes("epi");
    add_part(body, {{"A", "1"}}, "memory body");
    add_part(body, {{"F", "1"}}).source.reset(new fake_source(40, 40));
    // An empty source between two others makes a piece of no length, which reads and seeks must
    // step over without taking it for the end.
    add_part(body, {{"F", "2"}}).source.reset(new fake_source(0, 0));
    add_part(body, {{"F", "3"}}).source.reset(new fake_source(7, 7));
    const std::string expected = formatted(body, "bnd");
    auto_ptr<qor::deserializer> stream = body.format_and_stream("bnd");
    qor::seekable* seeker = stream->seekable();
    ASSERT_NE(seeker, nullptr);
    const int64_t size = int64_t(expected.size());
    EXPECT_EQ(stream->remaining(), size);

    std::mt19937 random(173);
    // Goes up to 3 past the end, since seeking there is allowed and must read as nothing.
    std::uniform_int_distribution<int64_t> position(0, size + 3);
    std::uniform_int_distribution<int32_t> chunk(1, 20);
    int64_t current = 0;
    for (int round = 0; round < 300; ++round) {
        const int64_t target = position(random);
        switch (round % 3) {
        case 0:
            ASSERT_EQ(seeker->seek(target), target);
            break;
        case 1:
            // The offset is negative inside the body and at most 3 behind it. For a size of 100
            // and a target of 90 it is -10.
            ASSERT_EQ(seeker->seek_from_end(target - size), target);
            break;
        default:
            // Depends on `current` being the true position of the stream, which the seek at the
            // end of each round takes care of.
            ASSERT_EQ(seeker->seek_relative(target - current), target);
        }
        EXPECT_EQ(stream->remaining(), std::max<int64_t>(size - target, 0));
        const int32_t n = chunk(random);
        std::vector<unsigned char> buffer(static_cast<size_t>(n));
        const int32_t count = stream->read(array_ref<unsigned char>(buffer.data(), n));
        // The test on `target` keeps substr from throwing for a start behind the end. A piece near
        // the end is cut short by substr, as the read is expected to be; elsewhere one read has to
        // fill the buffer across piece borders.
        const std::string expected_piece = target < size ? expected.substr(size_t(target), size_t(n)) : "";
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), size_t(count)), expected_piece)
            << "at " << target;
        // Reading on gives the rest of the body.
        if (round % 50 == 0) {
            EXPECT_EQ(read_all(*stream, 9), target + count < size ? expected.substr(size_t(target + count)) : "");
        }
        // The reads have moved the stream on, so it is put back to `target`. The returned position
        // is the base for the next relative seek.
        current = seeker->seek(target);
    }
    EXPECT_EQ(raised_message([&] { seeker->seek(-1); }), "Negative seek");
    EXPECT_EQ(raised_message([&] { seeker->seek_from_end(-size - 1); }), "Negative seek");
    EXPECT_EQ(raised_message([&] { seeker->seek_relative(INT64_MIN); }), "Negative seek");
    // Sets a known position for the failing seek that follows: -5 from 4 would be -1. The
    // remaining size afterwards shows that the failure left the position at 4.
    EXPECT_EQ(seeker->seek(4), 4);
    EXPECT_EQ(raised_message([&] { seeker->seek_relative(-5); }), "Negative seek");
    EXPECT_EQ(stream->remaining(), size - 4);
    // From position 4 the sum would overflow 64 bits, so the position stops at INT64_MAX. Nothing
    // remains there, and the count does not turn negative.
    EXPECT_EQ(seeker->seek_relative(INT64_MAX), INT64_MAX);
    EXPECT_EQ(stream->remaining(), 0);

    // One source that cannot seek makes the whole stream unseekable.
    add_part(body, {}).source.reset(new fake_source(3, 3, false));
    EXPECT_EQ(body.format_and_stream("bnd")->seekable(), nullptr);
}

TEST(MimeMultipart, HugeSourcesAreStreamedButNotFormatted)
{
    // 3221225472 bytes, more than the 2147483647 that a signed 32-bit size can hold. The fake
    // stream computes its bytes, so no such amount of memory is needed.
    const int64_t three_gigabytes = 3LL << 30;
    multipart body;
    add_part(body, {{"A", "1"}}, "small");
    add_part(body, {{"Content-Type", "application/octet-stream"}})
        .source.reset(new fake_source(three_gigabytes, three_gigabytes));
    array<unsigned char> out;
    EXPECT_EQ(raised_message([&] { body.format(out, "B"); }), "MIME multipart body is too large");
    // The size check comes before anything is appended, not even the small first part.
    EXPECT_TRUE(out.empty());
    string text;
    EXPECT_EQ(raised_message([&] { body.format_text(text, "B"); }), "MIME multipart body is too large");

    auto_ptr<qor::deserializer> stream = body.format_and_stream("B");
    const std::string head = "--B\r\nA: 1\r\n\r\nsmall\r\n--B\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--B--";
    const int64_t size = int64_t(head.size()) + three_gigabytes + int64_t(tail.size());
    EXPECT_EQ(stream->remaining(), size);
    std::vector<unsigned char> start(4096);
    ASSERT_EQ(stream->read(array_ref<unsigned char>(start.data(), 4096)), 4096);
    // The first read must go through all of the head and on into the source without stopping
    // early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.data()), 4096),
              head + fake_content(4096 - int64_t(head.size())));
    // The tail has 7 bytes, so 20 from the end leaves the last 13 of the source. The position lies
    // beyond the 32-bit range and checks the 64-bit arithmetic of the seek.
    stream->seekable()->seek_from_end(-20);
    std::string end_of_source;
    for (int64_t i = three_gigabytes - 13; i < three_gigabytes; ++i)
        end_of_source += fake_stream::byte_at(i);
    EXPECT_EQ(read_all(*stream, 6), end_of_source + tail);
}

// Runs `body` on a thread of its own, so that the thread's registry starts empty.
template <typename F>
void on_new_thread(F body)
{
    // An exception that leaves `body` on this thread would end the program. A fatal assertion
    // inside just returns from `body`, so code after the call still runs.
    std::thread worker(body);
    worker.join();
}

TEST(MimeMultipart, GeneratesBoundariesThatOccurNowhere)
{
    on_new_thread([] {
        multipart body;
        add_part(body, {{"A", "1"}}, "content");
        std::vector<std::string> seen;
        for (int i = 0; i < 20; ++i) {
            // Twenty boundaries in a row must have 48 letters or digits each, be suitable for the
            // body and differ from all earlier ones.
            const string boundary = generate_boundary(body);
            ASSERT_EQ(boundary.size(), 48);
            const std::string text = std_string(boundary);
            EXPECT_EQ(text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                      std::string::npos);
            EXPECT_TRUE(body.is_boundary_suitable(boundary));
            EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end());
            seen.push_back(text);
        }
        // Generating must not leave a registry behind on the thread. This can be checked because
        // the thread is new and nothing here acquired one.
        EXPECT_EQ(qor::thread::local_registry::current(), nullptr);
    });
}

TEST(MimeMultipart, BoundaryGenerationGivesUpAfterTwelveCandidates)
{
    using qor::random::uniform::generator;
    using qor::random::uniform::thread_generator_holder;
    using qor::thread::local_registry;
    on_new_thread([] {
        // A generator of known seed stands in for the thread's one, so the candidates can be foreseen.
        local_registry* registry = local_registry::acquire();
        // Replaces the stored holder by one with a generator at the start of its sequence. It has
        // to run before each generation, since the one before has used the generator up to some
        // later point. Deleting is harmless when nothing is stored yet, because find then gives
        // null.
        auto install = [registry] {
            delete static_cast<thread_generator_holder*>(local_registry::find(registry, generator::name()));
            local_registry::set(registry, generator::name(), new thread_generator_holder{1, generator(404)});
        };
        // Has the same seed as the installed generator, so it yields the same candidates without
        // disturbing it.
        generator foresight(404);
        std::vector<std::string> candidates;
        for (int i = 0; i < 12; ++i) {
            std::string candidate(48, ' ');
            // Length, alphabet and its order must agree with what the boundary generation uses.
            // Any difference would give other candidates, and the texts placed in the body would
            // block none of the real ones.
            generator::fill_from_alphabet(array_ref<char>(candidate.data(), 48), foresight,
                                          "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
            candidates.push_back(candidate);
        }
        multipart body;
        // Puts the first 11 candidates into the preamble, so that the twelfth is the first one
        // that does not occur in the body.
        std::string content;
        for (int i = 0; i < 11; ++i)
            content += candidates[size_t(i)] + "\r\n";
        body.preamble = bytes(content);
        install();
        EXPECT_EQ(std_string(generate_boundary(body)), candidates[11]);

        // Now the twelfth candidate occurs too, in a header value, so all twelve attempts fail and
        // the generation raises.
        add_part(body, {{"X-Last", candidates[11]}});
        install();
        EXPECT_EQ(raised_message([&] { generate_boundary(body); }),
                  "Failed to generate suitable MIME multipart boundary");

        // The test put the holder there and has to delete it. The entry is then set to null so
        // that the registry keeps no pointer to the deleted object, and the release matches the
        // acquire at the start.
        delete static_cast<thread_generator_holder*>(local_registry::find(registry, generator::name()));
        local_registry::set(registry, generator::name(), nullptr);
        local_registry::release(registry);
    });
}

TEST(MimeMultipart, BoundarySuitability)
{
    struct case_
    {
        const char* where;
        bool suitable;
    };
    const case_ cases[] = {
        {"preamble", false},     {"epilogue", false},        {"body", false},   {"header name", false},
        {"header value", false}, {"source part body", true}, {"nowhere", true},
    };
    for (const case_& c : cases) {
        multipart body;
        const std::string where = c.where;
        // The boundary text is surrounded by other characters: it makes the boundary unsuitable
        // wherever it occurs, not just at the start of a line or after "--".
        const std::string with = "..XbndX..";
        body.preamble = bytes(where == "preamble" ? with : "pre");
        body.epilogue = bytes(where == "epilogue" ? with : "epi");
        add_part(body, {{where == "header name" ? "X-XbndX" : "A", where == "header value" ? with : "1"}},
                 where == "body" ? with : "");
        // This part has a source, so its in-memory body will not be written and may hold the
        // boundary text. The source itself gives a single 'a'.
        add_part(body, {}, where == "source part body" ? with : "").source.reset(new fake_source(1, 1));
        EXPECT_EQ(body.is_boundary_suitable("XbndX"), c.suitable) << c.where;
    }
    // An empty boundary is unsuitable even for an empty body, where there is nothing it could
    // clash with.
    EXPECT_FALSE(multipart().is_boundary_suitable(""));
    EXPECT_TRUE(multipart().is_boundary_suitable("x"));
}

// Reads each file named on the command line as the body of a message whose boundary is the file's
// first line, and writes one record per message: "M", then "P" preamble, "H" name value, "B" body
// (a part ends at its "B"), "E" epilogue, all hex.
constexpr const char* oracle_script = R"(
import sys
from email import policy
from email.parser import BytesParser
with open(sys.argv[1], 'w') as target:
    for name in sys.argv[2:]:
        with open(name, 'rb') as source:
            boundary, body = source.read().split(b'\n', 1)
        message = BytesParser(policy=policy.compat32).parsebytes(
            b'Content-Type: multipart/mixed; boundary="' + boundary + b'"\r\n\r\n' + body)
        def text(value):
            return (value or '').encode('ascii', 'surrogateescape').hex()
        target.write('M\n')
        target.write('P ' + text(message.preamble) + '\n')
        for part in message.get_payload():
            for header, value in part.items():
                target.write('H ' + text(header) + ' ' + text(value) + '\n')
            target.write('B ' + part.get_payload(decode=True).hex() + '\n')
        target.write('E ' + text(message.epilogue) + '\n')
)";

TEST(MimeMultipart, BodiesParseThroughPythonIntoTheSameParts)
{
    const qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());

    std::mt19937 random(1173);
    // Gives a number from 0 to n - 1, so n must be at least 1.
    auto below = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    auto printable = [&](int length) {
        std::string out;
        for (int i = 0; i < length; ++i)
            out += char(0x20 + below(0x5F));
        return out;
    };
    const std::string token_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-.^_`|~";

    std::vector<description> expected;
    // Program, script and record file come first; the loop adds one body file after another. The
    // script takes its first argument as the output and the others as input, so the order matters,
    // and the records come back in the order of `expected`.
    std::vector<std::string> arguments = {qor::test::python, (folder / "oracle.py").string(),
                                          (folder / "records.txt").string()};
    for (int m = 0; m < 40; ++m) {
        multipart body;
        // Preambles and epilogues of text lines, bodies of any bytes.
        if (below(2))
            body.preamble = bytes(printable(below(20)) + (below(2) ? "\r\n" + printable(below(10)) : ""));
        if (below(2))
            body.epilogue = bytes(printable(below(20)) + (below(2) ? "\r\n" : ""));
        for (int p = 1 + below(4); p > 0; --p) {
            header_pairs headers;
            for (int h = below(4); h > 0; --h) {
                // The prefix keeps a random name from being a header such as Content-Type, which
                // would change how Python reads the part.
                std::string name = "X-";
                for (int n = 1 + below(10); n > 0; --n)
                    name += token_chars[size_t(below(int(token_chars.size())))];
                std::string value = printable(below(30));
                const size_t first = value.find_first_not_of(' ');
                // Blanks around a value would be lost when it is read, so they are cut off here: "
                // a b " has first 2 and last 4 and gives "a b". An empty or all-blank value
                // becomes "v", because a header without a value is not accepted on parsing.
                value = first == std::string::npos ? "v" : value.substr(first, value.find_last_not_of(' ') - first + 1);
                headers.emplace_back(name, value);
            }
            std::string content;
            // One draw in eight gives a bare CR or LF, so that line breaks in odd places come up
            // often; the others give any byte, NUL included.
            for (int n = below(200); n > 0; --n)
                content += below(8) ? char(below(256)) : (below(2) ? '\r' : '\n');
            add_part(body, headers, content);
        }
        // Comes after all parts are added, since the boundary is checked against the text that is
        // in the body at this moment.
        const string boundary = generate_boundary(body);
        const std::string file = (folder / ("body" + std::to_string(m))).string();
        // The boundary goes on a first line of its own. It has only letters and digits, so the
        // first '\n' in the file surely ends it, whatever bytes follow. Binary mode keeps the
        // body's line breaks unchanged.
        std::ofstream(file, std::ios::binary) << std_string(boundary) << '\n' << formatted(body, std_string(boundary));
        arguments.push_back(file);
        expected.push_back(describe(body));
    }
    // The temporary closes at the end of the statement, so the script is complete on disk before
    // the program runs.
    std::ofstream(folder / "oracle.py") << oracle_script;
    ASSERT_EQ(qor::test::run_program(arguments), 0);

    std::vector<description> parsed;
    std::ifstream records(folder / "records.txt");
    // Header records come before the body record of their part. They collect here until the "B"
    // line moves them into the part and leaves the list empty for the next one.
    header_pairs pending_headers;
    for (std::string line; std::getline(records, line);) {
        std::istringstream fields(line);
        // Declared anew for each line, so a record with an empty text, such as "P " for no
        // preamble, leaves `first` empty instead of keeping an old one. A message starts with its
        // "M" line, which must come first because the other kinds write to the last entry of
        // `parsed`.
        std::string kind, first, second;
        fields >> kind >> first >> second;
        if (kind == "M")
            parsed.emplace_back();
        else if (kind == "P")
            parsed.back().preamble = qor::test::from_hex(first);
        else if (kind == "H")
            pending_headers.emplace_back(qor::test::from_hex(first), qor::test::from_hex(second));
        else if (kind == "B")
            parsed.back().parts.emplace_back(std::exchange(pending_headers, {}), qor::test::from_hex(first));
        else if (kind == "E")
            parsed.back().epilogue = qor::test::from_hex(first);
    }
    // Stops on a wrong count, since the loop below uses one index for both vectors.
    ASSERT_EQ(parsed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(parsed[i], expected[i]) << "body " << i;
}
} // namespace
