/*
 * Checks the XML tree and the builder that makes it from parser events: parsing from memory, byte
 * sources and files, then copying, editing, searching, comparing and merging. Many checks turn a
 * tree into a short string with shape or names_of and compare that. A failed parse must leave its
 * target as it was. Walks are tried at depths where one call per level would exhaust the stack,
 * and elements move between trees and are released on other threads. The last test has expat, run
 * through Python, dump random documents and compares its output with the trees.
 */
#include "text/qor_xml_tree.h"
#include "text/qor_xml_tree_carving.h"

#include "core/qor_exception.h"
#include "files/qor_filesystem2_path.h"
#include "qor_test_child.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::auto_ptr;
using qor::stable_string;
using qor::xml::parser;
using qor::xml::tree;
using qor::xml::tree_builder;
using qor::xml::trees;

std::string std_string(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

array_const_ref<char> view(const std::string& text)
{
    // Only points into the string, which has to outlive the view. A temporary lasts to the end of
    // the full expression, which is enough for a call to parse.
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

stable_string interned(const char* text)
{
    return stable_string::intern(text);
}

// A compact picture of a tree: name[key=value;...]{text}(child,child).
std::string shape(const tree& t)
{
    // Calls itself for each child and so suits shallow trees only; the test with 100000 levels
    // compares with == instead.
    std::string out = std_string(t.name);
    if (!t.attributes.empty()) {
        out += "[";
        for (const qor::xml::attribute& a : t.attributes)
            out += std_string(a.key) + "=" + std_string(a.value) + ";";
        // Each attribute was written with a ";" behind it, and the last of these becomes the
        // closing bracket: "[x=1;y=2;" turns into "[x=1;y=2]". The children's last comma is
        // replaced the same way.
        out.back() = ']';
    }
    if (!t.text.empty())
        out += "{" + std_string(t.text) + "}";
    if (!t.children.empty()) {
        out += "(";
        for (const auto& child : t.children)
            out += shape(child) + ",";
        out.back() = ')';
    }
    return out;
}

// Joins the names without a separator, which stays readable because the tests that use it give
// children one-letter names: a, b and c read "abc".
std::string names_of(const trees& list)
{
    std::string out;
    for (const tree& child : list)
        out += std_string(child.name);
    return out;
}

// A failed parse is reported but does not end the test; the caller then goes on with an empty
// tree.
tree parsed(const std::string& text)
{
    tree t;
    EXPECT_TRUE(t.parse(view(text))) << text;
    return t;
}

// Hands out the bytes in chunks of the given sizes in turn; can raise on one read.
class chunked_source : public qor::deserializer
{
public:
    chunked_source(std::string data, std::vector<int32_t> sizes) : m_data(std::move(data)), m_sizes(std::move(sizes)) {}

    // Number of the read that raises, counted from 0. The default of -1 matches none.
    int32_t throw_on_read = -1;
    int32_t reads = 0;

    qor::seekable* seekable() override { return nullptr; }
    int32_t read(qor::array_ref<unsigned char> buffer) override
    {
        // Compares the number of this read and then raises the count, so reads - 1 below is the
        // same number again and picks the chunk size in turn.
        if (reads++ == throw_on_read)
            qor::throw_general_exception("read failed", QOR_LOCATION);
        const int32_t wanted = m_sizes[size_t(reads - 1) % m_sizes.size()];
        // The smallest of the chunk size, the room in the buffer and the bytes left, so neither
        // side is overrun. At the end of the data it is 0.
        const int32_t count = std::min({wanted, buffer.size(), int32_t(remaining())});
        std::memcpy(buffer.data(), m_data.data() + m_position, size_t(count));
        m_position += size_t(count);
        return count;
    }
    int64_t remaining() override { return int64_t(m_data.size() - m_position); }

private:
    std::string m_data;
    std::vector<int32_t> m_sizes;
    size_t m_position = 0;
};

// Text is trimmed at both ends, also where the white space was written as references: &#32;x&#32;
// gives x. In the last case the value &#xD800; ends in its own semicolon and shape adds another,
// hence the two in a row.
TEST(XmlTreeBuilder, TextAndAttributes)
{
    struct case_
    {
        const char* input;
        const char* shape;
    };
    const case_ cases[] = {
        {"<a>  </a>", "a"},
        {"<a> x </a>", "a{x}"},
        {"<a>\v\f\r\n x\ty \v\f</a>", "a{x\ty}"},
        {"<a x=\"1\" x=\"2\"/>", "a[x=2]"},
        {"<a x=\"1\" y=\"0\" x=\"2\"/>", "a[x=2;y=0]"},
        // Pieces around a child join; white space is skipped only while the element has no text.
        {"<p>a <b>x</b> c</p>", "p{a  c}(b{x})"},
        {"<p>\n  <b/>\n  tail\n</p>", "p{tail}(b)"},
        {"<p><b> </b> <c>y</c> z <d/>w</p>", "p{z w}(b,c{y},d)"},
        {"<r>1 &lt; 2<![CDATA[ <&> ]]></r>", "r{1 < 2 <&>}"},
        {"<r>&#32;x&#32;</r>", "r{x}"},
        {"<r a='&#xD800;' b='&#x20003C;'>&#xDFFF;&#x110000;</r>", "r[a=&#xD800;;b=&#x20003C;]{&#xDFFF;&#x110000;}"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(shape(parsed(c.input)), c.shape) << c.input;

    // Past the first few attributes of an element they are found through an index, with the same
    // result in any order: one entry per name at its first place, holding the last value.
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        // Twice as many names are drawn as there are different ones, so at least half of the draws
        // are repeats. Counts from 1 to 60 cover elements with few attributes as well as those
        // with many.
        const int count = 1 + int(random() % 60);
        std::vector<int> names;
        for (int i = 0; i < count * 2; ++i)
            names.push_back(int(random() % uint32_t(count)));
        std::string text = "<a>";
        // The same attributes go on two nested elements. While the inner one is read the outer one
        // is still open, and its entries must not be taken for those of the inner.
        for (int depth = 0; depth < 2; ++depth) {
            text += "<e";
            // The value is the position of the draw. Names 2, 0, 2 give k2='0' k0='1' k2='2', for
            // which the expected list is k2=2;k0=1.
            for (size_t i = 0; i < names.size(); ++i)
                text += " k" + std::to_string(names[i]) + "='" + std::to_string(i) + "'";
            text += ">";
        }
        text += "</e></e></a>";
        std::vector<int> first_order;
        // Names that were not drawn keep 0 here, which does no harm: only names in first_order are
        // looked up.
        std::vector<size_t> last(size_t(count), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            if (std::find(first_order.begin(), first_order.end(), names[i]) == first_order.end())
                first_order.push_back(names[i]);
            last[size_t(names[i])] = i;
        }
        std::string expected = "e[";
        for (const int name : first_order)
            expected += "k" + std::to_string(name) + "=" + std::to_string(last[size_t(name)]) + ";";
        expected.back() = ']';
        const tree t = parsed(text);
        EXPECT_EQ(shape(t.children[0].children[0]), expected) << text;
        EXPECT_EQ(shape(t.children[0]), expected + "(" + expected + ")") << text;
    }
}

TEST(XmlTreeBuilder, RefusalsFailTheParse)
{
    // The inputs fail for different reasons: no element, an element left open, end tags that do
    // not match, names of which one begins with the other, and errors of the lexer. The target
    // starts with a name, a text and a child so that a half-replaced tree would show in its shape.
    for (const char* input : {"", "no markup", "<a>", "<a><b></b>", "<a></b>", "<a><b></a></b>", "<a></ab>", "<ab></a>",
                              "< a/>", "<a x=1/>"}) {
        tree t(interned("old"), interned("kept"));
        t.children.add(interned("child"));
        EXPECT_FALSE(t.parse(input)) << input;
        EXPECT_EQ(shape(t), "old{kept}(child)") << input;
    }

    // Outside an element there is nothing to hold text or attributes; a second root is refused.
    tree_builder builder;
    EXPECT_FALSE(builder.on_char('x'));
    EXPECT_FALSE(builder.on_attribute("a", "b"));
    EXPECT_FALSE(builder.on_end_element());
    EXPECT_FALSE(builder.on_end_element_named("a"));
    EXPECT_TRUE(builder.on_start_element("a"));
    EXPECT_TRUE(builder.on_end_element());
    ASSERT_NE(builder.root(), nullptr);
    // The second root starts without a refusal and is turned down only when it ends; until then
    // and afterwards root() gives the first one.
    EXPECT_TRUE(builder.on_start_element("b"));
    EXPECT_FALSE(builder.on_end_element_named("b"));
    EXPECT_EQ(shape(*builder.root()), "a");
}

TEST(XmlTreeBuilder, RefusesNestingDeeperThanTheLimit)
{
    // The depth counts the root element: nested(2) gives "<e><e>x</e></e>".
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        text += "x";
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    tree t;
    ASSERT_TRUE(t.parse(view(nested(tree_builder::max_depth))));
    const tree* innermost = &t;
    // Starts at 1 because the root itself is the first level under the limit.
    int depth = 1;
    while (!innermost->children.empty()) {
        innermost = &innermost->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, tree_builder::max_depth);
    EXPECT_EQ(innermost->text, "x");
    // The deepest tree the builder makes can be copied, compared and destroyed.
    const tree copy(t);
    EXPECT_TRUE(copy == t);

    tree untouched;
    EXPECT_FALSE(untouched.parse(view(nested(tree_builder::max_depth + 1))));
    int32_t consumed = 0;
    // A million levels make about 7 million bytes. The count checked below shows that the parse
    // gives up near the front and does not read them all.
    const std::string hostile = nested(1000000);
    EXPECT_FALSE(untouched.parse(view(hostile), &consumed));
    // The refusal comes with the first name past the limit.
    EXPECT_EQ(consumed, 3 * (tree_builder::max_depth + 1));
    EXPECT_EQ(shape(untouched), "");
}

TEST(XmlTreeBuilder, ResetForgetsEverything)
{
    tree_builder builder;
    {
        // This parser goes away with a and b still open and a text begun, which leaves the builder
        // half way through a document.
        parser lexer(builder);
        EXPECT_TRUE(lexer.feed("<a><b>text"));
    }
    // Drops the open elements, so that c becomes a root of its own for the next parser.
    builder.reset();
    parser lexer(builder);
    EXPECT_TRUE(lexer.feed("<c>y</c>"));
    ASSERT_NE(builder.root(), nullptr);
    EXPECT_EQ(shape(*builder.root()), "c{y}");
    builder.reset();
    // After a reset there is no root, even though a whole document had been built.
    EXPECT_EQ(builder.root(), nullptr);
}

TEST(XmlTreeParse, ReplacesContentsAndReportsConsumedBytes)
{
    tree t(interned("old"));
    // An attribute from before the parse; it must be gone from the shape afterwards, since a parse
    // replaces the contents and does not add to them.
    t.attributes["k"] = "v";
    int32_t consumed = 0;
    const std::string document = "<?xml version=\"1.0\"?><!DOCTYPE a><!-- c --><a x='1'><b>t</b></a>";
    ASSERT_TRUE(t.parse(view(document + "  <more/>"), &consumed));
    EXPECT_EQ(consumed, int32_t(document.size()));
    EXPECT_EQ(shape(t), "a[x=1](b{t})");

    EXPECT_FALSE(t.parse("<a>", &consumed));
    // The count is written on failure as well: all 3 bytes were taken before the input ended with
    // the element open. The tree keeps what the parse before gave it.
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(shape(t), "a[x=1](b{t})");
}

TEST(XmlTreeParse, FromAByteSource)
{
    const std::string document = "<r a='&amp;&#x42;'>x<![CDATA[]]]]><b>y</b> &lt; z</r>";
    const tree whole = parsed(document);
    // One byte at a time cuts the input everywhere, 2, 3 and 7 cut references, tags and the CDATA
    // close at changing places, and the last two ask for more than the document holds. The first
    // entry names the vector type, which the braces behind it rely on.
    for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{1}, {2, 3}, {7}, {4096}, {5000}}) {
        chunked_source source(document + "<tail/>", sizes);
        tree t;
        ASSERT_TRUE(t.parse(source));
        EXPECT_TRUE(t == whole) << shape(t);
        // Bytes after the root element are read but ignored.
        EXPECT_EQ(source.remaining(), 0);
    }

    struct failing
    {
        const char* data;
        int32_t throw_on_read;
    };
    // In chunks of two, "<a>x</a>tail" arrives as "<a", ">x", "</" and "a>", so a raise on read 3
    // comes before the root element has closed. parse turns the exception into false and, as for
    // malformed data, keeps the old tree.
    for (const failing& f : {failing{"<a>x</a>", 0}, failing{"<a>x</a>", 1}, failing{"<a>x</a>tail", 3},
                             failing{"<a>x", -1}, failing{"<a></b>", -1}, failing{"", -1}}) {
        chunked_source source(f.data, {2});
        source.throw_on_read = f.throw_on_read;
        tree t(interned("kept"));
        EXPECT_FALSE(t.parse(source)) << f.data << f.throw_on_read;
        EXPECT_EQ(shape(t), "kept");
    }
}

TEST(XmlTreeParse, LoadsFiles)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    std::string big = "<list>";
    for (int i = 0; i < 2000; ++i)
        big += "<item n='" + std::to_string(i) + "'>text " + std::to_string(i) + "</item>";
    big += "</list>\n";
    folder.write("big.xml", big);
    folder.write("broken.xml", "<a><b></a>");

    auto path_of = [&](const char* name) {
        qor::filesystem2::path p;
        p.parse_utf8(view(folder.path(name)));
        return p;
    };
    tree t;
    ASSERT_TRUE(t.load_file(path_of("big.xml")));
    ASSERT_EQ(t.children.size(), 2000);
    EXPECT_EQ(t.children[1999].text, "text 1999");
    EXPECT_EQ(t.children[1234].attributes.get("n").value, "1234");

    tree kept(interned("kept"));
    EXPECT_FALSE(kept.load_file(path_of("broken.xml")));
    EXPECT_FALSE(kept.load_file(path_of("missing.xml")));
    // An empty name gives the path of the folder itself, which cannot be loaded as a document. The
    // path in the next check is empty altogether.
    EXPECT_FALSE(kept.load_file(path_of("")));
    EXPECT_FALSE(kept.load_file(qor::filesystem2::path()));
    EXPECT_EQ(shape(kept), "kept");
}

TEST(XmlTree, ConstructionCopyAndMove)
{
    const tree empty;
    EXPECT_TRUE(empty.name.empty() && empty.text.empty() && empty.children.empty() && empty.attributes.empty());
    EXPECT_TRUE(empty == tree::empty_tree());

    tree original = parsed("<a k='v'>t<b><c>d</c></b></a>");
    tree copy(original);
    EXPECT_TRUE(copy == original);
    // Deep: the children are new objects; the characters are shared.
    EXPECT_NE(&copy.children[0], &original.children[0]);
    EXPECT_EQ(copy.children[0].children[0].text.data(), original.children[0].children[0].text.data());
    // The text gets another string here and the shared characters are not written to, so the tree
    // copied from still reads d.
    copy.children[0].children[0].text = "changed";
    copy.attributes["k"] = "w";
    EXPECT_EQ(shape(original), "a[k=v]{t}(b(c{d}))");

    const auto_ptr<tree> cloned = original.clone();
    EXPECT_TRUE(*cloned == original);

    tree moved(std::move(copy));
    EXPECT_EQ(shape(moved), "a[k=w]{t}(b(c{changed}))");
    // Moving from a tree leaves it empty, with no name, text, attributes or children.
    EXPECT_EQ(shape(copy), "");

    tree assigned(interned("x"), interned("y"));
    assigned = original;
    EXPECT_TRUE(assigned == original);
    assigned = tree(interned("n"));
    EXPECT_EQ(shape(assigned), "n");
    // Exchanges the contents of the two trees: each must then have the shape the other had.
    assigned.swap(moved);
    EXPECT_EQ(shape(assigned), "a[k=w]{t}(b(c{changed}))");
    EXPECT_EQ(shape(moved), "n");
}

// A clone keeps its lists in slabs of its own: it outlives the source, grows past the room it was made with,
// shrinks, and ends on another thread, each list whole (the address sanitizer checks every block).
TEST(XmlTree, ClonesOutliveTheirSourceAndGrow)
{
    auto_ptr<tree> source(new tree(parsed("<m a='1' b='2'><h x='1'><v p='q'/></h><h/><body>text</body></m>")));
    // One clone is changed below and the other is only looked at again at the end, which would
    // show any list the two had in common.
    auto_ptr<tree> cloned = source->clone();
    const auto_ptr<tree> kept = source->clone();
    // From here on the clones stand alone, so a list or string still owned by the source would be
    // read after its release.
    source.reset();
    EXPECT_EQ(shape(*cloned), "m[a=1;b=2](h[x=1](v[p=q]),h,body{text})");

    // Takes the root from 2 to 42 attributes and the first h from 1 to 41 children. The child
    // added last has index 40 and carries i = 39.
    for (int i = 0; i < 40; ++i) {
        cloned->attributes[std::to_string(i).c_str()] = "v";
        cloned->children[0].children.add(interned("n")).attributes["i"] = std::to_string(i).c_str();
    }
    cloned->children[1].attributes["y"] = "2";
    // The returned pointer is dropped at once, so the body element is destroyed here while its
    // siblings from the same clone live on.
    cloned->children.extract(2);
    ASSERT_EQ(cloned->attributes.size(), 42);
    EXPECT_EQ(cloned->attributes.get("39").value, "v");
    ASSERT_EQ(cloned->children[0].children.size(), 41);
    EXPECT_EQ(cloned->children[0].children[40].attributes.get("i").value, "39");
    EXPECT_EQ(shape(cloned->children[1]), "h[y=2]");
    EXPECT_EQ(shape(*kept), "m[a=1;b=2](h[x=1](v[p=q]),h,body{text})");

    // The lambda takes over the tree and is mutable because reset changes the captured pointer.
    // join makes sure the tree is gone before the test ends.
    std::thread([moved = std::move(cloned)]() mutable { moved.reset(); }).join();
}

// A clone's elements come from its slabs: they move into trees built element by element and back, and each goes
// back where it came from whichever tree deletes it, on whichever thread (the address sanitizer checks every
// release).
TEST(XmlTree, ClonedElementsMixWithBuiltOnes)
{
    const tree source = parsed("<m><h x='1'><v/></h><g/><body>text</body></m>");
    auto_ptr<tree> cloned = source.clone();
    auto_ptr<tree> built(new tree(interned("built")));
    built->children.add(interned("own")).children.add(interned("leaf"));

    // First h goes from the clone to the built tree, then own goes the other way. That leaves h in
    // the built tree and g, body and own in the clone.
    built->children.push_back(cloned->children.extract(0));
    cloned->children.push_back(built->children.extract(0));
    cloned->children[0].children.add(interned("added"));
    // Clones a tree whose elements come from two places; the new one must still be whole after the
    // mixed one has been released.
    auto_ptr<tree> again = cloned->clone();
    ASSERT_EQ(shape(*built), "built(h[x=1](v))");
    ASSERT_EQ(shape(*cloned), "m(g(added),body{text},own(leaf))");
    cloned.reset();
    EXPECT_EQ(shape(*again), "m(g(added),body{text},own(leaf))");

    // Taken out before the rest is moved away and destroyed, so this one element has to outlive
    // the tree it was cloned with.
    auto_ptr<tree> moved = again->children.extract(2);
    *built = std::move(*again);
    again.reset();
    std::thread([t = std::move(built)]() mutable { t.reset(); }).join();
    EXPECT_EQ(shape(*moved), "own(leaf)");
}

// Elements and texts added under a carving fill slab after slab, the usual ones made in the slab in use and the
// others where it runs out: every element keeps its name, text and attributes, a text copied out outlives the
// tree, and the tree ends on another thread (the address sanitizer checks each block and its release).
TEST(XmlTree, ElementsAddedUnderACarvingSpanTheirSlabs)
{
    auto_ptr<tree> root;
    std::vector<stable_string> copied_out;
    {
        // In force until the end of the block. It needs a name, because an unnamed object would be
        // gone at the semicolon.
        const qor::xml::tree_carving carving;
        root.reset(new tree(interned("root")));
        for (int i = 0; i < 600; ++i) {
            const std::string number = std::to_string(i);
            // Between 20 and 69 equal letters, so the lengths keep changing: i = 53 gives 23 times
            // "b".
            const std::string long_text(size_t(20 + i % 50), char('a' + i % 26));
            // Even numbers get an element without text and odd ones an element with text, so the
            // two ways of adding a child alternate.
            tree& child = i % 2 == 0 ? root->children.add(interned("e"))
                                     : root->children.add(interned("t"), stable_string::unshared(view(long_text)));
            child.attributes.append_absent(interned("n"), stable_string::unshared(view(number)));
            child.children.add(interned("leaf"));
            // Picks i = 0, 97, 194 and so on up to 582. Entry k therefore comes from i = k * 97,
            // which the last loop of the test relies on.
            if (i % 97 == 0)
                copied_out.push_back(child.attributes.get("n").value);
        }
    }
    ASSERT_EQ(root->children.size(), 600);
    // The carving has ended by now, and the elements made under it must not depend on it.
    for (int i = 0; i < 600; ++i) {
        const tree& child = root->children[i];
        const std::string long_text(size_t(20 + i % 50), char('a' + i % 26));
        ASSERT_EQ(shape(child), (i % 2 == 0 ? "e[n=" + std::to_string(i) + "](leaf)"
                                            : "t[n=" + std::to_string(i) + "]{" + long_text + "}(leaf)"))
            << i;
    }
    std::thread([moved = std::move(root)]() mutable { moved.reset(); }).join();
    for (size_t k = 0; k < copied_out.size(); ++k)
        EXPECT_TRUE(copied_out[k] == view(std::to_string(k * 97)));
}

TEST(XmlTree, Equality)
{
    // The tree does not record where text stood among the children, so "t<b>u</b>" and "<b>u</b>t"
    // compare equal. The order of attributes and of children does count, and an attribute with an
    // empty value is not the same as no attribute.
    const tree base = parsed("<a x='1' y='2'>t<b>u</b><c/></a>");
    struct case_
    {
        const char* other;
        bool equal;
    };
    const case_ cases[] = {
        {"<a x='1' y='2'>t<b>u</b><c/></a>", true},
        {"<a x='1' y='2'><b>u</b>t<c></c></a>", true},
        {"<a y='2' x='1'>t<b>u</b><c/></a>", false},
        {"<a x='1' y='3'>t<b>u</b><c/></a>", false},
        {"<a x='1'>t<b>u</b><c/></a>", false},
        {"<A x='1' y='2'>t<b>u</b><c/></A>", false},
        {"<a x='1' y='2'>T<b>u</b><c/></a>", false},
        {"<a x='1' y='2'>t<b>v</b><c/></a>", false},
        {"<a x='1' y='2'>t<c/><b>u</b></a>", false},
        {"<a x='1' y='2'>t<b>u</b><c/><c/></a>", false},
        {"<a x='1' y='2'>t<b>u</b><c z=''/></a>", false},
    };
    for (const case_& c : cases) {
        const tree other = parsed(c.other);
        // Compared from both sides, so that an extra child or attribute is noticed whichever tree
        // has it.
        EXPECT_EQ(other == base, c.equal) << c.other;
        EXPECT_EQ(base == other, c.equal) << c.other;
    }
}

TEST(XmlTree, Lookups)
{
    tree t = parsed("<r><a n='1'><x><y>deep</y></x></a><b/><a n='2'><w/></a><a n='3'/></r>");
    trees& list = t.children;

    std::vector<int32_t> found;
    // The search begins behind the given index, so -1 starts at the first child. The same -1 comes
    // back when nothing more is found and ends the loop.
    for (int32_t i = list.find_next("a", -1); i >= 0; i = list.find_next("a", i))
        found.push_back(i);
    EXPECT_EQ(found, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(list.find_next("a", 3), -1);
    // No child can lie behind the largest index, and adding 1 to it to go on searching would
    // overflow.
    EXPECT_EQ(list.find_next("a", INT32_MAX), -1);
    EXPECT_EQ(list.find_next("A", -1), -1);
    EXPECT_EQ(list.find_next("", -1), -1);

    EXPECT_EQ(&list.get("b"), &list[1]);
    EXPECT_EQ(&list.get("missing"), &tree::empty_tree());
    // A get that finds nothing returns the one shared empty tree, so lookups can be chained
    // without a check after each.
    EXPECT_EQ(&list.get("missing").children.get("more"), &tree::empty_tree());
    // None of the lookups so far may have added a child, in contrast to operator[] below.
    EXPECT_EQ(list.size(), 4);

    EXPECT_EQ(list.find_path("a", "x"), &list[0].children[0]);
    // Only the first child of each name is followed.
    EXPECT_EQ(list.find_path("a", "w"), nullptr);
    EXPECT_EQ(list.find_path("a", "x", "y")->text, "deep");
    EXPECT_EQ(list.find_path("b", "x"), nullptr);
    EXPECT_EQ(list.find_path("a", "x", "z"), nullptr);
    EXPECT_EQ(list.find_path("q", "x", "y"), nullptr);
    const trees& constant = list;
    EXPECT_EQ(constant.find_path("a", "x", "y"), &list[0].children[0].children[0]);

    EXPECT_EQ(list.find_with_attribute("a", "n", "2"), &list[2]);
    EXPECT_EQ(list.find_with_attribute("a", "n", "4"), nullptr);
    // b has no attribute n, which must not pass for an n with an empty value.
    EXPECT_EQ(list.find_with_attribute("b", "n", ""), nullptr);
    EXPECT_EQ(constant.find_with_attribute("a", "n", "3"), &list[3]);

    // operator[] finds the first child of the name or appends one.
    EXPECT_EQ(&t["a"], &list[0]);
    tree& added = t["new"];
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(&list[4], &added);
    // The second use finds the child the first one appended and returns the same object, so the
    // list does not grow again.
    EXPECT_EQ(&t["new"], &added);
}

TEST(XmlTree, EditingChildren)
{
    tree t;
    trees& list = t.children;
    list.add(interned("b"));
    list.add(interned("d"), interned("text"));
    list.add().name = "e";
    list.insert(0, interned("a"));
    list.insert(2, tree(interned("c")));
    // The size itself is a valid place to insert and appends.
    list.insert(list.size(), auto_ptr<tree>(new tree(interned("f"))));
    list.push_back(auto_ptr<tree>(new tree(interned("g"))));
    EXPECT_EQ(names_of(list), "abcdefg");
    EXPECT_EQ(list[3].text, "text");

    // A child copied into its own list.
    tree& copy = list.add(list[3]);
    EXPECT_EQ(shape(copy), "d{text}");
    // Moving takes the contents but leaves the emptied child in the list. That is why extract(0)
    // further down returns a tree with no name.
    tree& taken = list.add(std::move(list[0]));
    EXPECT_EQ(shape(taken), "a");
    EXPECT_EQ(shape(*list.extract(0)), "");
    EXPECT_EQ(names_of(list), "bcdefgda");
    // Into a full list, which grows: the new child is made from the old storage first.
    for (const bool moved : {false, true}) {
        trees full;
        full.reserve(2);
        full.add(interned("p"), interned("q"));
        full.add(interned("r"));
        tree& added = moved ? full.add(std::move(full[0])) : full.add(full[0]);
        EXPECT_EQ(shape(added), "p{q}") << moved;
        EXPECT_EQ(full.size(), 3) << moved;
    }

    struct move_case
    {
        int32_t to;
        int32_t from;
        const char* names;
    };
    // Each case goes on from the list the one before left. The target is the place the child has
    // once it is taken out and put back: move(0, 3) lifts e out of "bcdefgda" and puts it first,
    // and move(7, 0) puts b last of the eight.
    for (const move_case& m : {move_case{0, 3, "ebcdfgda"}, move_case{3, 0, "bcdefgda"}, move_case{7, 0, "cdefgdab"},
                               move_case{2, 2, "cdefgdab"}}) {
        list.move(m.to, m.from);
        EXPECT_EQ(names_of(list), m.names) << m.to << " " << m.from;
    }

    auto_ptr<tree> extracted = list.extract(1);
    EXPECT_EQ(shape(*extracted), "d{text}");
    EXPECT_EQ(names_of(list), "cefgdab");

    EXPECT_EQ(list.erase_by_name("z"), 0);
    EXPECT_EQ(names_of(list), "cefgdab");
    // The first d left with the extract above, so only its copy is there to erase.
    EXPECT_EQ(list.erase_by_name("d"), 1);
    list.add(interned("c"));
    // Now a c stands at the front, in the middle and at the end, so erasing by name has to close
    // gaps at all three places.
    list.insert(2, interned("c"));
    EXPECT_EQ(names_of(list), "cecfgabc");
    EXPECT_EQ(list.erase_by_name("c"), 3);
    EXPECT_EQ(names_of(list), "efgab");

    list.erase_all();
    EXPECT_TRUE(list.empty());
    list.add(interned("x"));
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(XmlTree, ResizeLeavesNullSlots)
{
    tree t = parsed("<r><a/><b/><c/></r>");
    // Shrinking destroys the children that are cut off. Growing again does not bring them back:
    // the new slots hold no tree, yet they count in size().
    t.children.resize(2);
    EXPECT_EQ(names_of(t.children), "ab");
    t.children.resize(4);
    ASSERT_EQ(t.children.size(), 4);
    EXPECT_EQ(t.children.slot(2), nullptr);
    EXPECT_EQ(t.children.slot(3), nullptr);

    // Copies, comparisons, lookups and merges pass over the empty slots.
    const tree copy(t);
    EXPECT_TRUE(copy == t);
    EXPECT_EQ(copy.children.slot(3), nullptr);
    EXPECT_EQ(t.children.find_next("x", -1), -1);
    tree other(t);
    // Only slot 3 is filled and slot 2 stays null. The merge below therefore adds a, b and d, and
    // the result has no name because merge does not take over the name of its source.
    other.children.slot(3) = auto_ptr<tree>(new tree(interned("d")));
    EXPECT_FALSE(other == t);
    EXPECT_FALSE(t == other);
    tree merged;
    merged.merge(other);
    EXPECT_EQ(shape(merged), "(a,b,d)");

    try {
        // 268435456 still fits in int32_t, so it is the capacity limit that refuses here and not a
        // negative size.
        t.children.resize(int32_t(1) << 28);
        FAIL() << "no exception";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), "Requested capacity too large");
    }
}

TEST(XmlTree, Merge)
{
    struct case_
    {
        const char* target;
        const char* source;
        const char* merged;
    };
    const case_ cases[] = {
        // A source without children gives its text, also to a target that has children.
        {"<a>old<b/></a>", "<a>new</a>", "a{new}(b)"},
        {"<a>old</a>", "<a/>", "a"},
        // A source with children leaves the text alone.
        {"<a>old</a>", "<a>new<b/></a>", "a{old}(b)"},
        // A source child merges into the first child of its name; several go into the same one.
        {"<a><c>1</c><c>2</c></a>", "<a><c>3</c></a>", "a(c{3},c{2})"},
        {"<a><c>1</c></a>", "<a><c>3</c><c>4</c><d>5</d></a>", "a(c{4},d{5})"},
        {"<a><c x='1'><e>e</e></c></a>", "<a><c y='2'><e>f</e><g/></c></a>", "a(c[x=1;y=2](e{f},g))"},
        // Attributes are replaced in place or appended.
        {"<a x='1' y='2'/>", "<b y='3' z='4'/>", "a[x=1;y=3;z=4]"},
    };
    for (const case_& c : cases) {
        tree target = parsed(c.target);
        // merge returns the tree it was called on. Names of the two roots play no part: in the
        // last case b is merged into a and the result is still a.
        EXPECT_EQ(&target.merge(parsed(c.source)), &target);
        EXPECT_EQ(shape(target), c.merged) << c.target << " + " << c.source;
    }
    tree self = parsed("<a x='1'><b>t</b><b>u</b></a>");
    // Source and target are the same tree. Both b children merge into the first one, t and then u,
    // while the second keeps its u.
    self.merge(self);
    EXPECT_EQ(shape(self), "a[x=1](b{u},b{u})");
    tree outer = parsed("<a><b><c>1</c></b><c>2</c></a>");
    // The source is a child of the target. Its c goes into the target's own c, which changes from
    // 2 to 1, and b itself stays as it was.
    outer.merge(outer.children[0]);
    EXPECT_EQ(shape(outer), "a(b(c{1}),c{1})");

    // Into a tree below the source it could never end: the broken precondition raises and
    // nothing changes.
    tree whole = parsed("<r><c><d/></c></r>");
    // Remembered as text to prove that the refused merges below added nothing before they raised.
    const std::string before = shape(whole);
    EXPECT_THROW(whole.children[0].merge(whole), qor::general_exception);
    EXPECT_THROW(whole.children[0].children[0].merge(whole), qor::general_exception);
    EXPECT_EQ(shape(whole), before);
}

// Built by hand far deeper than the builder allows: destroying, copying, comparing and merging
// walk without one call per level, in the same order as a recursive walk.
TEST(XmlTree, DeepTreesNeedNoStack)
{
    const int32_t depth = 100000;
    // Builds a chain of 100000 levels below the root, with a numbered attribute on each level that
    // has children and a second child on each thousandth. The text given sits at the very bottom,
    // so == has to go all the way down to tell two chains apart.
    const auto chain = [&](const char* leaf_text) {
        tree root(interned("n"));
        tree* end = &root;
        for (int32_t i = 0; i < depth; ++i) {
            end->attributes["level"].assign(i);
            // The reference stays valid when the side child is added after it, because a list
            // holds its children by pointer and growing does not move the trees.
            tree& next = end->children.add(interned("n"));
            if (i % 1000 == 0)
                end->children.add(interned("side"));
            end = &next;
        }
        end->text = interned(leaf_text);
        return root;
    };
    tree deep = chain("leaf");
    tree copy(deep);
    EXPECT_TRUE(copy == deep);
    const tree other = chain("other");
    EXPECT_FALSE(other == deep);

    tree merged(interned("n"));
    merged.merge(deep);
    EXPECT_TRUE(merged == deep);
    // Later children of one name all merge into the first: the last text wins, as in a recursive walk.
    tree twice(interned("n"));
    // Adds a temporary copy, so that copy itself is still there to be emptied at the end of the
    // test.
    twice.children.add(tree(copy));
    twice.children.add(tree(other));
    tree target(interned("n"));
    target.merge(twice);
    // The first child is the long branch at each level, since a side child is added second.
    const tree* end = &target.children[0];
    while (!end->children.empty())
        end = &end->children[0];
    EXPECT_EQ(std_string(end->text), "other");
    EXPECT_EQ(target.children.size(), 1);

    // Releases the whole chain through the list, where other trees here end in the destructor;
    // this way must not use one call per level either.
    copy.children.erase_all();
    EXPECT_TRUE(copy.children.empty());
}

// The walks keep the usual few levels off the heap and spill deeper ones: around that depth, a level
// left for a deeper one and taken up again must go on with its next sibling.
TEST(XmlTree, WalksAroundTheSpillDepth)
{
    // The depths lie close together around 16 and around 32, with 1 and 40 well to either side.
    for (const int32_t depth : {1, 14, 15, 16, 17, 18, 31, 32, 33, 40}) {
        SCOPED_TRACE(depth);
        const auto built = [&](const char* last_text) {
            tree root(interned("r"));
            tree* end = &root;
            // Each level has a child before and a child after the branch that goes deeper. A walk
            // that lost its place on the way back up would miss an "after" or visit a "before"
            // twice.
            for (int32_t i = 0; i < depth; ++i) {
                end->children.add(interned("before")).attributes["at"].assign(i);
                tree& next = end->children.add(interned("n"));
                // The "after" on the deepest level gets last_text and the others get x, so two
                // trees built with different texts differ in that one place.
                end->children.add(interned("after")).text = interned(i + 1 == depth ? last_text : "x");
                end = &next;
            }
            end->text = interned("leaf");
            return root;
        };
        const tree original = built("x");
        const tree copy(original);
        EXPECT_EQ(shape(copy), shape(original));
        EXPECT_TRUE(copy == original);
        // A difference after the deepest level has been walked and left.
        EXPECT_FALSE(built("y") == original);

        // The target has only its name, so the merge has to create every element. The shapes can
        // match because siblings have different names here; children of one name would run
        // together.
        tree merged(interned("r"));
        merged.merge(original);
        EXPECT_EQ(shape(merged), shape(original));

        tree assigned(interned("r"));
        assigned = copy;
        assigned.children.clear();
        EXPECT_TRUE(assigned.children.empty());
    }
}

TEST(XmlTree, AttributeNumbers)
{
    struct case_
    {
        const char* value;
        bool parsed;
        int32_t number;
    };
    // The limits of int32_t parse and one step past them fails. A sign is allowed, but white
    // space, hexadecimal and trailing letters are not.
    const case_ cases[] = {
        {"42", true, 42},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"+7", true, 7},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"", false, 0},
        {"12a", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
    };
    for (const case_& c : cases) {
        qor::xml::attribute entry{interned("n"), interned(c.value)};
        // No case expects -99, so finding it afterwards proves that a failed conversion left the
        // output alone.
        int32_t out = -99;
        EXPECT_EQ(qor::xml::try_get_value(entry, out), c.parsed) << c.value;
        EXPECT_EQ(out, c.parsed ? c.number : -99) << c.value;
    }
}

// Random well-formed documents limited to what the lexer reads the same way as a conforming parser:
// no raw TAB, CR or LF in attribute values, no CR in text, no internal DTD subsets, no processing
// instruction data ending in "?", no declared encoding but UTF-8.
class corpus_generator
{
public:
    // One seed repeats the same documents only with the same standard library, since the standard
    // does not fix how uniform_int_distribution turns random bits into numbers.
    explicit corpus_generator(uint32_t seed) : m_random(seed) {}

    struct document
    {
        std::string text;
        // Offset just behind the root element, where a parse has to stop.
        size_t root_end = 0;
    };

    document make()
    {
        document d;
        std::string& out = d.text;
        if (chance(10))
            out += "\xEF\xBB\xBF";
        // An XML declaration must come first, with nothing but the byte order mark ahead of it, so
        // it is written before misc can add white space or comments.
        if (chance(60)) {
            static const char* const declarations[] = {"<?xml version=\"1.0\"?>",
                                                       "<?xml version='1.0' encoding='UTF-8'?>",
                                                       "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>"};
            out += pick(declarations);
        }
        misc(out);
        if (chance(30)) {
            out += "<!DOCTYPE " + name() + ">";
            misc(out);
        }
        element(out, 0);
        // Taken before the trailing comments, instructions and white space are added, since a
        // parse does not consume those.
        d.root_end = out.size();
        misc(out);
        return d;
    }

private:
    // Gives 0 to n - 1, both included, so n has to be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }
    template <size_t N>
    const char* pick(const char* const (&items)[N])
    {
        return items[below(int(N))];
    }

    std::string space(int most)
    {
        // The blank is listed twice to come up twice as often as each of the others.
        static const char* const bytes[] = {" ", " ", "\t", "\n", "\r\n"};
        std::string out;
        for (int n = below(most + 1); n > 0; --n)
            out += pick(bytes);
        return out;
    }

    std::string name()
    {
        // Digits, "-" and "." may not begin an XML name, so they appear only among the later
        // pieces.
        static const char* const first[] = {"a", "b", "x", "Z", "_", "item", "\xC3\xA9", "\xD0\xB6", "\xE4\xB8\xAD"};
        static const char* const rest[] = {"a", "q", "Z", "0", "9", "-", ".", "_", ":", "\xC3\xA9", "\xD0\xB6"};
        std::string out = pick(first);
        for (int n = below(6); n > 0; --n)
            out += pick(rest);
        return out;
    }

    std::string numeric_reference(bool allow_white_space)
    {
        // The ranges leave out what XML does not allow even as a reference: the surrogates from
        // 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF. The sixth range is tab and line feed and can be
        // drawn only when white space is allowed.
        static const uint32_t ranges[][2] = {{0x20, 0x7E},     {0x80, 0x7FF},       {0x800, 0xD7FF},
                                             {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}, {0x9, 0xA}};
        const auto& range = ranges[below(allow_white_space ? 6 : 5)];
        uint32_t code_point = std::uniform_int_distribution<uint32_t>(range[0], range[1])(m_random);
        // A carriage return is written only as a reference in values and text. A raw one would
        // reach the tree from expat as a line feed and the two dumps would differ.
        if (allow_white_space && chance(5))
            code_point = 0xD;
        std::string digits;
        const bool hex = chance(50);
        const char* const alphabet = chance(50) ? "0123456789abcdef" : "0123456789ABCDEF";
        // Takes digits from the low end and puts each in front of the others: 233 in hexadecimal
        // gives 9 and then e, so "e9". The second condition makes sure of at least one digit.
        for (uint32_t v = code_point; v != 0 || digits.empty(); v /= hex ? 16 : 10)
            digits.insert(digits.begin(), alphabet[v % (hex ? 16 : 10)]);
        // Leading zeros do not change the value: "&#x00e9;" is the same character as "&#xe9;".
        if (chance(10))
            digits.insert(0, "00");
        return std::string(hex ? "&#x" : "&#") + digits + ";";
    }

    static void append_avoiding(std::string& out, const std::string& piece, const char* forbidden_tail)
    {
        // Drops a ">" that would complete a forbidden sequence.
        const size_t n = std::strlen(forbidden_tail);
        if (piece == ">" && out.size() >= n && out.compare(out.size() - n, n, forbidden_tail) == 0)
            return;
        out += piece;
    }

    std::string comment()
    {
        static const char* const pieces[] = {"a", " ", "-", "<", ">", "&", "\xC3\xA9", "x y"};
        std::string body;
        for (int n = below(8); n > 0; --n) {
            const std::string piece = pick(pieces);
            // XML allows neither "--" inside a comment nor a "-" right in front of its end. A
            // second dash in a row is skipped here, and a last one gets a letter behind it below.
            if (piece == "-" && !body.empty() && body.back() == '-')
                continue;
            body += piece;
        }
        if (!body.empty() && body.back() == '-')
            body += "z";
        return "<!--" + body + "-->";
    }

    std::string instruction()
    {
        static const char* const pieces[] = {"a", " ", "?", "<", ">", "&", "\"", "\xC3\xA9", "??"};
        std::string body;
        for (int n = below(8); n > 0; --n)
            append_avoiding(body, pick(pieces), "?");
        if (!body.empty() && body.back() == '?')
            body += "q";
        // The target is p0 to p99 and so never the reserved name xml. Data is set off by a blank,
        // without which it would run into the target.
        return "<?p" + std::to_string(below(100)) + (body.empty() ? "" : " " + body) + "?>";
    }

    std::string cdata()
    {
        static const char* const pieces[] = {"x", "<", ">", "&", "]", "]]", " ", "\n", "\xE2\x82\xAC", "<b>"};
        std::string body;
        // Brackets at the very end are allowed to stay: a body "x]" gives "x]]]>", where the lexer
        // must tell the text bracket from the close.
        for (int n = below(8); n > 0; --n)
            append_avoiding(body, pick(pieces), "]]");
        return "<![CDATA[" + body + "]]>";
    }

    void misc(std::string& out)
    {
        for (int n = below(4); n > 0; --n) {
            const int kind = below(3);
            out += kind == 0 ? space(3) : kind == 1 ? comment() : instruction();
        }
    }

    std::string attribute_value(char quote)
    {
        static const char* const pieces[] = {"a",    "1",      " ",      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",
                                             ">",    "=",      "/",      "?",        "&amp;",        "&lt;",
                                             "&gt;", "&quot;", "&apos;", "]]>"};
        std::string out;
        for (int n = below(7); n > 0; --n) {
            // One piece in twenty is the other kind of quote, written raw. Three in twenty are
            // numeric references, the only way a tab or line feed gets into a value, because expat
            // turns raw ones into blanks.
            const int kind = below(20);
            if (kind == 0)
                out += quote == '"' ? '\'' : '"';
            else if (kind < 4)
                out += numeric_reference(true);
            else
                out += pick(pieces);
        }
        return out;
    }

    void text(std::string& out)
    {
        static const char* const pieces[] = {"word",
                                             " ",
                                             "  ",
                                             "\t",
                                             "\n",
                                             ">",
                                             "]",
                                             "\"",
                                             "'",
                                             "=",
                                             "/",
                                             "?",
                                             "!",
                                             ";",
                                             "#",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9D\x84\x9E",
                                             "\xEF\xBF\xBD",
                                             "&amp;",
                                             "&lt;",
                                             "&gt;",
                                             "&quot;",
                                             "&apos;"};
        for (int n = below(5); n > 0; --n) {
            // Kinds 0 to 2 put a CDATA section, a comment or an instruction into the text, which
            // must still join up as one in the tree. Kinds 3 to 5 give a numeric reference, and
            // the other 24 of 30 a plain piece, without ever forming "]]>", which XML does not
            // allow in text.
            const int kind = below(30);
            if (kind == 0)
                out += cdata();
            else if (kind == 1)
                out += comment();
            else if (kind == 2)
                out += instruction();
            else if (kind < 6)
                out += numeric_reference(true);
            else
                append_avoiding(out, pick(pieces), "]]");
        }
    }

    void element(std::string& out, int depth)
    {
        const std::string element_name = name();
        out += "<" + element_name;
        std::set<std::string> used;
        for (int n = below(4); n > 0; --n) {
            const std::string key = name();
            // Two attributes of one name are not well-formed: expat would refuse the document,
            // while the builder would keep the last value.
            if (!used.insert(key).second)
                continue;
            const char quote = chance(50) ? '"' : '\'';
            out +=
                (chance(80) ? " " : "\n\t") + key + space(1) + "=" + space(1) + quote + attribute_value(quote) + quote;
        }
        out += space(1);
        if (chance(20)) {
            out += "/>";
            return;
        }
        out += ">";
        // The root has depth 0 and elements at depth 6 get no children, so documents are at most
        // seven levels deep and the recursion stays short.
        const int children = depth < 6 ? below(5) : 0;
        text(out);
        for (int i = 0; i < children; ++i) {
            element(out, depth + 1);
            text(out);
        }
        // The end tag must repeat the name exactly; only white space behind it is free to vary.
        out += "</" + element_name + space(1) + ">";
    }

    std::mt19937 m_random;
};

std::string hex(array_const_ref<char> text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        // A byte from 0x80 up can be negative as a char. 0xC3 would be -61, and shifting that
        // gives a negative index, so it is made unsigned first. The mask in the next line gives
        // the right low digit either way.
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// One line per event: S name, A key value, T text, then the children, then E; texts in hexadecimal.
void dump(const tree& t, std::string& out)
{
    // Hexadecimal keeps line feeds and blanks in a text from breaking up the line format, and it
    // compares the exact bytes with those Python encodes.
    out += "S " + hex(t.name) + "\n";
    for (const qor::xml::attribute& a : t.attributes)
        out += "A " + hex(a.key) + " " + hex(a.value) + "\n";
    out += "T " + hex(t.text) + "\n";
    for (const tree& child : t.children)
        dump(child, out);
    out += "E\n";
}

// The same dump from expat, with the builder's rule for white space applied to the character data.
const char* const expat_dump_script = R"(
import os, sys, xml.parsers.expat
SPACE = ' \t\n\v\f\r'
folder, count = sys.argv[1], int(sys.argv[2])
out = []
def hexed(s):
    return s.encode('utf-8').hex()
def dump(node):
    out.append('S ' + hexed(node[0]))
    for i in range(0, len(node[1]), 2):
        out.append('A ' + hexed(node[1][i]) + ' ' + hexed(node[1][i + 1]))
    out.append('T ' + hexed(node[2].rstrip(SPACE)))
    for child in node[3]:
        dump(child)
    out.append('E')
for index in range(count):
    with open(os.path.join(folder, 'doc%d.xml' % index), 'rb') as f:
        data = f.read()
    stack, roots = [], []
    def start(name, attributes):
        stack.append([name, attributes, '', []])
    def end(name):
        node = stack.pop()
        (stack[-1][3] if stack else roots).append(node)
    def chars(data):
        node = stack[-1]
        for c in data:
            if node[2] or c not in SPACE:
                node[2] += c
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    out.append('D %d' % index)
    try:
        p.Parse(data, True)
        dump(roots[0])
    except xml.parsers.expat.ExpatError as e:
        out.append('X ' + str(e))
sys.stdout.write('\n'.join(out) + '\n')
)";

// Writes the documents to files, has the script parse them with expat and makes the same dump from
// the trees. The script creates its parser without a namespace separator, so names with an
// undeclared prefix are accepted, and asks for attributes in document order, which is the order
// the tree keeps.
TEST(XmlTreeDifferential, MatchesExpatOnAGeneratedCorpus)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // A fixed seed, so that a document that fails comes up again on the next run.
    corpus_generator generator(20260105);
    const int count = 400;
    std::vector<corpus_generator::document> documents;
    for (int i = 0; i < count; ++i) {
        documents.push_back(generator.make());
        folder.write("doc" + std::to_string(i) + ".xml", documents.back().text);
    }
    std::string oracle;
    // Without the dump from expat there is nothing to compare with, so the test ends here if the
    // script cannot be run.
    ASSERT_TRUE(qor::test::run_python(oracle, expat_dump_script, {folder.path(""), std::to_string(count)}, folder));

    std::string ours;
    for (int i = 0; i < count; ++i) {
        const corpus_generator::document& d = documents[size_t(i)];
        ours += "D " + std::to_string(i) + "\n";
        tree t;
        int32_t consumed = 0;
        const bool parsed_ok = t.parse(view(d.text), &consumed);
        EXPECT_TRUE(parsed_ok) << d.text;
        // Whatever misc added behind the root element must be left unread, and everything before
        // it must be counted.
        EXPECT_EQ(size_t(consumed), d.root_end) << d.text;
        dump(t, ours);

        // Feeding in small chunks builds the same tree.
        chunked_source source(d.text, {1, 3, 8, 2});
        tree chunked;
        EXPECT_TRUE(chunked.parse(source)) << d.text;
        EXPECT_TRUE(chunked == t) << d.text;
    }
    // Compared document by document so that a failure names the document.
    size_t ours_at = 0;
    size_t oracle_at = 0;
    for (int i = 0; i < count; ++i) {
        // The line feed keeps "D 1" from matching "D 10". The lines of a tree start with S, A, T
        // or E and hold lower-case hexadecimal, so this header cannot turn up inside one.
        const std::string next = "D " + std::to_string(i + 1) + "\n";
        // The last document has no header behind it and runs to the end of the dump.
        const size_t ours_end = i + 1 < count ? ours.find(next, ours_at) : ours.size();
        const size_t oracle_end = i + 1 < count ? oracle.find(next, oracle_at) : oracle.size();
        // If a header is not found, the later positions mean nothing, so the test stops here and
        // does not report each remaining document.
        ASSERT_NE(ours_end, std::string::npos);
        ASSERT_NE(oracle_end, std::string::npos) << oracle.substr(oracle_at, 300);
        EXPECT_EQ(ours.substr(ours_at, ours_end - ours_at), oracle.substr(oracle_at, oracle_end - oracle_at))
            << documents[size_t(i)].text;
        // Both positions now stand on the next header, which is thus part of the next comparison.
        ours_at = ours_end;
        oracle_at = oracle_end;
    }
}
} // namespace
