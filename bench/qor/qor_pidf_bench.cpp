/*
 * Times the reading of one 4 KiB presence document in two ways: qor's XML tree followed by its
 * presence reader, and a libxml2 tree followed by a hand-written walk. Both take the same cached
 * text and sample one shared heap counter before the loop, from which the allocations per
 * iteration are worked out afterwards. libxml2 reports to that counter through allocator hooks
 * that have to be installed before its first parse. A third benchmark sets parse plus read against
 * the parse alone on a much larger text, to show how the read's cost grows with the input.
 */
#include "core/qor_auto_ptr.h"
#include "protocols/qor_pidf.h"
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"
#include "qor_test_pidf_flood.h"
#include "text/qor_xml_tree.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <malloc.h>

namespace
{
// A presence document of 4 KiB as a presence server sends it: three tuples, one person with activities and
// mood, two devices, a note padded to the size.
const std::string& document()
{
    // Built once, on the first call, and shared by reference from then on, so views into it stay
    // valid for the whole run.
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"\n"
                          "    xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\"\n"
                          "    xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\"\n"
                          "    xmlns:c=\"urn:ietf:params:xml:ns:pidf:cipid\"\n"
                          "    xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\"\n"
                          "    entity=\"sip:alice@example.com\">\n";
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i);
            // The digit keeps ids, device URNs and timestamps distinct between tuples, and the two
            // conditions vary the values: tuple 2 is the closed one and tuple 1 the one with
            // video.
            out += "  <tuple id=\"t" + n +
                   "\">\n"
                   "    <status><basic>" +
                   (i == 2 ? "closed" : "open") +
                   "</basic></status>\n"
                   "    <dm:deviceID>urn:uuid:d" +
                   n +
                   "a9f3c2-5e4b-4c1d-9a0e-1f2e3d4c5b6a</dm:deviceID>\n"
                   "    <caps:servcaps>\n"
                   "      <caps:audio>true</caps:audio>\n"
                   "      <caps:video>" +
                   (i == 1 ? "true" : "false") +
                   "</caps:video>\n"
                   "      <caps:message>true</caps:message>\n"
                   "      <caps:methods><caps:supported><caps:INVITE/><caps:MESSAGE/><caps:SUBSCRIBE/>"
                   "</caps:supported></caps:methods>\n"
                   "    </caps:servcaps>\n"
                   "    <contact priority=\"0." +
                   n + "\">sip:alice@192.0.2." + n +
                   ":5060;transport=tls</contact>\n"
                   "    <note xml:lang=\"en\">Device " +
                   n +
                   " of Alice &amp; Co</note>\n"
                   "    <timestamp>2024-05-01T10:0" +
                   n +
                   ":00.000Z</timestamp>\n"
                   "  </tuple>\n";
        }
        out += "  <dm:person id=\"p1\">\n"
               "    <c:display-name xml:lang=\"en\">Alice Example</c:display-name>\n"
               "    <rpid:activities from=\"2024-05-01T09:00:00+02:00\" until=\"2024-05-01T18:00:00+02:00\">\n"
               "      <rpid:note>Quarterly review</rpid:note>\n"
               "      <rpid:meeting/><rpid:on-the-phone/><rpid:other>presenting</rpid:other>\n"
               "    </rpid:activities>\n"
               "    <rpid:mood><rpid:happy/><rpid:other>focused</rpid:other></rpid:mood>\n"
               "    <rpid:status-icon>https://example.com/icons/alice-busy.png</rpid:status-icon>\n"
               "    <rpid:place-type><rpid:office/></rpid:place-type>\n"
               "    <dm:note>In the office until six</dm:note>\n"
               "    <dm:timestamp>2024-05-01T10:00:00.000Z</dm:timestamp>\n"
               "  </dm:person>\n";
        for (int i = 1; i <= 2; ++i) {
            const std::string n = std::to_string(i);
            out += "  <dm:device id=\"dev" + n +
                   "\">\n"
                   "    <dm:deviceID>urn:uuid:d" +
                   n +
                   "a9f3c2-5e4b-4c1d-9a0e-1f2e3d4c5b6a</dm:deviceID>\n"
                   "    <dm:note>" +
                   (i == 1 ? "Desk phone" : "Laptop") +
                   "</dm:note>\n"
                   "    <dm:timestamp>2024-05-01T10:00:00.000Z</dm:timestamp>\n"
                   "  </dm:device>\n";
        }
        const std::string end = "</note>\n</presence>\n";
        out += "  <note xml:lang=\"en\">";
        // The subtraction is unsigned, so the text before it must not exceed 4096 less the 20
        // bytes of the closing tags, that is 4076; beyond that it wraps to a huge count and append
        // throws. With 3900 bytes written, 176 are padded and the total is 3900 + 176 + 20 = 4096.
        out.append(4096 - out.size() - end.size(), 'x');
        return out + end;
    }();
    return text;
}

// Call it after the loop with a counter value read before it: 1200 new allocations over 100
// iterations give 12. A run that was skipped has zero iterations and divides by 1 instead.
double allocations_per_iteration(const benchmark::State& state, int64_t before)
{
    return double(qor_bench::heap_allocations.load() - before) /
           double(state.iterations() > 0 ? state.iterations() : 1);
}

void pidf_read_qor(benchmark::State& state)
{
    // Fetched before the counter is sampled, so that building the text on first use is not charged
    // to the reader.
    const std::string& text = document();
    int64_t tuples = 0;
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state) {
        // Both objects live inside the loop, which puts their construction and destruction into
        // the measured time. The presence is declared second and therefore destroyed first, while
        // the tree pointer still exists.
        qor::auto_ptr<qor::xml::tree> source(new qor::xml::tree());
        qor::pidf::presence presence;
        // The order of the operands matters: the presence reader runs only on a tree whose parse
        // succeeded.
        if (!source->parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))) || !presence.read(source))
            state.SkipWithError("read failed");
        // Three per iteration for this document; the sum gives the loop a result that
        // DoNotOptimize can keep alive.
        tuples += presence.tuples.size();
    }
    benchmark::DoNotOptimize(tuples);
    state.counters["allocations"] = allocations_per_iteration(state, before);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(pidf_read_qor);

constexpr const char* pidf_ns = "urn:ietf:params:xml:ns:pidf";
constexpr const char* dm_ns = "urn:ietf:params:xml:ns:pidf:data-model";
constexpr const char* rpid_ns = "urn:ietf:params:xml:ns:pidf:rpid";
constexpr const char* cipid_ns = "urn:ietf:params:xml:ns:pidf:cipid";

// Compares the namespace URI and not the prefix, because the plain note, dm:note and rpid:note all
// have the local name "note" in the tree. The type and ns tests come first: whitespace between
// elements is a text node, and an element outside any namespace has a null ns.
bool is(const xmlNode* node, const char* ns, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->ns &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// What the reader would copy out of the tree: the length stands for the copy.
int64_t take(xmlChar* text)
{
    // Takes ownership of the string, which libxml2 allocates for the caller, so the length has to
    // be read before the free. A missing attribute arrives as null and counts as 0.
    const int64_t length = text ? int64_t(std::strlen(reinterpret_cast<const char*>(text))) : 0;
    xmlFree(text);
    return length;
}

// xmlGetProp matches the local name whatever the attribute's namespace, which is how "lang" finds
// xml:lang.
int64_t property(const xmlNode* node, const char* name)
{
    return take(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

// The content is the text of all descendants joined together with entities resolved, so "&amp;"
// counts as one character.
int64_t content(const xmlNode* node)
{
    return take(xmlNodeGetContent(node));
}

// For the first tuple's note this is 2 for "en" plus 22 for "Device 1 of Alice & Co", 24 in all.
int64_t notes(const xmlNode* node)
{
    return property(node, "lang") + content(node);
}

// The same elements and attributes that the qor reader takes, found by namespace and name.
int64_t walk(const xmlNode* root)
{
    // The sum mixes text lengths with element counts; it serves only to make every lookup
    // contribute to a result that is used.
    int64_t sum = property(root, "entity");
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (is(child, pidf_ns, "tuple")) {
            sum += property(child, "id");
            for (const xmlNode* t = child->children; t; t = t->next) {
                if (is(t, pidf_ns, "status")) {
                    for (const xmlNode* s = t->children; s; s = s->next)
                        if (is(s, pidf_ns, "basic"))
                            sum += content(s);
                } else if (is(t, pidf_ns, "contact")) {
                    sum += property(t, "priority") + content(t);
                } else if (is(t, pidf_ns, "note")) {
                    sum += notes(t);
                } else if (is(t, pidf_ns, "timestamp") || is(t, dm_ns, "deviceID")) {
                    sum += content(t);
                } else if (is(t, "urn:ietf:params:xml:ns:pidf:caps", "servcaps")) {
                    // Counts the direct child elements without reading their text: audio, video,
                    // message and methods give 4 per tuple, and the whitespace nodes between them
                    // add 0.
                    for (const xmlNode* c = t->children; c; c = c->next)
                        sum += c->type == XML_ELEMENT_NODE;
                }
            }
        } else if (is(child, dm_ns, "person")) {
            sum += property(child, "id");
            for (const xmlNode* p = child->children; p; p = p->next) {
                if (is(p, rpid_ns, "activities") || is(p, rpid_ns, "mood")) {
                    // Attributes that are absent add 0, so the activities element gives 25 + 25
                    // for its two times and the mood element nothing.
                    sum += property(p, "id") + property(p, "from") + property(p, "until");
                    for (const xmlNode* v = p->children; v; v = v->next) {
                        // The note and other elements are tested first because their value is
                        // their text. For the remaining elements the name itself is the value:
                        // meeting adds 7 and on-the-phone 12, while other adds 10 for
                        // "presenting".
                        if (is(v, rpid_ns, "note"))
                            sum += notes(v);
                        else if (is(v, rpid_ns, "other"))
                            sum += content(v);
                        else if (v->type == XML_ELEMENT_NODE)
                            sum += int64_t(std::strlen(reinterpret_cast<const char*>(v->name)));
                    }
                } else if (is(p, cipid_ns, "display-name") || is(p, dm_ns, "note")) {
                    sum += notes(p);
                } else if (is(p, rpid_ns, "status-icon") || is(p, dm_ns, "timestamp")) {
                    sum += content(p);
                }
            }
        } else if (is(child, dm_ns, "device")) {
            sum += property(child, "id");
            for (const xmlNode* d = child->children; d; d = d->next) {
                if (is(d, dm_ns, "deviceID") || is(d, dm_ns, "timestamp"))
                    sum += content(d);
                else if (is(d, dm_ns, "note"))
                    sum += notes(d);
            }
        } else if (is(child, pidf_ns, "note")) {
            sum += notes(child);
        }
    }
    return sum;
}

// libxml2's blocks go through the benchmarks' heap counters too, so that both sides pay for counting.
void* counted_malloc(size_t size)
{
    return qor_bench::counted(std::malloc(size));
}

void* counted_realloc(void* block, size_t size)
{
    // The old size has to be asked for before realloc, since the old pointer may no longer be used
    // once the block has moved. A null block makes realloc act as malloc and has no old size.
    const int64_t old_size = block ? int64_t(malloc_usable_size(block)) : 0;
    void* moved = std::realloc(block, size);
    // When realloc fails the old block is still allocated, so the byte counter must stay as it is.
    if (moved) {
        qor_bench::heap_bytes.fetch_sub(old_size, std::memory_order_relaxed);
        qor_bench::counted(moved);
    }
    return moved;
}

char* counted_strdup(const char* text)
{
    // The size includes the terminating zero, and the copy goes through counted_malloc because
    // libxml2 releases it with the same hook as its other blocks.
    const size_t size = std::strlen(text) + 1;
    void* copy = counted_malloc(size);
    return copy ? static_cast<char*>(std::memcpy(copy, text, size)) : nullptr;
}

// The reference: libxml2's tree and a walk over it by namespace and name.
void pidf_read_libxml2(benchmark::State& state)
{
    // A static, so the hooks are installed once however often the benchmark is entered. They must
    // be in place before libxml2 allocates, or a block from one allocator would be released
    // through the other's free function.
    static const bool counted = xmlMemSetup(qor_bench::uncounted, counted_malloc, counted_realloc, counted_strdup) == 0;
    if (!counted)
        state.SkipWithError("xmlMemSetup failed");
    const std::string& text = document();
    int64_t sum = 0;
    const int64_t before = qor_bench::heap_allocations.load();
    for (auto _ : state) {
        // The null arguments give no base URL and leave the encoding to the XML declaration; NONET
        // keeps the parser from fetching anything over the network.
        xmlDoc* doc = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        const xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
        // A failed parse leaves doc and root null, and the null test keeps it away from is(). The
        // xmlFreeDoc below accepts null as well.
        if (!root || !is(root, pidf_ns, "presence"))
            state.SkipWithError("read failed");
        else
            sum += walk(root);
        xmlFreeDoc(doc);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocations"] = allocations_per_iteration(state, before);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(pidf_read_libxml2);

// A 3 MiB document made of namespace declarations, as a hostile NOTIFY body may be: the parse and the presence
// read against the parse alone, so the read costs at most as much as the parse (a ratio of 0.5 or more).
void pidf_declaration_flood_vs_parse(benchmark::State& state)
{
    // Kept static because the function may be entered several times while the iteration count is
    // being found; the 3145728 bytes are generated once.
    static const std::string text = qor_test::pidf_declaration_flood(3 << 20);
    const qor::array_const_ref<char> bytes(text.data(), int32_t(text.size()));
    bool failed = false;
    // With a parse of 10 ms, a read of another 10 ms makes our side 20 ms and the ratio 10 / 20 =
    // 0.5, the lowest that still meets the target.
    qor_bench::compare_with_anchor(
        state,
        [&] {
            qor::auto_ptr<qor::xml::tree> source(new qor::xml::tree());
            qor::pidf::presence presence;
            // Once failed is set, the rest of the expression is not evaluated, so later timings
            // mean nothing and the run is reported as an error at the end.
            failed = failed || !source->parse(bytes) || !presence.read(source) || presence.tuples.size() != 1;
        },
        [&] {
            qor::xml::tree source;
            failed = failed || !source.parse(bytes);
        },
        0.5);
    if (failed)
        state.SkipWithError("read failed");
}
BENCHMARK(pidf_declaration_flood_vs_parse)->Unit(benchmark::kMillisecond);
} // namespace
