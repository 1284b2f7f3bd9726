/*
 * Checks the XML lexer by writing its callbacks down as one string and comparing that string with
 * an expected one. The table tests send each input through a parser into a recorder twice, once in
 * a single feed and once a byte at a time, and both runs must agree on events, on the result of
 * feed and on the bytes consumed. The recorder can refuse a chosen kind of event after a set
 * number, which shows where a parse stops. Other tests call feed directly to pin down the
 * behaviour after the root element, after an error and at chunk borders.
 */
#include "text/qor_xml_parser.h"

#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::string;
using qor::xml::observer;
using qor::xml::parser;

std::string std_string(array_const_ref<char> text)
{
    // The length is passed on, so a zero byte inside the text stays part of the string.
    return std::string(text.data(), size_t(text.size()));
}

// Writes every event as text: S(name) A(name=value) T(text) E N(name); consecutive bytes form one T.
// It refuses the event kind named by `refuse` ("S", "A", "T", "E" or "N") from its `refuse_after`th on.
class recorder : public observer
{
public:
    std::string log;
    // Empty matches none of the kinds, so a recorder accepts everything until a test sets this.
    std::string refuse;
    // How many events of the refused kind still pass: 0 refuses the first one, 2 lets two through
    // and refuses the third.
    int refuse_after = 0;

    bool on_start_element(array_const_ref<char> name) override { return record("S(" + std_string(name) + ")", "S"); }
    bool on_end_element() override { return record("E", "E"); }
    bool on_end_element_named(array_const_ref<char> name) override
    {
        return record("N(" + std_string(name) + ")", "N");
    }
    bool on_attribute(array_const_ref<char> name, array_const_ref<char> value) override
    {
        return record("A(" + std_string(name) + "=" + std_string(value) + ")", "A");
    }
    bool on_char(char byte) override
    {
        // Each byte counts as one T event although a run is logged as one T(...). With
        // refuse_after = 2 the text "abc" leaves T(ab) in the log.
        if (!accept("T"))
            return false;
        if (!m_in_text) {
            log += "T(";
            m_in_text = true;
        }
        log += byte;
        return true;
    }
    void reset() override { log.clear(); }

    // Closes a text run that is still open, so a parse that stopped in the middle of text also
    // reads T(...). A byte arriving after this call would start a new T( of its own.
    std::string events()
    {
        close_text();
        return log;
    }

private:
    bool accept(const std::string& kind)
    {
        if (kind != refuse)
            return true;
        // The count goes up on refusals too, so a kind that has been refused once stays refused.
        return m_seen[kind]++ < refuse_after;
    }
    bool record(const std::string& event, const std::string& kind)
    {
        // A refused event returns before the log is touched and leaves no trace in it.
        if (!accept(kind))
            return false;
        close_text();
        log += event;
        return true;
    }
    void close_text()
    {
        if (m_in_text) {
            log += ")";
            m_in_text = false;
        }
    }

    // True while the log ends in an unclosed T(. The bracket has to wait for the next event or for
    // events(), because on_char cannot know which byte is the last of a run.
    bool m_in_text = false;
    std::map<std::string, int> m_seen;
};

struct outcome
{
    // Result of the last feed: false once the parser has failed, true also when the root element
    // is still open.
    bool fed = false;
    bool done = false;
    int32_t consumed = 0;
    std::string events;
};

// One feed for the whole input, so that tags and text lie complete in the chunk. The consumed
// count stops behind the root element, or behind the byte that failed.
outcome run_whole(const std::string& input)
{
    recorder events;
    parser lexer(events);
    outcome result;
    result.fed = lexer.feed(input.data(), int32_t(input.size()), &result.consumed);
    result.done = lexer.done();
    result.events = events.events();
    return result;
}

// The same bytes one at a time, the way stream readers feed network buffers.
outcome run_bytewise(const std::string& input)
{
    recorder events;
    parser lexer(events);
    outcome result;
    // An empty input never enters the loop; true matches what a single feed of zero bytes returns.
    result.fed = true;
    for (char c : input) {
        int32_t taken = 0;
        result.fed = lexer.feed(&c, 1, &taken);
        result.consumed += taken;
        // Once the root element has closed, feed returns true but takes nothing, so a count of 0
        // ends the loop, as a failure does. For "<a>x</a>trailing" the loop stops at the "t" with
        // 8 bytes consumed.
        if (taken == 0 || !result.fed)
            break;
    }
    result.done = lexer.done();
    result.events = events.events();
    return result;
}

// The three ways an input can leave the parser: with the root element closed, with no error but no
// finished root element either, or with a feed that returned false.
enum class end
{
    done,
    open,
    error,
};

struct lexer_case
{
    const char* input;
    const char* events;
    end expected_end;
};

// The single feed is held against the table and the byte-wise run against the single feed, so each
// expected string is written only once. Inputs and events are C strings, so a case cannot hold a
// zero byte.
void check_cases(const std::vector<lexer_case>& cases)
{
    for (const lexer_case& c : cases) {
        const std::string input = c.input;
        const outcome whole = run_whole(input);
        EXPECT_EQ(whole.events, c.events) << input;
        EXPECT_EQ(whole.fed, c.expected_end != end::error) << input;
        EXPECT_EQ(whole.done, c.expected_end == end::done) << input;
        const outcome bytewise = run_bytewise(input);
        EXPECT_EQ(bytewise.events, whole.events) << input;
        EXPECT_EQ(bytewise.fed, whole.fed) << input;
        EXPECT_EQ(bytewise.consumed, whole.consumed) << input;
    }
}

// A reference that cannot be resolved is no error: its bytes reach the observer as they came.
// Names are matched by case, so &AMP; stays raw while &amp; becomes "&". The byte that cuts a
// reference short keeps its own meaning: in "<r>x&</r>" the "<" still opens the end tag, which
// gives T(x&) and then N(r).
TEST(XmlParser, ResolvesReferencesInTextAndAttributes)
{
    check_cases({
        {"<r a='x&amp;y' b='&#65;&#x42;'>1 &lt; 2</r>", "S(r)A(a=x&y)A(b=AB)T(1 < 2)N(r)", end::done},
        {"<r a=\"&quot;&apos;&lt;&gt;\"/>", "S(r)A(a=\"'<>)E", end::done},
        {"<r>&euro;&nbsp;&amp;</r>", "S(r)T(\xE2\x82\xAC &)N(r)", end::done},
        {"<r>&lt;&gt;&lt;</r>", "S(r)T(<><)N(r)", end::done},
        // A reference ends at the first byte that is no name byte; its raw text is kept.
        {"<r>AT&T rocks</r>", "S(r)T(AT&T rocks)N(r)", end::done},
        {"<r>&unknown; &AMP; &a-b.c:d_9;</r>", "S(r)T(&unknown; &AMP; &a-b.c:d_9;)N(r)", end::done},
        {"<r>&a/b;</r>", "S(r)T(&a/b;)N(r)", end::done},
        {"<r>x&</r>", "S(r)T(x&)N(r)", end::done},
        {"<r>&amp;<b/>&#</r>", "S(r)T(&)S(b)ET(&#)N(r)", end::done},
        {"<r>&;</r>", "S(r)T(&;)N(r)", end::done},
        {"<r a='x&' b='&T'/>", "S(r)A(a=x&)A(b=&T)E", end::done},
        {"<r a='&#;' b='&#65'/>", "S(r)A(a=&#;)A(b=&#65)E", end::done},
    });
}

// A numeric reference is decoded only when it is complete and its value has a UTF-8 form. &#x4a;
// is 74, the letter J, but a capital X, a sign, a missing digit or a letter behind decimal digits
// leaves the raw text. 4294967296 is one more than 32 bits can hold and must not wrap round to 0.
TEST(XmlParser, NumericReferences)
{
    check_cases({
        {"<r>&#;</r>", "S(r)T(&#;)N(r)", end::done},
        {"<r>&#X41;</r>", "S(r)T(&#X41;)N(r)", end::done},
        {"<r>&#x;</r>", "S(r)T(&#x;)N(r)", end::done},
        {"<r>&#-5;</r>", "S(r)T(&#-5;)N(r)", end::done},
        {"<r>&#65x;</r>", "S(r)T(&#65x;)N(r)", end::done},
        {"<r>&#x4a;&#x4A;&#00065;&#x0000041;</r>", "S(r)T(JJAA)N(r)", end::done},
        {"<r>&#4294967296;</r>", "S(r)T(&#4294967296;)N(r)", end::done},
        {"<r>&#x100000000;</r>", "S(r)T(&#x100000000;)N(r)", end::done},
        // The UTF-8 lengths at each boundary.
        {"<r>&#x7F;&#x80;&#x7FF;&#x800;</r>", "S(r)T(\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80)N(r)", end::done},
        {"<r>&#xD7FF;&#xE000;&#xFFFF;</r>", "S(r)T(\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF)N(r)", end::done},
        {"<r>&#x10000;&#x10FFFF;</r>", "S(r)T(\xF0\x90\x80\x80\xF4\x8F\xBF\xBF)N(r)", end::done},
        // Surrogates and values past U+10FFFF have no well-formed UTF-8 and keep their raw text.
        {"<r>&#xD800;&#xDFFF;&#55296;</r>", "S(r)T(&#xD800;&#xDFFF;&#55296;)N(r)", end::done},
        {"<r>&#x110000;&#x20003C;&#4294967295;</r>", "S(r)T(&#x110000;&#x20003C;&#4294967295;)N(r)", end::done},
        {"<r a='&#xD800;&#x20003C;'/>", "S(r)A(a=&#xD800;&#x20003C;)E", end::done},
    });
    // A zero byte is delivered like any other.
    const outcome zero = run_whole("<r>&#0;</r>");
    // The length is needed because a plain C string would end at the zero byte: 4 bytes for S(r),
    // 4 for the T run with its single byte, 4 for N(r).
    EXPECT_EQ(zero.events, std::string("S(r)T(\0)N(r)", 12));
}

TEST(XmlParser, CdataCommentsAndInstructions)
{
    check_cases({
        {"<a><![CDATA[x]]]>y</a>", "S(a)T(x]y)N(a)", end::done},
        {"<a><![CDATA[<b>]]></a>", "S(a)T(<b>)N(a)", end::done},
        {"<a><![CDATA[a]b]]c]]]]>d</a>", "S(a)T(a]b]]c]]d)N(a)", end::done},
        {"<a><![CDATA[]]></a>", "S(a)N(a)", end::done},
        {"<a><![CDAT x>y</a>", "S(a)T(y)N(a)", end::done},
        {"<a>1<!-- c - d -->2<?pi x?y?>3<!DOCTYPE z>4<!-x>5</a>", "S(a)T(12345)N(a)", end::done},
        // The byte after "?" or the second "-" is not examined again, so these do not close.
        {"<?a ?\?><a/>", "", end::open},
        {"<?a ?\?>?><a/>", "S(a)E", end::done},
        {"<!-- x ---><a/>", "", end::open},
        {"<!-- x ---> --><a/>", "S(a)E", end::done},
        {"<a><!-- x ---> -->t</a>", "S(a)T(t)N(a)", end::done},
        {"<a><?p ?\?>?>t</a>", "S(a)T(t)N(a)", end::done},
        {"<a><!---->t</a>", "S(a)T(t)N(a)", end::done},
    });
}

// Bytes in front of the first tag, a byte order mark included, are passed over without an event,
// so an input with no tag at all stays open and does not fail.
TEST(XmlParser, PrologAndTrailingBytes)
{
    check_cases({
        {"<?xml version=\"1.0\"?><!DOCTYPE a><!-- c --><a/>", "S(a)E", end::done},
        {"\xEF\xBB\xBFtext before <a/>", "S(a)E", end::done},
        // A document type declaration ends at its first ">".
        {"<!DOCTYPE a [<!ENTITY e 'v'>]><a/>", "S(a)E", end::done},
        {"", "", end::open},
        {"no markup at all", "", end::open},
        {"<a>", "S(a)", end::open},
    });

    const std::string document = "<?xml version=\"1.0\"?><!DOCTYPE a><!-- c --><a/>";
    const outcome with_tail = run_whole(document + "<b/>tail");
    EXPECT_TRUE(with_tail.done);
    // The count ends right behind the root element, so a caller can tell where the bytes that
    // follow the document begin.
    EXPECT_EQ(with_tail.consumed, int32_t(document.size()));

    recorder events;
    parser lexer(events);
    // Starts at -1 so that a feed which does not write the count would show up.
    int32_t consumed = -1;
    EXPECT_TRUE(lexer.feed("<a>x</a>", &consumed));
    EXPECT_EQ(consumed, 8);
    EXPECT_TRUE(lexer.feed("<b/>", &consumed));
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(events.events(), "S(a)T(x)N(a)");
    // With the root element closed, feed takes nothing and does not touch the pointer, so even
    // null with a length of 5 returns true and a count of 0.
    EXPECT_TRUE(lexer.feed(nullptr, 5, &consumed));
    EXPECT_EQ(consumed, 0);
}

// An attribute name runs on until white space or "=". In "<a b></a>" it therefore swallows
// "b></a>" to the end of the input and the parse stays open, while the same rule makes "b>" a full
// name in "<a b>="1"/>".
TEST(XmlParser, TagSyntax)
{
    check_cases({
        {"<a x=\"1\"y=\"2\"/>", "S(a)A(x=1)A(y=2)E", end::done},
        {"<a\tx \r\n= \n'1'\n></a \t>", "S(a)A(x=1)N(a)", end::done},
        {"<a x='\"' y=\"'\"/>", "S(a)A(x=\")A(y=')E", end::done},
        // "/" and ">" are attribute-name bytes.
        {"<a b>=\"1\"/>", "S(a)A(b>=1)E", end::done},
        {"<a b></a>", "S(a)", end::open},
        {"<a b/>", "S(a)", end::open},
        // White space after "<" is a name byte inside content; after "</" it is an error.
        {"<x>< a></ a></x>", "S(x)S( a)", end::error},
        {"< a>", "", end::error},
        // An end tag before any root element closes nothing: it is not a start tag named "/a".
        {"</stream:stream>", "", end::error},
        {"<?xml version='1.0'?>\n</a>", "", end::error},
        {"<a></ a>", "S(a)", end::error},
        {"<a></a x>", "S(a)", end::error},
        {"<a b c='1'/>", "S(a)", end::error},
        {"<a b=c/>", "S(a)", end::error},
        {"<a/ >", "S(a)", end::error},
        {"<a b='1'/x>", "S(a)A(b=1)", end::error},
        // The lexer leaves the matching of end tags to its observer.
        {"<a><b></a></b>", "S(a)S(b)N(a)N(b)", end::done},
        {"<a>x</a>trailing", "S(a)T(x)N(a)", end::done},
    });

    // The error state is sticky and takes nothing more.
    recorder events;
    parser lexer(events);
    int32_t consumed = -1;
    EXPECT_FALSE(lexer.feed("< a>", &consumed));
    // The "<" and the space that broke the tag: the failing byte is counted as consumed.
    EXPECT_EQ(consumed, 2);
    EXPECT_TRUE(lexer.failed());
    EXPECT_FALSE(lexer.feed("<b/>", &consumed));
    EXPECT_EQ(consumed, 0);
}

// The three text bytes take different paths: c comes from a CDATA section, t is plain and & comes
// from a reference. Refusing T at 0 stops in the section and at 2 in the reference. For S at 1, r
// passes and e is refused, so the log ends with T(ct&).
TEST(XmlParser, RefusalsStopTheParse)
{
    struct case_
    {
        const char* kind;
        int after;
        const char* events;
    };
    const std::string input = "<r a='1'><![CDATA[c]]>t&amp;<e/><n>x</n></r>";
    const case_ cases[] = {
        {"S", 0, ""},
        {"S", 1, "S(r)A(a=1)T(ct&)"},
        {"A", 0, "S(r)"},
        {"T", 0, "S(r)A(a=1)"},
        {"T", 2, "S(r)A(a=1)T(ct)"},
        {"E", 0, "S(r)A(a=1)T(ct&)S(e)"},
        {"N", 0, "S(r)A(a=1)T(ct&)S(e)ES(n)T(x)"},
        {"N", 1, "S(r)A(a=1)T(ct&)S(e)ES(n)T(x)N(n)"},
    };
    for (const case_& c : cases) {
        recorder events;
        events.refuse = c.kind;
        events.refuse_after = c.after;
        parser lexer(events);
        EXPECT_FALSE(lexer.feed(input.data(), int32_t(input.size()))) << c.kind << c.after;
        EXPECT_TRUE(lexer.failed());
        EXPECT_EQ(events.events(), c.events) << c.kind << c.after;
    }
    // CDATA brackets that turn out not to close are refused like any other byte.
    for (const char* cdata : {"<r><![CDATA[]x]]></r>", "<r><![CDATA[]]x]]></r>"}) {
        recorder events;
        events.refuse = "T";
        // One byte passes and the second is refused: that is the x in the first input and the
        // second bracket in the other.
        events.refuse_after = 1;
        parser lexer(events);
        EXPECT_FALSE(lexer.feed(cdata)) << cdata;
    }
}

// Text and the white space between attributes come in runs: a refusal inside a run stops at the byte refused,
// with the same bytes consumed as one byte at a time.
TEST(XmlParser, RunsStopAtTheRefusedByte)
{
    const std::string input = "<r\n    a='1'\n    b='2'>\n  abc def\n  <e/>\n</r>";
    for (int after : {0, 1, 4, 9}) {
        recorder whole_events;
        whole_events.refuse = "T";
        whole_events.refuse_after = after;
        parser whole(whole_events);
        int32_t consumed = 0;
        EXPECT_FALSE(whole.feed(input.data(), int32_t(input.size()), &consumed)) << after;
        recorder bytewise_events;
        bytewise_events.refuse = "T";
        bytewise_events.refuse_after = after;
        parser bytewise(bytewise_events);
        int32_t bytewise_consumed = 0;
        for (char c : input) {
            int32_t taken = 0;
            const bool fed = bytewise.feed(&c, 1, &taken);
            bytewise_consumed += taken;
            if (!fed)
                break;
        }
        EXPECT_EQ(consumed, bytewise_consumed) << after;
        // The index of the first ">" plus 1 is the count up to the end of the start tag, and 1
        // more stands for the refused byte, which is consumed too. Here the index is 22, so after
        // = 4 accepts a line feed, two blanks and "a", and stops at "b" with 28 bytes.
        EXPECT_EQ(consumed, int32_t(input.find('>')) + 2 + after) << after;
        EXPECT_EQ(whole_events.events(), bytewise_events.events()) << after;
    }
    check_cases({{"<r\n  a='1'\t\r\n  b='2'  >\n  x  y\n  <e\n   />\n</r>",
                  "S(r)A(a=1)A(b=2)T(\n  x  y\n  )S(e)ET(\n)N(r)", end::done}});
}

// Tags and attributes that a chunk holds whole are read straight from it: at every split of the input into two
// chunks, and with each kind of event refused at each of its places, the events and the bytes consumed are
// those of one byte at a time.
TEST(XmlParser, WholeTagsReadAsByteWise)
{
    // "< d>" opens an element named " d", and the blank in "</ d>" is then an error, so this input
    // also tries every split around a failure.
    const std::string input = "<iq type='set' id=\"a1\">\n  <jingle xmlns='urn:x'>\n    <content name=\"audio\"/>\n"
                              "    <c a=\"x&amp;y\" b = '2'\tc='\"'/>< d></ d><e>t</e >\n  </jingle>\n</iq>";
    const outcome whole = run_whole(input);
    EXPECT_FALSE(whole.fed);
    EXPECT_EQ(whole.events, "S(iq)A(type=set)A(id=a1)T(\n  )S(jingle)A(xmlns=urn:x)T(\n    )S(content)A(name=audio)E"
                            "T(\n    )S(c)A(a=x&y)A(b=2)A(c=\")ES( d)");
    const std::string wellFormed = "<iq type='set' id=\"a1\">\n  <jingle xmlns='urn:x'>\n    <content name=\"audio\"/>"
                                   "\n    <c a=\"x&amp;y\" b = '2'\tc='\"'/><e>t</e >\n  </jingle>\n</iq>";
    for (const std::string& text : {input, wellFormed}) {
        const outcome bytewise = run_bytewise(text);
        const outcome reference = run_whole(text);
        EXPECT_EQ(reference.events, bytewise.events);
        EXPECT_EQ(reference.consumed, bytewise.consumed);
        // Both ends are included: split 0 begins with an empty chunk, and the last split puts the
        // whole text into the first one.
        for (size_t split = 0; split <= text.size(); ++split) {
            recorder events;
            parser lexer(events);
            int32_t first = 0;
            int32_t second = 0;
            bool fed = lexer.feed(text.data(), int32_t(split), &first);
            // A parser that has failed or finished gets no second chunk; its count stays 0, so the
            // sum can still be compared with the byte-wise one.
            if (fed && !lexer.done())
                fed = lexer.feed(text.data() + split, int32_t(text.size() - split), &second);
            EXPECT_EQ(events.events(), bytewise.events) << split;
            EXPECT_EQ(fed, bytewise.fed) << split;
            EXPECT_EQ(lexer.done(), bytewise.done) << split;
            EXPECT_EQ(first + second, bytewise.consumed) << split;
        }
    }
    for (const char* kind : {"S", "A", "E", "N", "T"}) {
        // Some kinds come fewer than six times. The text has two self-closing tags, so for E
        // nothing is refused from after = 2 on, and both parsers must reach the end.
        for (int after = 0; after < 6; ++after) {
            recorder whole_events;
            whole_events.refuse = kind;
            whole_events.refuse_after = after;
            parser whole_lexer(whole_events);
            int32_t consumed = 0;
            const bool fed = whole_lexer.feed(wellFormed.data(), int32_t(wellFormed.size()), &consumed);
            recorder bytewise_events;
            bytewise_events.refuse = kind;
            bytewise_events.refuse_after = after;
            parser bytewise_lexer(bytewise_events);
            int32_t bytewise_consumed = 0;
            bool bytewise_fed = true;
            for (char c : wellFormed) {
                int32_t taken = 0;
                bytewise_fed = bytewise_lexer.feed(&c, 1, &taken);
                bytewise_consumed += taken;
                if (!bytewise_fed || taken == 0)
                    break;
            }
            EXPECT_EQ(fed, bytewise_fed) << kind << after;
            EXPECT_EQ(consumed, bytewise_consumed) << kind << after;
            EXPECT_EQ(whole_events.events(), bytewise_events.events()) << kind << after;
        }
    }
}

// Resolves its own entity, overrides a built-in one and maps two code points.
class resolving_recorder : public recorder
{
public:
    std::vector<std::string> offered;
    std::vector<uint32_t> offered_code_points;

    bool resolve_entity(array_const_ref<char> reference, string& out) override
    {
        // Stored before the decision, so the list also shows the references this observer
        // declines. The text arrives with its "&" and ";".
        offered.push_back(std_string(reference));
        if (reference == array_const_ref<char>("&me;")) {
            out.append("you");
            return true;
        }
        if (reference == array_const_ref<char>("&amp;")) {
            out.append("and");
            return true;
        }
        // Declining leaves the reference to the parser, which applies its own meaning, as for
        // &lt;, or keeps the raw text, as for &zz;.
        return false;
    }
    bool resolve_char_ref(uint32_t code_point, string& out) override
    {
        offered_code_points.push_back(code_point);
        // 0xD800 has no UTF-8 form and would otherwise stay raw; the observer is asked before that
        // is decided and can still supply a text.
        if (code_point == 0xD800) {
            out.append("?");
            return true;
        }
        if (code_point == 0x41) {
            out.append("a");
            return true;
        }
        return false;
    }
};

TEST(XmlParser, ObserverResolvesFirst)
{
    resolving_recorder events;
    parser lexer(events);
    EXPECT_TRUE(lexer.feed("<r k='&me;'>&me;&amp;&lt;&zz;&#65;&#xD800;&#66;&#4294967296;</r>"));
    EXPECT_TRUE(lexer.done());
    EXPECT_EQ(events.events(), "S(r)A(k=you)T(youand<&zz;a?B&#4294967296;)N(r)");
    EXPECT_EQ(events.offered, (std::vector<std::string>{"&me;", "&me;", "&amp;", "&lt;", "&zz;"}));
    // A reference beyond 32 bits is never offered.
    EXPECT_EQ(events.offered_code_points, (std::vector<uint32_t>{0x41, 0xD800, 0x42}));
}

TEST(XmlParser, DeepNestingNeedsNoRecursion)
{
    // The lexer alone has no depth limit: its return states live in an array.
    const int depth = 200000;
    std::string input;
    for (int i = 0; i < depth; ++i)
        input += "<a>";
    for (int i = 0; i < depth; ++i)
        input += "</a>";
    // Counts open elements where a recorder would build a long log. An end event with nothing open
    // takes the count below 0 and refuses, which would fail the feed.
    struct counter : observer
    {
        int open = 0;
        int deepest = 0;
        bool on_start_element(array_const_ref<char>) override
        {
            deepest = ++open > deepest ? open : deepest;
            return true;
        }
        bool on_end_element() override { return --open >= 0; }
        bool on_end_element_named(array_const_ref<char>) override { return --open >= 0; }
        bool on_attribute(array_const_ref<char>, array_const_ref<char>) override { return true; }
        bool on_char(char) override { return true; }
        void reset() override {}
    } events;
    parser lexer(events);
    EXPECT_TRUE(lexer.feed(input.data(), int32_t(input.size())));
    EXPECT_TRUE(lexer.done());
    EXPECT_EQ(events.deepest, depth);
    EXPECT_EQ(events.open, 0);
}
} // namespace
