/*
 * Feeds SIP text to a message reader and checks what it queues, what it leaves unread and what it
 * logs. Bytes enter through a view that feed moves forward. Finished messages leave through a
 * queue, with a tree when the text parsed and a null tree when it was refused. Between feeds the
 * reader keeps its place in the header or body, and after ill-formed framing it stays failed until
 * reset. Tests that need this state drive a reader by hand, while the others call read_messages
 * and look only at the resulting trees.
 */
#include "sip/qor_net_sip_layer_message.h"

#include "qor_test_incidents.h"
#include "qor_test_sip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qor_test::sip::read_messages;
using qor_test::sip::xml;
namespace message = qor::network::sip::layer::message;
using framing = message::reader::framing;
using view = qor::array_const_ref<char>;

// The view is built on the string's own buffer, so callers keep the string in a named variable for
// as long as they feed from the view or look at what is left of it.
view text_of(const std::string& s)
{
    return view(s.data(), int32_t(s.size()));
}

// Ends after a complete header line, without a Content-Length or the closing empty line, so each
// test can add further headers and choose the framing itself.
const std::string invite_head = "INVITE sip:bob@h SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP a;branch=z9hG4bK1\r\n"
                                "Call-ID: c1\r\n";

// The head must end in CRLF, because the length line is appended directly to it. The length is
// counted from the body: "abc" gives "Content-Length: 3", the empty line, then the three bytes.
std::string with_body(const std::string& head, const std::string& body)
{
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Dereferences the tree without a check, so it is only for messages that parsed. Going through
// c_str, the result would stop at a NUL byte in the body.
std::string body_of(const message::raw_message& m)
{
    return std::string(m.tree->children.get("Body").text.c_str());
}

TEST(SipReader, QueuesCompleteMessagesInOrderAndKeepsTheIncompleteOne)
{
    const std::string first = with_body(invite_head, "abc");
    const std::string second = with_body("SIP/2.0 200 OK\r\nCall-ID: c2\r\n", "");
    const std::string third = with_body(invite_head, "0123456789");
    const std::string all = first + second + third;
    message::reader reader;
    message::raw_message_queue queue;
    // Stops four bytes short of the end, so the third message has its whole header but only
    // "012345" of its ten body bytes.
    view input(all.data(), int32_t(first.size() + second.size() + third.size() - 4));
    ASSERT_TRUE(reader.feed(queue, input));
    // The bytes of the unfinished message are consumed too: the reader holds them itself, and the
    // caller need not present them again.
    EXPECT_TRUE(input.empty());
    ASSERT_EQ(queue.size(), 2);
    auto a = queue.take();
    auto b = queue.take();
    EXPECT_EQ(body_of(*a), "abc");
    EXPECT_EQ(std::string(b->tree->name.c_str()), "Response");
    EXPECT_EQ(body_of(*b), "");
    EXPECT_EQ(reader.current_state(), message::reader::state::body);
    // Only the missing "6789" is fed. The full body can come out only if the reader kept the first
    // six bytes from the call before.
    input = view(all.data() + all.size() - 4, 4);
    ASSERT_TRUE(reader.feed(queue, input));
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(body_of(*queue.take()), "0123456789");
    EXPECT_EQ(reader.current_state(), message::reader::state::header);
}

TEST(SipReader, StartLines)
{
    // Each row pairs a start line with the opening tag it must give. "SIP/2.0 200 " parses with an
    // empty phrase, but without the space after the code it is refused. Phrases are
    // percent-decoded once: in "a%2541%4" the "%25" becomes "%", giving "a%41", and the incomplete
    // "%4" stays as written. "XYZ/1.0 200 OK" is no status line, so it reads as a request with
    // method "XYZ/1.0".
    struct row
    {
        const char* line;
        // Null means that the line must be refused.
        const char* root;
    } rows[] = {
        {"SIP/2.0 200 ", R"(<Response version="SIP/2.0" code="200" phrase="">)"},
        {"SIP/2.0 404 Not%20Found", R"(<Response version="SIP/2.0" code="404" phrase="Not Found">)"},
        {"SIP/2.0 404 a%2541%4", R"(<Response version="SIP/2.0" code="404" phrase="a%41%4">)"},
        {"SIP/2.0 200", nullptr},
        {"SIP/2.0 2000 OK", nullptr},
        {"SIP/2.0 20x OK", nullptr},
        {"SIPX 200 OK", nullptr},
        {"SIP 200 OK", nullptr},
        {"XYZ/1.0 200 OK", R"(<Request method="XYZ/1.0" uri="200" version="OK">)"},
        {"INVITE sip:bob", nullptr},
        {"INVITE sip:bob SIP/2.0 extra", R"(<Request method="INVITE" uri="sip:bob" version="SIP/2.0 extra">)"},
        {"INVITE  SIP/2.0", R"(<Request method="INVITE" uri="" version="SIP/2.0">)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // The zero length completes the message whatever its first line is, so a refused start
        // line still yields exactly one message, only without a tree.
        const auto messages = read_messages(std::string(r.line) + "\r\nContent-Length: 0\r\n\r\n");
        ASSERT_EQ(messages.size(), 1u);
        if (!r.root) {
            EXPECT_FALSE(messages[0]->tree);
            continue;
        }
        ASSERT_TRUE(messages[0]->tree);
        const std::string tree = xml(*messages[0]->tree);
        // Compares just the opening tag, since the headers and body that follow it in the text are
        // the same concern for no row.
        EXPECT_EQ(tree.substr(0, std::string(r.root).size()), r.root);
    }
}

TEST(SipReader, IllFormedContentLengthsFailTheReaderUntilReset)
{
    // The length must be plain decimal digits that fit a signed 32-bit integer. 2147483648 is one
    // more than the largest such value, "12abc" must not pass as 12, and "0x10" is not read as
    // hexadecimal.
    for (const char* length : {"12abc", "-1", "2147483648", "", "0x10"}) {
        SCOPED_TRACE(length);
        const std::string text = invite_head + "Content-Length: " + length + "\r\n\r\nrest of input";
        message::reader reader;
        message::raw_message_queue queue;
        view input = text_of(text);
        EXPECT_FALSE(reader.feed(queue, input));
        // The header is consumed up to and including its empty line. What follows stays in the
        // caller's view, because without a valid length nobody can tell where the body ends.
        EXPECT_EQ(std::string(input.data(), size_t(input.size())), "rest of input");
        ASSERT_EQ(queue.size(), 1);
        auto failed = queue.take();
        EXPECT_FALSE(failed->tree);
        // The failed message still carries the unread text as its body, although the view was not
        // moved past it.
        EXPECT_EQ(std::string(failed->body.c_str()), "rest of input");
        ASSERT_EQ(reader.errors().size(), 1);
        qor::string described;
        reader.errors()[0].format(described);
        EXPECT_NE(std::string(described.c_str()).find("SIP(1): Protocol Violation"), std::string::npos);
        EXPECT_EQ(std::string(reader.errors()[0].text.c_str()), "Received ill-formed message.");
        const std::string more = with_body(invite_head, "");
        view next = text_of(more);
        // A failed reader refuses even a well-formed message: it takes no byte, queues nothing,
        // and leaves the view ready to be fed again after the reset.
        EXPECT_FALSE(reader.feed(queue, next));
        EXPECT_EQ(next.size(), int32_t(more.size()));
        EXPECT_TRUE(queue.empty());
        reader.reset();
        EXPECT_TRUE(reader.errors().empty());
        EXPECT_TRUE(reader.feed(queue, next));
        EXPECT_EQ(queue.size(), 1);
    }
}

TEST(SipReader, FramingWithoutContentLength)
{
    const std::string head = invite_head + "\r\n";
    // A datagram takes every byte after the header; a chunk only its own.
    auto whole = read_messages(head + "abc" + with_body(invite_head, "x"));
    // The second INVITE does not count as a message here, because its text was taken into the body
    // of the first.
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(body_of(*whole[0]), "abc" + with_body(invite_head, "x"));
    message::reader chunked;
    message::raw_message_queue queue;
    const std::string first = head + "ab";
    view input = text_of(first);
    // The end of this chunk ends the body, so the message is queued at once with "ab" rather than
    // waiting for more.
    chunked.feed(queue, input);
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(body_of(*queue.take()), "ab");
    // On a stream the body is empty and the next message stays a message.
    auto stream = read_messages(head + with_body(invite_head, "x"), framing::stream);
    ASSERT_EQ(stream.size(), 2u);
    EXPECT_EQ(body_of(*stream[0]), "");
    EXPECT_EQ(body_of(*stream[1]), "x");
}

TEST(SipReader, LinesFoldingAndKeepAlives)
{
    // One message that gathers the line rules: empty lines and spaces before the start line are
    // skipped, a fold loses its CRLF but keeps the space or tab after it, a lone LF stays inside
    // the value, and blanks around a name or value are trimmed.
    const std::string text = "\r\n\r\n  INVITE sip:bob@h SIP/2.0\r\n"
                             "Subject: a\r\n b\r\n\tc\r\n"
                             "X-Lf: one\ntwo\r\n"
                             "Foo : bar \r\n"
                             "no colon here\r\n"
                             "Content-Length: 0\r\n\r\n";
    auto messages = read_messages(text);
    ASSERT_EQ(messages.size(), 1u);
    const auto& m = *messages[0];
    ASSERT_TRUE(m.tree);
    EXPECT_EQ(std::string(m.lines[0].c_str()), "INVITE sip:bob@h SIP/2.0");
    const qor::xml::tree& headers = m.tree->children.get("Headers");
    EXPECT_EQ(std::string(headers.children.get("Subject").text.c_str()), "a b\tc");
    EXPECT_EQ(std::string(headers.children.get("X-Lf").text.c_str()), "one\ntwo");
    EXPECT_EQ(std::string(headers.children.get("Foo").text.c_str()), "bar");
    // Subject, X-Lf, Foo and Content-Length. The line without a colon adds no header and does not
    // spoil the message.
    EXPECT_EQ(headers.children.size(), 4);
    // The raw lines include the empty one that closed the header.
    EXPECT_EQ(std::string(m.lines[m.lines.size() - 1].c_str()), "");
    // A lone LF ends nothing: the line is still being collected.
    message::reader reader;
    message::raw_message_queue queue;
    const std::string lf = "INVITE sip:bob@h SIP/2.0\nVia: x\n\n";
    view input = text_of(lf);
    EXPECT_TRUE(reader.feed(queue, input));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(reader.current_state(), message::reader::state::header);
}

TEST(SipReader, ReceivedLosesItsBracketsAndBodyIsAlwaysThere)
{
    auto messages =
        read_messages(with_body("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;received=[2001:db8::1];rport=5\r\n", ""));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(xml(*messages[0]->tree),
              R"(<Response version="SIP/2.0" code="200" phrase="OK"><Headers><Via-List><Via protocol="SIP" )"
              R"(version="2.0" transport="UDP" host="h"><Params received="2001:db8::1" rport="5"/></Via></Via-List>)"
              R"(<Content-Length>0</Content-Length></Headers><Body/></Response>)");
    // With no header lines and no body, the tree still has empty Headers and Body elements, so
    // code that reads it can look them up without a special case.
    auto bare = read_messages("OPTIONS sip:h SIP/2.0\r\n\r\n");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(xml(*bare[0]->tree),
              R"(<Request method="OPTIONS" uri="sip:h" version="SIP/2.0"><Headers/><Body/></Request>)");
}

// The tree's lists, credentials and body come from the reader's slabs: they outlive the reader and the raw
// lines, and the tree may end on another thread while a text taken from it lives on.
TEST(SipReader, TreesOutliveTheReaderAndEndOnAnyThread)
{
    auto messages = read_messages(with_body("REGISTER sip:r SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=z9hG4bK2\r\n"
                                            "Authorization: Digest username=\"bob\", nonce=\"dcd98b71\", qop=auth\r\n",
                                            "v=0\r\n"));
    ASSERT_EQ(messages.size(), 1u);
    qor::auto_ptr<qor::xml::tree> tree = std::move(messages[0]->tree);
    // Ends the raw message and its lines while the tree, already moved out, stays. The checks
    // below would fail if the tree still pointed into them.
    messages.clear();
    ASSERT_TRUE(tree);
    EXPECT_EQ(xml(*tree),
              R"(<Request method="REGISTER" uri="sip:r" version="SIP/2.0"><Headers><Via-List><Via protocol="SIP" )"
              R"(version="2.0" transport="UDP" host="a"><Params branch="z9hG4bK2"/></Via></Via-List>)"
              R"(<Authorization-List><Authorization method="Digest"><Params username="bob" nonce="dcd98b71" )"
              R"(qop="auth"/></Authorization></Authorization-List><Content-Length>5</Content-Length></Headers>)"
              "<Body>v=0\r\n</Body></Request>");
    const qor::xml::tree* params = tree->children.find_path("Headers", "Authorization-List", "Authorization");
    ASSERT_NE(params, nullptr);
    // These two are held by value, not by reference, since the tree they come from is about to
    // end.
    const qor::stable_string nonce = params->children.get("Params").attributes.get("nonce").value;
    const qor::stable_string body = tree->children.get("Body").text;
    // The tree is moved into the thread and ended there. The join makes sure that this has
    // happened before the two texts are compared.
    std::thread([owned = std::move(tree)]() mutable { owned.reset(); }).join();
    EXPECT_TRUE(nonce == "dcd98b71");
    EXPECT_TRUE(body == "v=0\r\n");
}

// Made on a thread before its first message, so ended after the thread's recent texts: a message read then
// is still read whole, without them.
struct reads_at_thread_end
{
    // Runs while the thread is shutting down. Thread-local objects end in reverse order of their
    // construction, so those the reader made later on this thread are already gone.
    ~reads_at_thread_end()
    {
        const auto read = read_messages(with_body(invite_head, "x"));
        whole = read.size() == 1 && read[0]->tree && body_of(*read[0]) == "x";
    }
    // Static because the object itself is gone by the time the test looks, and atomic because one
    // thread writes it and another reads it.
    static inline std::atomic<bool> whole{false};
};
thread_local reads_at_thread_end late_reader;

TEST(SipReader, ReadsWholeMessagesWhileItsThreadEnds)
{
    std::thread([] {
        // Using the variable makes this thread construct it now. Without this line, before the
        // first read, the destructor would not run in the order the test needs, or not at all.
        static_cast<void>(&late_reader);
        const auto read = read_messages(with_body(invite_head, "y"));
        EXPECT_EQ(read.size(), 1u);
    }).join();
    // The join above waits for the thread's thread-local destructors too, so the flag is final
    // here.
    EXPECT_TRUE(reads_at_thread_end::whole.load());
}

// Received texts are shared with later messages, except credentials: a password (plain or percent-encoded),
// a URI that carries one, and the items of a scheme other than Digest, whose token reads as a name. Those go
// with their message.
TEST(SipReader, CredentialsAreNotSharedWithOtherMessages)
{
    const std::string text =
        with_body("INVITE sip:bob:pin@h SIP/2.0\r\nFrom: <sip:alice:secret@h>;tag=1\r\nTo: <sip:carol@h>\r\n"
                  "Contact: <sip:dave:se%41led@h>\r\nAuthorization: Basic dXNlcjpwdw==\r\n"
                  "Proxy-Authorization: Digest username=\"bob\", nonce=\"n1\"\r\n",
                  "");
    // Both results stay alive to the end of the test. If the first were released, its memory could
    // be reused and equal addresses would prove nothing.
    const auto first = read_messages(text);
    const auto second = read_messages(text);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // A null item asks for the header element itself, otherwise for its child, as with Contact
    // inside Contact-List. The explicit return type keeps the result a reference into the tree
    // instead of a copy.
    const auto element = [](const qor::xml::tree& root, const char* header, const char* item) -> const qor::xml::tree& {
        const qor::xml::tree& found = root.children.get("Headers").children.get(header);
        return item ? found.children.get(item) : found;
    };
    // Compares addresses, not characters: two texts are shared only when they lie at the same
    // place.
    const auto same = [](const qor::stable_string& a, const qor::stable_string& b) { return a.data() == b.data(); };
    const qor::xml::tree& a = *first[0]->tree;
    const qor::xml::tree& b = *second[0]->tree;
    EXPECT_TRUE(same(element(a, "To", nullptr).attributes.get("uri").value,
                     element(b, "To", nullptr).attributes.get("uri").value));
    EXPECT_FALSE(same(element(a, "From", nullptr).attributes.get("uri").value,
                      element(b, "From", nullptr).attributes.get("uri").value));
    // The request's own URI carries a password as well, so the two messages hold separate copies
    // although the text is equal.
    EXPECT_FALSE(same(a.attributes.get("uri").value, b.attributes.get("uri").value));
    EXPECT_TRUE(a.attributes.get("uri").value == "sip:bob:pin@h");

    const auto password = [&](const qor::xml::tree& root, const char* header, const char* item) {
        return element(root, header, item).children.get("Uri").attributes.get("password").value;
    };
    EXPECT_TRUE(password(a, "From", nullptr) == "secret");
    EXPECT_FALSE(same(password(a, "From", nullptr), password(b, "From", nullptr)));
    // The "%41" is decoded to "A", so this password is not a plain slice of the received text, and
    // it must stay unshared all the same.
    EXPECT_TRUE(password(a, "Contact-List", "Contact") == "seAled");
    EXPECT_FALSE(same(password(a, "Contact-List", "Contact"), password(b, "Contact-List", "Contact")));

    const auto params = [&](const qor::xml::tree& root, const char* list,
                            const char* item) -> const qor::xml::attribute_map& {
        return element(root, list, item).children.get("Params").attributes;
    };
    // The Basic token is read as a parameter, and its key ends before the first equals sign. That
    // puts a credential where a parameter name would be, which is why keys are checked here and
    // not just values.
    const qor::xml::attribute& token = *params(a, "Authorization-List", "Authorization").begin();
    EXPECT_TRUE(token.key == "dXNlcjpwdw");
    EXPECT_FALSE(same(token.key, params(b, "Authorization-List", "Authorization").begin()->key));
    EXPECT_TRUE(same(params(a, "Proxy-Authorization-List", "Proxy-Authorization").begin()->key,
                     params(b, "Proxy-Authorization-List", "Proxy-Authorization").begin()->key));
}

TEST(SipReader, EverySplitOfAStreamGivesTheSameTree)
{
    const std::string text = with_body(invite_head + "Subject: folded\r\n line\r\nContact: <sip:c@d>\r\n", "v=0\r\n") +
                             with_body("SIP/2.0 180 Ringing\r\nCall-ID: c3\r\n", "");
    const auto expected = read_messages(text, framing::stream);
    ASSERT_EQ(expected.size(), 2u);
    // Both ends are included, so one of the two feeds is empty at split 0 and at the full size. An
    // empty feed must succeed and change nothing. The splits in between cut through CRLFs, the
    // fold, the length digits and the body.
    for (size_t split = 0; split <= text.size(); ++split) {
        message::reader reader(framing::stream);
        message::raw_message_queue queue;
        view a(text.data(), int32_t(split));
        view b(text.data() + split, int32_t(text.size() - split));
        ASSERT_TRUE(reader.feed(queue, a));
        ASSERT_TRUE(reader.feed(queue, b));
        ASSERT_EQ(queue.size(), 2) << split;
        // Messages are taken in arrival order, so the first take must match the first expected
        // tree.
        EXPECT_TRUE(*queue.take()->tree == *expected[0]->tree) << split;
        EXPECT_TRUE(*queue.take()->tree == *expected[1]->tree) << split;
    }
}

TEST(SipReader, BoundsRefuseEndlessHeadersAndHugeBodies)
{
    message::reader::limits small;
    small.header_bytes = 100;
    small.body_bytes = 10;
    {
        message::reader reader(framing::stream, small);
        message::raw_message_queue queue;
        const std::string endless = "INVITE sip:bob@h SIP/2.0\r\nX: " + std::string(200, 'a');
        view input = text_of(endless);
        EXPECT_FALSE(reader.feed(queue, input));
        // The reader takes exactly as many bytes as the limit allows and then fails: of 229 bytes,
        // 100 are consumed and 129 remain.
        EXPECT_EQ(input.size(), int32_t(endless.size()) - 100);
        ASSERT_EQ(queue.size(), 1);
        EXPECT_FALSE(queue.take()->tree);
    }
    {
        message::reader reader(framing::stream, small);
        message::raw_message_queue queue;
        const std::string huge = "INVITE sip:bob@h SIP/2.0\r\nContent-Length: 11\r\n\r\n";
        view input = text_of(huge);
        // The declared 11 is over the limit of 10, so the reader fails at the end of the header,
        // before any body byte has arrived.
        EXPECT_FALSE(reader.feed(queue, input));
        ASSERT_EQ(queue.size(), 1);
        EXPECT_FALSE(queue.take()->tree);
        EXPECT_EQ(reader.errors().size(), 1);
    }
    {
        message::reader reader(framing::datagram, small);
        message::raw_message_queue queue;
        // The body limit is inclusive: ten bytes against a limit of ten still pass.
        const std::string fits = "INVITE sip:bob@h SIP/2.0\r\nContent-Length: 10\r\n\r\n0123456789";
        view input = text_of(fits);
        EXPECT_TRUE(reader.feed(queue, input));
        EXPECT_EQ(queue.size(), 1);
        // No length is declared here, so the limit has to be applied to the bytes that came with
        // the datagram, eleven of them.
        const std::string datagram = "INVITE sip:bob@h SIP/2.0\r\n\r\n0123456789A";
        input = text_of(datagram);
        EXPECT_FALSE(reader.feed(queue, input));
    }
    message::reader defaults;
    EXPECT_EQ(defaults.bounds().header_bytes, 64 * 1024);
    EXPECT_EQ(defaults.bounds().body_bytes, 16 * 1024 * 1024);
    EXPECT_EQ(defaults.mode(), framing::datagram);
}

TEST(SipReader, RefusedStartLinesAndHeadersAreLogged)
{
    // Must exist before the first read, because the test sees only the incidents it has recorded.
    qor_test::incident_recorder recorder;
    read_messages("SIP/2.0 20x OK\r\n\r\n");
    read_messages("INVITE\r\n\r\n");
    read_messages("INVITE sip:h SIP/2.0\r\nCSeq: 31\r\nContent-Length: 0\r\n\r\n");
    const auto entries = recorder.entries();
    std::vector<std::string> seen;
    // Keeps the entries whose text starts with the parser function's name and a line break. Each
    // is reduced to the sentence after that break plus the attribute that holds the refused text,
    // and the attribute's name depends on which kind of line failed.
    for (const auto& e : entries)
        if (e.message.rfind("qor::network::sip::layer::message::parser::parse_header\n", 0) == 0)
            seen.push_back(e.message.substr(e.message.find('\n') + 1) + " | " +
                           e.attribute(e.message.find("status") != std::string::npos    ? "Status Line"
                                       : e.message.find("request") != std::string::npos ? "Request Line"
                                                                                        : "Header"));
    EXPECT_EQ(seen, (std::vector<std::string>{"Failed to parse status line. | SIP/2.0 20x OK",
                                              "Failed to parse request line. | INVITE",
                                              "Failed to parse header. | CSeq: 31"}));
}

TEST(SipDomains, ErrorAndIncidentTexts)
{
    namespace sip = qor::network::sip;
    qor::string text;
    // Codes 0 to 5 have texts, and 6 is one past them to show the "!!!" given for an unknown code.
    // Each call appends to the same string, so the bars separate the results.
    for (int32_t code = 0; code <= 6; ++code) {
        sip::error::get_domain().append_message(text, code);
        text.append("|");
    }
    EXPECT_EQ(std::string(text.c_str()), "General|Protocol Violation|Transport Dead Channel|Transport Disconnected|"
                                         "Transaction Timed Out|Redirection Failure|!!!|");
    qor::string described;
    sip::incident::get_domain().describe(described, 1);
    EXPECT_EQ(std::string(described.c_str()), "SIP: Message");
    int32_t code = -1;
    EXPECT_TRUE(sip::incident::try_get_code(code, qor::incident::code{1, &sip::incident::get_domain()}));
    EXPECT_EQ(code, 1);
    // Set again so that the last check can show that a failed lookup leaves the caller's variable
    // untouched.
    code = -1;
    EXPECT_FALSE(sip::incident::try_get_code(code, qor::incident::code{}));
    EXPECT_EQ(code, -1);
}
} // namespace
