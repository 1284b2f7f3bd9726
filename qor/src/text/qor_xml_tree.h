// XML element trees: the element value, its owned child list, and the observer that builds a tree while parsing.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_small_string_map.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"
#include "text/qor_xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace qor::xml
{
class tree;

// Attributes: interned keys and values in insertion order, each key once.
using attribute = small_string_map_entry;
using attribute_map = small_string_map<>;

// The value read as a signed 32-bit decimal number that takes up the whole text; on false the output is untouched.
bool try_get_value(const attribute& entry, int32_t& out) noexcept;

namespace hidden
{
// Walks owning slots yielding the trees themselves.
template <typename Slot, typename Tree>
class tree_iterator
{
public:
    explicit tree_iterator(Slot* place) noexcept : m_place(place) {}
    Tree& operator*() const noexcept { return **m_place; }
    Tree* operator->() const noexcept { return m_place->get(); }
    tree_iterator& operator++() noexcept
    {
        ++m_place;
        return *this;
    }
    friend bool operator==(tree_iterator a, tree_iterator b) noexcept { return a.m_place == b.m_place; }

private:
    Slot* m_place;
};
} // namespace hidden

// The owned children of an element in document order. Names are compared by length, then bytes.
// Slots are null only after resize has grown the list; copies, comparisons and lookups pass over them.
class trees
{
public:
    using slot_type = auto_ptr<tree>;
    using iterator = hidden::tree_iterator<slot_type, tree>;
    using const_iterator = hidden::tree_iterator<const slot_type, const tree>;

    trees() noexcept = default;
    // Deep: every child is copied.
    trees(const trees& other);
    trees(trees&& other) noexcept;
    trees& operator=(const trees& other);
    trees& operator=(trees&& other) noexcept;
    // Deletes the children from the last to the first. Most elements have none: those make no call.
    ~trees()
    {
        if (!m_items.empty())
            delete_all(m_items);
    }

    int32_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    tree& operator[](int32_t index) noexcept { return *m_items[index]; }
    const tree& operator[](int32_t index) const noexcept { return *m_items[index]; }
    slot_type& slot(int32_t index) noexcept { return m_items[index]; }
    const slot_type& slot(int32_t index) const noexcept { return m_items[index]; }
    iterator begin() noexcept { return iterator(m_items.begin()); }
    iterator end() noexcept { return iterator(m_items.end()); }
    const_iterator begin() const noexcept { return const_iterator(m_items.begin()); }
    const_iterator end() const noexcept { return const_iterator(m_items.end()); }

    // The first child with the name, or the empty tree; never adds.
    const tree& get(array_const_ref<char> name) const noexcept;
    // The index of the first child with the name after `after` (-1 starts at the beginning), or -1.
    int32_t find_next(array_const_ref<char> name, int32_t after) const noexcept;
    // The first child of each name, two or three levels down; null when a step is missing.
    tree* find_path(array_const_ref<char> first, array_const_ref<char> second) noexcept;
    const tree* find_path(array_const_ref<char> first, array_const_ref<char> second) const noexcept;
    tree* find_path(array_const_ref<char> first, array_const_ref<char> second, array_const_ref<char> third) noexcept;
    const tree* find_path(array_const_ref<char> first, array_const_ref<char> second,
                          array_const_ref<char> third) const noexcept;
    // The first child with the name whose attribute exists and has the value, or null.
    tree* find_with_attribute(array_const_ref<char> name, array_const_ref<char> attribute_name,
                              array_const_ref<char> value) noexcept;
    const tree* find_with_attribute(array_const_ref<char> name, array_const_ref<char> attribute_name,
                                    array_const_ref<char> value) const noexcept;

    // Each appends and returns the new child.
    tree& add();
    tree& add(stable_string name);
    tree& add(stable_string name, stable_string text);
    tree& add(const tree& source);
    // The new child takes over the source's contents and leaves it empty.
    tree& add(tree&& source);
    tree& push_back(slot_type&& child);

    // Inserts before the child at the index; the size appends.
    tree& insert(int32_t index, stable_string name);
    tree& insert(int32_t index, const tree& source);
    tree& insert(int32_t index, slot_type&& child);

    // Removes the child and hands it to the caller.
    slot_type extract(int32_t index) noexcept;
    // Takes the child at `from` out and inserts it at `to`.
    void move(int32_t to, int32_t from);
    // Deletes every child with the name, keeping the order of the others; returns the number removed.
    int32_t erase_by_name(array_const_ref<char> name) noexcept;
    // Deletes every child and keeps the storage.
    void erase_all() noexcept;
    // Deletes the children from the last to the first and frees the storage.
    void clear() noexcept;
    // Shrinking deletes from the back; growing appends null slots.
    void resize(int32_t count);
    // Room for that many children in all, so that adding up to them allocates no further list; a list without
    // storage yet is carved when the thread has a carving scope open.
    void reserve(int32_t count) { m_items.reserve_scoped(count); }

    // The indented forms (indent spaces per level, empty elements self-closing) of all trees, concatenated.
    string to_pretty_string(int32_t indent, int32_t level) const;

    friend bool operator==(const trees& a, const trees& b) noexcept;

private:
    // Deletes the children from the last to the first, each subtree in the order of the element
    // destructor, with a work list in place of recursion; the storage stays.
    static void delete_all(array<slot_type>& items) noexcept;

    // The first child takes room for a few, carved when the thread has a carving scope open.
    static constexpr int32_t first_capacity = 4;

    array<slot_type> m_items;
};

// An XML element: name, the joined text of all its pieces, children and attributes. Copies are deep
// but share the interned texts.
class tree
{
public:
    tree() noexcept = default;
    explicit tree(stable_string element_name) noexcept : name(std::move(element_name)) {}
    tree(stable_string element_name, stable_string element_text) noexcept
        : name(std::move(element_name)), text(std::move(element_text))
    {
    }
    tree(const tree& other) = default;
    tree(tree&& other) noexcept = default;
    // The old contents go with the argument.
    tree& operator=(tree other) noexcept
    {
        swap(other);
        return *this;
    }
    // Attributes first, then the children from the last to the first, then text and name.
    ~tree() = default;

    // A parsed document makes and destroys its elements by the dozen: their blocks come from the thread's
    // cache of small blocks, or from the slabs of an open element carving.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;
    // Null when the heap is exhausted.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    void swap(tree& other) noexcept;
    // A deep copy; raises the out-of-memory exception when it cannot be allocated.
    auto_ptr<tree> clone() const;

    // Attribute order matters.
    friend bool operator==(const tree& a, const tree& b) noexcept;

    // The first child with the name, appended when there is none.
    tree& operator[](array_const_ref<char> child_name);
    // Overlays `other`: its text when it has no children, else each of its children merged into this
    // tree's first child of the same name (appended when missing); then its attributes are set here.
    // This tree must not lie inside `other` (it may be `other` itself): that raises, as it could
    // never end.
    tree& merge(const tree& other);

    // Each succeeds when the bytes hold a complete root element, which then replaces this tree's
    // contents; on failure the tree is unchanged. consumed receives the bytes the lexer took.
    bool parse(array_const_ref<char> input, int32_t* consumed = nullptr);
    // Reads the whole source in chunks; a failure to read is a failure to parse.
    bool parse(deserializer& source);
    bool load_file(const filesystem2::path& file_path);

    // The compact form: no white space is added anywhere.
    string to_string(bool self_closing) const;
    // One element per line; `level` spaces before the start tag, `indent` more per nesting level.
    string to_pretty_string(int32_t indent, int32_t level, bool self_closing) const;
    // The indented form (indent 2, self-closing) in one write; raises what the sink raises, and
    // "Incomplete write" when the sink takes less than the whole text.
    void write_to(serializer& sink) const;
    // Replaces the file atomically with the indented form, so that a failed save keeps the old one.
    bool save_file(const filesystem2::path& file_path) const;

    // Renames elements and prefixed attributes to the prefix that `prefixes` (namespace URI to
    // wanted prefix, empty for none) gives their namespace, or to the URI itself for a namespace
    // outside the table; declarations of other namespaces are dropped.
    void normalize_namespaces(const array_map<string, string>& prefixes);
    // Drops the prefixes of element names; each element then declares its namespace where it differs
    // from its parent's, and the prefixes that its attributes keep.
    void strip_element_prefixes();

    // What lookups that find nothing return; never modified.
    static const tree& empty_tree() noexcept;

    stable_string name;
    stable_string text;
    trees children;
    attribute_map attributes;
};

// Turns parse events into a tree. Text pieces of one element are joined; white space that starts an
// element's text is skipped and white space that ends it is trimmed.
class tree_builder : public observer
{
public:
    // Deeper documents are refused, so that code walking a parsed tree recursively has a bounded stack.
    static constexpr int32_t max_depth = 256;

    tree_builder() noexcept = default;
    tree_builder(const tree_builder&) = delete;
    tree_builder& operator=(const tree_builder&) = delete;
    ~tree_builder() override;

    bool on_start_element(array_const_ref<char> name) override;
    bool on_end_element() override;
    bool on_end_element_named(array_const_ref<char> name) override;
    bool on_attribute(array_const_ref<char> name, array_const_ref<char> value) override;
    bool on_char(char byte) override;
    int32_t on_chars(array_const_ref<char> bytes) override;
    void reset() override;

    // The finished root element, or null; it stays owned by the builder.
    tree* root() const noexcept { return m_root.get(); }

private:
    void forget_attribute_index() noexcept;

    // Past this many attributes of one element they are found through the index.
    static constexpr int32_t indexed_attributes = 8;

    auto_ptr<tree> m_root;
    // The attributes of the innermost open element by key (views of the entries' own keys), so
    // that an element with n attributes is built in O(n log n).
    rb_tree_map<array_const_ref<char>, int32_t> m_attribute_index;
    const tree* m_indexed = nullptr;
    // Innermost last.
    array<auto_ptr<tree>> m_open;
    // Where each open element's text begins in the shared buffer.
    array<int32_t> m_text_starts;
    string m_text;
};
} // namespace qor::xml
