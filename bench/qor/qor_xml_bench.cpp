/*
 * Measures XML parsing on generated text, with this library and with expat. One input is a
 * document of about 1 MB, run through the lexer alone, the tree builder and expat with counting
 * handlers; each iteration starts with a new parser or tree, and the result is bytes per second.
 * The other is a single element with 40 000 attributes in three key orders, where a run passes
 * only if the parser reports the full number of attributes. The inputs are made by helper
 * functions and passed by reference to the code that parses them.
 */
#include "qor_bench_keys.h"
#include "text/qor_xml_parser.h"
#include "text/qor_xml_tree.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <string>

namespace
{
// About 1 MB shaped like provisioning and presence documents: nested records with attributes,
// short texts, references and some non-ASCII text.
const std::string& document()
{
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<provisioning version=\"3\">\n";
        // The size is tested only between records, so the text ends with the first whole record
        // that brings it to 1 048 576 bytes or more, followed by the closing tag.
        for (int i = 0; out.size() < (1u << 20); ++i) {
            const std::string n = std::to_string(i);
            out += "  <account id=\"" + n + "\" enabled=\"true\" transport='tls'>\n";
            // The two hex escapes are the UTF-8 bytes of one non-ASCII letter. The l after them is
            // not a hex digit, so the second escape ends where it should.
            out += "    <display-name>User " + n + " M\xC3\xBCller &amp; Co</display-name>\n";
            out += "    <uri>sip:user" + n + "@example.com</uri>\n";
            out += "    <server host=\"sip.example.com\" port=\"5061\"/>\n";
            // Puts a named reference, a numeric reference and a CDATA section in one text; inside
            // the CDATA section <text> is character data, not a tag.
            out += "    <note>5 &lt; 6 &#x2014; <![CDATA[raw <text>]]></note>\n";
            out += "    <!-- account " + n + " -->\n";
            out += "  </account>\n";
        }
        out += "</provisioning>\n";
        return out;
    }();
    return text;
}

// Counts events, so that the lexer's own cost shows.
class counting_observer : public qor::xml::observer
{
public:
    int64_t events = 0;

    // Counts and returns true in one expression: the first event makes events 1, and 1 > 0 holds.
    bool on_start_element(qor::array_const_ref<char>) override { return ++events > 0; }
    bool on_end_element() override { return ++events > 0; }
    bool on_end_element_named(qor::array_const_ref<char>) override { return ++events > 0; }
    bool on_attribute(qor::array_const_ref<char>, qor::array_const_ref<char>) override { return ++events > 0; }
    // Text is counted per char, the same scale on which expat_text adds its lengths.
    bool on_char(char) override { return ++events > 0; }
    void reset() override { events = 0; }
};

void xml_lexer_qor(benchmark::State& state)
{
    const std::string& text = document();
    for (auto _ : state) {
        // Declared before the lexer that refers to it, so it is destroyed after the lexer.
        counting_observer events;
        qor::xml::parser lexer(events);
        // The whole text goes in as one piece, and done() is asked only if feed() succeeded. The
        // size is little more than 1 MiB, so it fits int32_t.
        if (!lexer.feed(text.data(), int32_t(text.size())) || !lexer.done())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(events.events);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(xml_lexer_qor)->Unit(benchmark::kMillisecond);

// The whole parse into a tree with interned names and texts.
void xml_tree_parse_qor(benchmark::State& state)
{
    const std::string& text = document();
    for (auto _ : state) {
        // The tree lives for one iteration, so its destruction is part of the measured time.
        qor::xml::tree t;
        if (!t.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(t.children.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(xml_tree_parse_qor)->Unit(benchmark::kMillisecond);

struct expat_counts
{
    int64_t events = 0;
};

void XMLCALL expat_start(void* data, const XML_Char*, const XML_Char**)
{
    // expat hands the pointer from XML_SetUserData to each handler as its first argument; here it
    // is the expat_counts of the current iteration.
    ++static_cast<expat_counts*>(data)->events;
}

void XMLCALL expat_end(void* data, const XML_Char*)
{
    ++static_cast<expat_counts*>(data)->events;
}

void XMLCALL expat_text(void* data, const XML_Char*, int length)
{
    // expat may deliver one text in several calls. Adding lengths gives the same total however the
    // text is split, which counting calls would not.
    static_cast<expat_counts*>(data)->events += length;
}

// The reference: expat with handlers that only count.
void xml_parse_expat(benchmark::State& state)
{
    const std::string& text = document();
    for (auto _ : state) {
        expat_counts counts;
        // With a null encoding expat follows the document's own declaration, here UTF-8.
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &counts);
        XML_SetElementHandler(p, expat_start, expat_end);
        XML_SetCharacterDataHandler(p, expat_text);
        // The final 1 marks this as the last piece, so expat also reports a document that ends too
        // early.
        if (XML_Parse(p, text.data(), int(text.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("parse failed");
        XML_ParserFree(p);
        benchmark::DoNotOptimize(counts.events);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(xml_parse_expat)->Unit(benchmark::kMillisecond);
// One element with 40 000 attributes in the benchmark's order: the builder's duplicate check must
// not cost more in one order than in another.
constexpr int many_attributes = 40000;

const std::string& many_attributes_document(int order)
{
    return qor_bench::made_once_per_order<std::string>(order, many_attributes,
                                                       [](const std::vector<std::string>& keys) {
                                                           // With six-character keys such as k00042 each
                                                           // attribute takes 11 bytes, so 40 000 of them with
                                                           // the opening and closing marks make 440 004 bytes.
                                                           std::string text = "<e";
                                                           for (const std::string& key : keys)
                                                               text += " " + key + "=\"v\"";
                                                           return text + "/>";
                                                       });
}

void xml_attributes_qor(benchmark::State& state)
{
    // The size check matters as much as the parse result: a tree that had lost attributes would
    // otherwise count as a good run.
    qor_bench::build_in_order(state, many_attributes_document, many_attributes, [](const std::string& text) {
        qor::xml::tree t;
        return t.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))) &&
               t.attributes.size() == many_attributes;
    });
}
// The arguments 0, 1 and 2 are the key_order values ascending, shuffled and descending.
BENCHMARK(xml_attributes_qor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Outlives the parser, so the benchmark can still read it after XML_ParserFree.
int expat_attribute_count = 0;

void XMLCALL expat_count_attributes(void*, const XML_Char*, const XML_Char** attributes)
{
    expat_attribute_count = 0;
    // The array alternates names and values and ends with a null name. With two attributes the
    // names are at 0 and 2 and the null at 4, so the count stops at 2.
    while (attributes[2 * expat_attribute_count])
        ++expat_attribute_count;
}

// expat checks attributes for repeats as well.
void xml_attributes_expat(benchmark::State& state)
{
    qor_bench::build_in_order(state, many_attributes_document, many_attributes, [](const std::string& text) {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetStartElementHandler(p, expat_count_attributes);
        const bool parsed = XML_Parse(p, text.data(), int(text.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(p);
        // Testing parsed first keeps a count left by an earlier run from passing for this one when
        // the parse fails before the start tag.
        return parsed && expat_attribute_count == many_attributes;
    });
}
BENCHMARK(xml_attributes_expat)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
} // namespace
