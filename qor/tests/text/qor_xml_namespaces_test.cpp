/*
 * Checks two rewrites of XML namespace prefixes: normalizing names to a table that maps URIs to
 * prefixes, and stripping element prefixes in favour of default namespaces. Small documents pin
 * the exact written result, and seeded random trees are then judged by lxml or by a second route
 * through the library. The lxml tests write documents and a JSON index to a temporary folder, run
 * a script over them and expect it to count no failures. Reused normalizer and scope objects, and
 * the direct stripped writer, must match what separate work on a copy gives.
 */
#include "core/qor_array_map.h"
#include "qor_test_child.h"
#include "qor_test_support.h"
#include "text/qor_xml_namespace_scope.h"
#include "text/qor_xml_namespaces.h"
#include "text/qor_xml_tree.h"
#include "text/qor_xml_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::xml::tree;
using table = qor::array_map<qor::string, qor::string>;

std::string str(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

array_const_ref<char> view(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// A failed parse is only reported here: ASSERT_TRUE needs a function that returns void, and this
// one returns the tree.
tree parsed(const std::string& xml)
{
    tree t;
    EXPECT_TRUE(t.parse(view(xml))) << xml;
    return t;
}

const char* const pidf = "urn:ietf:params:xml:ns:pidf";
const char* const rpid = "urn:ietf:params:xml:ns:pidf:rpid";

TEST(XmlNamespaces, NormalizeToTheReadersPrefixes)
{
    struct row
    {
        table prefixes;
        std::string in;
        std::string out;
    };
    const table presence = {{pidf, "pidf"}, {rpid, "rpid"}};
    // An empty prefix makes the namespace the default one, so "p:k" becomes "k". In the last row
    // that meets an attribute already named k, which keeps its place and takes the later value 2.
    const table bare_pidf = {{pidf, ""}};
    const table numbered = {{"urn:one", "one"}, {"urn:two", "two"}};
    const std::vector<row> rows = {
        {presence,
         "<presence xmlns='urn:ietf:params:xml:ns:pidf'><r:activities xmlns:r='urn:ietf:params:xml:ns:pidf:rpid'/>"
         "</presence>",
         "<pidf:presence xmlns:pidf=\"urn:ietf:params:xml:ns:pidf\"><rpid:activities "
         "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\"/></pidf:presence>"},
        {bare_pidf, "<p:presence xmlns:p='urn:ietf:params:xml:ns:pidf'><p:tuple/></p:presence>",
         "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"><tuple/></presence>"},
        // A namespace outside the table is named by its URI, and its declaration goes.
        {presence, "<x:a xmlns:x='urn:example'><x:b/></x:a>", "<urn:example:a><urn:example:b/></urn:example:a>"},
        {presence, "<a><b k='1'/></a>", "<a><b k=\"1\"/></a>"},
        {presence, "<q:a q:k='1'/>", "<q:a q:k=\"1\"/>"},
        {presence, "<:a/>", "<:a/>"},
        // Prefixed attributes follow their namespace; unprefixed ones keep their names.
        {numbered, "<a xmlns:p='urn:one' p:k='1' k2='2' xmlns:q='urn:none' q:k3='3'/>",
         "<a one:k=\"1\" k2=\"2\" urn:none:k3=\"3\" xmlns:one=\"urn:one\"/>"},
        // Declarations come back in the order in which they stood.
        {numbered, "<a xmlns:q='urn:two' xmlns:p='urn:one' xmlns:r='urn:two'/>",
         "<a xmlns:two=\"urn:two\" xmlns:one=\"urn:one\"/>"},
        // An empty default namespace undeclares the one outside.
        {numbered, "<a xmlns='urn:one'><b xmlns=''><c/></b><d/></a>",
         "<one:a xmlns:one=\"urn:one\"><b><c/></b><one:d/></one:a>"},
        // An inner declaration of a prefix hides the outer one.
        {numbered, "<p:a xmlns:p='urn:one'><p:b xmlns:p='urn:two'/><p:c/></p:a>",
         "<one:a xmlns:one=\"urn:one\"><two:b xmlns:two=\"urn:two\"/><one:c/></one:a>"},
        // Two prefixes of one namespace name one attribute: the first place takes the later value.
        {presence, "<r xmlns:a=\"urn:u\" xmlns:b=\"urn:u\"><e a:x=\"1\" b:x=\"2\"/></r>", "<r><e urn:u:x=\"2\"/></r>"},
        {numbered, "<r xmlns:a='urn:one' xmlns:b='urn:one'><e b:x='1' k='0' a:x='2' b:x2='3' a:x2='4'/></r>",
         "<r xmlns:one=\"urn:one\"><e one:x=\"2\" k=\"0\" one:x2=\"4\"/></r>"},
        {bare_pidf, "<p:a xmlns:p='urn:ietf:params:xml:ns:pidf' k='1' p:k='2'/>",
         "<a k=\"2\" xmlns=\"urn:ietf:params:xml:ns:pidf\"/>"},
    };
    for (const row& r : rows) {
        tree t = parsed(r.in);
        t.normalize_namespaces(r.prefixes);
        // Written text is compared, so the order of attributes and declarations counts as well as
        // the names.
        EXPECT_EQ(str(t.to_string(true)), r.out) << r.in;
    }
}

// An element whose prefix is declared loses it and gets an xmlns only where the default it
// inherits differs: in the first row a declares urn:s, and b inside it needs nothing. Attributes
// keep their prefixes, because a default namespace does not apply to them. An undeclared prefix
// such as q has no URI to put in its place and stays.
TEST(XmlNamespaces, StripElementPrefixes)
{
    struct row
    {
        std::string in;
        std::string out;
    };
    const std::vector<row> rows = {
        {"<s:a xmlns:s='urn:s'><s:b/></s:a>", "<a xmlns=\"urn:s\"><b/></a>"},
        {"<a xmlns='jabber:client'><x:b xmlns:x='urn:x' y:k='1' xmlns:y='urn:y'><x:c/><d xmlns='urn:d'/></x:b></a>",
         "<a xmlns=\"jabber:client\"><b y:k=\"1\" xmlns=\"urn:x\" xmlns:y=\"urn:y\"><c/><d xmlns=\"urn:d\"/></b></a>"},
        {"<q:a><q:b/></q:a>", "<q:a><q:b/></q:a>"},
        // A prefix that an attribute keeps stays declared; unprefixed attributes are in no namespace.
        {"<x:a xmlns:x='urn:x' x:k='1'/>", "<a x:k=\"1\" xmlns=\"urn:x\" xmlns:x=\"urn:x\"/>"},
        {"<s:a xmlns:s='urn:a' xmlns='urn:z' k='1'/>", "<a k=\"1\" xmlns=\"urn:a\"/>"},
        // An element in no namespace is not captured by its parent's new default namespace.
        {"<s:a xmlns:s='urn:s'><b/></s:a>", "<a xmlns=\"urn:s\"><b xmlns=\"\"/></a>"},
        {"<a xmlns='urn:s'><b xmlns=''><c xmlns='urn:s'/></b></a>",
         "<a xmlns=\"urn:s\"><b xmlns=\"\"><c xmlns=\"urn:s\"/></b></a>"},
        {"<a xmlns='urn:s'><:b/></a>", "<a xmlns=\"urn:s\"><:b/></a>"},
    };
    for (const row& r : rows) {
        tree t = parsed(r.in);
        t.strip_element_prefixes();
        EXPECT_EQ(str(t.to_string(true)), r.out) << r.in;
    }
}

// Random documents whose prefixes and default namespaces are declared, redeclared and undeclared.
class namespaced_corpus
{
public:
    // One engine serves all calls, so a document depends on the seed and on everything drawn
    // before it.
    explicit namespaced_corpus(uint32_t seed) : m_random(seed) {}

    // scope: prefix ("" the default) to URI ("" undeclared).
    tree make(int32_t depth, std::map<std::string, std::string> scope)
    {
        static const char* const uris[] = {"urn:t:one", "urn:t:two", "urn:x:other", "http://example.com/ns"};
        static const char* const prefixes[] = {"", "a", "b", "c"};
        std::vector<std::pair<std::string, std::string>> attributes;
        // Keyed by prefix, so a second draw of the same prefix replaces the first; declaring it
        // twice on one element would be a duplicate attribute and not well-formed.
        std::map<std::string, std::string> declared;
        const int32_t declarations = pick(0, 2);
        for (int32_t i = 0; i < declarations; ++i) {
            const std::string prefix = prefixes[pick(0, 3)];
            // Only the default namespace is ever undeclared, in about one of five of its draws,
            // since the namespace rules for XML 1.0 forbid an empty URI for a prefix.
            const bool undeclare = prefix.empty() && pick(0, 4) == 0;
            declared[prefix] = undeclare ? "" : uris[pick(0, 3)];
        }
        for (const auto& [prefix, uri] : declared) {
            attributes.emplace_back(prefix.empty() ? "xmlns" : "xmlns:" + prefix, uri);
            // scope is this call's own copy, so the change reaches the element and its descendants
            // but not its siblings.
            scope[prefix] = uri;
        }
        // Gathered after the declarations were merged in, so an element may use a prefix that it
        // declares itself, and no name gets a prefix without a URI.
        std::vector<std::string> bound;
        for (const auto& [prefix, uri] : scope)
            if (!prefix.empty())
                bound.push_back(prefix);
        // Gives the plain local name when nothing is bound and in about a third of the other
        // cases; otherwise it puts a bound prefix in front.
        const auto qualified = [&](const std::string& local) {
            return bound.empty() || pick(0, 2) == 0 ? local
                                                    : bound[size_t(pick(0, int32_t(bound.size()) - 1))] + ":" + local;
        };
        // The local names k0, k1 and k2 differ, so two attributes cannot share both namespace and
        // local name even if their prefixes have the same URI. XML namespaces forbid that, and
        // lxml would refuse the document.
        const int32_t plain = pick(0, 3);
        for (int32_t i = 0; i < plain; ++i)
            attributes.emplace_back(qualified("k" + std::to_string(i)), std::to_string(i));
        // Mixes declarations with the attributes that use them, so a prefix can stand in the start
        // tag before its xmlns.
        std::shuffle(attributes.begin(), attributes.end(), m_random);

        tree t(qor::stable_string::intern(view(qualified("e" + std::to_string(pick(0, 9))))));
        for (const auto& [key, value] : attributes)
            t.attributes[view(key)] = view(value);
        // depth falls by one per level and ends the recursion: make(3, {}) builds at most four
        // levels of elements.
        if (depth > 0) {
            const int32_t children = pick(0, 3);
            for (int32_t i = 0; i < children; ++i)
                t.children.add(make(depth - 1, scope));
        }
        return t;
    }

private:
    int32_t pick(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(m_random); }

    std::mt19937 m_random;
};

// Elements in document order: [name, [attribute names other than declarations]].
void record(const tree& t, std::string& out)
{
    // Reads the last character of out, so the caller has to start it with "["; right after a "["
    // no comma is due. Names go in without JSON escaping, which the characters used by the corpus
    // do not need.
    out += (out.back() == '[' ? "" : ",") + ("[\"" + str(t.name) + "\",[");
    const char* comma = "";
    for (const qor::xml::attribute& a : t.attributes) {
        const std::string key = str(a.key);
        // lxml does not list declarations in attrib, so they are left out here to make the lists
        // comparable.
        if (key == "xmlns" || key.starts_with("xmlns:"))
            continue;
        out += comma + ("\"" + key + "\"");
        comma = ",";
    }
    out += "]]";
    // Children follow their parent, which is the order in which lxml's iter() walks a document.
    for (const tree& child : t.children)
        record(child, out);
}

// lxml's resolved names under the same table: the wanted prefix, none, or the URI itself.
const char* const resolve_script = R"(
import json, sys
from lxml import etree

cases = json.load(open(sys.argv[1]))
table = cases['table']
def name(qualified):
    q = etree.QName(qualified)
    if q.namespace is None or table.get(q.namespace) == '':
        return q.localname
    return table.get(q.namespace, q.namespace) + ':' + q.localname

failures = 0
for case in cases['documents']:
    got = [[name(e.tag), [name(k) for k in e.attrib]] for e in etree.parse(case['file']).getroot().iter()]
    if got != case['elements']:
        failures += 1
        if failures < 5:
            print(case['file'], got, case['elements'])
print('failures', failures)
)";

TEST(XmlNamespaces, NormalizeAgreesWithLxml)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // The same table is written again as JSON for the script further down, and the two must stay
    // equal.
    const table prefixes = {{"urn:t:one", "one"}, {"urn:t:two", ""}};
    namespaced_corpus random(7);
    std::string documents = "[";
    for (int32_t i = 0; i < 300; ++i) {
        tree t = random.make(3, {});
        const std::string file = folder.path("ns" + std::to_string(i) + ".xml");
        // Written before the tree is normalized: lxml has to resolve the names of the original,
        // while the tree supplies the names to be checked.
        qor::test::write_file(file, str(t.to_string(true)));
        t.normalize_namespaces(prefixes);
        std::string elements = "[";
        record(t, elements);
        documents += (documents.size() > 1 ? "," : "") + ("{\"file\":\"" + file + "\",\"elements\":" + elements + "]}");
    }
    folder.write("cases.json",
                 "{\"table\":{\"urn:t:one\":\"one\",\"urn:t:two\":\"\"},\"documents\":" + documents + "]}");
    std::string output;
    ASSERT_TRUE(qor::test::run_python(output, resolve_script, {folder.path("cases.json")}, folder));
    // The script prints up to four mismatches ahead of the count, so a failing comparison shows
    // them.
    EXPECT_EQ(output, "failures 0\n");
}
// A normalizer and a writer's scope kept over many trees, the normalizer's slots taken and retaken by names in
// other namespaces and the scope refreshed once a tree has declared many prefixes, give each tree what a walk
// of its own gives.
TEST(XmlNamespaces, KeptNormalizersAndWriterScopesTreatEachTreeAsItsOwnWalkDoes)
{
    const table prefixes = {{"urn:t:one", "one"}, {"urn:t:two", ""}};
    for (const int32_t slots : {1, 3, qor::xml::namespace_normalizer::stream_slots}) {
        namespaced_corpus random(uint32_t(11 + slots));
        qor::xml::namespace_normalizer kept(prefixes, slots);
        qor::xml::namespace_scope scope;
        for (int32_t i = 0; i < 200; ++i) {
            tree t = random.make(3, {});
            // Trees 49, 99, 149 and 199 get 40 more children, each declaring a prefix of its own:
            // p0 is bound to urn:p0, and so on up to p39.
            if (i % 50 == 49)
                for (int32_t p = 0; p < 40; ++p)
                    t.children.add(qor::stable_string::intern(view("p" + std::to_string(p) + ":e")))
                        .attributes[view("xmlns:p" + std::to_string(p))] = view("urn:p" + std::to_string(p));
            qor::string written;
            qor::xml::append_stripped_pretty(written, t, 2, 0, true, scope);
            // The writer is checked first, while t still has its own prefixes, since
            // kept.normalize changes t below. The first difference ends the test, as the trees
            // after it share the same scope.
            ASSERT_EQ(str(written), str(qor::xml::to_stripped_pretty_string(t, 2, 0, true))) << i;
            // Copied ahead of kept.normalize(t), so that both normalizers start from the same
            // tree.
            tree alone(t);
            alone.normalize_namespaces(prefixes);
            kept.normalize(t);
            ASSERT_EQ(str(t.to_string(true)), str(alone.to_string(true))) << "slots " << slots << ", tree " << i;
        }
    }
}

// lxml's resolved names of every element and attribute must survive the rewrite.
const char* const same_names_script = R"(
import json, sys
from lxml import etree

def names(f):
    try:
        return [[e.tag, list(e.attrib)] for e in etree.parse(f).getroot().iter()]
    except etree.XMLSyntaxError as e:
        return str(e)
failures = 0
for before, after in json.load(open(sys.argv[1])):
    if names(before) != names(after):
        failures += 1
        if failures < 5:
            print(open(before).read(), open(after).read(), names(before), names(after))
print('failures', failures)
)";

// lxml names an element by URI and local name, so a changed prefix goes unnoticed but a changed
// namespace does not. A document that fails to parse gives its error text in place of names, which
// exposes a rewrite that broke the syntax.
TEST(XmlNamespaces, StripKeepsLxmlsResolvedNames)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    namespaced_corpus random(11);
    std::string pairs = "[";
    for (int32_t i = 0; i < 300; ++i) {
        tree t = random.make(3, {});
        const std::string before = folder.path("before" + std::to_string(i) + ".xml");
        const std::string after = folder.path("after" + std::to_string(i) + ".xml");
        // This file has to be written first, since stripping changes the tree itself.
        qor::test::write_file(before, str(t.to_string(true)));
        t.strip_element_prefixes();
        qor::test::write_file(after, str(t.to_string(true)));
        pairs += (pairs.size() > 1 ? "," : "") + ("[\"" + before + "\",\"" + after + "\"]");
    }
    folder.write("cases.json", pairs + "]");
    std::string output;
    ASSERT_TRUE(qor::test::run_python(output, same_names_script, {folder.path("cases.json")}, folder));
    EXPECT_EQ(output, "failures 0\n");
}
// The stripped form written straight from the tree is the one stripping a copy and writing it gives, and the
// tree stays as it was.
TEST(XmlNamespaces, TheStrippedFormIsWrittenAsAStrippedCopyWouldBe)
{
    std::vector<tree> documents;
    for (const char* in : {
             "<s:a xmlns:s='urn:s'><s:b/></s:a>",
             "<a xmlns='jabber:client'><x:b xmlns:x='urn:x' y:k='1' xmlns:y='urn:y'><x:c/><d xmlns='urn:d'/></x:b></a>",
             "<q:a><q:b xmlns:q='urn:q'/></q:a>",
             "<x:a xmlns:x='urn:x' x:k='1'/>",
             "<s:a xmlns:s='urn:a' xmlns='urn:z' k='1'/>",
             "<s:a xmlns:s='urn:s'><b>some &amp; text</b></s:a>",
             "<a xmlns='urn:s'><b xmlns=''><c xmlns='urn:s'/></b></a>",
             "<a xmlns='urn:s'><:b/></a>",
             "<p: xmlns:p='urn:p'/>",
             "<p: xmlns:p=''/>",
             "<a xmlns:y='urn:y' xmlns:z='urn:y' y:k='1' z:k='2' b:c='3'/>",
             // Long enough to wrap its attributes, with text beside children.
             "<r:iq xmlns:r='urn:a-rather-long-namespace-name' r:id='1234567890' type='set'>text<r:q "
             "xmlns:r='urn:another-rather-long-namespace-name' key='a value that is long'/></r:iq>",
         })
        documents.push_back(parsed(in));
    namespaced_corpus random(23);
    for (int32_t i = 0; i < 300; ++i) {
        documents.push_back(random.make(3, {}));
        // One document in three gets text with a "<", which has to be escaped on writing, beside
        // any children it has.
        if (i % 3 == 0)
            documents.back().text = qor::stable_string::intern("t<");
    }
    // Adds one child to the last document as resize creates it, not as the parser or the generator
    // would.
    documents.back().children.resize(documents.back().children.size() + 1);
    for (const tree& t : documents)
        for (const bool self_closing : {true, false})
            for (const int32_t level : {0, 3}) {
                // before is what t must still equal after the direct writing. The copy takes the
                // stripping, so the two routes start from one tree.
                const tree before = t;
                tree copy = t;
                copy.strip_element_prefixes();
                // Each document is compared four times, with self_closing on and off and starting
                // at level 0 and level 3. The texts must be equal to the character, so line
                // wrapping has to agree too.
                EXPECT_EQ(str(qor::xml::to_stripped_pretty_string(t, 2, level, self_closing)),
                          str(copy.to_pretty_string(2, level, self_closing)))
                    << str(t.to_string(true));
                EXPECT_TRUE(t == before);
            }
}
} // namespace
